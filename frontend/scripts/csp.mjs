// The page's Content-Security-Policy, derived from the reading frame's fixed
// script. `--write` stores it in csp.txt for the native shells to send;
// `--check` fails when csp.txt no longer matches the script.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
export const cspFile = `${root}csp.txt`;
const frameScriptFile = `${root}src/reader/frame-script.js`;

export function frameScriptHash() {
  const digest = createHash('sha256').update(readFileSync(frameScriptFile)).digest('base64');
  return `sha256-${digest}`;
}

/** The policy the page is served with; the reading frame inherits it, hence the script hash and inline styles. */
export function pagePolicy() {
  return [
    "default-src 'none'",
    `script-src 'self' '${frameScriptHash()}'`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "connect-src 'self'",
    "font-src 'none'",
    "media-src 'none'",
    "object-src 'none'",
    "frame-src 'none'",
    "worker-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
}

/** The same policy as a meta element can carry it (frame-ancestors only works as a header). */
export function metaPolicy() {
  return pagePolicy()
    .split('; ')
    .filter((directive) => !directive.startsWith('frame-ancestors'))
    .join('; ');
}

export function checkCspFile() {
  let stored = '';
  try {
    stored = readFileSync(cspFile, 'utf8').trim();
  } catch {
    stored = '';
  }
  if (stored !== pagePolicy()) {
    throw new Error('csp.txt does not match the reading frame script; run `npm run csp` and commit csp.txt');
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--write')) {
    writeFileSync(cspFile, `${pagePolicy()}\n`);
    console.log(pagePolicy());
  } else {
    checkCspFile();
    console.log('csp.txt is current');
  }
}
