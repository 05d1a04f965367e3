// The native side of the page's tests: gamebooks packed from source by the
// built packer, key scripts as the byte stream piped into the terminal
// reader, and the terminal reader's screen and user files for those keys.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Screen } from '../../web/screen.js';
import { encodeShiftJis } from '../../web/shift_jis.js';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const SITE = process.env.ZODEDU_WEB_SITE || join(ROOT, 'build', 'web');
export const BUILD = process.env.ZODEDU_BUILD_DIR || join(ROOT, 'build');
const NATIVE = join(BUILD, 'zodedu');
export const PACK = join(BUILD, 'zodedu-pack');

// A small gamebook of the user's own, in the authoring source format: a
// parameter asked for, a choice of two, two endings.
export const SMALL_SOURCE = `@@title 小さな話
@@param 名前 ユウ
@@scene START
%1は扉の前にいる。
?
開ける
OPEN
?
帰る
HOME
?END
HOME
@@scene OPEN
!A+
扉の向こうは海だった。
/
@@scene HOME
家に帰った。
/
`;

// Packs `source` into `dir` as the gamebook `name`; gives the paths of its
// story, index and four user files.
export function packSource(dir, name, source) {
  const file = join(dir, `${name}.src`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(file, source);
  const result = spawnSync(PACK, [file, '-o', join(dir, name)]);
  assert.equal(result.status, 0, String(result.stderr));
  return ['KTB', 'KTJ', 'K01', 'K02', 'K03', 'K04'].map((extension) => join(dir, `${name}.${extension}`));
}

// The key script as one byte stream for the native reader: keys as they
// are, each line ended by LF.
export function keyStream(steps) {
  const encoder = new TextEncoder();
  const bytes = [];
  for (const step of steps) {
    if (typeof step === 'object') {
      bytes.push(...encodeShiftJis(step.line), 0x0a);
    } else {
      bytes.push(...encoder.encode(step));
    }
  }
  return Uint8Array.from(bytes);
}

// Runs the native reader in `dir` on the key bytes; gives the screen text
// its output makes and the user files it leaves.
export function runNative(dir, args, keys) {
  const result = spawnSync(NATIVE, args, { cwd: dir, input: Buffer.from(keys), timeout: 20000 });
  const screen = new Screen();
  screen.feed(result.stdout);
  const colours = screen.lines.map((line) => line.flatMap((c) => Array.from(c.text, () => `${c.foreground}/${c.background}`)));
  const files = {};
  for (const name of readdirSync(dir)) {
    if (/\.(K0[1-4]|KT\$)$/i.test(name)) files[name.toUpperCase()] = readFileSync(join(dir, name));
  }
  return { text: screen.text(), colours, status: result.status, files };
}
