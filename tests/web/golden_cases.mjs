// The golden cases of tests/golden/ as fixtures for the page: the scenario a
// case sets up, its switches and its keys, for the cases that the page can
// play too (one scenario in the case's own folder, no file modes, no other
// working directory). Their expected output is not used here: the page is
// compared with the native reader run on the same case.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { encodeShiftJis } from '../../web/shift_jis.js';

const SWITCHES = ['-NOCLS', '-NOCOL', '-NOREPEAT', '-DEBUG'];

function sections(text) {
  const result = [];
  let current = null;
  for (const line of text.split('\n')) {
    const header = /^=== (\S+)(.*)$/.exec(line);
    if (header) {
      current = { kind: header[1], argument: header[2].trim(), lines: [] };
      result.push(current);
    } else if (current) {
      current.lines.push(line);
    }
  }
  // The text ends with a line end, which leaves one empty line behind.
  if (current && current.lines.at(-1) === '') current.lines.pop();
  return result;
}

// The escapes of the case notation in one line of text, as bytes.
function unescape(line) {
  const bytes = [];
  let text = '';
  const flush = () => {
    if (!text) return;
    const encoded = encodeShiftJis(text);
    if (encoded === null) throw new Error(`not code page 932: ${text}`);
    bytes.push(...encoded);
    text = '';
  };
  let ended = true;
  for (let i = 0; i < line.length; i++) {
    if (line[i] !== '\\') {
      text += line[i];
      continue;
    }
    flush();
    const next = line[++i];
    if (next === 'x') {
      bytes.push(parseInt(line.slice(i + 1, i + 3), 16));
      i += 2;
    } else if (next === 'c' && i === line.length - 1) {
      ended = false;
    } else {
      const simple = { e: 0x1b, r: 0x0d, n: 0x0a, t: 0x09, s: 0x20, '\\': 0x5c }[next];
      if (simple === undefined) throw new Error(`unknown escape \\${next}`);
      bytes.push(simple);
    }
  }
  flush();
  return { bytes, ended };
}

function fileBytes(lines) {
  const bytes = [];
  for (const line of lines) {
    const { bytes: lineBytes, ended } = unescape(line);
    bytes.push(...lineBytes);
    if (ended) bytes.push(0x0d, 0x0a);
  }
  return Uint8Array.from(bytes);
}

function keyBytes(lines) {
  const bytes = [];
  for (const line of lines) {
    const keys = line.replace(/#.*$/, '').replace(/[ \t]/g, '');
    bytes.push(...unescape(keys).bytes);
  }
  return Uint8Array.from(bytes);
}

// The cases the page can play, each with its name, the scenario's base name,
// the switches, the keys as bytes and a `setUp(dir)` that writes the case's
// files into `dir` (packing the source with `pack`, the zodedu-pack binary).
export function playableCases(goldenDir, pack) {
  const cases = [];
  for (const file of readdirSync(goldenDir).filter((name) => name.endsWith('.case')).sort()) {
    const parts = sections(readFileSync(join(goldenDir, file), 'utf8'));
    const kinds = parts.map((part) => part.kind);
    const source = parts.find((part) => part.kind === 'source');
    const args = parts.find((part) => part.kind === 'args');
    const keys = parts.find((part) => part.kind === 'keys');
    if (!source || !args || !keys || source.argument.includes(' ') || source.argument.includes('/')) continue;
    if (kinds.some((kind) => ['mkdir', 'chmod', 'cwd'].includes(kind))) continue;
    const files = parts.filter((part) => part.kind === 'file');
    if (files.some((part) => part.argument.includes('/'))) continue;
    const words = args.lines[0].split(' ').filter(Boolean);
    const base = words[0].replace(/\..*$/, '');
    if (base.toUpperCase() !== source.argument.toUpperCase()) continue;
    const switches = words.slice(1).map((word) => word.toUpperCase());
    if (!switches.every((word) => SWITCHES.includes(word))) continue;
    const keyStream = keyBytes(keys.lines);
    cases.push({
      name: file.replace(/\.case$/, ''),
      base: source.argument,
      switches: [...new Set(switches)].map((word) => word.toLowerCase()),
      args: words,
      keys: keyStream,
      setUp(dir) {
        mkdirSync(dir, { recursive: true });
        const sourceFile = join(dir, 'case.src');
        writeFileSync(sourceFile, `${source.lines.join('\n')}\n`);
        // Some cases are books with a way to nowhere on purpose, to show how
        // the reader stops: they pack as drafts.
        execFileSync(pack, ['--draft', sourceFile, '-o', join(dir, source.argument)]);
        for (const part of files) writeFileSync(join(dir, part.argument), fileBytes(part.lines));
      },
    });
  }
  return cases;
}
