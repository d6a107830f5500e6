// One printer setup block: find printers, choose the connection, see what is
// chosen and whether it is saved. Elements are named by the block's prefix,
// "r" for the receipt printer and "k" for the kitchen printer.
import { invoke } from '../ipc.js';
import {
  bindAction, buttonMarkup, errorText, escape, texts,
} from '../page.js';
import { currentLocale, state } from '../state.js';
import { fillChoice, loadPrinters } from './choice.js';
import { findPrinters, markChosen } from './found.js';
import { USB_ICON, WIFI_ICON } from './icons.js';
import { runOffer } from './offer.js';
import { clearActionLines } from './reports.js';
import {
  currentLine, entryClass, looksLikeReceiptPrinter, missingForTest, portOf, sectionOf, usbCardTitle,
} from './rules.js';
import { testReceipt } from './test-receipt.js';

const byId = (id) => document.getElementById(id);

function modeCard(id, icon, title, text) {
  return `<button type="button" class="mode" id="${id}" role="radio" aria-checked="false" tabindex="-1">
<span class="mode-icon">${icon}</span><span class="mode-title">${escape(title)}</span>
<span class="mode-text">${escape(text)}</span></button>`;
}

function choiceMarkup(id, label, values, suffix = '') {
  const options = values.map((v) => `<option value="${v}">${v}${suffix}</option>`).join('');
  return `<label>${escape(label)}<select id="${id}">${options}</select></label>`;
}

export function blockMarkup(p, t) {
  return `<h3>${escape(t.step1)}</h3><p>${escape(t.findHint)}</p>
<div class="row"><label>${escape(t.subnet)}<input id="${p}subnet" type="text" inputmode="decimal"
 autocomplete="off" spellcheck="false"></label>${buttonMarkup(`${p}scan`, t.findPrinters, { primary: true })}</div>
<div class="cards" id="${p}found" role="group" aria-label="${escape(t.foundCount)}" hidden></div>
<p class="status" id="${p}scanStatus" role="status" aria-live="polite"></p>
<h3>${escape(t.step2)}</h3><input type="hidden" id="${p}mode" value="network">
<div class="modes" role="radiogroup" aria-label="${escape(t.mode)}">
${modeCard(`${p}modeNetwork`, WIFI_ICON, t.cardNetwork, t.cardNetworkText)}
${modeCard(`${p}modeSystem`, USB_ICON, usbCardTitle(navigator.userAgent, t), t.cardUsbText)}</div>
<div class="row">${choiceMarkup(`${p}width`, t.width, ['80', '58'], ' mm')}${
  choiceMarkup(`${p}copies`, t.copies, ['1', '2', '3'])}</div>
<div id="${p}network"><div class="row"><label>${escape(t.host)}<input id="${p}host" type="text"
 inputmode="decimal" autocomplete="off" spellcheck="false" placeholder="192.168.1.100"></label>
<label class="port">${escape(t.port)}<input id="${p}port" type="number" min="1" max="65535"></label></div>
<div class="actions">${buttonMarkup(`${p}test`, t.test)}</div>
<p class="status" id="${p}testStatus" role="status" aria-live="polite"></p></div>
<div id="${p}system" hidden><label>${escape(t.choose)}<select id="${p}printers"></select></label>
<label class="check"><input type="checkbox" id="${p}raw">${escape(t.raw)}</label>
<p>${escape(t.systemHint)}</p>${buttonMarkup(`${p}refresh`, t.refresh)}</div>
<h3>${escape(t.step3)}</h3><p class="current" id="${p}current"></p>`;
}

// The block's six printer keys, as the form holds them now.
export function readBlock(p) {
  const network = byId(`${p}mode`).value !== 'system';
  return {
    printerHost: network ? byId(`${p}host`).value.trim() : '',
    printerPort: portOf(byId(`${p}port`).value),
    printerWidthMm: Number(byId(`${p}width`).value),
    printerName: network ? '' : byId(`${p}printers`).value,
    printerRaw: network ? false : byId(`${p}raw`).checked,
    copies: Number(byId(`${p}copies`).value),
  };
}

// A late answer may arrive after the screen was replaced; then there is
// nothing left to refresh.
function refreshBlock(p, kind) {
  const current = byId(`${p}current`);
  if (!current) return;
  const block = readBlock(p);
  current.textContent = currentLine(block, sectionOf(state.config, kind), texts());
  markChosen(p, block);
}

// Shows the area of the mode, marks its card (the only one the Tab key
// reaches) and refreshes.
function setMode(p, mode, refresh) {
  byId(`${p}mode`).value = mode;
  byId(`${p}network`).hidden = mode !== 'network';
  byId(`${p}system`).hidden = mode !== 'system';
  for (const [id, cardMode] of [[`${p}modeNetwork`, 'network'], [`${p}modeSystem`, 'system']]) {
    const card = byId(id);
    const checked = cardMode === mode;
    card.classList.toggle('checked', checked);
    card.setAttribute('aria-checked', String(checked));
    card.tabIndex = checked ? 0 : -1;
  }
  refresh();
}

function bindModeCards(p, refresh) {
  const cards = { network: byId(`${p}modeNetwork`), system: byId(`${p}modeSystem`) };
  for (const [mode, card] of Object.entries(cards)) {
    card.addEventListener('click', () => {
      clearActionLines();
      setMode(p, mode, refresh);
    });
    // Arrow keys move within the radio group, as with native radio buttons.
    card.addEventListener('keydown', (event) => {
      if (!['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(event.key)) return;
      event.preventDefault();
      const other = mode === 'network' ? 'system' : 'network';
      clearActionLines();
      setMode(p, other, refresh);
      cards[other].focus();
    });
  }
}

// Choosing a found card puts it into the form; raw is ticked for a likely
// receipt printer and never unticked here.
function chooser(p, refresh) {
  return (entry) => {
    clearActionLines();
    if (entry.kind === 'network') {
      byId(`${p}host`).value = entry.host;
      byId(`${p}port`).value = String(entry.port);
      setMode(p, 'network', refresh);
      return;
    }
    fillChoice(p, entry.name);
    if (looksLikeReceiptPrinter(entry.name) || entryClass(entry) === 'receipt') byId(`${p}raw`).checked = true;
    setMode(p, 'system', refresh);
  };
}

function bindInputs(p, refresh) {
  for (const name of ['host', 'port', 'width', 'copies', 'printers', 'raw']) {
    byId(`${p}${name}`).addEventListener('input', refresh);
    byId(`${p}${name}`).addEventListener('change', refresh);
  }
  // A name chosen by the user that looks like a receipt printer turns raw on.
  byId(`${p}printers`).addEventListener('change', (event) => {
    if (looksLikeReceiptPrinter(event.target.value)) byId(`${p}raw`).checked = true;
    refresh();
  });
}

function bindButtons(p, kind, screen, refresh) {
  const t = texts();
  bindAction(`${p}refresh`, async () => {
    await loadPrinters();
    refresh();
  }, { statusId: `${p}status` });
  bindAction(`${p}test`, () => {
    const block = readBlock(p);
    return invoke('test_printer', { host: block.printerHost, port: block.printerPort });
  }, { success: t.success, statusId: `${p}testStatus` });
  bindAction(`${p}scan`, () => findPrinters(p, chooser(p, refresh), refresh), { statusId: `${p}scanStatus` });
  bindAction(`${p}print`, () => testPrint(p, kind, screen, refresh), { success: t.success, statusId: `${p}status` });
}

// The test print goes to the saved printer, so it saves first. A printer
// that cannot print is never left saved in place of the one before it: with
// a field missing nothing is saved, and after a failed print the settings
// saved before come back (unless another save has followed meanwhile).
async function testPrint(p, kind, screen, refresh) {
  const t = texts();
  // Kitchen tickets print on the receipt printer while the kitchen one is off.
  const target = kind === 'kitchen' && !byId('kenabled').checked ? 'r' : p;
  const missing = missingForTest(readBlock(target), byId(`${target}mode`).value);
  if (missing) throw new Error(t[missing]);
  const before = state.config;
  await screen.save();
  const tested = state.config;
  refresh();
  try {
    await invoke('print_receipt', { html: testReceipt(kind, currentLocale(), t), options: { kind } });
  } catch (error) {
    if (state.config !== tested || JSON.stringify(tested) === JSON.stringify(before)) throw error;
    try {
      await screen.store(before);
    } catch (restoreError) {
      throw new Error(`${errorText(error)}; ${errorText(restoreError)}`);
    }
    throw new Error(`${errorText(error)} — ${t.savedKept}`);
  }
  runOffer(p, kind, screen);
}

// Fills the block from the saved section and binds it; returns its refresh.
export function wireBlock(p, kind, screen) {
  const saved = sectionOf(state.config, kind);
  const refresh = () => refreshBlock(p, kind);
  byId(`${p}width`).value = String(saved.printerWidthMm);
  byId(`${p}copies`).value = String(saved.copies || 1);
  byId(`${p}host`).value = saved.printerHost;
  byId(`${p}port`).value = String(saved.printerPort);
  byId(`${p}raw`).checked = saved.printerRaw;
  // Until the list arrives the choice holds the saved name alone, so a save
  // in between keeps it.
  fillChoice(p, saved.printerName);
  bindModeCards(p, refresh);
  bindInputs(p, refresh);
  bindButtons(p, kind, screen, refresh);
  setMode(p, saved.printerName ? 'system' : 'network', refresh);
  return refresh;
}
