// Assembles the reading frame's document around sanitised mail: its own
// content security policy, the per-render token, the fixed frame script and
// the base style, all ahead of anything the mail brings.
import frameScript from './frame-script.js?raw';
import type { SanitizedMail } from './sanitize';

declare const __FRAME_SCRIPT_HASH__: string;

export const kFrameScriptHash: string = __FRAME_SCRIPT_HASH__;

export const kFrameCsp =
  `default-src 'none'; script-src '${kFrameScriptHash}'; style-src 'unsafe-inline'; ` +
  `img-src data:; base-uri 'none'; form-action 'none'`;

export const kMinFrameHeight = 48;
export const kMaxFrameHeight = 60000;

const baseStyle =
  'html{background:#fff;color:#1f2328}' +
  'body{margin:0;padding:20px 24px;font-family:Arial,"Noto Sans CJK SC","Noto Sans SC",sans-serif;' +
  'font-size:14px;line-height:1.55;overflow-wrap:break-word}' +
  'img{max-width:100%;height:auto}table{max-width:100%}' +
  'a{color:#1a66c9}';

export function clampFrameHeight(height: unknown): number | undefined {
  if (typeof height !== 'number' || !Number.isFinite(height)) return undefined;
  return Math.min(kMaxFrameHeight, Math.max(kMinFrameHeight, Math.ceil(height)));
}

export function frameToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function frameDocument(mail: SanitizedMail, token: string): string {
  const root = mail.root;
  const doc = root.ownerDocument;
  let head = root.firstElementChild;
  if (!head || head.nodeName !== 'HEAD') {
    head = doc.createElement('head');
    root.insertBefore(head, root.firstChild);
  }
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', kFrameCsp);
  const tokenMeta = doc.createElement('meta');
  tokenMeta.setAttribute('name', 'quorvel-frame-token');
  tokenMeta.setAttribute('content', token);
  const script = doc.createElement('script');
  script.textContent = frameScript;
  const style = doc.createElement('style');
  style.textContent = baseStyle;
  head.insertBefore(style, head.firstChild);
  head.insertBefore(script, style);
  head.insertBefore(tokenMeta, script);
  head.insertBefore(policy, tokenMeta);
  return `<!DOCTYPE html>${root.outerHTML}`;
}
