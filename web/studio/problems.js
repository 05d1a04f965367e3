// The problems the tools find, as the studio lists them: the packer's
// errors and the checker's and the walker's findings, each headed by its
// kind in a word and an icon, and leading to its line.

import { SEVERITY_ICONS, T } from './studio_strings.js';

// The packer's errors, then the checker's findings, each with the severity
// zodedu-check gives it.
export function problemsOf(result) {
  const errors = result.errors.map((e) => ({ ...e, severity: 'error' }));
  return [...errors, ...(result.findings || [])];
}

// Lists `problems` in `list`, each a button to its line: `goTo(line)`.
export function listProblems(list, problems, goTo) {
  list.replaceChildren(...problems.map((problem) => {
    const item = document.createElement('li');
    item.className = problem.severity;
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.line = String(problem.line);
    button.dataset.message = problem.message;
    button.dataset.severity = problem.severity;
    const icon = document.createElement('span');
    icon.className = 'icon';
    icon.setAttribute('aria-hidden', 'true');
    icon.textContent = SEVERITY_ICONS[problem.severity];
    const word = document.createElement('span');
    word.className = 'severity';
    word.textContent = T.severity[problem.severity];
    button.append(icon, word, ` ${T.line(problem.line)}: ${problem.message}`);
    button.addEventListener('click', () => goTo(problem.line));
    item.append(button);
    return item;
  }));
}
