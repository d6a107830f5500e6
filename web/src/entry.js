// Chooses the view from the query: the receipt view, the settings screen,
// or the start page for any other value.
import { invoke, invokeForBody, sendBytes } from './ipc.js';
import { errorText } from './page.js';
import { showSettings } from './settings.js';
import { handleStartKeys, showStartPage } from './start.js';
import { state } from './state.js';

// An error object reads as its name, ": " and its message; a command's
// refusal is already its text.
function thrownText(error) {
  try {
    return String(error);
  } catch {
    return 'Error';
  }
}

// The hidden receipt window's view: takes the pending receipt as a response
// body (with its inlined pictures it may be megabytes), draws it and hands
// the grey raster back, its levels as bytes sent ahead of the call
// (millions of them: as JSON text they would cost several copies of 20 MB).
// A failure of receipt_data ends the view here (the job then times out);
// any later failure still reaches the job as its text.
async function showReceiptView() {
  // Fetched while the receipt is asked for; awaited only once it has come.
  const renderer = import('./receipt.js');
  renderer.catch(() => undefined);
  const { html, width } = await invokeForBody('receipt_data');
  try {
    const { renderReceipt } = await renderer;
    const { width: drawn, height, pixels } = await renderReceipt(html, width);
    const bytes = await sendBytes('finish_receipt', pixels instanceof Uint8Array ? pixels : Uint8Array.from(pixels));
    await invoke('finish_receipt', { width: drawn, height, bytes, error: null });
  } catch (error) {
    await invoke('finish_receipt', { width: 0, height: 0, pixels: [], error: thrownText(error) });
  }
}

function settledValue(outcome) {
  if (outcome.status === 'rejected') throw outcome.reason;
  return outcome.value;
}

async function showView(app, view) {
  if (view === 'receipt') return showReceiptView();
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
