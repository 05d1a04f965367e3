// Archives for the page's tests, made the way their owners made them: an
// LZH packed by jlha from files with code page 932 names, under a Shift-JIS
// locale built in the test's own folder, and a ZIP whose member names are
// code page 932 bytes without the UTF-8 flag. Also the sample packed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateRawSync } from 'node:zlib';

import { encodeShiftJis } from '../../web/shift_jis.js';
import { PACK, ROOT } from './native.mjs';

export function sjis(text) {
  return Buffer.from(encodeShiftJis(text));
}

// The sample's files as the packer writes them, by extension.
export function packedSample(dir) {
  mkdirSync(dir, { recursive: true });
  const result = spawnSync(PACK, [join(ROOT, 'samples', 'toudai.src'), '-o', join(dir, 'TOUDAI')]);
  assert.equal(result.status, 0, String(result.stderr));
  const files = {};
  for (const extension of ['KTB', 'KTJ', 'K01', 'K02', 'K03', 'K04']) {
    files[extension] = readFileSync(join(dir, `TOUDAI.${extension}`));
  }
  return files;
}

export function haveLhaWriter() {
  return spawnSync('sh', ['-c', 'command -v jlha && command -v localedef']).status === 0;
}

// Packs `members` ({ path: bytes of the name, "/" between folders; bytes })
// with jlha into `file`, from files written under `dir`/lzh-files, which
// holds nothing else; with headers of `level` (0, 1 or 2) when given.
export function writeLzh(dir, file, members, level = '') {
  const files = join(dir, 'lzh-files');
  for (const { path, bytes } of members) {
    const parts = [];
    for (let start = 0, at; start <= path.length; start = at + 1) {
      at = path.indexOf(0x2f, start);
      if (at < 0) at = path.length;
      parts.push(path.subarray(start, at));
    }
    // Paths as bytes, so that the names on the disk are code page 932.
    let folder = Buffer.from(files);
    for (const part of parts.slice(0, -1)) {
      folder = Buffer.concat([folder, Buffer.from('/'), part]);
      mkdirSync(folder, { recursive: true });
    }
    mkdirSync(files, { recursive: true });
    writeFileSync(Buffer.concat([folder, Buffer.from('/'), parts.at(-1)]), bytes);
  }
  const locales = join(dir, 'locales');
  mkdirSync(locales, { recursive: true });
  // jlha takes the names in the locale's encoding; under a Shift-JIS one it
  // stores the names on the disk as they are.
  // The names go by the shell's * (an argument from here would be UTF-8).
  const made = spawnSync('/bin/sh', ['-c',
    'localedef -i ja_JP -f SHIFT_JIS --no-warnings=ascii "$0/ja_JP.SJIS" && LOCPATH="$0" LC_ALL=ja_JP.SJIS jlha "a$2" "$1" *',
    locales, file, String(level)], { cwd: files });
  assert.ok(made.status === 0 && statSync(file).size > 1, `jlha failed: ${made.stdout}${made.stderr}`);
}

// A ZIP of `members` ({ path: bytes of the name; bytes }), deflated, the
// names as given and no flag saying UTF-8, as DOS and Windows zippers wrote;
// or with that flag (`utf8`), as zippers write today.
export function writeZip(file, members, { utf8 = false } = {}) {
  const local = [];
  const central = [];
  let offset = 0;
  for (const { path, bytes } of members) {
    const packed = deflateRawSync(bytes);
    const head = (signature, size) => {
      const header = Buffer.alloc(size);
      header.writeUInt32LE(signature, 0);
      return header;
    };
    const fields = (header, at) => {
      header.writeUInt16LE(20, at); // version needed
      header.writeUInt16LE(utf8 ? 0x800 : 0, at + 2); // flags: UTF-8 or not
      header.writeUInt16LE(8, at + 4); // deflated
      header.writeUInt32LE(0x21010000, at + 6); // 1996-08-01 00:00
      header.writeUInt32LE(crc32(bytes), at + 10);
      header.writeUInt32LE(packed.length, at + 14);
      header.writeUInt32LE(bytes.length, at + 18);
      header.writeUInt16LE(path.length, at + 22);
    };
    const entry = head(0x04034b50, 30);
    fields(entry, 4);
    local.push(entry, path, packed);
    const record = head(0x02014b50, 46);
    record.writeUInt16LE(20, 4); // made by: DOS
    fields(record, 6);
    record.writeUInt32LE(offset, 42);
    central.push(record, path);
    offset += entry.length + path.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(members.length, 8);
  end.writeUInt16LE(members.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  writeFileSync(file, Buffer.concat([...local, directory, end]));
}
