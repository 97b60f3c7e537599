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
import singular from './en/singular';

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

/** The placeholders a text names, in order. */
function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{([a-z]+)\}/g)].map((match) => match[1]).filter((name) => placeholders.has(name));
}

/** English counts one thing in the singular: a text whose only placeholder is 1 takes its singular entry. */
function countsOne(text: string, params: Params | undefined): boolean {
  const names = placeholdersOf(text);
  return names.length > 0 && names.every((name) => params?.[name] === 1);
}

export function translate(text: string, language: Language, params?: Params): string {
  const one = language === 'en' && countsOne(text, params) && Object.hasOwn(singular, text);
  return fill(one ? singular[text] : lookup(text, language), params);
}

/** A line assembled from texts and numbers: a text right after the number 1 takes its singular entry. */
export function translatePieces(pieces: readonly (string | number)[], language: Language): string {
  return pieces
    .map((piece, index) => {
      if (typeof piece === 'number') return String(piece);
      if (language === 'en' && pieces[index - 1] === 1 && Object.hasOwn(singular, piece)) return singular[piece];
      return lookup(piece, language);
    })
    .join('');
}
