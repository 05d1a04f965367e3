// The parts of CodeMirror the studio uses, bundled into one module served by
// the site (editor.js).
export { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection } from '@codemirror/view';
export { Compartment, EditorState, EditorSelection } from '@codemirror/state';
export { history, historyKeymap, defaultKeymap, indentWithTab, undo, redo } from '@codemirror/commands';
export { StreamLanguage, HighlightStyle, syntaxHighlighting } from '@codemirror/language';
export { linter, lintGutter, lintKeymap, forceLinting } from '@codemirror/lint';
export { tags } from '@lezer/highlight';
