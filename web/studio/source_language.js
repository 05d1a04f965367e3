// The editor's colouring of the source format: CodeMirror's stream
// language over its lines, and the colours of their kinds.

import * as cm from './editor.js';

// The source format by line: "@@" directives (and "@@#" comments), "?"
// conditions and choice headers, "!" commands, ">" display directives, "/"
// the story's end, "%n" parameters in text. The packer decides what a line
// means; this only colours it.
export const sourceLanguage = cm.StreamLanguage.define({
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

export const sourceColours = cm.HighlightStyle.define([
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
