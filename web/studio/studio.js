// The studio: the page's second mode, for writing. An editor holds the
// source; on each pause in typing the authoring tools (zodedu-pack's packer
// and zodedu-check's checker, compiled to WebAssembly; tools.js) pack and
// check it, and their errors and findings are listed and marked in the
// editor's gutter. Beside it the reader plays the last good pack
// (play_pane.js), the map shows it (map_pane.js), the walker reads it at
// random (walk_pane.js) and the publisher writes it out (publish_pane.js).
// This file holds the editor, the sources kept in the browser and their
// earlier versions, and the tabs. The scene language lives only in the C++
// tools; this page is their host.

import * as cm from './editor.js';
import { sourceText } from './code_page.js';
import { redrawMap } from './map_pane.js';
import { packedForPlay } from './play_pane.js';
import { listProblems, problemsOf } from './problems.js';
import { showPublish } from './publish_pane.js';
import { sourceColours, sourceLanguage } from './source_language.js';
import { listSources, listVersions, loadSource, saveSource } from './sources.js';
import { LINT_SEVERITY, SEVERITIES, T, translatePage } from './studio_strings.js';
import { tools } from './tools.js';
import { onWalkFindingChosen } from './walk_pane.js';
import { downloadBytes } from '../download.js';
import { keepOffline } from '../offline.js';
import { claimInThisTab } from '../storage.js';

translatePage();
tools.useLanguage(document.documentElement.lang);

const $ = (id) => document.getElementById(id);
const ui = {
  sourceName: $('source-name'), newSource: $('new'), sample: $('sample'), openFile: $('open-file'),
  saveFile: $('save-file'), editor: $('editor'), checkStatus: $('check-status'), problems: $('problems'),
  fileStatus: $('file-status'), takeOver: $('take-over'), versions: $('versions'), versionList: $('version-list'),
};

const STORAGE_SOURCE = 'zodedu.studio.source';

// --- Checking ----------------------------------------------------------------

let checks = 0;

function lineRange(doc, line) {
  const at = doc.line(Math.min(Math.max(line, 1), doc.lines));
  return { from: at.from, to: at.to };
}

// The check as CodeMirror's lint source: run on each pause in typing.
function lintSource(view) {
  const result = tools.check(view.state.doc.toString());
  const problems = problemsOf(result);
  listProblems(ui.problems, problems, goToLine);
  const errors = result.errors.length;
  const counts = SEVERITIES.map((severity) => [severity, problems.filter((p) => p.severity === severity).length])
    .filter(([, n]) => n > 0);
  const ms = result.took.toFixed(1);
  ui.checkStatus.textContent = problems.length ? T.counted(counts, ms) : T.clean(ms);
  checks += 1;
  document.body.dataset.checks = String(checks);
  document.body.dataset.errors = String(errors);
  document.body.dataset.draft = String(Boolean(result.scenes && result.draft));
  document.body.dataset.checkTook = result.took.toFixed(2);
  if (result.scenes) {
    document.body.dataset.packs = String(tools.good.version);
    packed();
  }
  return problems.filter((p) => p.line > 0).map((p) => ({
    ...lineRange(view.state.doc, p.line),
    severity: LINT_SEVERITY[p.severity],
    message: `${T.severity[p.severity]}: ${p.message}`,
  }));
}

// After each good pack: the map follows, a reading in progress does not.
function packed() {
  redrawMap(goToLine);
  packedForPlay();
  showPublish();
}

// --- The editor -------------------------------------------------------------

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
// A new source under a name already used takes a free one, as text coming
// in does: the stored source is never replaced by the template.
ui.newSource.addEventListener('click', async () => {
  const name = (window.prompt(T.newName, '') || '').trim();
  if (name) openSource(await freeName(name, T.newText), T.newText);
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
  if (tab.getAttribute('aria-controls') === 'map-pane') redrawMap(goToLine);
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

// --- Start -------------------------------------------------------------------

onWalkFindingChosen(goToLine);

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
