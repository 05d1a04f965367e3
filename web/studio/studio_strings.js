// The studio's words, in Japanese and English: the page speaks Japanese
// unless the browser asks for English first. translatePage() puts them
// into the page's own elements (data-t, data-t-label, data-t-hint).

import { language } from '../strings.js';

// A problem's severity shows by a word and an icon as well as a colour: an
// error (the packer's, which stops a book, and the checker's, which a
// reading would meet), a warning, a note of what may be meant.
const SEVERITY_WORDS = {
  ja: { error: '誤り', warning: '警告', note: '注記' },
  en: { error: 'Error', warning: 'Warning', note: 'Note' },
};
export const SEVERITY_ICONS = { error: '✖', warning: '⚠', note: 'ℹ' };
export const SEVERITIES = ['error', 'warning', 'note'];
// CodeMirror's names for them in the gutter.
export const LINT_SEVERITY = { error: 'error', warning: 'warning', note: 'info' };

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
    playingDraft: ' 行き先のない道がある下書きです。その道を選ぶと KTB File address error. で止まります。',
    draftNotPublished: '行き先のない道があるので公開しません。下書きは「遊ぶ」で試せます。',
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
    playingDraft: ' This is a draft with a way to nowhere: a reader who takes it stops with KTB File address error.',
    draftNotPublished: 'Not published: a way leads nowhere. A draft can be tried under Play.',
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
    walked: (readings, seed, count) => `${readings} readings (seed ${seed}). ${count} finding${count === 1 ? '' : 's'}`,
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

// The language is the reading page's pick (strings.js), so both modes speak alike.
export const T = language === 'en' ? STRINGS.en : STRINGS.ja;

export function translatePage() {
  document.documentElement.lang = T === STRINGS.en ? 'en' : 'ja';
  document.title = T.title;
  for (const element of document.querySelectorAll('[data-t]')) element.textContent = T[element.dataset.t];
  for (const element of document.querySelectorAll('[data-t-label]')) {
    element.setAttribute('aria-label', T[element.dataset.tLabel]);
  }
  for (const element of document.querySelectorAll('[data-t-hint]')) element.placeholder = T[element.dataset.tHint];
}
