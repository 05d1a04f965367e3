// The studio's Walk pane: random readings of the last good pack, as
// zodedu-check --walk reads it, with their findings listed.

import { listProblems } from './problems.js';
import { T } from './studio_strings.js';
import { tools } from './tools.js';

const $ = (id) => document.getElementById(id);
const ui = {
  walkCount: $('walk-count'),
  walkSeed: $('walk-seed'),
  walkRun: $('walk-run'),
  walkStop: $('walk-stop'),
  walkProgress: $('walk-progress'),
  walkStatus: $('walk-status'),
  walkFindings: $('walk-findings'),
};

// A finding chosen leads to its line, through the editor.
let goToLine = () => {};
export function onWalkFindingChosen(goTo) {
  goToLine = goTo;
}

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
  const findings = result.findings || [];
  listProblems(ui.walkFindings, findings, goToLine);
  ui.walkStatus.textContent = T.walked(result.readings, seed, findings.length);
  document.body.dataset.walks = String(Number(document.body.dataset.walks || 0) + 1);
}

ui.walkRun.addEventListener('click', () => {
  if (walks) return;
  if (!tools.good) {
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
  listProblems(ui.walkFindings, [], goToLine);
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
  worker.postMessage({source: tools.good.text, count, seed, language: document.documentElement.lang});
});

ui.walkStop.addEventListener('click', () => {
  if (!walks) return;
  const { done, count } = walks;
  endWalks();
  ui.walkStatus.textContent = T.walkStopped(done, count);
  ui.walkRun.focus();
});
