// The page's language as a React context: components translate through t().
import { createContext, useContext } from 'react';
import { type Language, type Params, translate } from '../i18n/translate';

export interface I18n {
  language: Language;
  t: (text: string, params?: Params) => string;
}

export function makeI18n(language: Language): I18n {
  return { language, t: (text, params) => translate(text, language, params) };
}

export const I18nContext = createContext<I18n>(makeI18n('zh-CN'));

export const useI18n = () => useContext(I18nContext);
