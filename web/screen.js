// The DOS console as text: the reader's output bytes (code page 932 text,
// control bytes and ANSI escape sequences) kept as lines of cells, and drawn
// as real text into an element. The model needs no DOM, so a test can feed
// it the native reader's output and compare what the page shows.

import { isLeadByte } from './shift_jis.js';

const ESC = 0x1b;
// Colours in the order of the ANSI numbers 30 to 37 (and 90 to 97 bright):
// black, red, green, yellow, blue, magenta, cyan, white.
const ANSI_TO_DOS = [0, 4, 2, 6, 1, 5, 3, 7];
// The DOS console starts light grey on black.
const DEFAULT_FOREGROUND = 7;
const DEFAULT_BACKGROUND = 0;

// One character on the screen: its text, how many columns it fills (the
// number of bytes it had in code page 932, as on the DOS console), and its
// colours as DOS colour numbers 0 to 15.
function cell(text, width, foreground, background) {
  return { text, width, foreground, background };
}

// Where an escape sequence stands after one more byte, given `length`,
// the count of its bytes after ESC before this one: only ESC "[" sequences
// mean anything, a byte from 0x40 to 0x7E ends one, and one that never ends
// is given up after 32 bytes.
const MORE = 0;
const ENDED = 1;
const DROPPED = 2;
function sequenceStep(length, byte) {
  if (length === 0) return byte === 0x5b ? MORE : DROPPED;
  if (byte >= 0x40 && byte <= 0x7e) return ENDED;
  return length >= 32 ? DROPPED : MORE;
}

// Takes the next byte of an escape sequence into `escape`, the bytes after
// ESC so far. Gives the finished sequence as [body, final byte], null while
// it goes on, or false when it is dropped.
function escapeByte(escape, byte) {
  const step = sequenceStep(escape.length, byte);
  escape.push(byte);
  if (step === MORE) return null;
  if (step === DROPPED) return false;
  return [String.fromCharCode(...escape.slice(1, -1)), String.fromCharCode(byte)];
}

// The numbers of a sequence's body, NaN for an empty one.
function parameters(body) {
  return body.split(';').map((part) => (part === '' ? NaN : Number(part)));
}

// Applies ESC "[...m" to `colours`, its body being bytes[start, end), as
// `parameters` reads it with an empty number as 0. The reader writes only
// digits and semicolons, which are read here without making strings.
function selectGraphicBytes(colours, bytes, start, end) {
  for (let at = start; at < end; at++) {
    const byte = bytes[at];
    if (byte !== 0x3b && (byte < 0x30 || byte > 0x39)) {
      const body = String.fromCharCode(...Array.prototype.slice.call(bytes, start, end));
      for (const number of parameters(body)) selectGraphic(colours, Number.isNaN(number) ? 0 : number);
      return;
    }
  }
  let number = 0;
  for (let at = start; at < end; at++) {
    const byte = bytes[at];
    if (byte === 0x3b) {
      selectGraphic(colours, number);
      number = 0;
    } else {
      number = number * 10 + (byte - 0x30);
    }
  }
  selectGraphic(colours, number);
}

// Applies one number of ESC "[...m" to `colours` (its foreground,
// background and bright fields).
function selectGraphic(colours, number) {
  if (number === 0) {
    colours.foreground = DEFAULT_FOREGROUND;
    colours.background = DEFAULT_BACKGROUND;
    colours.bright = false;
  } else if (number === 1) {
    colours.bright = true;
  } else if (number === 22) {
    colours.bright = false;
  } else if (number >= 30 && number <= 37) {
    colours.foreground = ANSI_TO_DOS[number - 30];
  } else if (number === 39) {
    colours.foreground = DEFAULT_FOREGROUND;
  } else if (number >= 40 && number <= 47) {
    colours.background = ANSI_TO_DOS[number - 40];
  } else if (number === 49) {
    colours.background = DEFAULT_BACKGROUND;
  } else if (number >= 90 && number <= 97) {
    colours.foreground = ANSI_TO_DOS[number - 90] | 8;
  }
}

// Output waiting in `write` is put on the screen sooner once it holds this
// many bytes, so that a long stream without an erase is not held whole.
const MAX_UNSHOWN_BYTES = 1 << 20;

export class Screen {
  constructor() {
    this.decoder = new TextDecoder('shift_jis');
    this.clear();
    this.foreground = DEFAULT_FOREGROUND;
    this.background = DEFAULT_BACKGROUND;
    this.bright = false;
    this.escape = null; // the bytes of an unfinished escape sequence
    this.pending = []; // text bytes not yet put on the screen
    // Bytes written and not yet shown, and where the written bytes leave the
    // escape sequences and colours (see write).
    this.unshown = [];
    this.unshownBytes = 0;
    this.scan = {
      escape: null,
      foreground: DEFAULT_FOREGROUND,
      background: DEFAULT_BACKGROUND,
      bright: false,
      erasedForeground: DEFAULT_FOREGROUND,
      erasedBackground: DEFAULT_BACKGROUND,
      erasedBright: false,
    };
  }

  clear() {
    this.lines = [[]];
    this.row = 0;
    this.column = 0; // a cell index in the current line
  }

  // Puts bytes on the screen at once.
  feed(bytes) {
    this.write(bytes);
    this.show();
  }

  // Takes bytes to be put on the screen by the next `show`; `bytes` may be
  // reused once this returns. `escapes`, when given, lists the index of
  // every ESC in `bytes` in order, which spares searching them. Whatever the bytes put on the screen before an
  // erase sequence is blanked by it, and only the colours set on the way
  // outlast it: a scene writes its text and erases it for the next. So the
  // bytes are first read for their escape sequences alone, jumping from one
  // ESC to the next, and only those after the last erase are kept, with the
  // screen blanked and the colours set as that erase leaves them.
  write(bytes, escapes = null) {
    const { scan } = this;
    let erasedTo = -1;
    let i = 0;
    // A sequence cut by the end of the last write goes on byte by byte.
    while (scan.escape !== null && i < bytes.length) {
      const sequence = escapeByte(scan.escape, bytes[i++]);
      if (sequence === null) continue;
      const { escape } = scan;
      scan.escape = null;
      if (sequence !== false && this.scanned(escape, 1, escape.length - 1)) erasedTo = i;
    }
    let next = 0;
    while (i < bytes.length) {
      let at;
      if (escapes === null) {
        at = bytes.indexOf(ESC, i);
      } else {
        while (next < escapes.length && escapes[next] < i) next += 1;
        at = next < escapes.length ? escapes[next] : -1;
      }
      if (at < 0) break;
      let end = at + 1;
      let step = MORE;
      while (step === MORE && end < bytes.length) {
        step = sequenceStep(end - at - 1, bytes[end]);
        end += 1;
      }
      if (step === MORE) {
        scan.escape = Array.from(bytes.subarray(at + 1));
        break;
      }
      i = end;
      if (step === ENDED && this.scanned(bytes, at + 2, end - 1)) erasedTo = end;
    }
    let kept = bytes;
    if (erasedTo >= 0) {
      this.unshown = [];
      this.unshownBytes = 0;
      this.clear();
      this.foreground = scan.erasedForeground;
      this.background = scan.erasedBackground;
      this.bright = scan.erasedBright;
      this.escape = null;
      this.pending = [];
      kept = bytes.subarray(erasedTo);
    }
    if (kept.length === 0) return;
    this.unshown.push(kept.slice());
    this.unshownBytes += kept.length;
    if (this.unshownBytes >= MAX_UNSHOWN_BYTES) this.show();
  }

  // Follows a finished sequence, its body bytes[start, end) and its final
  // byte after them, in the scan of written bytes: true for an erase, whose
  // colours it keeps.
  scanned(bytes, start, end) {
    const { scan } = this;
    const final = bytes[end];
    if (final === 0x6d) {
      selectGraphicBytes(scan, bytes, start, end);
    } else if (final === 0x4a) {
      scan.erasedForeground = scan.foreground;
      scan.erasedBackground = scan.background;
      scan.erasedBright = scan.bright;
      return true;
    }
    return false;
  }

  // Puts the written bytes on the screen.
  show() {
    for (const bytes of this.unshown) {
      for (const byte of bytes) {
        if (this.escape !== null) {
          this.feedEscape(byte);
        } else if (byte === ESC) {
          this.flushText();
          this.escape = [];
        } else if (byte < 0x20) {
          // Trail bytes start at 0x40: a lead byte before a control byte is a
          // broken character, shown as such.
          this.flushText();
          this.control(byte);
        } else {
          this.pending.push(byte);
        }
      }
    }
    this.unshown = [];
    this.unshownBytes = 0;
    // A character cut between two writes waits for its second byte.
    if (!this.awaitsTrailByte()) this.flushText();
  }

  awaitsTrailByte() {
    let i = 0;
    while (i < this.pending.length) i += isLeadByte(this.pending[i]) ? 2 : 1;
    return i > this.pending.length;
  }

  flushText() {
    if (this.pending.length === 0) return;
    const bytes = Uint8Array.from(this.pending);
    this.pending = [];
    // Code page 932 keeps columns and bytes equal: each character of one
    // byte fills one column, each of two bytes fills two.
    const units = [];
    for (let i = 0; i < bytes.length; ) {
      const size = isLeadByte(bytes[i]) && i + 1 < bytes.length ? 2 : 1;
      units.push(bytes.subarray(i, i + size));
      i += size;
    }
    const text = this.decoder.decode(bytes);
    const characters = Array.from(text);
    if (characters.length === units.length) {
      units.forEach((unit, i) => this.put(characters[i], unit.length));
    } else {
      // A broken code decodes to a different count of characters; decode it
      // piece by piece so that every character keeps its own width.
      for (const unit of units) this.put(this.decoder.decode(unit), unit.length);
    }
  }

  put(text, width) {
    const line = this.lines[this.row];
    while (line.length < this.column) line.push(cell(' ', 1, this.foreground, this.background));
    line[this.column] = cell(text, width, this.shownForeground(), this.background);
    this.column += 1;
  }

  shownForeground() {
    return this.bright ? this.foreground | 8 : this.foreground;
  }

  control(byte) {
    switch (byte) {
      case 0x0d:
        this.column = 0;
        break;
      case 0x0a:
        this.row += 1;
        if (this.row === this.lines.length) this.lines.push([]);
        break;
      case 0x08:
        if (this.column > 0) this.column -= 1;
        break;
      case 0x09:
        do this.put(' ', 1);
        while (this.columnsBefore(this.column) % 8 !== 0);
        break;
      default:
        break; // Other control bytes show nothing.
    }
  }

  columnsBefore(index) {
    let columns = 0;
    const line = this.lines[this.row];
    for (let i = 0; i < index; i++) columns += i < line.length ? line[i].width : 1;
    return columns;
  }

  feedEscape(byte) {
    const sequence = escapeByte(this.escape, byte);
    if (sequence === null) return;
    this.escape = null;
    if (sequence !== false) this.sequence(...sequence);
  }

  sequence(body, final) {
    const numbers = parameters(body);
    const first = Number.isNaN(numbers[0]) ? undefined : numbers[0];
    switch (final) {
      case 'm':
        for (const number of numbers) selectGraphic(this, Number.isNaN(number) ? 0 : number);
        break;
      case 'J':
        // The DOS console driver blanks the screen and homes the cursor for
        // ESC "[2J"; the other forms are treated the same.
        this.clear();
        break;
      case 'K': {
        const line = this.lines[this.row];
        if (line.length > this.column) line.length = this.column;
        break;
      }
      case 'H':
      case 'f':
        this.moveTo((first || 1) - 1, (Number.isNaN(numbers[1]) || numbers[1] === undefined ? 1 : numbers[1]) - 1);
        break;
      case 'A':
        this.moveTo(this.row - (first || 1), this.column);
        break;
      case 'B':
        this.moveTo(this.row + (first || 1), this.column);
        break;
      case 'C':
        this.column += first || 1;
        break;
      case 'D':
        this.column = Math.max(0, this.column - (first || 1));
        break;
      default:
        break;
    }
  }

  moveTo(row, column) {
    this.row = Math.max(0, row);
    while (this.lines.length <= this.row) this.lines.push([]);
    this.column = Math.max(0, column);
  }

  // The screen as plain text, one line per screen line, as `#screen` holds it.
  text() {
    return this.lines.map((line) => line.map((c) => c.text).join('')).join('\n');
  }

  lineText(index) {
    return this.lines[index].map((c) => c.text).join('');
  }
}

// What a tap on a screen line types: a choice (" 1: ..."), or a slot of the
// slot list ("File 1 : ...").
export function keyOfLine(text) {
  const match = /^\s*([1-6]):\s/.exec(text) || /^File ([1-4]) : /.exec(text);
  return match ? match[1] : null;
}

// The reader's byte for a key event, or null for a key it does not take.
export function keyByte(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key === 'Enter') return 0x0d;
  if (event.key === 'Escape') return 0x1b;
  if (event.key === 'Backspace') return 0x08;
  if (event.key.length === 1) {
    const code = event.key.charCodeAt(0);
    if (code >= 0x20 && code < 0x7f) return code;
  }
  return null;
}

function widthClass(c) {
  if (c.width === 2) return 'w';
  const code = c.text.codePointAt(0);
  if (code >= 0xff61 && code <= 0xff9f) return 'h'; // half-width katakana
  return '';
}

// Draws the screen into `element` as text: one span per line holding runs of
// characters with the same colours and width class, each line followed by a
// line break, so that the element's text is exactly `screen.text()`. With
// `taps`, a choice or slot line is a button instead, named by its text,
// whose data-key is the key it types (Enter for a lone choice).
export function drawScreen(screen, element, { taps = false } = {}) {
  const fragment = document.createDocumentFragment();
  const keys = screen.lines.map((line, index) => (taps ? keyOfLine(screen.lineText(index)) : null));
  // A lone choice is taken by Enter; the reader writes it after a
  // full-width space, without a number.
  if (taps && keys.every((key) => key === null)) {
    const lone = screen.lines.findLastIndex((line, index) => /^\u3000\s*\S/.test(screen.lineText(index)));
    if (lone >= 0) keys[lone] = 'Enter';
  }
  screen.lines.forEach((line, index) => {
    const key = keys[index];
    const lineSpan = document.createElement(key === null ? 'span' : 'button');
    lineSpan.className = 'line';
    if (key !== null) {
      lineSpan.type = 'button';
      lineSpan.dataset.key = key;
      lineSpan.classList.add('tap');
    }
    let run = null;
    let runKey = '';
    for (const c of line) {
      const kind = widthClass(c);
      const thisKey = `${c.foreground}/${c.background}/${kind}`;
      if (run === null || thisKey !== runKey) {
        run = document.createElement('span');
        run.className = `f${c.foreground} b${c.background} ${kind}`.trim();
        run.textContent = '';
        lineSpan.appendChild(run);
        runKey = thisKey;
      }
      run.textContent += c.text;
    }
    if (index === screen.row) {
      const cursor = document.createElement('span');
      cursor.className = 'cursor';
      cursor.setAttribute('aria-hidden', 'true');
      lineSpan.appendChild(cursor);
    }
    fragment.appendChild(lineSpan);
    if (index < screen.lines.length - 1) fragment.appendChild(document.createTextNode('\n'));
  });
  element.replaceChildren(fragment);
}
