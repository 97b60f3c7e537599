// Checks of the addresses found in mail: image sources (inline, data URLs,
// remote) and link targets. Everything here works on the raw attribute text.
import type { InlineImage } from '../mail/types';

/** A transparent 1×1 GIF: what every refused or not-yet-loaded image shows. */
export const kPixel = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
export const kMarkerPrefix = '#quorvel-image-';
export const kMaxRemoteImages = 48;
/** Data URLs longer than this are refused, in mail and from the image loader alike. */
export const kMaxDataUrlLength = 9 * 1024 * 1024;
export const kMaxAddressLength = 4096;
const kMinLoaderSourceBytes = 8;

const imageDataUrl = /^data:image\/(png|jpeg|gif|webp);base64,([A-Za-z0-9+/=\s]*)$/i;
const loadedImageDataUrl = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]*$/;
// C0 controls, DEL and C1 controls.
const controlCharacter = /[\u0000-\u001f\u007f-\u009f]/;
const asciiEdges = /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g;

/** A kept data URL in a canonical form, its fragment dropped so mail cannot forge a marker; or '' when refused. */
export function keptDataUrl(raw: string): string {
  if (raw.length > kMaxDataUrlLength) return '';
  const hash = raw.indexOf('#');
  const withoutFragment = hash < 0 ? raw : raw.slice(0, hash);
  const match = imageDataUrl.exec(withoutFragment);
  if (!match) return '';
  return `data:image/${match[1].toLowerCase()};base64,${match[2].replace(/\s+/g, '')}`;
}

/** Whether an image loaded for a message may be shown: PNG, JPEG, GIF or WebP base64 below 9 MiB. */
export function acceptableLoadedImage(dataUrl: unknown): dataUrl is string {
  return typeof dataUrl === 'string' && dataUrl.length < kMaxDataUrlLength && loadedImageDataUrl.test(dataUrl);
}

/** The raw text trimmed, with https: put before a scheme-relative "//" address. */
export function normaliseSource(raw: string): string {
  const trimmed = raw.replace(asciiEdges, '');
  return trimmed.startsWith('//') ? `https:${trimmed}` : trimmed;
}

function parsedWebAddress(text: string): URL | undefined {
  if (text.length > kMaxAddressLength || controlCharacter.test(text)) return undefined;
  if (!/^https?:\/\//i.test(text)) return undefined;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return undefined;
  if (url.username !== '' || url.password !== '' || url.hostname === '') return undefined;
  return url;
}

function localHost(hostname: string): boolean {
  const host = hostname.replace(/\.$/, '').toLowerCase();
  return host === 'localhost' || host.endsWith('.localhost') || host.endsWith('.local');
}

/** Whether a normalised source may take a remote-image slot: the image loader would accept it. */
export function remoteImageSource(source: string): boolean {
  const url = parsedWebAddress(source);
  if (!url) return false;
  const bytes = new TextEncoder().encode(source).length;
  if (bytes < kMinLoaderSourceBytes || bytes > kMaxAddressLength) return false;
  if (url.port !== '' && url.port !== '80' && url.port !== '443') return false;
  return !localHost(url.hostname);
}

/** A link target that may be opened outside the page (http, https or mailto), or '' when refused. */
export function linkTarget(raw: string): string {
  const text = normaliseSource(raw);
  if (/^mailto:/i.test(text)) {
    return text.length <= kMaxAddressLength && !controlCharacter.test(text) ? text : '';
  }
  return parsedWebAddress(text) ? text : '';
}

function cidKey(text: string): string {
  return text.replace(/^<|>$/g, '');
}

function percentDecoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Hands out remote-image slots for one message: one per distinct source, in document order. */
export class ImageSlots {
  readonly sources: string[] = [];
  private readonly bySource = new Map<string, number>();
  private readonly inline: Map<string, string>;
  private readonly inlineFolded: Map<string, string>;

  constructor(inlineImages: readonly InlineImage[] | null) {
    this.inline = new Map();
    this.inlineFolded = new Map();
    for (const image of inlineImages ?? []) {
      const key = cidKey(image.cid ?? '');
      if (!this.inline.has(key)) this.inline.set(key, image.dataUrl);
      if (!this.inlineFolded.has(key.toLowerCase())) this.inlineFolded.set(key.toLowerCase(), image.dataUrl);
    }
  }

  /** What an image address in mail becomes: a kept data URL, or the pixel, marked with its slot when it has one. */
  rewrite(raw: string): string {
    const source = normaliseSource(raw);
    if (/^cid:/i.test(source)) {
      const key = cidKey(percentDecoded(source.slice(4)));
      const dataUrl = this.inline.get(key) ?? this.inlineFolded.get(key.toLowerCase());
      return (dataUrl && keptDataUrl(dataUrl)) || kPixel;
    }
    if (/^data:/i.test(source)) return keptDataUrl(source) || kPixel;
    if (!remoteImageSource(source)) return kPixel;
    let slot = this.bySource.get(source);
    if (slot === undefined) {
      if (this.sources.length >= kMaxRemoteImages) return kPixel;
      this.sources.push(source);
      slot = this.sources.length;
      this.bySource.set(source, slot);
    }
    return `${kPixel}${kMarkerPrefix}${slot}`;
  }
}
