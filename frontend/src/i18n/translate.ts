// Text lookup: the page writes every text in Chinese, and the Chinese text is
// the key into the English dictionaries, consulted in a fixed order.
import general from './en/general';
import list from './en/list';
import storage from './en/storage';
import image from './en/image';
import accounts from './en/accounts';
import settings from './en/settings';
import icloud from './en/icloud';
import relay from './en/relay';
import microsoft from './en/microsoft';

export type Language = 'zh-CN' | 'en';

export type Dictionary = Readonly<Record<string, string>>;

export type Params = Readonly<Record<string, string | number>>;

const dictionaries: readonly Dictionary[] = [general, list, storage, image, accounts, settings, icloud, relay, microsoft];

/** Placeholders the page fills in; any other name in braces is left as written. */
const placeholders = new Set([
  'count', 'service', 'email', 'size', 'days', 'time', 'done', 'failed',
  'remaining', 'total', 'host', 'domain', 'kind', 'free',
]);

export function lookup(text: string, language: Language, sources: readonly Dictionary[] = dictionaries): string {
  if (language !== 'en') return text;
  for (const dictionary of sources) {
    if (Object.hasOwn(dictionary, text)) return dictionary[text];
  }
  return text;
}

export function fill(text: string, params: Params | undefined): string {
  if (!params) return text;
  return text.replace(/\{([a-z]+)\}/g, (whole, name: string) =>
    placeholders.has(name) && Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

export function translate(text: string, language: Language, params?: Params): string {
  return fill(lookup(text, language), params);
}
