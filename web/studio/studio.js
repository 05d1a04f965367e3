// The studio: the page's second mode, for writing. An editor holds the
// source; on each pause in typing the authoring tools (zodedu-pack's packer
// and zodedu-check's checker, compiled to WebAssembly in authoring.js) pack
// and check it, and their errors and findings are listed and marked in the
// editor's gutter. Beside it the reader plays the last good pack, the map
// shows it, and the walker reads it at random. The scene language lives
// only in the C++ tools; this page is their host.

import * as cm from './editor.js';
import createAuthoring from './authoring.js';
import { codePage, sourceText } from './code_page.js';
import { drawMap, LAYOUT_FONT } from './map.js';
import { Player } from './player.js';
import { downloadBytes } from '../download.js';
import { keepOffline } from '../offline.js';
import { keyByte } from '../screen.js';
import { claimInThisTab } from '../storage.js';
import { listSources, listVersions, loadSource, saveSource } from './sources.js';

// --- Language -------------------------------------------------------------

// A problem's severity shows by a word and an icon as well as a colour: an
// error the packer stops at, a warning of the checker's (the book packs,
// a reading may go wrong), a note of what may be meant.
const SEVERITY_WORDS = {
  ja: { error: '誤り', warning: '警告', note: '注記' },
  en: { error: 'Error', warning: 'Warning', note: 'Note' },
};
const SEVERITY_ICONS = { error: '✖', warning: '⚠', note: 'ℹ' };
const SEVERITIES = ['error', 'warning', 'note'];
// CodeMirror's names for them in the gutter.
const LINT_SEVERITY = { error: 'error', warning: 'warning', note: 'info' };

const STRINGS = {
  ja: {
    title: 'zodedu — 書く',
    modes: 'モード', read: '読む', write: '書く',
    files: '原稿', source: '原稿', newSource: '新規', sample: '見本を開く',
    openFile: '.src を開く', saveFile: '.src に保存',
    editor: '原稿の編集', problems: '問題', side: '確かめる',
    tabPlay: '遊ぶ', tabMap: '地図', tabWalk: '歩く', tabPublish: '公開',
    playStart: 'はじめから', playHere: 'カーソルの場面から',
    flags: '立てるフラグ', flagsHint: '例: 1 3 501', letters: 'レジスタ', lettersHint: '例: A=B B=C',
    screen: '読み手の画面', entry: '入力', enter: '入力', keys: 'キー',
    walkCount: '回数', walkSeed: '種 (空なら毎回新しく)', walkRun: '歩かせる',
    bookName: '本の名前 (半角英数字 8 文字まで)',
    publishNote: 'この本の一式 (.KTB と .KTJ と利用者ファイル) をひとつの .zip にしてダウンロードします。 展開したファイルを読むページで開けます。',
    publishFiles: (name) => `${name}.zip (本の一式)`,
    publishPageNote: '読むページと本をひとつにした HTML ファイルもダウンロードできます。 ブラウザでそのまま開いて読めます。',
    publishPage: (name) => `${name}.html (ひとつのファイルで読める本)`,
    publishing: '書き出しています…',
    published: (name) => `${name} を書き出しました`,
    publishFailed: (error) => `書き出せませんでした: ${error}`,
    checking: '確かめています…',
    clean: (ms) => `問題はありません (${ms} ms)`,
    counted: (counts, ms) => `${counts.map(([severity, n]) => `${SEVERITY_WORDS.ja[severity]} ${n} 件`).join('、')} (${ms} ms)`,
    severity: SEVERITY_WORDS.ja,
    line: (n) => (n > 0 ? `${n} 行` : '全体'),
    noPack: 'まだ読める形になっていません。誤りを直してください。',
    stale: '原稿が変わりました。読み進めている途中はそのままです。新しい版は「はじめから」で。',
    playing: (label) => (label ? `場面 ${label} から読んでいます。` : '最初から読んでいます。'),
    ended: '読み終わりました。',
    badFlags: 'フラグは 1 から 999 の数を空白で区切って書きます。',
    badLetters: 'レジスタは A=B のように、A から Z の文字で書きます。',
    noScene: 'カーソルの前に場面がありません。',
    map: '物語の地図', mapLoading: '地図を描いています…', mapDrawn: (n) => `${n} 場面`,
    mapScene: (shown, line) => `${shown} (${line} 行へ)`,
    implicit: '選べる選択肢がないとき',
    walkStop: '止める', walkProgress: '歩いた回数',
    walking: (count) => `${count} 回歩かせています…`,
    walked: (readings, seed, count) => `${readings} 回読みました (種 ${seed})。 指摘 ${count} 件`,
    walkStopped: (done, count) => `${count} 回のうち ${done} 回歩いたところで止めました。 指摘は全部を歩いたときに出ます。`,
    walkFailed: (error) => `歩かせられませんでした: ${error}`,
    saved: (name) => `${name} を保存しました`,
    notKept: (error) => `ブラウザが原稿を保存しませんでした: ${error}`,
    newName: '新しい原稿の名前',
    loadFailed: (error) => `読み込めませんでした: ${error}`,
    readAsShiftJis: (name) => `${name} は Shift-JIS で書かれていたので、 Shift-JIS として読みました。 .src に保存すると UTF-8 になります。`,
    unreadable: (name) => `${name} は UTF-8 でも Shift-JIS でも読めないので、開きませんでした。`,
    openElsewhere: (name) => `${name} は別のタブで開かれています。ここでは読むだけです。`,
    takenElsewhere: (name) => `別のタブが ${name} を引き継ぎました。ここでは読むだけです。`,
    takeOver: 'ここで書く',
    // 新規: a source that packs and checks clean, showing in comments the
    // lines an author needs first.
    newText: [
      '@@# 新しい物語。 @@# で始まる行は注釈で、本には入りません。',
      '@@title 新しい物語',
      '@@scene START',
      '最初の場面。 ここに読み手が読む文を書きます。',
      '@@# 選択肢: ? の行、選択肢の文、行き先の場面を並べ、?END と',
      '@@# 選べるものがないときの行き先で閉じます。',
      '?',
      '次の場面へ進む',
      'NEXT',
      '?END',
      'NEXT',
      '@@scene NEXT',
      '二つ目の場面。',
      '@@# フラグを立てる: 場面の初めに !001 と書くとフラグ 1 が立ちます。',
      '@@# フラグを確かめる: ?001 の次の行は、フラグ 1 が立っているときだけ出ます。',
      '@@# 結末: / だけの行で物語が終わります。',
      'おわり。',
      '/',
    ].join('\n') + '\n',
    versions: '以前の版', noVersions: '以前の版はまだありません。',
    version: (time, lines, head) => `${time} (${lines} 行) ${head}`, empty: '(空)',
    restored: (time) => `${time} の版に戻しました。 Ctrl+Z で今の版に戻ります。`,
  },
  en: {
    title: 'zodedu — Write',
    modes: 'Mode', read: 'Read', write: 'Write',
    files: 'Source', source: 'Source', newSource: 'New', sample: 'Open the sample',
    openFile: 'Open a .src', saveFile: 'Save as .src',
    editor: 'Source editor', problems: 'Problems', side: 'Try it',
    tabPlay: 'Play', tabMap: 'Map', tabWalk: 'Walk', tabPublish: 'Publish',
    playStart: 'From the start', playHere: 'From the scene at the cursor',
    flags: 'Flags set', flagsHint: 'e.g. 1 3 501', letters: 'Registers', lettersHint: 'e.g. A=B B=C',
    screen: 'Reader screen', entry: 'Value', enter: 'Enter', keys: 'Keys',
    walkCount: 'Walks', walkSeed: 'Seed (empty: a new one)', walkRun: 'Walk',
    bookName: 'Book name (up to 8 letters and digits)',
    publishNote: 'Downloads the book’s files (.KTB, .KTJ and the user files) as one .zip; the reading page opens the files it holds.',
    publishFiles: (name) => `${name}.zip (the book’s files)`,
    publishPageNote: 'Or one HTML file holding the reading page and the book, which a browser opens by itself.',
    publishPage: (name) => `${name}.html (the book in one file)`,
    publishing: 'Writing…',
    published: (name) => `Wrote ${name}`,
    publishFailed: (error) => `Could not write it: ${error}`,
    checking: 'Checking…',
    clean: (ms) => `No problems (${ms} ms)`,
    counted: (counts, ms) => `${counts.map(([severity, n]) => `${n} ${SEVERITY_WORDS.en[severity].toLowerCase()}${n > 1 ? 's' : ''}`).join(', ')} (${ms} ms)`,
    severity: SEVERITY_WORDS.en,
    line: (n) => (n > 0 ? `line ${n}` : 'story'),
    noPack: 'Nothing to read yet: fix the errors first.',
    stale: 'The source has changed. The reading in progress stays as it is; “From the start” reads the new one.',
    playing: (label) => (label ? `Reading from scene ${label}.` : 'Reading from the start.'),
    ended: 'The reading has ended.',
    badFlags: 'Flags are numbers from 1 to 999, separated by spaces.',
    badLetters: 'Registers are written like A=B, with letters A to Z.',
    noScene: 'No scene before the cursor.',
    map: 'Story map', mapLoading: 'Drawing the map…', mapDrawn: (n) => `${n} scenes`,
    mapScene: (shown, line) => `${shown} (go to line ${line})`,
    implicit: 'when no choice is offered',
    walkStop: 'Stop', walkProgress: 'Walks done',
    walking: (count) => `Walking ${count} times…`,
    walked: (readings, seed, count) => `${readings} readings (seed ${seed}). ${count} findings`,
    walkStopped: (done, count) => `Stopped after ${done} of ${count} walks. Findings come when all are walked.`,
    walkFailed: (error) => `Could not walk: ${error}`,
    saved: (name) => `Saved ${name}`,
    notKept: (error) => `The browser did not keep the source: ${error}`,
    newName: 'Name of the new source',
    loadFailed: (error) => `Could not load: ${error}`,
    readAsShiftJis: (name) => `${name} is in Shift-JIS and was read as Shift-JIS. Saved as .src, it is UTF-8.`,
    unreadable: (name) => `${name} is neither UTF-8 nor Shift-JIS: it was not opened.`,
    openElsewhere: (name) => `${name} is open in another tab: read-only here.`,
    takenElsewhere: (name) => `Another tab took ${name} over: read-only here.`,
    takeOver: 'Write here',
    newText: [
      '@@# A new story. Lines that start with @@# are comments, left out of the book.',
      '@@title A new story',
      '@@scene START',
      'The first scene. What the reader reads goes here.',
      '@@# A choice list: a ? line, the choice\'s text and the scene it leads to,',
      '@@# for each choice; then ?END and where to go when none can be chosen.',
      '?',
      'Go on to the next scene',
      'NEXT',
      '?END',
      'NEXT',
      '@@scene NEXT',
      'The second scene.',
      '@@# Setting a flag: !001 at the start of a scene, before its text, sets flag 1.',
      '@@# Testing a flag: the line after ?001 shows only while flag 1 is set.',
      '@@# An ending: a line holding only / ends the story.',
      'The end.',
      '/',
    ].join('\n') + '\n',
    versions: 'Earlier versions', noVersions: 'No earlier versions yet.',
    version: (time, lines, head) => `${time} (${lines} lines) ${head}`, empty: '(empty)',
    restored: (time) => `Back to the version of ${time}. Ctrl+Z goes back to the one before.`,
  },
};

const language = (navigator.languages || [navigator.language]).find((l) => /^(ja|en)\b/i.test(l)) || 'ja';
const T = /^en/i.test(language) ? STRINGS.en : STRINGS.ja;
document.documentElement.lang = T === STRINGS.en ? 'en' : 'ja';
document.title = T.title;
for (const element of document.querySelectorAll('[data-t]')) element.textContent = T[element.dataset.t];
for (const element of document.querySelectorAll('[data-t-label]')) {
  element.setAttribute('aria-label', T[element.dataset.tLabel]);
}
for (const element of document.querySelectorAll('[data-t-hint]')) element.placeholder = T[element.dataset.tHint];

const $ = (id) => document.getElementById(id);
const ui = {
  sourceName: $('source-name'), newSource: $('new'), sample: $('sample'), openFile: $('open-file'),
  saveFile: $('save-file'), editor: $('editor'), checkStatus: $('check-status'), problems: $('problems'),
  fileStatus: $('file-status'), takeOver: $('take-over'), versions: $('versions'), versionList: $('version-list'),
  playStart: $('play-start'), playHere: $('play-here'), flags: $('play-flags'), letters: $('play-letters'),
  playStatus: $('play-status'), screen: $('player-screen'), entry: $('player-entry'), keys: $('player-keys'),
  mapPane: $('map-pane'), map: $('map'), mapStatus: $('map-status'),
  walkCount: $('walk-count'), walkSeed: $('walk-seed'), walkRun: $('walk-run'), walkStop: $('walk-stop'),
  walkProgress: $('walk-progress'), walkStatus: $('walk-status'),
  walkFindings: $('walk-findings'), bookName: $('book-name'), publishFiles: $('publish-files'),
  publishPage: $('publish-page'), publishStatus: $('publish-status'),
};

const STORAGE_SOURCE = 'zodedu.studio.source';
const BOOK = 'STORY';
const EXTENSIONS = ['KTB', 'KTJ', 'K01', 'K02', 'K03', 'K04'];

// --- The authoring tools ------------------------------------------------------

const authoring = await createAuthoring({ codePage, print() {}, printErr() {} });
authoring.FS.mkdir('/studio');

// A C string in the module's memory; the caller frees it.
function cString(text) {
  const size = authoring.lengthBytesUTF8(text) + 1;
  const pointer = authoring._malloc(size);
  authoring.stringToUTF8(text, pointer, size);
  return pointer;
}

// The findings in the page's language, from the tools' own catalogue.
function useLanguage(module, lang) {
  const size = module.lengthBytesUTF8(lang) + 1;
  const pointer = module._malloc(size);
  module.stringToUTF8(lang, pointer, size);
  module._studioLanguage(pointer);
  module._free(pointer);
}
useLanguage(authoring, document.documentElement.lang);

// The last check's answer, and the last good pack: its files and scenes.
let checkedResult = null;
let good = null;
let checks = 0;

function runCheck(text) {
  const started = performance.now();
  authoring.FS.writeFile('/studio/story.src', text);
  const result = JSON.parse(authoring.UTF8ToString(authoring._studioCheck()));
  result.took = performance.now() - started;
  if (result.errors.length === 0 && result.scenes) {
    const files = new Map();
    for (const extension of EXTENSIONS) {
      files.set(extension, authoring.FS.readFile(`/studio/out/${BOOK}.${extension}`));
    }
    good = { text, files, scenes: result.scenes, version: (good ? good.version : 0) + 1 };
  }
  checkedResult = result;
  return result;
}

function lineRange(doc, line) {
  const at = doc.line(Math.min(Math.max(line, 1), doc.lines));
  return { from: at.from, to: at.to };
}

// The checker's and the walker's findings: their errors are warnings here,
// for the packer's errors are what stops a book.
function findingsOf(findings) {
  return (findings || []).map((f) => ({ ...f, severity: f.severity === 'note' ? 'note' : 'warning' }));
}

function problemsOf(result) {
  const errors = result.errors.map((e) => ({ ...e, severity: 'error' }));
  return [...errors, ...findingsOf(result.findings)];
}

function listProblems(list, problems) {
  list.replaceChildren(...problems.map((problem) => {
    const item = document.createElement('li');
    item.className = problem.severity;
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.line = String(problem.line);
    button.dataset.message = problem.message;
    button.dataset.severity = problem.severity;
    const icon = document.createElement('span');
    icon.className = 'icon';
    icon.setAttribute('aria-hidden', 'true');
    icon.textContent = SEVERITY_ICONS[problem.severity];
    const word = document.createElement('span');
    word.className = 'severity';
    word.textContent = T.severity[problem.severity];
    button.append(icon, word, ` ${T.line(problem.line)}: ${problem.message}`);
    button.addEventListener('click', () => goToLine(problem.line));
    item.append(button);
    return item;
  }));
}

// The check as CodeMirror's lint source: run on each pause in typing.
function lintSource(view) {
  const result = runCheck(view.state.doc.toString());
  const problems = problemsOf(result);
  listProblems(ui.problems, problems);
  const errors = result.errors.length;
  const counts = SEVERITIES.map((severity) => [severity, problems.filter((p) => p.severity === severity).length])
    .filter(([, n]) => n > 0);
  const ms = result.took.toFixed(1);
  ui.checkStatus.textContent = problems.length ? T.counted(counts, ms) : T.clean(ms);
  checks += 1;
  document.body.dataset.checks = String(checks);
  document.body.dataset.errors = String(errors);
  document.body.dataset.checkTook = result.took.toFixed(2);
  if (errors === 0) {
    document.body.dataset.packs = String(good.version);
    packed();
  }
  return problems.filter((p) => p.line > 0).map((p) => ({
    ...lineRange(view.state.doc, p.line),
    severity: LINT_SEVERITY[p.severity],
    message: `${T.severity[p.severity]}: ${p.message}`,
  }));
}

// --- The editor -------------------------------------------------------------

// The source format by line: "@@" directives (and "@@#" comments), "?"
// conditions and choice headers, "!" commands, ">" display directives, "/"
// the story's end, "%n" parameters in text. The packer decides what a line
// means; this only colours it.
const sourceLanguage = cm.StreamLanguage.define({
  name: 'zodedu-source',
  startState: () => ({ kind: null }),
  token(stream, state) {
    if (stream.sol()) {
      state.kind = null;
      if (stream.match('@@#')) {
        stream.skipToEnd();
        return 'comment';
      }
      if (stream.match(/^@@scene\b/)) {
        state.kind = 'scene';
        return 'keyword';
      }
      if (stream.match(/^@@\w+/)) {
        state.kind = 'directive';
        return 'keyword';
      }
      const first = stream.peek();
      if (first === '?' || first === '!' || first === '>') {
        stream.skipToEnd();
        return { '?': 'operator', '!': 'atom', '>': 'meta' }[first];
      }
      if (stream.match(/^\/$/)) return 'controlKeyword';
    }
    if (state.kind === 'scene') {
      stream.skipToEnd();
      return 'labelName';
    }
    if (state.kind === 'directive') {
      stream.skipToEnd();
      return 'string';
    }
    if (stream.match(/^%\d/)) return 'variableName.special';
    stream.next();
    while (!stream.eol() && stream.peek() !== '%') stream.next();
    return null;
  },
});

const sourceColours = cm.HighlightStyle.define([
  { tag: cm.tags.comment, color: '#b0b0b0', fontStyle: 'italic' },
  { tag: cm.tags.keyword, color: '#7fb2ff', fontWeight: 'bold' },
  { tag: cm.tags.labelName, color: '#ffd866', fontWeight: 'bold' },
  { tag: cm.tags.string, color: '#a9dc76' },
  { tag: cm.tags.operator, color: '#ff9d5c' },
  { tag: cm.tags.atom, color: '#ff6188' },
  { tag: cm.tags.meta, color: '#78dce8' },
  { tag: cm.tags.controlKeyword, color: '#ab9df2', fontWeight: 'bold' },
  { tag: cm.tags.special(cm.tags.variableName), color: '#a9dc76' },
]);

let currentName = null;
// The edit not yet kept: the source's name and its text, kept a moment
// after typing pauses, or at once when another source is opened.
let pending = null;
let saveTimer = null;
// A source is written by one tab at a time: the tab that holds its claim.
// Another tab that opens it shows it read-only, for each tab keeps its
// whole text and would write its own over the other's edits.
const SOURCE_LOCK = 'zodedu studio source ';
let claim = null;
const writing = new cm.Compartment();

async function keepNow() {
  clearTimeout(saveTimer);
  const edit = pending;
  pending = null;
  if (edit === null) return;
  try {
    await saveSource(edit.name, edit.text);
  } catch (error) {
    ui.fileStatus.textContent = T.notKept(error);
  }
}

// A page put away may not come back: what is typed is kept first. So it is
// when the author goes to another window, which may be another tab of the
// studio about to take the source over.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') keepNow();
});
window.addEventListener('blur', () => keepNow());

function keepSoon() {
  if (claim === null) return;
  clearTimeout(saveTimer);
  pending = { name: currentName, text: view.state.doc.toString() };
  saveTimer = setTimeout(keepNow, 400);
}

// The editor's extensions; `readOnly` while another tab writes the source.
function editorExtensions(readOnly) {
  return [
    cm.lineNumbers(),
    cm.highlightActiveLineGutter(),
    cm.history(),
    cm.drawSelection(),
    cm.highlightActiveLine(),
    cm.keymap.of([...cm.defaultKeymap, ...cm.historyKeymap, ...cm.lintKeymap]),
    sourceLanguage,
    cm.syntaxHighlighting(sourceColours),
    cm.lintGutter(),
    cm.linter(lintSource, { delay: 300 }),
    cm.EditorView.contentAttributes.of({ 'aria-label': T.editor, tabindex: '0' }),
    cm.EditorView.updateListener.of((update) => {
      if (update.docChanged && currentName !== null) keepSoon();
    }),
    cm.EditorView.theme({}, { dark: true }),
    writing.of(readOnly ? cm.EditorState.readOnly.of(true) : []),
  ];
}

const view = new cm.EditorView({
  parent: ui.editor,
  state: cm.EditorState.create({ doc: '', extensions: editorExtensions(false) }),
});

function goToLine(line) {
  const { from } = lineRange(view.state.doc, line);
  view.dispatch({ selection: { anchor: from }, scrollIntoView: true });
  view.focus();
}

// An edit of the whole text, which undo takes back.
function setText(text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

// A source opened starts a history of its own: undo goes back as far as the
// text as it was opened, and never past it into an empty editor or the
// source opened before.
function showSource(text) {
  view.setState(cm.EditorState.create({ doc: text, extensions: editorExtensions(claim === null) }));
}

// The editor as scripts drive it: its text, and typing at the end of a line.
window.studio = {
  text: () => view.state.doc.toString(),
  setText,
  goToLine,
  cursorLine: () => view.state.doc.lineAt(view.state.selection.main.head).number,
};

// --- Sources -----------------------------------------------------------------

async function showSources() {
  const names = await listSources();
  ui.sourceName.replaceChildren(...names.map((name) => {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = name;
    option.selected = name === currentName;
    return option;
  }));
}

function showWriting(name, why) {
  const held = claim !== null;
  view.dispatch({ effects: writing.reconfigure(held ? [] : cm.EditorState.readOnly.of(true)) });
  ui.takeOver.hidden = held;
  document.body.dataset.writing = String(held);
  if (!held) ui.fileStatus.textContent = why(name);
}

// Claims `name` for this tab, or shows it read-only when another tab holds
// it. A claim taken over by another tab leaves this one read-only, and its
// edit not yet kept is dropped: the other tab has read the source already.
async function claimSource(name, takeOver = false) {
  claim?.release();
  claim = null;
  const granted = await claimInThisTab(`${SOURCE_LOCK}${name}`, takeOver);
  if (currentName !== name) {
    granted?.release();
    return false;
  }
  claim = granted;
  granted?.lost.then(() => {
    if (claim !== granted) return;
    claim = null;
    clearTimeout(saveTimer);
    pending = null;
    showWriting(name, T.takenElsewhere);
  });
  showWriting(name, T.openElsewhere);
  return claim !== null;
}

async function openSource(name, text) {
  await keepNow();
  currentName = name;
  ui.versions.open = false;
  localStorage.setItem(STORAGE_SOURCE, name);
  const held = await claimSource(name);
  if (currentName !== name) return;
  // Held elsewhere: the text shown is the one that tab has kept.
  const shown = held ? text : (await loadSource(name).catch(() => null)) ?? text;
  showSource(shown);
  if (held) {
    ui.fileStatus.textContent = '';
    try {
      await saveSource(name, shown);
    } catch (error) {
      ui.fileStatus.textContent = T.notKept(error);
    }
  }
  await showSources();
}

ui.takeOver.addEventListener('click', async () => {
  const name = currentName;
  if (name === null || !(await claimSource(name, true))) return;
  ui.fileStatus.textContent = '';
  const stored = await loadSource(name).catch(() => null);
  if (stored !== null && currentName === name) showSource(stored);
});

// A name for text coming in (the sample, a file): its own, unless a stored
// source of that name holds other text, which is never replaced unasked.
async function freeName(base, text) {
  await keepNow();
  for (let n = 1; ; n++) {
    const name = n === 1 ? base : `${base}-${n}`;
    const stored = await loadSource(name);
    if (stored === null || stored === text) return name;
  }
}

async function fetchSample() {
  const response = await fetch('sample.src');
  if (!response.ok) throw new Error(`sample.src: ${response.status}`);
  return response.text();
}

ui.sourceName.addEventListener('change', async () => {
  const text = await loadSource(ui.sourceName.value);
  if (text !== null) openSource(ui.sourceName.value, text);
});
ui.newSource.addEventListener('click', () => {
  const name = (window.prompt(T.newName, '') || '').trim();
  if (name) openSource(name, T.newText);
});
ui.sample.addEventListener('click', async () => {
  try {
    const sample = await fetchSample();
    openSource(await freeName('toudai', sample), sample);
  } catch (error) {
    ui.fileStatus.textContent = T.loadFailed(error.message);
  }
});
ui.openFile.addEventListener('change', async () => {
  const file = ui.openFile.files[0];
  if (!file) return;
  ui.openFile.value = '';
  const read = sourceText(new Uint8Array(await file.arrayBuffer()));
  if (read === null) {
    ui.fileStatus.textContent = T.unreadable(file.name);
    return;
  }
  await openSource(await freeName(file.name.replace(/\.src$/i, ''), read.text), read.text);
  if (read.encoding === 'shift_jis') ui.fileStatus.textContent = T.readAsShiftJis(file.name);
});


// --- Earlier versions -----------------------------------------------------------

// What a version shows: when it was kept, its length and its title (or its
// first line), so that the one wanted is found, and a mangled one seen.
function versionShown(version) {
  const time = new Date(version.saved).toLocaleString(document.documentElement.lang);
  const lines = version.text.split('\n');
  const title = lines.find((line) => line.startsWith('@@title '));
  const head = title ? title.slice('@@title '.length) : lines.find((line) => line.trim()) ?? '';
  return T.version(time, version.text ? lines.length : 0, version.text ? head.slice(0, 30) : T.empty);
}

async function showVersions() {
  const name = currentName;
  const kept = await listVersions(name).catch(() => []);
  if (name !== currentName || !ui.versions.open) return;
  if (kept.length === 0) {
    const item = document.createElement('li');
    item.textContent = T.noVersions;
    ui.versionList.replaceChildren(item);
    return;
  }
  ui.versionList.replaceChildren(...kept.map((version) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.version = String(version.id);
    button.textContent = versionShown(version);
    button.addEventListener('click', () => restoreVersion(name, version));
    item.append(button);
    return item;
  }));
}

// A version comes back as an edit: undo takes it back again, and it is
// kept as any edit is.
function restoreVersion(name, version) {
  if (name !== currentName) return;
  if (claim === null) {
    ui.fileStatus.textContent = T.openElsewhere(name);
    return;
  }
  setText(version.text);
  ui.versions.open = false;
  ui.fileStatus.textContent = T.restored(new Date(version.saved).toLocaleString(document.documentElement.lang));
  view.focus();
}

ui.versions.addEventListener('toggle', () => {
  if (ui.versions.open) showVersions();
});

ui.saveFile.addEventListener('click', () => {
  downloadBytes(`${currentName || 'story'}.src`, view.state.doc.toString(), 'text/plain;charset=utf-8');
  ui.fileStatus.textContent = T.saved(`${currentName || 'story'}.src`);
});

// --- Tabs --------------------------------------------------------------------

const tabs = Array.from(document.querySelectorAll('[role=tab]'));

function selectTab(tab, focus = false) {
  for (const other of tabs) {
    const selected = other === tab;
    other.setAttribute('aria-selected', String(selected));
    other.tabIndex = selected ? 0 : -1;
    $(other.getAttribute('aria-controls')).hidden = !selected;
  }
  if (focus) tab.focus();
  if (tab.getAttribute('aria-controls') === 'map-pane') redrawMap();
}

for (const tab of tabs) {
  tab.addEventListener('click', () => selectTab(tab));
  tab.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (!step) return;
    event.preventDefault();
    selectTab(tabs[(tabs.indexOf(tab) + step + tabs.length) % tabs.length], true);
  });
}

// --- Play --------------------------------------------------------------------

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
  for (const [extension, bytes] of good.files) files.set(`${BOOK}.${extension}`, bytes);
  if (startFile) files.set(`${BOOK}.K01`, startFile);
  return files;
}

// The reading starts at slot 1 at once: "1" is typed ahead for the menu.
function play(startFile, label) {
  if (!good) {
    ui.playStatus.textContent = T.noPack;
    return;
  }
  playedVersion = good.version;
  ui.playStatus.textContent = T.playing(label);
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
  good.scenes.forEach((scene, i) => {
    if (scene.line > 0 && scene.line <= line && (found < 0 || scene.line >= good.scenes[found].line)) found = i;
  });
  return found;
}

function playHere() {
  if (!good) {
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
  const flagText = cString(flags);
  const letterText = cString(letters);
  const written = authoring._studioStartFile(scene, flagText, letterText);
  authoring._free(flagText);
  authoring._free(letterText);
  if (!written) return;
  play(authoring.FS.readFile('/studio/start.K01'), good.scenes[scene].label);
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

// --- Map ---------------------------------------------------------------------

let mappedVersion = 0;

async function redrawMap() {
  if (ui.mapPane.hidden || !good || mappedVersion === good.version) return;
  const version = good.version;
  const scenes = good.scenes;
  mappedVersion = version;
  ui.mapStatus.textContent = T.mapLoading;
  const started = performance.now();
  const dot = authoring.UTF8ToString(authoring._studioMap(fontName()));
  await drawMap(ui.map, dot, scenes, goToLine, {
    map: T.map,
    scene: T.mapScene,
    // A way's tooltip: its conditions as the source writes them.
    condition: (way) => [...(way.kind === 'implicit' ? [T.implicit] : []), ...way.conditions].join(' / '),
  });
  if (good.version !== version) return;
  ui.mapStatus.textContent = `${T.mapDrawn(scenes.length)} (${(performance.now() - started).toFixed(0)} ms)`;
  ui.map.dataset.version = String(version);
  ui.map.dataset.took = (performance.now() - started).toFixed(1);
}

// The font name handed to the map (a C string in the module's memory, kept).
let fontPointer = 0;
function fontName() {
  if (fontPointer === 0) fontPointer = cString(LAYOUT_FONT);
  return fontPointer;
}

// After each good pack: the map follows, a reading in progress does not.
function packed() {
  redrawMap();
  if (player.run && playedVersion !== good.version) ui.playStatus.textContent = T.stale;
  showPublish();
}

// --- Walks -------------------------------------------------------------------

// The walks run in a worker of their own (walk_worker.js), which packs the
// last good source again: a long story walks for minutes, and the page
// goes on answering meanwhile. Stop ends the worker at once, wherever the
// walks are; the next run starts a fresh one.
let walks = null;

function walkingShown(running) {
  ui.walkRun.disabled = running;
  ui.walkStop.disabled = !running;
  ui.walkProgress.hidden = !running;
  document.body.dataset.walking = String(running);
}

function endWalks() {
  walks?.worker.terminate();
  walks = null;
  walkingShown(false);
}

function walkDone(result, seed) {
  endWalks();
  if (result.problem) {
    ui.walkStatus.textContent = T.walkFailed(result.problem);
    return;
  }
  const findings = findingsOf(result.findings);
  listProblems(ui.walkFindings, findings);
  ui.walkStatus.textContent = T.walked(result.readings, seed, findings.length);
  document.body.dataset.walks = String(Number(document.body.dataset.walks || 0) + 1);
}

ui.walkRun.addEventListener('click', () => {
  if (walks) return;
  if (!good) {
    ui.walkStatus.textContent = T.noPack;
    return;
  }
  const count = Math.min(Math.max(Number(ui.walkCount.value) || 1, 1), 100000);
  const seed = ui.walkSeed.value.trim() === ''
    ? crypto.getRandomValues(new Uint32Array(1))[0]
    : Number(ui.walkSeed.value) >>> 0;
  const worker = new Worker(new URL('walk_worker.js', import.meta.url), { type: 'module' });
  walks = { worker, count, done: 0 };
  const self = walks;
  listProblems(ui.walkFindings, []);
  ui.walkProgress.max = count;
  ui.walkProgress.value = 0;
  // The status is read out when it changes: it says the walks began and
  // how they ended, and the bar shows how far they are.
  ui.walkStatus.textContent = T.walking(count);
  walkingShown(true);
  worker.addEventListener('message', ({ data }) => {
    if (walks !== self) return;
    if (data.done) {
      walkDone(data.done, seed);
      return;
    }
    self.done = data.walked;
    ui.walkProgress.value = data.walked;
    ui.walkProgress.title = `${data.walked} / ${count}`;
  });
  worker.addEventListener('error', (event) => {
    if (walks !== self) return;
    endWalks();
    ui.walkStatus.textContent = T.walkFailed(event.message || 'worker');
  });
  // The walks read the last good pack, as the player and the map do.
  worker.postMessage({source: good.text, count, seed, language: document.documentElement.lang});
});

ui.walkStop.addEventListener('click', () => {
  if (!walks) return;
  const { done, count } = walks;
  endWalks();
  ui.walkStatus.textContent = T.walkStopped(done, count);
  ui.walkRun.focus();
});

// --- Publish -----------------------------------------------------------------

function bookName() {
  return /^[A-Za-z0-9_]{1,8}$/.test(ui.bookName.value) ? ui.bookName.value.toUpperCase() : BOOK;
}

function showPublish() {
  const name = bookName();
  ui.publishFiles.textContent = T.publishFiles(name);
  ui.publishFiles.dataset.file = `${name}.zip`;
  ui.publishPage.textContent = T.publishPage(name);
  ui.publishPage.dataset.file = `${name}.html`;
}

// The book's files as one download: a .zip of the last good pack, by
// fflate (zip.js, loaded the first time it is wanted).
let zipReady = null;

async function publishFiles() {
  if (!good) {
    ui.publishStatus.textContent = T.noPack;
    return;
  }
  const name = bookName();
  const files = good.files;
  try {
    zipReady ||= import('./zip.js');
    const { zipSync } = await zipReady;
    const entries = Object.fromEntries(EXTENSIONS.map((extension) => [`${name}.${extension}`, files.get(extension)]));
    downloadBytes(`${name}.zip`, zipSync(entries), 'application/zip');
    ui.publishStatus.textContent = T.published(`${name}.zip`);
  } catch (error) {
    zipReady = null;
    ui.publishStatus.textContent = T.publishFailed(error.message);
  }
}
ui.publishFiles.addEventListener('click', publishFiles);
ui.bookName.addEventListener('input', () => good && showPublish());

// The reader page's files, fetched once into the module's file system,
// where zodedu-pack's writer of one-file pages reads them as it reads a
// built page's folder: index.html, the style sheet and the script modules
// it names, and the reader's WebAssembly.
const PAGE = '/studio/page';
let pageFetched = null;

async function fetchPage() {
  const fetchBytes = async (name) => {
    const response = await fetch(new URL(`../${name}`, document.baseURI));
    if (!response.ok) throw new Error(`${name}: ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  };
  const index = await fetchBytes('index.html');
  const html = new DOMParser().parseFromString(new TextDecoder().decode(index), 'text/html');
  const named = Array.from(
    html.querySelectorAll('link[rel=stylesheet], link[rel=modulepreload], script[type=module][src]'),
    (element) => element.getAttribute('href') ?? element.getAttribute('src'));
  const names = [...new Set([...named.filter((name) => /^[\w.-]+$/.test(name)), 'zodedu.wasm'])];
  const files = await Promise.all(names.map(async (name) => [name, await fetchBytes(name)]));
  if (!authoring.FS.analyzePath(PAGE).exists) authoring.FS.mkdir(PAGE);
  for (const [name, bytes] of [['index.html', index], ...files]) authoring.FS.writeFile(`${PAGE}/${name}`, bytes);
}

async function publishPage() {
  if (!good) {
    ui.publishStatus.textContent = T.noPack;
    return;
  }
  const name = bookName();
  ui.publishStatus.textContent = T.publishing;
  try {
    pageFetched ||= fetchPage();
    await pageFetched;
  } catch (error) {
    pageFetched = null;
    ui.publishStatus.textContent = T.publishFailed(error.message);
    return;
  }
  const nameText = cString(name);
  const problem = authoring.UTF8ToString(authoring._studioPublishFile(nameText));
  authoring._free(nameText);
  if (problem) {
    ui.publishStatus.textContent = T.publishFailed(problem);
    return;
  }
  const bytes = authoring.FS.readFile('/studio/book.html');
  authoring.FS.unlink('/studio/book.html');
  downloadBytes(`${name}.html`, bytes, 'text/html');
  ui.publishStatus.textContent = T.published(`${name}.html`);
}
ui.publishPage.addEventListener('click', publishPage);
ui.publishPage.textContent = T.publishPage(bookName());
ui.publishFiles.textContent = T.publishFiles(bookName());

// --- Start -------------------------------------------------------------------

// The studio is kept for offline with the reading page, by one worker.
keepOffline('../service-worker.js', document.getElementById('update'));

{
  const wanted = localStorage.getItem(STORAGE_SOURCE);
  const stored = wanted === null ? null : await loadSource(wanted).catch(() => null);
  if (stored !== null) {
    await openSource(wanted, stored);
  } else {
    await openSource('toudai', await fetchSample().catch(() => T.newText));
  }
  cm.forceLinting(view);
  document.body.dataset.ready = 'true';
}
