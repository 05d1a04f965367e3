// The story map in the page: the DOT that zodedu-map writes, laid out by
// Graphviz compiled to WebAssembly (viz.js, loaded the first time a map is
// drawn), its scenes made links into the source and its conditional ways
// given their condition as a tooltip.

let vizReady = null;
const LARGE_MAP = 150;

function viz() {
  if (vizReady === null) vizReady = import('./viz.js').then((module) => module.instance());
  return vizReady;
}

// Draws `dot` into `element`. `scenes` are the checker's scenes in index
// order ({label, line, ways: [{to, condition}]}), the DOT's nodes n0, n1,
// ...; `goTo(line)` is called when a scene is chosen.
export async function drawMap(element, dot, scenes, goTo, labels) {
  const graphviz = await viz();
  // Past a few hundred scenes dot's network simplex passes take seconds;
  // bounded, the layout is a little less tidy and comes in well under one.
  const options = scenes.length > LARGE_MAP ? { graphAttributes: { nslimit: 1, nslimit1: 1 } } : {};
  const svg = graphviz.renderSVGElement(dot, options);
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
