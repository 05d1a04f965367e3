// The studio's Map pane: the story map of the last good pack, drawn when
// the pane is shown and after each good pack while it is.

import { drawMap, LAYOUT_FONT } from './map.js';
import { T } from './studio_strings.js';
import { tools } from './tools.js';

const $ = (id) => document.getElementById(id);
const ui = {
  mapPane: $('map-pane'),
  map: $('map'),
  mapStatus: $('map-status'),
};

let mappedVersion = 0;

export async function redrawMap(goToLine) {
  if (ui.mapPane.hidden || !tools.good || mappedVersion === tools.good.version) return;
  const version = tools.good.version;
  const scenes = tools.good.scenes;
  mappedVersion = version;
  ui.mapStatus.textContent = T.mapLoading;
  const started = performance.now();
  const dot = tools.authoring.UTF8ToString(tools.authoring._studioMap(fontName()));
  await drawMap(ui.map, dot, scenes, goToLine, {
    map: T.map,
    scene: T.mapScene,
    // A way's tooltip: its conditions as the source writes them.
    condition: (way) => [...(way.kind === 'implicit' ? [T.implicit] : []), ...way.conditions].join(' / '),
  });
  if (tools.good.version !== version) return;
  ui.mapStatus.textContent = `${T.mapDrawn(scenes.length)} (${(performance.now() - started).toFixed(0)} ms)`;
  ui.map.dataset.version = String(version);
  ui.map.dataset.took = (performance.now() - started).toFixed(1);
}

// The font name handed to the map (a C string in the module's memory, kept).
let fontPointer = 0;
function fontName() {
  if (fontPointer === 0) fontPointer = tools.cString(LAYOUT_FONT);
  return fontPointer;
}
