// The status lines that report what the user did. Each describes the last
// action only: an edit of the settings in the form clears them, so that no
// "Settings saved" or old error outlives the state it described.

// The lines of actions on the form. The scan status describes the found
// list and the update line follows the updater; neither is cleared here.
export const ACTION_LINES = ['status', 'rstatus', 'kstatus', 'rtestStatus', 'ktestStatus', 'autoStatus', 'appStatus'];

// Controls whose value is part of the saved settings; the network to
// search is not.
const CONFIG_CONTROL = /^(?:[rk](?:host|port|width|copies|printers|raw)|kenabled|autoPrint|autoPrintReceipt|autostart|tray|locale)$/;

export function editsSettings(id) {
  return CONFIG_CONTROL.test(String(id));
}

export function clearActionLines() {
  for (const id of ACTION_LINES) {
    const line = document.getElementById(id);
    if (!line) continue;
    line.textContent = '';
    line.className = 'status';
  }
}

// Clears the lines whenever the user edits a control of the settings: in the
// capture phase, so a switch's own handler reports after the clearing.
export function clearOnEdits(root) {
  const clear = (event) => {
    if (editsSettings(event.target?.id)) clearActionLines();
  };
  root.addEventListener('input', clear, true);
  root.addEventListener('change', clear, true);
}
