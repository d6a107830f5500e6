// Chooses the view from the query: the receipt view, the settings screen,
// or the start page for any other value.
import { invoke } from './ipc.js';
import { errorText } from './page.js';
import { showSettings } from './settings.js';
import { handleStartKeys, showStartPage } from './start.js';
import { state } from './state.js';

async function showReceiptView(app) {
  await import('./receipt.js');
  app.replaceChildren(Object.assign(document.createElement('p'), { id: 'receipt', textContent: 'ZAVO CRM' }));
}

function settledValue(outcome) {
  if (outcome.status === 'rejected') throw outcome.reason;
  return outcome.value;
}

async function showView(app, view) {
  if (view === 'receipt') return showReceiptView(app);
  // Both are asked at once so the page draws one round trip sooner; a
  // failure still reports the settings first, as if asked in turn.
  const [config, version] = await Promise.allSettled([invoke('get_config'), invoke('get_app_version')]);
  state.config = settledValue(config);
  state.version = settledValue(version);
  if (view === 'settings') return showSettings(app);
  return showStartPage(app);
}

export async function start(app, search) {
  const view = new URLSearchParams(search).get('view');
  // The keys belong to the plain start page only.
  if (!view) document.addEventListener('keydown', handleStartKeys);
  try {
    await showView(app, view);
  } catch (error) {
    app.replaceChildren(document.createTextNode(`ZAVO CRM: ${errorText(error)}`));
  }
}
