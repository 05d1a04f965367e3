// Text typed on the page turned into code page 932 bytes for the reader's
// line entry. The table is the browser's own Shift_JIS decoder read
// backwards, so the page carries no character table of its own.

let table = null;

export function isLeadByte(byte) {
  return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

function buildTable() {
  const decoder = new TextDecoder('shift_jis');
  const map = new Map();
  const keep = (bytes) => {
    const text = decoder.decode(bytes);
    // Codes the decoder does not know come back as U+FFFD, sometimes with the
    // second byte read on its own; only a code that is one character counts.
    // Where two codes give one character, the first one (the standard code
    // rather than a vendor's duplicate) is kept.
    if (text.length === 1 && text !== '\ufffd' && !map.has(text)) map.set(text, Array.from(bytes));
  };
  for (let byte = 0; byte < 0x100; byte++) {
    if (!isLeadByte(byte)) keep(Uint8Array.of(byte));
  }
  for (let lead = 0x81; lead <= 0xfc; lead++) {
    if (!isLeadByte(lead)) continue;
    for (let trail = 0x40; trail <= 0xfc; trail++) {
      if (trail !== 0x7f) keep(Uint8Array.of(lead, trail));
    }
  }
  return map;
}

// The bytes of `text` in code page 932, or null when some character has no
// code there.
export function encodeShiftJis(text) {
  if (table === null) table = buildTable();
  const bytes = [];
  for (const character of text) {
    const code = table.get(character);
    if (code === undefined) return null;
    bytes.push(...code);
  }
  return Uint8Array.from(bytes);
}
