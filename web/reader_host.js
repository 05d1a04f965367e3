// What the reading page and the studio's player share in hosting the
// WebAssembly reader (src/platform/host_console_web.cc calls the host
// object each of them makes): a fresh instance of the reader for every
// reading, so each begins from the program's own start values, and the echo
// of a line entered in the page, as the console shows what is typed.

import createReader from './zodedu.js';
import { encodeShiftJis } from './shift_jis.js';

const LINE_END = Uint8Array.of(0x0d, 0x0a);

// A new reader on `host`, not yet started (callMain starts it); `options`
// are the runtime's own (wasmBinary, locateFile, print, ...).
export function newReader(host, options = {}) {
  return createReader({ noInitialRun: true, host, ...options });
}

// A line entered as the reader is given it: its code page 932 bytes, or
// null when a character has no form there (the reader then asks again),
// and the echo, where such a character shows as "?".
export function enteredLine(text) {
  const bytes = encodeShiftJis(text);
  const echo = bytes ?? encodeShiftJis(Array.from(text, (c) => (encodeShiftJis(c) ? c : '?')).join(''));
  return { bytes, echo };
}

// Writes the echo of an entered line on `screen`, and the line's end.
export function echoLine(screen, echo) {
  screen.feed(echo);
  screen.feed(LINE_END);
}
