// The page's three stored preferences, read from and written to local storage.
import type { Language } from './i18n/translate';
import type { Theme } from './bridge/objects';

export const kLanguageKey = 'quorvel.language';
export const kThemeKey = 'quorvel.theme';
export const kRemoteImagesKey = 'quorvel.remoteImages';

export interface Preferences {
  language: Language;
  theme: Theme;
  remoteImages: boolean;
}

function read(storage: Storage | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage: Storage | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Storage refused (quota, privacy mode): the choice lasts for this session only.
  }
}

export function localStore(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function readPreferences(storage: Storage | undefined = localStore()): Preferences {
  return {
    language: read(storage, kLanguageKey) === 'en' ? 'en' : 'zh-CN',
    theme: read(storage, kThemeKey) === 'dark' ? 'dark' : 'light',
    remoteImages: read(storage, kRemoteImagesKey) !== 'false',
  };
}

export function savePreferences(p: Preferences, storage: Storage | undefined = localStore()): void {
  write(storage, kLanguageKey, p.language);
  write(storage, kThemeKey, p.theme);
  write(storage, kRemoteImagesKey, p.remoteImages ? 'true' : 'false');
}

/** The window background of each theme, which the shell also paints behind the page. */
export const kWindowBackground: Record<Theme, { red: number; green: number; blue: number; alpha: number }> = {
  dark: { red: 25, green: 27, blue: 29, alpha: 255 },
  light: { red: 247, green: 247, blue: 247, alpha: 255 },
};
