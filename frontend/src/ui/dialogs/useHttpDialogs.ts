// Dialogs over the HTTP bridge, which has no desktop: the back end asks the
// page with "shell:dialog". Files to attach are chosen here and uploaded; a
// saved attachment is answered at once and downloaded once its job has
// written it; an opened one is downloaded as soon as it is staged; a folder
// (where to move the data) is typed as a path on the serving machine.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { EventHub } from '../../bridge/events';
import type { HttpTransport } from '../../bridge/transport';
import { failureText } from '../../bridge/errors';
import type { Notify } from '../useWorkspace';

/** What the back end sends with "shell:dialog". */
export interface DialogRequest {
  id: string;
  kind: string;
  title: string;
  name: string;
}

export const kMaxUploads = 10;
export const kMaxUploadBytes = 20 * 1024 * 1024;

function requestOf(payload: unknown): DialogRequest | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== 'string' || !/^[0-9a-f-]{36}$/.test(p.id) || typeof p.kind !== 'string') return null;
  return { id: p.id, kind: p.kind, title: typeof p.title === 'string' ? p.title : '', name: typeof p.name === 'string' ? p.name : '' };
}

/** Lets the browser save a blob under a name, as a download. */
function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export function useHttpDialogs(transport: HttpTransport | null, events: EventHub, notify: Notify) {
  const [picking, setPicking] = useState<DialogRequest | null>(null);
  const [busy, setBusy] = useState(false);
  const [folder, setFolder] = useState<DialogRequest | null>(null);
  // Save dialogs answered, by file name, waiting for their job to finish writing.
  const saves = useRef(new Map<string, DialogRequest>()).current;

  useEffect(() => {
    if (!transport) return;
    return events.on('shell:dialog', (payload) => {
      const request = requestOf(payload);
      if (!request) return;
      if (request.kind === 'open-files') {
        setPicking(request);
      } else if (request.kind === 'folder') {
        setFolder(request);
      } else if (request.kind === 'save') {
        saves.set(request.name, request);
        void transport.answerDialog(request.id, { action: 'save' }).catch((error) => notify(failureText(error, '附件操作失败，请重试。')));
      } else if (request.kind === 'open') {
        void transport.download(request.id).then(
          (blob) => saveBlob(blob, request.name),
          (error) => notify(failureText(error, '无法打开附件。')),
        );
      }
    });
  }, [transport, events, notify, saves]);

  /** The chosen files go up, then the dialog is answered; a refusal answers cancel. */
  const choose = useCallback(
    async (files: readonly File[]) => {
      const request = picking;
      if (!transport || !request) return;
      if (files.length > kMaxUploads || files.some((f) => f.size > kMaxUploadBytes)) {
        notify('附件超过限制：单个下载最多 20 MB，发送最多 10 个且合计不超过 20 MB。');
        return;
      }
      setBusy(true);
      try {
        for (const file of files) await transport.uploadDialogFile(request.id, file.name, file);
        await transport.answerDialog(request.id, { action: files.length > 0 ? 'files' : 'cancel' });
      } catch (error) {
        notify(failureText(error, '附件操作失败，请重试。'));
        await transport.answerDialog(request.id, { action: 'cancel' }).catch(() => undefined);
      } finally {
        setBusy(false);
        setPicking(null);
      }
    },
    [transport, picking, notify],
  );

  const dismiss = useCallback(() => {
    const request = picking;
    setPicking(null);
    if (transport && request) void transport.answerDialog(request.id, { action: 'cancel' }).catch(() => undefined);
  }, [transport, picking]);

  /** Answers the folder dialog with a typed path, or cancels it with null. */
  const answerFolder = useCallback(
    async (path: string | null) => {
      const request = folder;
      setFolder(null);
      if (!transport || !request) return;
      const answer = path === null ? ({ action: 'cancel' } as const) : ({ action: 'folder', path } as const);
      await transport.answerDialog(request.id, answer).catch((error) => notify(failureText(error, '存储操作失败，请重试。')));
    },
    [transport, folder, notify],
  );

  /** A save-as job has written its file: the page downloads what was staged for that name. */
  const saved = useCallback(
    async (name: string) => {
      const request = saves.get(name);
      if (!transport || !request) return;
      saves.delete(name);
      try {
        saveBlob(await transport.download(request.id), request.name);
      } catch (error) {
        notify(failureText(error, '附件操作失败，请重试。'));
      }
    },
    [transport, saves, notify],
  );

  return { picking, busy, choose, dismiss, saved, folder, answerFolder };
}

export type HttpDialogsState = ReturnType<typeof useHttpDialogs>;
