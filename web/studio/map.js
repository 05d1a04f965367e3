// The story map in the page: the DOT that zodedu-map writes, laid out by
// Graphviz compiled to WebAssembly (viz.js, loaded the first time a map is
// drawn), its scenes made links into the source and its conditional ways
// given their condition as a tooltip.

let vizReady = null;
const LARGE_MAP = 150;

// Graphviz in the page has no fonts: it takes a label's width from tables
// of a few Latin fonts, and a wide character for a few narrow ones, so
// Japanese ran out of its boxes. So the map is laid out in Courier, each of
// whose characters Graphviz counts as 0.6 em, with every label line
// replaced by as many x's as it takes to be as wide as the page's own font
// draws the line (measured on a canvas); then the real lines go back into
// the drawn map, in the page's font. The DOT is asked for in LAYOUT_FONT.
export const LAYOUT_FONT = 'Courier';
const LAYOUT_EM_PER_CHARACTER = 0.6;
const PAGE_FONT = 'sans-serif';
const MEASURE_PX = 100;

const DOT_LABEL = /(?<![\w])label=("(?:[^"\\]|\\.)*"(?:\s*\+\s*"(?:[^"\\]|\\.)*")*)/g;
const DOT_STRING = /"((?:[^"\\]|\\.)*)"/g;

let measure = null;
function emsOf(text) {
  if (measure === null) {
    measure = document.createElement('canvas').getContext('2d');
    measure.font = `${MEASURE_PX}px ${PAGE_FONT}`;
  }
  return measure.measureText(text).width / MEASURE_PX;
}

// The lines of a DOT label (its quoted parts joined), each with the escape
// that ends it ("\n", "\l", "\r" or none).
function labelLines(quoted) {
  const text = Array.from(quoted.matchAll(DOT_STRING), (m) => m[1]).join('');
  const lines = [];
  let line = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '\\') {
      line += text[i];
      continue;
    }
    const next = text[++i];
    if (next === 'n' || next === 'l' || next === 'r') {
      lines.push({ text: line, end: `\\${next}` });
      line = '';
    } else {
      line += next ?? '';
    }
  }
  if (line !== '') lines.push({ text: line, end: '' });
  return lines;
}

// `dot` with each label laid out at its measured width, and the real lines
// of each, by the id given to its node or edge.
function measuredDot(dot) {
  const labels = new Map();
  const laidOut = dot.replace(DOT_LABEL, (whole, quoted) => {
    const lines = labelLines(quoted);
    const id = `label-${labels.size}`;
    labels.set(id, lines.map((line) => line.text));
    const wide = lines.map((line) => {
      const characters = line.text ? Math.ceil(emsOf(line.text) / LAYOUT_EM_PER_CHARACTER) : 0;
      return 'x'.repeat(characters) + line.end;
    });
    return `label="${wide.join('')}", id="${id}"`;
  });
  return { laidOut, labels };
}

// Puts the real lines back, in the page's font: Graphviz draws a <text>
// for each line that is not empty, in order.
function restoreLabels(svg, labels) {
  for (const [id, lines] of labels) {
    const group = svg.getElementById(id);
    if (!group) continue;
    const shown = lines.filter((line) => line !== '');
    const texts = Array.from(group.querySelectorAll('text'));
    if (texts.length !== shown.length) continue;
    texts.forEach((text, i) => {
      text.textContent = shown[i];
      text.setAttribute('font-family', PAGE_FONT);
    });
  }
}

function viz() {
  if (vizReady === null) vizReady = import('./viz.js').then((module) => module.instance());
  return vizReady;
}

// Draws `dot` (asked for in LAYOUT_FONT) into `element`. `scenes` are the checker's scenes in index
// order ({label, line, ways: [{to, condition}]}), the DOT's nodes n0, n1,
// ...; `goTo(line)` is called when a scene is chosen.
export async function drawMap(element, dot, scenes, goTo, labels) {
  const graphviz = await viz();
  // Past a few hundred scenes dot's network simplex passes take seconds;
  // bounded, the layout is a little less tidy and comes in well under one.
  const options = scenes.length > LARGE_MAP ? { graphAttributes: { nslimit: 1, nslimit1: 1 } } : {};
  const { laidOut, labels: lines } = measuredDot(dot);
  const svg = graphviz.renderSVGElement(laidOut, options);
  restoreLabels(svg, lines);
  svg.setAttribute('role', 'group');
  svg.setAttribute('aria-label', labels.map);
  svg.removeAttribute('width');
  svg.removeAttribute('height');
  for (const node of svg.querySelectorAll('g.node')) {
    const title = node.querySelector('title');
    const match = /^n(\d+)$/.exec(title ? title.textContent : '');
    if (!match) continue;
    const scene = scenes[Number(match[1])];
    if (!scene) continue;
    node.dataset.scene = scene.label;
    node.setAttribute('tabindex', '0');
    node.setAttribute('role', 'link');
    // The name a screen reader gives starts with the text the node shows.
    const shown = Array.from(node.querySelectorAll('text'), (text) => text.textContent).join(' ');
    node.setAttribute('aria-label', labels.scene(shown, scene.line));
    const go = () => goTo(scene.line);
    node.addEventListener('click', go);
    node.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        go();
      }
    });
  }
  for (const edge of svg.querySelectorAll('g.edge')) {
    const title = edge.querySelector('title');
    const match = /^n(\d+)->n(\d+)$/.exec(title ? title.textContent : '');
    // Only the ways the map draws dashed are conditional.
    if (!match || !edge.querySelector('path[stroke-dasharray]')) continue;
    const from = scenes[Number(match[1])];
    const to = Number(match[2]);
    const conditions = from ? from.ways.filter((way) => way.to === to).map((way) => labels.condition(way)) : [];
    if (conditions.length === 0) continue;
    edge.classList.add('conditional');
    title.textContent = conditions.join('\n');
  }
  element.replaceChildren(svg);
  return svg;
}
