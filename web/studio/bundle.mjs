// Bundles a module and what it imports from npm into one minified ES module
// served by the site (the studio's CodeMirror and Graphviz).
//   node web/studio/bundle.mjs ENTRY OUTFILE
import { build } from 'esbuild';

const [entry, outfile] = process.argv.slice(2);
await build({
  entryPoints: [entry],
  outfile,
  bundle: true,
  minify: true,
  format: 'esm',
  legalComments: 'none',
  logLevel: 'warning',
});
