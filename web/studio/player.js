// The studio's reader: the page's own WebAssembly reader and screen model,
// run on files held in memory (a freshly packed book) rather than on the
// reader page's stored gamebooks. Each start is a new instance of the
// reader, so every reading begins from the program's own start values, and
// nothing the author edits reaches a reading until start is called again.

import { echoLine, enteredLine, newReader } from '../reader_host.js';
import { Screen, drawScreen } from '../screen.js';

const BOOK = '/book';

export class Player {
  // `screen` is the <pre> the reader draws on, `entry` the line entry form
  // (with an <input>), `onChange(state)` hears every change of state:
  // 'loading', 'busy', 'key', 'line' or 'ended'.
  constructor({ screen, entry, onChange = () => {} }) {
    this.screenElement = screen;
    this.entry = entry;
    this.entryText = entry.querySelector('input');
    this.onChange = onChange;
    this.run = null;
    this.state = 'ended';
    this.waits = 0;
  }

  setState(next) {
    this.state = next;
    // An end counts as a wait: a script can tell it from an earlier one.
    if (next === 'key' || next === 'line' || next === 'ended') this.waits += 1;
    this.screenElement.dataset.state = next;
    this.screenElement.dataset.waits = String(this.waits);
    this.onChange(next);
  }

  // Starts a reading of the book `name` from `files` (a Map of file names to
  // bytes), the keys `typed` read first as if typed ahead (the slot to
  // read from).
  async start(name, files, typed = new Uint8Array(0)) {
    const self = { screen: new Screen(), answer: null, drawing: false, typed, typedAt: 0 };
    this.run = self;
    this.entry.hidden = true;
    this.setState('loading');
    const module = await newReader(this.host(self), { print() {}, printErr() {} });
    if (this.run !== self) return;
    const fs = module.FS;
    fs.mkdir(BOOK);
    for (const [file, bytes] of files) fs.writeFile(`${BOOK}/${file}`, bytes);
    fs.chdir(BOOK);
    this.setState('busy');
    module.callMain([name]);
  }

  draw(self) {
    if (self.drawing) return;
    self.drawing = true;
    requestAnimationFrame(() => {
      self.drawing = false;
      if (this.run !== self) return;
      self.screen.show();
      drawScreen(self.screen, this.screenElement);
      this.screenElement.classList.toggle('waiting', this.state === 'key' || this.state === 'line');
      this.screenElement.scrollTop = this.screenElement.scrollHeight;
      this.screenElement.dataset.shown = String(this.waits);
    });
  }

  typedKey(self) {
    return self.typedAt < self.typed.length ? self.typed[self.typedAt++] : -1;
  }

  host(self) {
    const waitFor = async (kind) => {
      if (this.run !== self) return new Promise(() => {});
      if (kind === 'key' && self.typedAt < self.typed.length) return this.typedKey(self);
      if (kind === 'line') {
        // The value is typed where the keys went: from the screen to the entry.
        const typing = document.activeElement === this.screenElement;
        this.entry.hidden = false;
        this.entryText.value = '';
        if (typing) this.entryText.focus();
      }
      this.setState(kind);
      this.draw(self);
      return new Promise((resolve) => { self.answer = resolve; });
    };
    return {
      output: (bytes, escapes) => self.screen.write(bytes, escapes),
      typedKey: () => this.typedKey(self),
      typedLine: () => null,
      key: () => waitFor('key'),
      line: () => waitFor('line'),
      end: () => {
        if (this.run !== self) return;
        this.entry.hidden = true;
        this.setState('ended');
        this.draw(self);
      },
    };
  }

  // A key byte for a reader that waits for one; dropped otherwise, as keys
  // typed ahead were on DOS.
  pressKey(byte) {
    const self = this.run;
    if (self === null || this.state !== 'key') return;
    const answer = self.answer;
    self.answer = null;
    this.setState('busy');
    answer(byte);
  }

  enterLine(text) {
    const self = this.run;
    if (self === null || this.state !== 'line') return;
    const { bytes, echo } = enteredLine(text);
    echoLine(self.screen, echo);
    this.entry.hidden = true;
    const answer = self.answer;
    self.answer = null;
    this.setState('busy');
    answer(bytes);
  }
}

