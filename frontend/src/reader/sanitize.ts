// Sanitises a message's HTML as a whole document for the reading frame:
// removes active and external content, gives remote images their slots and
// remembers link targets by index. Runs in the page, never in the frame.
import createDOMPurify, {
  type UponSanitizeAttributeHookEvent, type UponSanitizeElementHookEvent, type WindowLike,
} from 'dompurify';
import type { InlineImage } from '../mail/types';
import { ImageSlots, kPixel, linkTarget } from './addresses';
import { rewriteCss } from './css';

export const kLinkPrefix = '#quorvel-link-';

export interface SanitizedMail {
  /** The sanitised document's root element, in a document of its own. */
  root: HTMLElement;
  /** Remote image sources; slot n is sources[n - 1]. */
  sources: string[];
  /** Link targets; a link's index is its position here. */
  links: string[];
}

const forbiddenTags = [
  'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal', 'fencedframe',
  'link', 'meta', 'base',
  'form', 'input', 'button', 'select', 'option', 'optgroup', 'textarea', 'datalist', 'output', 'keygen',
  'video', 'audio', 'source', 'track',
  'svg', 'math',
  'noscript', 'template', 'xmp', 'plaintext', 'noembed', 'noframes',
];

const forbiddenAttributes = [
  'srcset', 'ping', 'nonce', 'integrity', 'autofocus', 'contenteditable', 'formaction',
  'target', 'download', 'sizes', 'manifest',
  'action', 'poster', 'xlink:href', 'imagesrcset', 'imagesizes',
];

export function sanitizeMail(html: string, inlineImages: readonly InlineImage[] | null, win: WindowLike = window): SanitizedMail {
  const purify = createDOMPurify(win);
  const slots = new ImageSlots(inlineImages);
  const links: string[] = [];

  purify.addHook('uponSanitizeElement', (node: Node, data: UponSanitizeElementHookEvent) => {
    if (data.tagName === 'style') node.textContent = rewriteCss(node.textContent ?? '', (raw) => slots.rewrite(raw));
  });

  purify.addHook('uponSanitizeAttribute', (node: Element, data: UponSanitizeAttributeHookEvent) => {
    const raw = data.attrValue;
    const tag = node.nodeName.toLowerCase();
    switch (data.attrName) {
      case 'style':
        data.attrValue = rewriteCss(raw, (value) => slots.rewrite(value));
        break;
      case 'background':
        data.attrValue = slots.rewrite(raw);
        break;
      case 'src':
        if (tag === 'img') data.attrValue = slots.rewrite(raw);
        else data.keepAttr = false;
        break;
      case 'href': {
        const target = tag === 'a' || tag === 'area' ? linkTarget(raw) : '';
        if (target) {
          links.push(target);
          data.attrValue = `${kLinkPrefix}${links.length - 1}`;
        } else {
          data.keepAttr = false;
        }
        break;
      }
      default:
        break;
    }
  });

  // A placeholder pixel has a square natural shape, which the frame's `height: auto` would
  // follow: an image with both sizes given keeps their proportion while it waits or stays blank.
  purify.addHook('afterSanitizeAttributes', (node: Element) => {
    if (node.nodeName.toLowerCase() !== 'img' || !(node.getAttribute('src') ?? '').startsWith(kPixel)) return;
    const width = pixels(node.getAttribute('width'));
    const height = pixels(node.getAttribute('height'));
    if (width === 0 || height === 0) return;
    const style = node.getAttribute('style') ?? '';
    node.setAttribute('style', `aspect-ratio:${width}/${height};${style}`);
  });

  const root = purify.sanitize(html, {
    WHOLE_DOCUMENT: true,
    RETURN_DOM: true,
    USE_PROFILES: { html: true },
    ALLOW_DATA_ATTR: false,
    FORBID_TAGS: forbiddenTags,
    FORBID_ATTR: forbiddenAttributes,
    ADD_URI_SAFE_ATTR: ['background'],
  }) as HTMLElement;

  return { root, sources: slots.sources, links };
}

/** An HTML length attribute given in pixels ("600", "600px"); 0 for anything else. */
function pixels(value: string | null): number {
  const match = /^\s*(\d{1,5})(?:\.\d+)?(?:px)?\s*$/.exec(value ?? '');
  return match ? Number(match[1]) : 0;
}
