// A queue that changes several messages one at a time and can be stopped
// between two of them; it reports progress and what was left undone.

export interface BatchOutcome {
  succeeded: number;
  failed: number;
  remaining: number;
  total: number;
  /** The first failure's own text, for the notice. */
  firstError?: unknown;
}

export async function runBatch<T>(
  items: readonly T[],
  work: (item: T) => Promise<void>,
  onProgress: (done: number, total: number) => void,
  cancelled: () => boolean,
): Promise<BatchOutcome> {
  const outcome: BatchOutcome = { succeeded: 0, failed: 0, remaining: items.length, total: items.length };
  onProgress(0, items.length);
  for (const item of items) {
    if (cancelled()) break;
    try {
      await work(item);
      outcome.succeeded += 1;
    } catch (error) {
      outcome.failed += 1;
      outcome.firstError ??= error;
    }
    outcome.remaining -= 1;
    onProgress(outcome.succeeded + outcome.failed, items.length);
  }
  return outcome;
}

/** The notice after a batch, as a text and its placeholders. */
export function batchNotice(outcome: BatchOutcome): [string, Record<string, number>] {
  if (outcome.failed === 0 && outcome.remaining === 0) return ['已处理 {count} 封邮件', { count: outcome.succeeded }];
  return [
    '已处理 {done} 封，失败 {failed} 封，未处理 {remaining} 封',
    { done: outcome.succeeded, failed: outcome.failed, remaining: outcome.remaining },
  ];
}
