// The list of system printers, shared by both blocks, and the printer
// choice of each block.
import { invoke } from '../ipc.js';
import { showStatus, texts } from '../page.js';
import { state } from '../state.js';
import { optionText, sortEntries, systemEntry } from './rules.js';

const byId = (id) => document.getElementById(id);

// The print service's list comes from outside the page: only records with
// a name are kept.
export function readPrinters(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((p) => p && typeof p === 'object' && typeof p.name === 'string' && p.name !== '');
}

function option(text, value) {
  const node = document.createElement('option');
  node.value = value;
  node.textContent = text;
  return node;
}

// Fills the block's choice from the page's list and selects `name`. A saved
// printer that is no longer installed stays first, so it remains selectable
// and a save does not drop it.
export function fillChoice(prefix, name) {
  const select = byId(`${prefix}printers`);
  if (!select) return;
  const t = texts();
  const entries = sortEntries(state.printers.map(systemEntry));
  if (name && !entries.some((entry) => entry.name === name)) {
    entries.unshift(systemEntry({ name, isDefault: false }));
  }
  const options = [option(t.choose, '')];
  for (const entry of entries) options.push(option(optionText(entry, t), entry.name));
  select.replaceChildren(...options);
  select.value = name;
}

// Both choices keep what they show; one still empty takes the saved name.
export function refillChoices({ fallBackToSaved = false } = {}) {
  const saved = state.config;
  const current = (prefix, savedName) => {
    const value = byId(`${prefix}printers`)?.value ?? '';
    return value || (fallBackToSaved ? savedName : '');
  };
  fillChoice('r', current('r', saved.printerName));
  fillChoice('k', current('k', saved.kitchen.printerName));
}

export function keepPrinters(list) {
  state.printers = readPrinters(list);
}

// Loads the list of system printers; a failure passes to the caller.
export async function loadPrinters() {
  keepPrinters(await invoke('get_printers'));
  refillChoices({ fallBackToSaved: true });
  if (state.printers.length === 0 && byId('rmode')?.value === 'system') {
    showStatus(texts().noPrinters);
  }
}
