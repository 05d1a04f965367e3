// Code page 932 for the studio's authoring tools (web/studio_encoding.cc):
// the browser's own Shift_JIS decoder, and the same table read backwards to
// encode, so the page carries no character table of its own. Where the
// browser's decoder and Windows' code page 932 give different characters
// for the same code, the text follows Windows, as the native tools do; both
// characters encode to that code. A few characters that the native tools'
// converter also takes for a code of its look-alike are taken so here too.

const WINDOWS = new Map([
  ['\u301c', '\uff5e'], // 0x8160: wave dash / fullwidth tilde
  ['\u2016', '\u2225'], // 0x8161: double vertical line / parallel to
  ['\u2212', '\uff0d'], // 0x817C: minus sign / fullwidth hyphen-minus
]);
const LOOK_ALIKES = new Map([
  ['\u2014', '\u2015'], // em dash: horizontal bar, 0x815C
  ['\u00a2', '\uffe0'], // cent sign: fullwidth, 0x8191
  ['\u00a3', '\uffe1'], // pound sign: fullwidth, 0x8192
  ['\u00ac', '\uffe2'], // not sign: fullwidth, 0x81CA
  ['\u00a5', '\\'], // yen sign: 0x5C, which shows as one on a Japanese DOS
  ['\u203e', '~'], // overline: 0x7E, likewise
]);
const FROM_BROWSER = new RegExp(`[${Array.from(WINDOWS.keys()).join('')}]`, 'g');

function isLeadByte(byte) {
  return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

const decoder = new TextDecoder('shift_jis', { fatal: true });
const utf8Decoder = new TextDecoder('utf-8', { fatal: true });
const utf8Encoder = new TextEncoder();
let table = null;

function buildTable() {
  const lenient = new TextDecoder('shift_jis');
  const map = new Map();
  const keep = (bytes) => {
    const text = lenient.decode(bytes);
    // Only a code that decodes to one character counts; of two codes for one
    // character the first (the standard one, not a vendor's copy) is kept.
    if (text.length === 1 && text !== '\ufffd' && !map.has(text)) map.set(text, bytes);
  };
  for (let byte = 0; byte < 0x100; byte++) if (!isLeadByte(byte)) keep(Uint8Array.of(byte));
  // Rows 0xED and 0xEE (NEC's copy of IBM's extensions) only decode: their
  // characters encode to IBM's own rows 0xFA to 0xFC, as Windows does.
  for (let lead = 0x81; lead <= 0xfc; lead++) {
    if (!isLeadByte(lead) || lead === 0xed || lead === 0xee) continue;
    for (let trail = 0x40; trail <= 0xfc; trail++) if (trail !== 0x7f) keep(Uint8Array.of(lead, trail));
  }
  // Browsers differ in which of a pair their decoder gives; the other one
  // takes its code.
  for (const [one, other] of [...WINDOWS, ...LOOK_ALIKES]) {
    const code = map.get(one) ?? map.get(other);
    if (code === undefined) continue;
    if (!map.has(one)) map.set(one, code);
    if (!map.has(other)) map.set(other, code);
  }
  return map;
}

function decodeCp932(bytes) {
  let text;
  try {
    text = decoder.decode(bytes);
  } catch {
    // Find the first code that does not decode, one character at a time.
    let at = 0;
    const parts = [];
    while (at < bytes.length) {
      const size = isLeadByte(bytes[at]) ? 2 : 1;
      try {
        parts.push(decoder.decode(bytes.subarray(at, at + size)));
      } catch {
        break;
      }
      at += size;
    }
    return { bytes: utf8Encoder.encode(parts.join('').replace(FROM_BROWSER, (c) => WINDOWS.get(c))), bad: at };
  }
  return { bytes: utf8Encoder.encode(text.replace(FROM_BROWSER, (c) => WINDOWS.get(c))), bad: -1 };
}

function encodeCp932(utf8) {
  let text;
  try {
    text = utf8Decoder.decode(utf8);
  } catch {
    return { bytes: new Uint8Array(0), bad: 0 };
  }
  if (table === null) table = buildTable();
  const out = new Uint8Array(text.length * 2);
  let size = 0;
  let offset = 0; // in the UTF-8 input
  for (const character of text) {
    const point = character.codePointAt(0);
    if (point < 0x80) {
      out[size++] = point;
      offset += 1;
      continue;
    }
    const code = table.get(character);
    if (code === undefined) return { bytes: out.subarray(0, size), bad: offset };
    out.set(code, size);
    size += code.length;
    offset += point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  }
  return { bytes: out.subarray(0, size), bad: -1 };
}

// The text of a .src file: UTF-8 as the native tools write and read it,
// else Shift-JIS as an older editor or a DOS machine saved it. A file that
// is neither is not guessed at (null), for a guess would be stored mangled.
// `encoding` says which it was.
export function sourceText(bytes) {
  try {
    return { text: utf8Decoder.decode(bytes), encoding: 'utf-8' };
  } catch {
    // Not UTF-8: Shift-JIS is tried next.
  }
  try {
    return { text: decoder.decode(bytes).replace(FROM_BROWSER, (c) => WINDOWS.get(c)), encoding: 'shift_jis' };
  } catch {
    return null;
  }
}

export const codePage = {
  convert(toCp932, bytes) {
    return toCp932 ? encodeCp932(bytes) : decodeCp932(bytes);
  },
};
