// The updates section: the on-demand check, the install confirmation and the
// status line that the updater's "update-status" events drive.
import { invoke, listen } from '../ipc.js';
import {
  bindAction, errorText, showReport, showStatus, texts,
} from '../page.js';
import { installStillOffered, notStartedText, updateView } from './rules.js';

const byId = (id) => document.getElementById(id);

// Found by id on every event, so it keeps working after a rebuild.
function showUpdate(payload) {
  const line = byId('updateStatus');
  const install = byId('install');
  if (!line || !install) return;
  const view = updateView(payload, texts());
  line.textContent = view.text;
  line.className = view.error ? 'status error' : 'status';
  install.hidden = !view.install;
}

// A failed check or installation that the user started is told here with
// its error, over the updater's own "failed" status, and says what to do
// next: check again, unless the update is still there to install.
function showUpdateFailure(lead, error, { stillInstallable = false } = {}) {
  const t = texts();
  const text = stillInstallable ? `${lead}: ${error}` : `${lead}: ${error} — ${t.checkAgain}`;
  showReport(text, { error: true, id: 'updateStatus' });
  return text;
}

export function listenForUpdates() {
  return listen('update-status', (event) => showUpdate(event?.payload));
}

async function checkUpdate() {
  try {
    await invoke('check_update');
  } catch (error) {
    const text = errorText(error);
    // A build without an update key cannot update; say so, not "failed".
    if (text.includes('not configured')) {
      showStatus(texts().unsigned, { id: 'updateStatus' });
      return;
    }
    showUpdateFailure(texts().checkFailed, text);
  }
}

// Rejects with the text the section shows; printing holding the update
// back keeps it installable.
async function install() {
  try {
    await invoke('install_update');
  } catch (error) {
    const text = errorText(error);
    const stillInstallable = installStillOffered(text);
    byId('install').hidden = !stillInstallable;
    throw showUpdateFailure(texts().installFailed, text, { stillInstallable });
  }
}

function installWithoutDialog(t) {
  if (!window.confirm(t.confirm)) return;
  install().catch(() => {});
}

// A new version that did not start came back to the previous one; the
// section says so until an update event replaces the line.
async function showNotStarted() {
  let notice = null;
  try {
    notice = await invoke('update_notice');
  } catch {
    return;
  }
  const text = notStartedText(notice, texts());
  // An update event that came first tells something newer.
  if (text && !byId('updateStatus')?.textContent) showStatus(text, { error: true, id: 'updateStatus' });
}

export function bindUpdates() {
  const t = texts();
  showNotStarted();
  bindAction('update', checkUpdate);
  const dialog = byId('confirm');
  byId('install').addEventListener('click', () => {
    if (typeof dialog.showModal !== 'function') {
      installWithoutDialog(t);
      return;
    }
    showStatus('', { id: 'confirmStatus' });
    byId('confirmInstall').hidden = false;
    dialog.showModal();
  });
  byId('cancel').addEventListener('click', () => dialog.close());
  // The section sits behind the modal backdrop, so the dialog repeats a
  // failure where the user is looking; it offers to install again only
  // while the update is still there to install.
  bindAction('confirmInstall', () => install().catch((text) => {
    showStatus(text, { error: true, id: 'confirmStatus' });
    byId('confirmInstall').hidden = byId('install').hidden;
  }));
}
