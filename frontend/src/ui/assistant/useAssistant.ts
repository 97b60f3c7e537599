// The AI panel's state for the open message: the cached analysis first, then
// an analysis streamed in through "assistant:stream:" + its operation
// identifier; leaving the message cancels an analysis still running.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  type Analysis, analysisOffered, type AssistantApi, type AssistantConfig, kStreamEventPrefix,
} from '../../bridge/assistant';
import { BridgeError, failureText } from '../../bridge/errors';
import type { EventHub } from '../../bridge/events';
import type { Language } from '../../i18n/translate';
import type { MessageKey } from '../../mail/types';
import { randomUUID } from '../../uuid';

export interface AssistantView {
  analysis: Analysis | null;
  /** Partial results are arriving. */
  streaming: boolean;
  running: boolean;
  status: string;
  error: string;
}

const empty: AssistantView = { analysis: null, streaming: false, running: false, status: '', error: '' };

export function useAssistant(
  api: AssistantApi | null,
  active: boolean,
  message: MessageKey | null,
  language: Language,
  events: EventHub,
) {
  const [config, setConfig] = useState<AssistantConfig | null>(null);
  const [view, setView] = useState<AssistantView>(empty);
  const running = useRef<{ id: string; stop: () => void } | null>(null);
  const latest = useRef({ message, language });
  latest.current = { message, language };
  const ref = message ? `${message.accountId}/${message.id}` : '';

  // The configuration decides whether analysing is offered; read when the panel opens.
  useEffect(() => {
    if (!api || !active) return;
    let current = true;
    api.Settings().then(
      (read) => current && setConfig(read),
      () => current && setConfig(null),
    );
    return () => {
      current = false;
    };
  }, [api, active]);

  // The open message's cached analysis; leaving it (or closing the panel) cancels what still runs.
  useEffect(() => {
    setView(empty);
    const key = latest.current.message;
    let current = true;
    if (api && active && key) {
      api.Cached({ operationId: randomUUID(), key, language: latest.current.language }).then(
        (cached) => current && cached && setView((v) => ({ ...v, analysis: cached })),
        (error) => {
          // A message without text is simply not analysable: nothing to say.
          if (current && !(error instanceof BridgeError && error.code === 'AI_NO_TEXT')) {
            setView((v) => ({ ...v, error: '无法读取本机分析记录，可以重新分析。' }));
          }
        },
      );
    }
    return () => {
      current = false;
      const job = running.current;
      running.current = null;
      if (job) {
        job.stop();
        if (api) void api.Cancel(job.id).catch(() => undefined);
      }
    };
    // The language is read when asked: switching it keeps what is shown and running.
  }, [api, active, ref]);

  const analyze = useCallback(async () => {
    const key = latest.current.message;
    if (!api || !key || running.current) return;
    const id = randomUUID();
    const stop = events.on(`${kStreamEventPrefix}${id}`, (partial) => {
      if (running.current?.id !== id || typeof partial !== 'object' || partial === null) return;
      setView((v) => ({ ...v, analysis: partial as Analysis, streaming: true, status: '正在流式接收分析结果…' }));
    });
    running.current = { id, stop };
    setView((v) => ({ ...v, running: true, streaming: false, status: '', error: '' }));
    try {
      const analysis = await api.Analyze({ operationId: id, key, language: latest.current.language });
      if (running.current?.id !== id) return;
      setView({ analysis, streaming: false, running: false, status: '分析已保存到本机。', error: '' });
    } catch (error) {
      if (running.current?.id !== id) return;
      const cancelled = error instanceof BridgeError && error.code === 'CANCELED';
      setView((v) => ({
        ...v, streaming: false, running: false, status: '',
        error: cancelled ? '分析已取消。' : failureText(error, '分析失败，请重试。'),
      }));
    } finally {
      stop();
      if (running.current?.id === id) running.current = null;
    }
  }, [api, events]);

  const cancel = useCallback(() => {
    const job = running.current;
    if (api && job) void api.Cancel(job.id).catch(() => undefined);
  }, [api]);

  return { config, offered: analysisOffered(config), view, analyze, cancel };
}

export type AssistantState = ReturnType<typeof useAssistant>;
