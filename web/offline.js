// The page's and the studio's way to their service worker
// (service-worker.js), which keeps both for offline. A new build, once its
// worker is installed, waits: the page says so in `notice` and changes to
// it only when the reader asks, since a page changed in the middle of a
// reading would lose it. Until then every open page goes on with the files
// it was loaded from. A page opened from a file, or in a browser without
// workers, works as well, only not offline.
import { text } from './strings.js';

// `script` is the worker's address; `mayChange()` is asked before the page
// is loaded anew, and may refuse.
export async function keepOffline(script, notice, mayChange = () => true) {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  const workers = navigator.serviceWorker;
  const controlled = workers.controller !== null;
  let asked = false;
  const reload = () => window.location.reload();
  const offer = (change) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'update-now';
    button.textContent = text('updateNow');
    button.addEventListener('click', () => {
      if (mayChange()) change();
    });
    notice.replaceChildren(text('update'), ' ', button);
    notice.hidden = false;
  };
  workers.addEventListener('controllerchange', () => {
    if (!controlled) return; // the first worker took the page it was installed from
    // Asked for here, the new build is loaded; asked for in another tab, this
    // page still runs the build it came from, and the change is offered.
    if (asked) reload(); else offer(reload);
  });
  let registration;
  try {
    registration = await workers.register(script);
  } catch {
    return;
  }
  const offerWaiting = (worker) => offer(() => {
    if (worker.state === 'activated' || worker.state === 'redundant') {
      reload();
      return;
    }
    asked = true;
    worker.postMessage('take over');
  });
  if (registration.waiting && controlled) offerWaiting(registration.waiting);
  registration.addEventListener('updatefound', () => {
    const worker = registration.installing;
    worker?.addEventListener('statechange', () => {
      if (worker.state === 'installed' && workers.controller) offerWaiting(worker);
    });
  });
  // Each load looks for a new build, and so does a page the reader comes
  // back to (offline, it is looked for next time).
  const look = () => registration.update().catch(() => {});
  look();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') look();
  });
}
