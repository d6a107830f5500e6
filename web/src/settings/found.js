// "Find printers": the scan of the local networks beside the print
// service's list, shown as cards grouped by how well they suit receipts.
import { invoke } from '../ipc.js';
import { errorText, showStatus, texts } from '../page.js';
import { fill } from '../texts.js';
import { keepPrinters, readPrinters, refillChoices } from './choice.js';
import {
  entryClass, groupEntries, networkEntry, scanPrefix, sortEntries, systemEntry,
} from './rules.js';

const byId = (id) => document.getElementById(id);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The scan's hosts come from the native side; only well-formed ones count.
function scannedHosts(result) {
  const hosts = Array.isArray(result?.hosts) ? result.hosts : [];
  return hosts.filter((h) => h && typeof h.host === 'string' && Number.isInteger(h.port));
}

function cardBadges(entry, t) {
  const row = element('span', 'badges');
  if (entry.lastOk) row.append(element('span', 'badge last', t.lastUsed));
  if (entryClass(entry) === 'receipt') row.append(element('span', 'badge', t.recommended));
  return row.childElementCount ? row : null;
}

function card(entry, t, choose) {
  const node = element('button', 'card');
  node.type = 'button';
  if (entryClass(entry) === 'receipt') node.classList.add('recommended');
  const badges = cardBadges(entry, t);
  if (badges) node.append(badges);
  if (entry.kind === 'network') {
    node.dataset.host = entry.host;
    node.dataset.port = String(entry.port);
    node.append(element('span', 'card-title', `${entry.host}:${entry.port}`),
      element('span', 'card-sub', `${t.tagNetwork} · ESC/POS`));
  } else {
    node.dataset.name = entry.name;
    const sub = entry.isDefault ? `${t.tagSystem} · ${t.defaultMark}` : t.tagSystem;
    node.append(element('span', 'card-title', entry.name), element('span', 'card-sub', sub));
  }
  node.addEventListener('click', () => choose(entry));
  return node;
}

function group(entries, t, choose) {
  const node = element('div', 'group');
  node.append(...entries.map((entry) => card(entry, t, choose)));
  return node;
}

// Virtual printers (PDF, fax and the like) wait behind a button.
function foldedGroup(entries, t, choose) {
  const hidden = group(entries, t, choose);
  hidden.hidden = true;
  const button = element('button', 'fold', fill(t.showAll, { n: entries.length }));
  button.type = 'button';
  button.setAttribute('aria-expanded', 'false');
  button.addEventListener('click', () => {
    hidden.hidden = !hidden.hidden;
    button.setAttribute('aria-expanded', String(!hidden.hidden));
  });
  return [button, hidden];
}

export function showFound(prefix, entries, choose) {
  const t = texts();
  const found = byId(`${prefix}found`);
  const groups = groupEntries(entries);
  const parts = [];
  if (groups.recommended.length) {
    parts.push(element('div', 'group-title', t.recommendedGroup), group(groups.recommended, t, choose));
  }
  if (groups.other.length) {
    parts.push(element('div', 'group-title', t.otherPrinters), group(groups.other, t, choose));
  }
  if (groups.virtual.length) parts.push(...foldedGroup(groups.virtual, t, choose));
  found.replaceChildren(...parts);
  found.hidden = parts.length === 0;
}

// Marks the cards that match the form: a network card by address and port,
// a system card by name while no address is typed.
export function markChosen(prefix, block) {
  for (const node of document.querySelectorAll(`#${prefix}found .card`)) {
    const chosen = node.dataset.host !== undefined
      ? node.dataset.host === block.printerHost && node.dataset.port === String(block.printerPort)
      : !block.printerHost && node.dataset.name === block.printerName;
    node.classList.toggle('chosen', chosen);
    if (chosen) node.setAttribute('aria-current', 'true');
    else node.removeAttribute('aria-current');
  }
}

function scanTail(scan, t) {
  if (scan.status === 'rejected') return ` ${t.failure}: ${errorText(scan.reason)}.`;
  const networks = Array.isArray(scan.value?.networks) ? scan.value.networks.map(String) : [];
  const list = networks.length ? networks.map((n) => `${n}.*`).join(', ') : '—';
  return ` ${t.scanned}: ${list}.`;
}

// 1-9: searching, both calls side by side, the cards, then the summary.
export async function findPrinters(prefix, choose, refresh) {
  const t = texts();
  const statusId = `${prefix}scanStatus`;
  showStatus(t.searching, { id: statusId });
  const prefixText = scanPrefix(byId(`${prefix}subnet`).value, byId(`${prefix}host`).value);
  const [scan, listing] = await Promise.allSettled([
    invoke('scan_printers', { prefix: prefixText }),
    invoke('get_printers'),
  ]);
  if (listing.status === 'fulfilled') {
    keepPrinters(listing.value);
    refillChoices();
  }
  const lastNetwork = scan.status === 'fulfilled' ? scan.value?.lastNetwork : null;
  const entries = sortEntries([
    ...(scan.status === 'fulfilled' ? scannedHosts(scan.value).map((h) => networkEntry(h, lastNetwork)) : []),
    ...(listing.status === 'fulfilled' ? readPrinters(listing.value).map(systemEntry) : []),
  ]);
  showFound(prefix, entries, choose);
  refresh();
  const tail = scanTail(scan, t);
  if (entries.length) showStatus(`${t.foundCount}: ${entries.length}.${tail}`, { id: statusId });
  else showStatus(`${t.nothingFound}${tail}`, { id: statusId, error: true });
}
