// A minimal test harness for the end-to-end runs: named tests, skips with a
// reason, polling waits, and the closing "N passed, N failed" line.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const screenshotDir = fileURLToPath(new URL('../../build/e2e-screenshots/', import.meta.url));

export function ensureScreenshotDir() {
  mkdirSync(screenshotDir, { recursive: true });
}

export class Skip extends Error {}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

/** Polls `probe` until it returns a truthy value, or fails with `what` after `timeout` ms. */
export async function waitFor(probe, what, timeout = 8000) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function runTests(tests) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const { name, run } of tests) {
    const started = Date.now();
    try {
      await run();
      passed += 1;
      console.log(`ok    ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      if (error instanceof Skip) {
        skipped += 1;
        console.log(`skip  ${name}: ${error.message}`);
      } else {
        failed += 1;
        console.log(`FAIL  ${name}\n      ${(error && error.stack) || error}`);
      }
    }
  }
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  return failed === 0;
}
