// The page's own words, in Japanese and in English. The screen itself is
// always the book's Japanese; only the controls and messages around it
// follow the reader's language.

export const STRINGS = {
  ja: {
    pageTitle: 'ゲームブック',
    modes: 'モード',
    readMode: '読む',
    writeMode: '書く',
    screen: '画面',
    entryLabel: '入力する値',
    entryButton: '決定',
    keys: 'キー',
    key7: '一時保存',
    key8: '一時保存を開く',
    keyQ: '保存して終了',
    keyHelp: 'キー操作一覧',
    saving: '読んでいる途中の進み具合が保存されるのは、Q（保存して終了）を押したときと、物語を読み終えたときだけです。',
    unsaved: 'まだ保存していない進み具合があります。Q を押すと保存して終了します。',
    dropReading: 'この読書のまだ保存していない進み具合は失われます。よろしいですか？（残すには、取り消して Q を押してください。）',
    panel: 'ゲームブックとユーザーファイル',
    book: 'ゲームブック',
    restart: '最初から',
    open: 'ゲームブックのファイルを開く（.KTB, .KTJ, .K01〜.K04、または .LZH, .ZIP のアーカイブ）。ページにドロップしても開けます',
    saves: 'ユーザーファイルのダウンロード:',
    noSaves: 'まだありません',
    upload: 'ユーザーファイルをアップロード',
    switches: 'スイッチ（変えると最初から読み直します）',
    nocls: '-nocls（画面を消さない）',
    nocol: '-nocol（色を付けない）',
    norepeat: '-norepeat（もう一度読むかを聞かない）',
    debug: '-debug（指示を表示する）',
    ended: '読み終えました。もう一度読むには Enter キーを押すか「最初から」を押してください。',
    stopped: 'エラーで止まりました（上の行をご覧ください）。Enter キーか「最初から」でやり直せます。それまでの保存は残っています。',
    notStarted: 'このブラウザーではリーダーを起動できませんでした: {error}',
    notKept: 'ブラウザーがファイルを保存できませんでした: {error}',
    chooseBook: 'ゲームブックを開いてください: .KTB と .KTJ のファイル、続きを読むなら .K01〜.K04 も。',
    bundledFailed: '同梱のゲームブックを読み込めませんでした: {error}',
    noArchives: 'このページではアーカイブを開けません（ゲームブックのファイルを取り出して開いてください）: {error}',
    notGamebook: 'ゲームブックのファイルではありません: {names}。',
    source: '{names} は書いたままのソースです。zodedu-pack で .KTB と .KTJ にしてから開いてください（例: zodedu-pack {example} -o {base}）。',
    needsBoth: '{base} には {base}.KTB と {base}.KTJ の両方が必要です。',
    update: '新しい版があります。',
    updateNow: '新しい版にする',
    resumeOffer: '前回の読書は途中のままです。',
    resume: '続きから',
    next: '次へ（Enter）',
    tapScreen: '画面か「次へ」をタップすると進みます（Enter キーと同じ）。',
    tapLone: '選択肢は一つです。選択肢か画面をタップすると進みます（Enter キーと同じ）。',
    tapLine: '入力して「決定」を押してください。画面か「次へ」をタップしても決定します。',
    tempSaved: '一時保存しました。8 キーでここに戻れます。',
    readBack: '一時保存を開きました。',
    quitSaved: '保存して終了しました。同じファイルを選ぶと続きから読めます。もう一度読むには Enter キーか「最初から」を押してください。',
    refused: 'ブラウザーがユーザーファイルを保存しませんでした（{error}）。保存できないときと同じく、リーダーは止まりました。このページを離れる前に、下のボタンでユーザーファイルをダウンロードしてください。ページを閉じると残りません。',
    openElsewhere: 'このゲームブックは別のタブで開かれています。',
    takenElsewhere: 'このゲームブックは別のタブで開かれ、いまはそちらで読まれています。',
    readHere: 'ここで読む',
  },
  en: {
    pageTitle: 'Gamebook',
    modes: 'Mode',
    readMode: 'Read',
    writeMode: 'Write',
    screen: 'Screen',
    entryLabel: 'Value to enter',
    entryButton: 'Enter',
    keys: 'Keys',
    key7: 'Temporary save',
    key8: 'Open the temporary save',
    keyQ: 'Save and quit',
    keyHelp: 'List of keys',
    saving: 'The reading in progress is saved only when you press Q (save and quit) and when the story ends.',
    unsaved: 'This reading has progress that is not saved yet. Press Q to save and quit.',
    dropReading: 'The progress of this reading that is not saved yet will be lost. Go on? (To keep it, cancel and press Q.)',
    panel: 'Gamebooks and user files',
    book: 'Gamebook',
    restart: 'Start again',
    open: 'Open gamebook files (.KTB, .KTJ, .K01–.K04, or an .LZH or .ZIP archive), or drop them on the page',
    saves: 'User files, to download:',
    noSaves: 'none yet',
    upload: 'Upload user files',
    switches: 'Switches (changing one starts the reading again)',
    nocls: '-nocls (no screen clearing)',
    nocol: '-nocol (no colours)',
    norepeat: '-norepeat (no reading again)',
    debug: '-debug (show directives)',
    ended: 'The reading has ended. Press Enter or "Start again" to read again.',
    stopped: 'The reader stopped on an error (see the line above). Press Enter or "Start again" to start over; earlier saves are kept.',
    notStarted: 'The reader did not start in this browser: {error}',
    notKept: 'The browser did not keep the files: {error}',
    chooseBook: 'Open a gamebook: its .KTB and .KTJ files, and any .K01 to .K04 to go on reading.',
    bundledFailed: 'The bundled gamebook did not load: {error}',
    noArchives: 'This page cannot open archives (unpack the gamebook\'s files and open those): {error}',
    notGamebook: 'Not a gamebook file: {names}.',
    source: '{names}: a gamebook source, not a packed gamebook. Pack it with zodedu-pack into .KTB and .KTJ files first (for example: zodedu-pack {example} -o {base}), then open those.',
    needsBoth: '{base} needs both {base}.KTB and {base}.KTJ.',
    update: 'A new version of the page is ready.',
    updateNow: 'Change to it',
    resumeOffer: 'The last reading was left unfinished.',
    resume: 'Go on from where you were',
    next: 'Go on (Enter)',
    tapScreen: 'Tap the screen or "Go on" to go on (as the Enter key does).',
    tapLone: 'There is one choice: tap it or the screen to go on (as the Enter key does).',
    tapLine: 'Type, then press "Enter"; a tap on the screen or "Go on" enters it too.',
    tempSaved: 'Kept in the temporary save: the 8 key brings the reading back here.',
    readBack: 'The temporary save was read back.',
    quitSaved: 'Saved and quit: choose the same file to go on. Press Enter or "Start again" to read again.',
    refused: 'The browser did not keep the user files ({error}), so the reader stopped as it does when a save cannot be written. Download the user files below before you leave this page: they are not kept when it closes.',
    openElsewhere: 'This gamebook is open in another tab.',
    takenElsewhere: 'This gamebook was opened in another tab, and is read there now.',
    readHere: 'Read it here',
  },
};

// The first of the browser's languages that the page speaks, else Japanese,
// the language of the books.
export function pickLanguage(languages) {
  for (const tag of languages || []) {
    const primary = String(tag).toLowerCase().split('-')[0];
    if (primary in STRINGS) return primary;
  }
  return 'ja';
}

export const language = pickLanguage(globalThis.navigator?.languages);

// The text `key` in the page's language, with {name} filled from `values`.
export function text(key, values = {}, lang = language) {
  const template = STRINGS[lang][key] ?? STRINGS.ja[key];
  return template.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

// Fills the page's own elements: data-text for the text, data-label for
// aria-label and data-title for the title.
export function translatePage(root, lang = language) {
  root.documentElement.lang = lang;
  for (const element of root.querySelectorAll('[data-text]')) element.textContent = text(element.dataset.text, {}, lang);
  for (const element of root.querySelectorAll('[data-label]')) element.setAttribute('aria-label', text(element.dataset.label, {}, lang));
  for (const element of root.querySelectorAll('[data-title]')) element.title = text(element.dataset.title, {}, lang);
}
