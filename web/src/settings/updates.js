// The updates section: the on-demand check, the install confirmation and the
// status line that the updater's "update-status" events drive.
import { invoke, listen } from '../ipc.js';
import {
  bindAction, errorText, failureText, showStatus, texts,
} from '../page.js';
import { updateView } from './rules.js';

const byId = (id) => document.getElementById(id);

// Found by id on every event, so it keeps working after a rebuild.
function showUpdate(payload) {
  const line = byId('updateStatus');
  const install = byId('install');
  if (!line || !install) return;
  const view = updateView(payload, texts());
  line.textContent = view.text;
  install.hidden = !view.install;
}

export function listenForUpdates() {
  return listen('update-status', (event) => showUpdate(event?.payload));
}

async function checkUpdate() {
  try {
    await invoke('check_update');
  } catch (error) {
    // A build without an update key cannot update; say so, not "failed".
    if (!errorText(error).includes('not configured')) throw error;
    byId('updateStatus').textContent = texts().unsigned;
  }
}

function installWithoutDialog(t) {
  if (!window.confirm(t.confirm)) return;
  invoke('install_update').catch((error) => showStatus(failureText(error), { error: true }));
}

export function bindUpdates() {
  const t = texts();
  bindAction('update', checkUpdate);
  const dialog = byId('confirm');
  byId('install').addEventListener('click', () => {
    if (typeof dialog.showModal !== 'function') {
      installWithoutDialog(t);
      return;
    }
    showStatus('', { id: 'confirmStatus' });
    dialog.showModal();
  });
  byId('cancel').addEventListener('click', () => dialog.close());
  // The screen's status line sits behind the modal backdrop, so the dialog
  // repeats a failure where the user is looking.
  bindAction('confirmInstall', () => invoke('install_update').catch((error) => {
    showStatus(failureText(error), { error: true, id: 'confirmStatus' });
    throw error;
  }));
}
