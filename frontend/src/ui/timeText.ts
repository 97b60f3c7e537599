// Renders a list time label in the page's language.
import type { Language } from '../i18n/translate';
import { lookup } from '../i18n/translate';

const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function timeText(label: string, language: Language): string {
  if (language !== 'en') return label;
  const date = /^(\d{1,2})月(\d{1,2})日$/.exec(label);
  if (date) return `${months[Number(date[1]) - 1]} ${Number(date[2])}`;
  return lookup(label, language);
}
