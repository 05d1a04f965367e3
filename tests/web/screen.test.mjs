// The page's screen model, its Shift-JIS encoder and its words, without a
// browser: the same bytes on both sides of the page's comparison with the
// native reader could hide a fault of the model itself, so its rules are
// checked here.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { Screen, keyOfLine } from '../../web/screen.js';
import { encodeShiftJis } from '../../web/shift_jis.js';
import { STRINGS, pickLanguage, text } from '../../web/strings.js';

const bytes = (...parts) => Uint8Array.from(parts.flatMap((part) =>
  (typeof part === 'string' ? Array.from(part, (c) => c.charCodeAt(0)) : part)));

describe('Screen', () => {
  const cases = [
    { note: 'lines end at CR LF', feeds: [bytes('ab\r\ncd\r\n')], text: 'ab\ncd\n' },
    { note: 'the erase sequence blanks the screen and homes the cursor', feeds: [bytes('old\r\n\x1b[2Jnew')], text: 'new' },
    { note: 'CR goes back to the line start and text overwrites', feeds: [bytes('abc\rX')], text: 'Xbc' },
    { note: 'a two-byte character', feeds: [bytes([0x82, 0xa0])], text: 'あ' },
    { note: 'a character cut between two writes', feeds: [bytes([0x93]), bytes([0x8c, 0x91, 0xe5])], text: '東大' },
    { note: 'a lead byte before a line end is a broken character', feeds: [bytes([0x82], '\r\nA')], text: '\ufffd\nA' },
    { note: 'a lead byte before an escape sequence', feeds: [bytes([0x82], '\x1b[31mA')], text: '\ufffdA' },
    { note: 'half-width katakana is one byte', feeds: [bytes([0xb1, 0xb2])], text: 'ｱｲ' },
    { note: 'byte 0x5C is a backslash', feeds: [bytes('C:\\')], text: 'C:\\' },
    { note: 'an escape sequence split between writes', feeds: [bytes('a\x1b['), bytes('2Jb')], text: 'b' },
    { note: 'a tab reaches the next multiple of eight columns', feeds: [bytes([0x82, 0xa0], 'x\ty')], text: 'あx     y' },
  ];
  for (const { note, feeds, text } of cases) {
    test(note, () => {
      const screen = new Screen();
      for (const feed of feeds) screen.feed(feed);
      assert.equal(screen.text(), text);
    });
  }

  test('columns follow the bytes of each character', () => {
    const screen = new Screen();
    screen.feed(bytes('a', [0x82, 0xa0], [0xb1], [0x88, 0x9f]));
    assert.deepEqual(screen.lines[0].map((cell) => cell.width), [1, 2, 1, 2]);
  });

  const colours = [
    { sequence: '\x1b[34m', colour: 1, note: 'blue' },
    { sequence: '\x1b[31m', colour: 4, note: 'red' },
    { sequence: '\x1b[35m', colour: 5, note: 'magenta' },
    { sequence: '\x1b[32m', colour: 2, note: 'green' },
    { sequence: '\x1b[36m', colour: 3, note: 'cyan' },
    { sequence: '\x1b[33m', colour: 6, note: 'yellow, brown on DOS' },
    { sequence: '\x1b[37m', colour: 7, note: 'white, light grey on DOS' },
    { sequence: '\x1b[1;34m', colour: 9, note: 'bright blue' },
    { sequence: '\x1b[1;33m\x1b[0m', colour: 7, note: 'reset' },
    { sequence: '\x1b[95m', colour: 13, note: 'bright magenta' },
  ];
  for (const { sequence, colour, note } of colours) {
    test(`colour: ${note}`, () => {
      const screen = new Screen();
      screen.feed(bytes(sequence, 'A'));
      assert.equal(screen.lines[0][0].foreground, colour);
    });
  }
});

// The page writes the reader's output into the model as it comes and shows
// it once a frame; the text before the last erase in what waits is skipped.
// However the bytes are cut into writes, the screen must come out as when
// every byte is shown on its own, and the colours set before an erase must
// hold after it.
describe('Screen: output written and shown later', () => {
  const cases = [
    { note: 'a colour set before an erase holds after it', stream: bytes('\x1b[31mred\r\n\x1b[2Jafter'), text: 'after', colour: 4 },
    { note: 'colours reset and made bright before the last of two erases', stream: bytes('\x1b[33mA\x1b[2J\x1b[0mB\x1b[1;34m\x1b[2JC'), text: 'C', colour: 9 },
    { note: 'a colour sequence cut between writes before an erase', stream: bytes('ab\x1b[31mx\x1b[2Jc'), text: 'c', colour: 4 },
    { note: 'a colour set after the last erase', stream: bytes('\x1b[36mA\x1b[2JB\x1b[32mC'), text: 'BC', colour: 2 },
    { note: 'cursor moves and line erases before an erase leave nothing', stream: bytes('ab\r\n\x1b[5;5Hcd\x1b[K\x1b[2Jx\x1b[3Cy\r\n\tz'), text: 'x   y\n        z', colour: 7 },
    { note: 'the other forms of the erase', stream: bytes('a\x1b[Jb\x1b[0Jc'), text: 'c', colour: 7 },
    { note: 'an ESC after an ESC makes the "[2J" text', stream: bytes('a\x1b\x1b[2Jb'), text: 'a[2Jb', colour: 7 },
    { note: 'a sequence of 32 bytes still ends', stream: bytes(`a\x1b[${'1'.repeat(31)}Jb`), text: 'b', colour: 7 },
    { note: 'a longer one is given up, and its rest is text', stream: bytes(`a\x1b[${'1'.repeat(32)}Jb`), text: 'aJb', colour: 7 },
    { note: 'a body the reader never writes is read as numbers are', stream: bytes('\x1b[ 31mA\x1b[2J\x1b[3?1mB'), text: 'B', colour: 7 },
    { note: 'a spaced number before an erase', stream: bytes('\x1b[ 31mA\x1b[2JB'), text: 'B', colour: 4 },
    { note: 'a broken character before an erase', stream: bytes([0x82], '\x1b[2J', [0x82, 0xa0]), text: 'あ', colour: 7 },
    { note: 'a character cut at the end waits for its trail byte', stream: bytes('\x1b[35mA\x1b[2J', [0x93, 0x8c]), text: '東', colour: 5 },
  ];
  const state = (screen) => ({
    lines: screen.lines, row: screen.row, column: screen.column,
    colours: [screen.foreground, screen.background, screen.bright],
  });
  // Every byte shown as it comes, the whole stream in one write (with the
  // host's list of its ESC bytes too), writes of three bytes, and the stream
  // cut at each byte, shown up to the cut: the cuts fall inside sequences
  // and characters.
  const ways = (stream) => [
    ['byte by byte', (screen) => stream.forEach((byte) => screen.feed(Uint8Array.of(byte)))],
    ['one write', (screen) => screen.write(stream)],
    ['one write with the list of its ESC bytes', (screen) => {
      screen.write(stream, Uint32Array.from(stream.keys()).filter((at) => stream[at] === 0x1b));
    }],
    ['writes of three bytes', (screen) => {
      for (let at = 0; at < stream.length; at += 3) screen.write(stream.subarray(at, at + 3));
    }],
    ...Array.from(stream.subarray(1), (_, cut) => [`cut after ${cut + 1} bytes`, (screen) => {
      screen.feed(stream.subarray(0, cut + 1));
      screen.write(stream.subarray(cut + 1));
    }]),
  ];
  for (const { note, stream, text, colour } of cases) {
    test(note, () => {
      const states = ways(stream).map(([way, play]) => {
        const screen = new Screen();
        play(screen);
        screen.show();
        assert.equal(screen.text(), text, way);
        assert.equal(screen.lines[screen.row].at(-1).foreground, colour, way);
        return [way, state(screen)];
      });
      for (const [way, other] of states.slice(1)) assert.deepEqual(other, states[0][1], way);
    });
  }

  test('a write keeps its own copy of the bytes, which the reader reuses', () => {
    const screen = new Screen();
    const buffer = bytes('\x1b[2Jone');
    screen.write(buffer);
    buffer.set(bytes('\x1b[2Jtwo'));
    screen.show();
    assert.equal(screen.text(), 'one');
  });
});

describe('keyOfLine', () => {
  const cases = [
    { line: ' 1: 浜辺を歩く', key: '1', note: 'a choice' },
    { line: ' 6: 最後', key: '6', note: 'the sixth choice' },
    { line: ' 7: 七つ目', key: null, note: 'no seventh choice key' },
    { line: 'File 3 : 使用中です。', key: '3', note: 'a slot' },
    { line: '1: が文中に', key: '1', note: 'a choice without the leading space' },
    { line: '12: 数字', key: null, note: 'two digits are text' },
    { line: '霧の濃い夜だった。', key: null, note: 'text' },
  ];
  for (const { line, key, note } of cases) {
    test(note, () => assert.equal(keyOfLine(line), key));
  }
});

describe('encodeShiftJis', () => {
  const cases = [
    { text: 'ハル', code: [0x83, 0x6e, 0x83, 0x8b], note: 'full-width katakana' },
    { text: 'ﾊﾙ', code: [0xca, 0xd9], note: 'half-width katakana' },
    { text: 'A\\~', code: [0x41, 0x5c, 0x7e], note: 'ASCII as it is' },
    { text: '①', code: [0x87, 0x40], note: 'a character of the code page 932 additions' },
    { text: '', code: [], note: 'the empty line' },
    { text: '😀', code: null, note: 'a character code page 932 lacks' },
    { text: 'a😀', code: null, note: 'one such character spoils the line' },
  ];
  for (const { text, code, note } of cases) {
    test(note, () => {
      const result = encodeShiftJis(text);
      assert.deepEqual(result === null ? null : Array.from(result), code);
    });
  }
});

describe("the page's words", () => {
  const cases = [
    { languages: ['ja-JP', 'en'], expected: 'ja', note: 'Japanese first' },
    { languages: ['en-US', 'ja'], expected: 'en', note: 'English first' },
    { languages: ['de-DE', 'EN-gb'], expected: 'en', note: 'the first language the page speaks, in any letter case' },
    { languages: ['zh-CN'], expected: 'ja', note: "none the page speaks: the books' Japanese" },
    { languages: [], expected: 'ja', note: 'no languages' },
    { languages: undefined, expected: 'ja', note: 'no navigator (node)' },
  ];
  for (const { languages, expected, note } of cases) {
    test(`language: ${note}`, () => assert.equal(pickLanguage(languages), expected));
  }

  test('both languages say every text, with the same places to fill', () => {
    const places = (template) => (template.match(/\{\w+\}/g) || []).sort();
    assert.deepEqual(Object.keys(STRINGS.en).sort(), Object.keys(STRINGS.ja).sort());
    for (const key of Object.keys(STRINGS.ja)) {
      assert.deepEqual(places(STRINGS.en[key]), places(STRINGS.ja[key]), key);
    }
    assert.equal(text('needsBoth', { base: 'X' }, 'en'), 'X needs both X.KTB and X.KTJ.');
  });
});
