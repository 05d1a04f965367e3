// The studio's Play pane: the reader plays the last good pack, from the
// start or from the scene at the cursor with the flags and registers given.
// A reading in progress is left alone by later packs; the pane says so.

import { Player } from './player.js';
import { keyByte } from '../screen.js';
import { T } from './studio_strings.js';
import { BOOK, tools } from './tools.js';

const $ = (id) => document.getElementById(id);
const ui = {
  playStart: $('play-start'),
  playHere: $('play-here'),
  flags: $('play-flags'),
  letters: $('play-letters'),
  playStatus: $('play-status'),
  screen: $('player-screen'),
  entry: $('player-entry'),
  keys: $('player-keys'),
};

let playedVersion = 0;

const player = new Player({
  screen: ui.screen,
  entry: ui.entry,
  onChange(state) {
    if (state === 'ended' && player.run) ui.playStatus.textContent = T.ended;
  },
});

function bookFiles(startFile = null) {
  const files = new Map();
  for (const [extension, bytes] of tools.good.files) files.set(`${BOOK}.${extension}`, bytes);
  if (startFile) files.set(`${BOOK}.K01`, startFile);
  return files;
}

// The reading starts at slot 1 at once: "1" is typed ahead for the menu.
function play(startFile, label) {
  if (!tools.good) {
    ui.playStatus.textContent = T.noPack;
    return;
  }
  playedVersion = tools.good.version;
  ui.playStatus.textContent = T.playing(label) + (tools.good.draft ? T.playingDraft : '');
  player.start(BOOK, bookFiles(startFile), Uint8Array.of(0x31));
  ui.screen.focus();
}

// "1 3 501" as the 999 flag bytes of a user file.
function flagBits(text) {
  const bits = new Array(999).fill('0');
  for (const word of text.split(/[\s,、]+/).filter(Boolean)) {
    const n = Number(word);
    if (!Number.isInteger(n) || n < 1 || n > 999) return null;
    bits[n - 1] = '1';
  }
  return bits.join('');
}

// "A=B B=C" as the 26 register bytes of a user file, "A" where none is given.
function letterBytes(text) {
  const letters = new Array(26).fill('A');
  for (const word of text.split(/[\s,、]+/).filter(Boolean)) {
    const match = /^([A-Za-z])=([A-Za-z])$/.exec(word);
    if (!match) return null;
    letters[match[1].toUpperCase().charCodeAt(0) - 65] = match[2].toUpperCase();
  }
  return letters.join('');
}

function sceneAtCursor() {
  const line = window.studio.cursorLine();
  let found = -1;
  tools.good.scenes.forEach((scene, i) => {
    if (scene.line > 0 && scene.line <= line && (found < 0 || scene.line >= tools.good.scenes[found].line)) found = i;
  });
  return found;
}

function playHere() {
  if (!tools.good) {
    ui.playStatus.textContent = T.noPack;
    return;
  }
  const flags = flagBits(ui.flags.value);
  const letters = letterBytes(ui.letters.value);
  if (flags === null || letters === null) {
    ui.playStatus.textContent = flags === null ? T.badFlags : T.badLetters;
    return;
  }
  const scene = sceneAtCursor();
  if (scene < 0) {
    ui.playStatus.textContent = T.noScene;
    return;
  }
  const flagText = tools.cString(flags);
  const letterText = tools.cString(letters);
  const written = tools.authoring._studioStartFile(scene, flagText, letterText);
  tools.authoring._free(flagText);
  tools.authoring._free(letterText);
  if (!written) return;
  play(tools.authoring.FS.readFile('/studio/start.K01'), tools.good.scenes[scene].label);
}

ui.playStart.addEventListener('click', () => play(null, null));
ui.playHere.addEventListener('click', playHere);

ui.screen.addEventListener('keydown', (event) => {
  if (player.state !== 'key') return;
  const byte = keyByte(event);
  if (byte === null) return;
  event.preventDefault();
  player.pressKey(byte);
});
ui.screen.addEventListener('click', (event) => {
  if (!window.getSelection().isCollapsed) return;
  const line = event.target.closest('[data-key]');
  if (line) player.pressKey(line.dataset.key.charCodeAt(0));
});
ui.keys.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-key]');
  if (button) player.pressKey(button.dataset.key === 'Enter' ? 0x0d : button.dataset.key.charCodeAt(0));
});
ui.entry.addEventListener('submit', (event) => {
  event.preventDefault();
  player.enterLine(ui.entry.querySelector('input').value);
  ui.screen.focus();
});

// After each good pack: a reading of an earlier one is now stale.
export function packedForPlay() {
  if (player.run && playedVersion !== tools.good.version) ui.playStatus.textContent = T.stale;
}
