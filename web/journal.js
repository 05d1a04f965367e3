// A reading survives its tab: the page keeps, apart from the user files, a
// journal of it in local storage: the book, the switches and the user files
// it started from, and every key and line the reader took since. The reader
// depends on nothing else (no clock, no chance), so the next visit can offer
// to go on (続きから): a fresh reader on those files is handed the same keys
// and lines, and shows the same screen, byte for byte. The user files are
// kept only as the reading itself keeps them, at Q, an ending or a save key;
// Q, an ending and Start again end the journal.

const JOURNAL = 'zodedu.journal ';

export function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function readJournal(book) {
  try {
    const journal = JSON.parse(localStorage.getItem(JOURNAL + book));
    return journal && journal.book === book && Array.isArray(journal.entries) && journal.entries.length ? journal : null;
  } catch {
    return null;
  }
}

export function endJournal(book) {
  if (book) localStorage.removeItem(JOURNAL + book);
}

// Writes the journal `journal`; false when the browser has no room for it.
export function keepJournal(journal) {
  try {
    localStorage.setItem(JOURNAL + journal.book, JSON.stringify(journal));
    return true;
  } catch {
    return false;
  }
}

export function fromBase64(base64) {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

// The reading's entries as the reader takes them again.
export function replayOf(journal) {
  return journal.entries.map((entry) => (typeof entry === 'number'
    ? { kind: 'key', value: entry }
    : {
      kind: 'line',
      value: entry.line === null ? null : fromBase64(entry.line),
      echo: entry.echo === null ? null : fromBase64(entry.echo),
    }));
}
