// Following a download or save-as job of the Files object: its status is read
// every 250 ms while it runs, each read chained after the previous answer.
import type { FilesApi, FileStatus } from '../bridge/files';
import { sizeText } from '../composer/draft';

export const kJobPollMs = 250;

/** What the progress line says: connecting until a total is known, then the sizes. */
export function progressText(status: FileStatus): string {
  if (status.total <= 0) return '正在连接…';
  return `${sizeText(Math.min(status.current, status.total))} / ${sizeText(status.total)}`;
}

/** The share done, 0 to 1; 0 while the total is unknown. */
export function progressShare(status: FileStatus): number {
  return status.total > 0 ? Math.min(1, Math.max(0, status.current / status.total)) : 0;
}

export interface JobWatch {
  stop(): void;
}

/**
 * Reads the job's status until it has ended, handing each answer to
 * `onStatus`; a failed read ends the watch with `onFailure`.
 */
export function watchJob(
  files: Pick<FilesApi, 'Status'>,
  first: FileStatus,
  onStatus: (status: FileStatus) => void,
  onFailure: (error: unknown) => void,
): JobWatch {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const next = () => {
    timer = setTimeout(async () => {
      timer = null;
      try {
        const status = await files.Status(first.id);
        if (stopped) return;
        onStatus(status);
        if (status.running) next();
      } catch (error) {
        if (!stopped) onFailure(error);
      }
    }, kJobPollMs);
  };
  onStatus(first);
  if (first.running) next();
  return {
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    },
  };
}
