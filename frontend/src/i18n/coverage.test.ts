// Every text the page shows has an English entry: the Chinese literals of the
// interface's modules are looked up in the English dictionaries.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { lookup } from './translate';

const root = join(__dirname, '..');
// Modules whose Chinese literals reach the screen. Not translated: mail content (the forward
// marker, the sender and blank subject of mail written here) and the English rendering's own
// switch back to Chinese.
const folders = ['ui', 'composer', 'mail', 'attachments', 'bridge', 'tools', 'sync'];
// The tool panel's example records are the user's data from the start.
const userData = new Set([join(root, 'tools', 'examples.ts')]);
const untranslated = new Set(['—— 转发邮件 ——', '我', '（无主题）', '中']);

function sources(folder: string): string[] {
  return readdirSync(join(root, folder), { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && /\.tsx?$/.test(entry.name) && !entry.name.includes('.test.'))
    .filter((entry) => !userData.has(join(entry.parentPath, entry.name)))
    .map((entry) => join(entry.parentPath, entry.name));
}

function chineseLiterals(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(/'((?:[^'\\\n]|\\.)*)'/g)) {
    const literal = match[1];
    if (/[\u4e00-\u9fff]/.test(literal)) found.push(literal);
  }
  return found;
}

describe('English entries', () => {
  it('exist for every Chinese text of the interface', () => {
    const missing = new Set<string>();
    for (const folder of folders) {
      for (const file of sources(folder)) {
        for (const literal of chineseLiterals(readFileSync(file, 'utf8'))) {
          if (!untranslated.has(literal) && lookup(literal, 'en') === literal) missing.add(literal);
        }
      }
    }
    expect([...missing]).toEqual([]);
  });
});
