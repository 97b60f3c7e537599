// The open message's attachment files: listed once the user opens the
// section, downloaded or saved as a job with its progress, opened when
// cached; a running job is cancelled when the user leaves the message.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { EventHub } from '../../bridge/events';
import { failureText } from '../../bridge/errors';
import type { AttachmentFile, FilesApi, FileStatus } from '../../bridge/files';
import { type JobWatch, watchJob } from '../../attachments/jobs';
import type { MessageKey } from '../../mail/types';
import type { Notify } from '../useWorkspace';

export interface AttachmentJob {
  fileId: string;
  kind: 'download' | 'save';
  status: FileStatus;
}

export interface AttachmentsView {
  open: boolean;
  phase: 'idle' | 'loading' | 'ready' | 'error';
  files: AttachmentFile[];
  error: string;
  job: AttachmentJob | null;
  /** Files whose last download failed: they offer "重试下载". */
  failed: ReadonlySet<string>;
}

const closed: AttachmentsView = { open: false, phase: 'idle', files: [], error: '', job: null, failed: new Set() };

/**
 * `onSaved` hears of a save-as job that has written its file (over the HTTP
 * bridge the page then downloads it).
 */
export function useAttachments(
  files: FilesApi | null,
  message: MessageKey | null,
  events: EventHub,
  notify: Notify,
  onSaved?: (name: string) => void,
) {
  const [view, setView] = useState<AttachmentsView>(closed);
  const watch = useRef<JobWatch | null>(null);
  const latest = useRef({ view, message, notify, onSaved });
  latest.current = { view, message, notify, onSaved };
  const messageRef = message ? `${message.accountId}/${message.id}` : '';

  const list = useCallback(
    async (key: MessageKey, failure: string) => {
      if (!files) return;
      setView((v) => ({ ...v, open: true, phase: v.files.length > 0 ? v.phase : 'loading', error: '' }));
      try {
        const listed = await files.List(key);
        if (latest.current.message?.id !== key.id || latest.current.message.accountId !== key.accountId) return;
        setView((v) => ({ ...v, phase: 'ready', files: listed }));
      } catch (error) {
        setView((v) => ({ ...v, phase: v.files.length > 0 ? 'ready' : 'error', error: failureText(error, failure) }));
      }
    },
    [files],
  );

  // Leaving the message: its running job is cancelled and the section closes.
  useEffect(() => {
    setView(closed);
    return () => {
      watch.current?.stop();
      watch.current = null;
      const job = latest.current.view.job;
      if (files && job?.status.running) void files.Cancel(job.status.id).catch(() => undefined);
    };
  }, [files, messageRef]);

  // While the section is open, a cleaned cache changes what is downloaded: read the list again.
  const open = view.open;
  useEffect(() => {
    if (!open || messageRef === '') return;
    return events.on('storage:cache-cleared', () => {
      const key = latest.current.message;
      if (key) void list(key, '缓存已更新，请刷新附件列表。');
    });
  }, [open, messageRef, events, list]);

  const show = useCallback(() => {
    const key = latest.current.message;
    if (key) void list(key, '无法读取附件列表。');
  }, [list]);

  const start = useCallback(
    async (file: AttachmentFile, kind: AttachmentJob['kind']) => {
      const key = latest.current.message;
      if (!files || !key || latest.current.view.job?.status.running) return;
      const fileKey = { message: key, id: file.id };
      let first: FileStatus;
      try {
        first = kind === 'download' ? await files.Download(fileKey) : await files.SaveAs(fileKey);
      } catch (error) {
        latest.current.notify(failureText(error, '附件操作失败，请重试。'));
        if (kind === 'download') setView((v) => ({ ...v, failed: new Set(v.failed).add(file.id) }));
        return;
      }
      // A save dialog the user closed starts no job.
      if (first.id === '') return;
      watch.current?.stop();
      watch.current = watchJob(
        files,
        first,
        (status) => {
          setView((v) => ({ ...v, job: { fileId: file.id, kind, status } }));
          if (status.running) return;
          const failedNow = status.error !== null;
          setView((v) => {
            const failed = new Set(v.failed);
            if (failedNow && kind === 'download') failed.add(file.id);
            else failed.delete(file.id);
            return { ...v, job: null, failed };
          });
          if (failedNow) latest.current.notify(status.error?.message || '附件操作失败，请重试。');
          else if (kind === 'save') latest.current.onSaved?.(file.name);
          void list(key, '无法读取附件列表。');
        },
        (error) => {
          setView((v) => ({ ...v, job: null }));
          latest.current.notify(failureText(error, '附件操作失败，请重试。'));
        },
      );
    },
    [files, list],
  );

  const cancel = useCallback(async () => {
    const job = latest.current.view.job;
    if (!files || !job?.status.running) return;
    try {
      await files.Cancel(job.status.id);
    } catch (error) {
      latest.current.notify(failureText(error, '附件操作失败，请重试。'));
    }
  }, [files]);

  const openFile = useCallback(
    async (file: AttachmentFile) => {
      const key = latest.current.message;
      if (!files || !key) return;
      try {
        await files.Open({ message: key, id: file.id });
      } catch (error) {
        latest.current.notify(failureText(error, '无法打开附件。'));
      }
    },
    [files],
  );

  return {
    view,
    show,
    download: (file: AttachmentFile) => void start(file, 'download'),
    saveAs: (file: AttachmentFile) => void start(file, 'save'),
    openFile: (file: AttachmentFile) => void openFile(file),
    cancel: () => void cancel(),
  };
}

export type AttachmentsState = ReturnType<typeof useAttachments>;
