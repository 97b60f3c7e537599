// Rewrites mail CSS (style sheets and style attributes) at the token level,
// following the tokenizer of CSS Syntax Level 3 so that the browser sees the
// same tokens: every url() and image-set() string goes through the image
// rewriter, @import rules and animation, transition, behavior and binding
// declarations are dropped. Everything else is copied as written.

export type ImageRewriter = (raw: string) => string;

const isDigit = (c: string) => c >= '0' && c <= '9';
const isHex = (c: string) => /^[0-9a-fA-F]$/.test(c);
const isNameStart = (c: string) => /^[A-Za-z_]$/.test(c) || (c !== '' && c.charCodeAt(0) >= 0x80);
const isNameChar = (c: string) => isNameStart(c) || isDigit(c) || c === '-';
const isWhitespace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
const isNewline = (c: string) => c === '\n' || c === '\r' || c === '\f';

const bannedPrefix = /^(animation|transition)(-|$)/;

function bannedProperty(name: string): boolean {
  const bare = name.replace(/^-[a-z]+-/, '');
  return bannedPrefix.test(bare) || bare === 'behavior' || bare === 'binding';
}

const imageSetFunctions = new Set(['image-set', '-webkit-image-set']);
const allowedInImageSet = new Set(['image-set', '-webkit-image-set', 'type', 'url']);

function quoted(text: string): string {
  return `"${text.replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

class Rewriter {
  private i = 0;
  private readonly out: string[] = [];
  private readonly functions: string[] = [];

  constructor(private readonly text: string, private readonly image: ImageRewriter) {}

  private at(offset = 0): string {
    return this.text.charAt(this.i + offset);
  }

  private validEscape(index: number): boolean {
    return this.text.charAt(index) === '\\' && index + 1 < this.text.length && !isNewline(this.text.charAt(index + 1));
  }

  private startsIdent(index: number): boolean {
    const c = this.text.charAt(index);
    if (c === '-') {
      const next = this.text.charAt(index + 1);
      return isNameStart(next) || next === '-' || this.validEscape(index + 1);
    }
    return isNameStart(c) || this.validEscape(index);
  }

  /** Consumes an escape after its backslash; returns the character it stands for. */
  private escape(): string {
    const first = this.at();
    if (first === '') return '\ufffd';
    if (!isHex(first)) {
      this.i += 1;
      return first;
    }
    let hex = '';
    while (hex.length < 6 && isHex(this.at())) {
      hex += this.at();
      this.i += 1;
    }
    if (this.at() === '\r' && this.at(1) === '\n') this.i += 2;
    else if (isWhitespace(this.at())) this.i += 1;
    const code = parseInt(hex, 16);
    if (code === 0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return '\ufffd';
    return String.fromCodePoint(code);
  }

  private name(): string {
    let name = '';
    for (;;) {
      const c = this.at();
      if (isNameChar(c)) {
        name += c;
        this.i += 1;
      } else if (this.validEscape(this.i)) {
        this.i += 1;
        name += this.escape();
      } else {
        return name;
      }
    }
  }

  /** Consumes a string from its opening quote; returns its value. */
  private string(): string {
    const quote = this.at();
    this.i += 1;
    let value = '';
    while (this.i < this.text.length) {
      const c = this.at();
      if (c === quote) {
        this.i += 1;
        return value;
      }
      if (isNewline(c)) return value;
      if (c === '\\') {
        if (this.i + 1 >= this.text.length) {
          this.i += 1;
          return value;
        }
        if (isNewline(this.at(1))) {
          this.i += this.at(1) === '\r' && this.at(2) === '\n' ? 3 : 2;
          continue;
        }
        this.i += 1;
        value += this.escape();
        continue;
      }
      value += c;
      this.i += 1;
    }
    return value;
  }

  private skipWhitespace(): void {
    while (isWhitespace(this.at())) this.i += 1;
  }

  private skipComment(): boolean {
    if (this.at() !== '/' || this.at(1) !== '*') return false;
    const end = this.text.indexOf('*/', this.i + 2);
    this.i = end < 0 ? this.text.length : end + 2;
    return true;
  }

  /** After "url(": consumes the rest of the url token (or the url function with a string); returns its address. */
  private url(): string {
    this.skipWhitespace();
    const c = this.at();
    if (c === '"' || c === "'") {
      const value = this.string();
      this.skipWhitespace();
      if (this.at() === ')') {
        this.i += 1;
        return value;
      }
      this.badUrlRemnants();
      return '';
    }
    let value = '';
    while (this.i < this.text.length) {
      const d = this.at();
      if (d === ')') {
        this.i += 1;
        return value;
      }
      if (isWhitespace(d)) {
        this.skipWhitespace();
        if (this.at() === ')' || this.i >= this.text.length) {
          if (this.at() === ')') this.i += 1;
          return value;
        }
        this.badUrlRemnants();
        return '';
      }
      if (d === '"' || d === "'" || d === '(' || /[\u0000-\u0008\u000b\u000e-\u001f\u007f]/.test(d)) {
        this.badUrlRemnants();
        return '';
      }
      if (d === '\\') {
        if (!this.validEscape(this.i)) {
          this.badUrlRemnants();
          return '';
        }
        this.i += 1;
        value += this.escape();
        continue;
      }
      value += d;
      this.i += 1;
    }
    return value;
  }

  private badUrlRemnants(): void {
    while (this.i < this.text.length) {
      if (this.at() === ')') {
        this.i += 1;
        return;
      }
      if (this.validEscape(this.i)) {
        this.i += 1;
        this.escape();
      } else {
        this.i += 1;
      }
    }
  }

  /**
   * Skips what follows a dropped declaration's colon, or an @import prelude:
   * up to a ";" (consumed) or a "}" or ")" that closes an outer block (kept).
   */
  private skipUntilEnd(): void {
    const closers: string[] = [];
    while (this.i < this.text.length) {
      if (this.skipComment()) continue;
      const c = this.at();
      if (c === '"' || c === "'") {
        this.string();
        continue;
      }
      if (c === '\\') {
        this.i += 1;
        if (this.i < this.text.length) this.escape();
        continue;
      }
      if (c === '(' || c === '[' || c === '{') closers.push(c === '(' ? ')' : c === '[' ? ']' : '}');
      else if (c === ')' || c === ']' || c === '}') {
        if (closers.length === 0) return;
        if (closers[closers.length - 1] === c) closers.pop();
      } else if (c === ';' && closers.length === 0) {
        this.i += 1;
        return;
      }
      this.i += 1;
    }
  }

  private inImageSet(): boolean {
    return this.functions.some((f) => imageSetFunctions.has(f));
  }

  private emitNumber(): void {
    const start = this.i;
    while (isDigit(this.at()) || this.at() === '.') this.i += 1;
    if ((this.at() === 'e' || this.at() === 'E') && (isDigit(this.at(1)) || ((this.at(1) === '+' || this.at(1) === '-') && isDigit(this.at(2))))) {
      this.i += 2;
      while (isDigit(this.at())) this.i += 1;
    }
    if (this.startsIdent(this.i)) this.name();
    else if (this.at() === '%') this.i += 1;
    this.out.push(this.text.slice(start, this.i));
  }

  run(): string {
    const text = this.text;
    while (this.i < text.length) {
      const start = this.i;
      if (this.skipComment()) {
        this.out.push(text.slice(start, this.i));
        continue;
      }
      const c = this.at();
      if (c === '"' || c === "'") {
        const value = this.string();
        this.out.push(this.inImageSet() ? quoted(this.image(value)) : text.slice(start, this.i));
        continue;
      }
      if (c === '@' && this.startsIdent(this.i + 1)) {
        this.i += 1;
        const keyword = this.name().toLowerCase();
        if (keyword === 'import') {
          this.skipUntilEnd();
          this.out.push(' ');
        } else {
          this.out.push(text.slice(start, this.i));
        }
        continue;
      }
      if (this.startsIdent(this.i)) {
        const name = this.name().toLowerCase();
        if (this.at() === '(') {
          this.i += 1;
          if (name === 'url') {
            this.out.push(`url(${quoted(this.image(this.url()))})`);
            continue;
          }
          if (this.inImageSet() && !allowedInImageSet.has(name)) {
            // var(), attr() and the like could smuggle an address into image-set().
            this.functions.push('');
            this.out.push(' (');
            continue;
          }
          this.functions.push(name);
          this.out.push(text.slice(start, this.i));
          continue;
        }
        if (bannedProperty(name)) {
          const afterName = this.i;
          this.skipWhitespace();
          if (this.at() === ':') {
            this.i += 1;
            this.skipUntilEnd();
            this.out.push(' ');
            continue;
          }
          this.i = afterName;
        }
        this.out.push(text.slice(start, this.i));
        continue;
      }
      if (isDigit(c)) {
        this.emitNumber();
        continue;
      }
      if (c === '\\') {
        // A backslash that does not start an escape is a delimiter of its own.
        this.i += 1;
        this.out.push(c);
        continue;
      }
      if (c === '(') this.functions.push('');
      else if (c === ')') this.functions.pop();
      this.i += 1;
      this.out.push(c);
    }
    return this.out.join('');
  }
}

export function rewriteCss(text: string, image: ImageRewriter): string {
  return new Rewriter(text, image).run();
}
