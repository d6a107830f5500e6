// The settings screen's rules that need no page: reading the form into a
// Config, describing a printer, sorting and grouping found printers, the
// network prefix of a scan, the no-printer warning and the attempts' times.
import { fill } from '../texts.js';

export const DEFAULT_PORT = 9100;

// Names that receipt printers usually carry; the space after "star" keeps
// names such as "Starlight" out.
export const NAME_PATTERN = /pos|receipt|thermal|80\s?mm|58\s?mm|xp-|xprinter|tm-t|tm-m|rongta|rp\d|bixolon|srp-|tsp\d|star |citizen|gprinter|sunmi|hprt|термо|чек/i;

export function looksLikeReceiptPrinter(name) {
  return NAME_PATTERN.test(String(name));
}

// The port field: an empty, zero or unreadable field means the usual port.
export function portOf(text) {
  const port = Number(String(text).trim());
  return String(text).trim() === '' || !port ? DEFAULT_PORT : port;
}

// The section of a Config that a block edits: the kitchen block edits the
// keys inside `kitchen`.
export function sectionOf(config, kind) {
  return kind === 'kitchen' ? config.kitchen : config;
}

// The printer that really takes a job of this kind: kitchen tickets go to the
// receipt printer while the separate kitchen printer is off.
export function targetSection(config, kind) {
  return kind === 'kitchen' && config.kitchen.enabled ? config.kitchen : config;
}

export function hasPrinter(section) {
  return Boolean(section.printerHost) || Boolean(section.printerName);
}

// The key under which the print jobs and the page remember a printer.
export function printerKey(section) {
  return section.printerHost
    ? `tcp:${section.printerHost}:${section.printerPort}`
    : `system:${section.printerName}`;
}

// The printer as the offer names it: address and port, or the queue name.
export function printerLabel(section) {
  return section.printerHost ? `${section.printerHost}:${section.printerPort}` : section.printerName;
}

// One save stores the whole form: both printer blocks, the switches and the
// language, on top of the saved settings (which carry autoPrintSince).
export function configFromForm(saved, form) {
  return {
    ...saved,
    ...form.receipt,
    kitchen: { enabled: form.kitchenEnabled, ...form.kitchen },
    autoPrint: form.autoPrint,
    autoPrintReceipt: form.autoPrintReceipt,
    autostart: form.autostart,
    closeToTray: form.closeToTray,
    locale: form.locale,
  };
}

// What the current-printer line says about a block's six keys; empty when
// no printer is set.
export function describe(block, t) {
  if (block.printerHost) return `${t.network} · ${block.printerHost}:${block.printerPort}`;
  if (block.printerName) return `${t.system} · ${block.printerName}${block.printerRaw ? ' · ESC/POS' : ''}`;
  return '';
}

// Raw only matters for a system printer, so it is compared only then.
export function isSaved(block, saved) {
  const same = ['printerHost', 'printerPort', 'printerName', 'printerWidthMm', 'copies']
    .every((key) => block[key] === saved[key]);
  return same && (!block.printerName || block.printerRaw === saved.printerRaw);
}

export function currentLine(block, saved, t) {
  const description = describe(block, t);
  if (!description) return t.notChosen;
  return `${t.chosen}: ${description}${isSaved(block, saved) ? '' : ` — ${t.unsaved}`}`;
}

// The auto-print switches are on but the printer they need is not set.
export function warningShows(config) {
  const kitchenPrinter = config.kitchen.enabled ? config.kitchen : config;
  return (config.autoPrint && !hasPrinter(kitchenPrinter))
    || (config.autoPrintReceipt && !hasPrinter(config));
}

// The network to scan: the typed one, else the first three parts of the
// printer address; null lets the scan choose the computer's own networks.
export function scanPrefix(subnet, host) {
  let prefix = String(subnet).trim();
  if (!prefix) prefix = String(host).trim().split('.').slice(0, 3).join('.');
  return /^\d+\.\d+\.\d+$/.test(prefix) ? prefix : null;
}

// Found entries: hosts of a scan and printers of the print service.
export function networkEntry(found, lastNetwork) {
  return {
    kind: 'network',
    host: found.host,
    port: found.port,
    lastOk: `${found.host}:${found.port}` === lastNetwork,
  };
}

export function systemEntry(printer) {
  return {
    kind: 'system',
    name: printer.name,
    isDefault: printer.isDefault === true,
    class: printer.class,
    lastOk: printer.lastOk === true,
  };
}

export function entryClass(entry) {
  if (entry.kind === 'network') return 'receipt';
  if (entry.class) return entry.class;
  return looksLikeReceiptPrinter(entry.name) ? 'receipt' : 'other';
}

const CLASS_RANK = { receipt: 0, other: 1, virtual: 2 };

export function sortKey(entry) {
  return (entry.lastOk ? 0 : 10) + (CLASS_RANK[entryClass(entry)] ?? CLASS_RANK.other);
}

// Array sorting is stable, so equal keys keep their order of arrival.
export function sortEntries(entries) {
  return [...entries].sort((a, b) => sortKey(a) - sortKey(b));
}

export function groupEntries(entries) {
  const groups = { recommended: [], other: [], virtual: [] };
  for (const entry of entries) {
    const cls = entryClass(entry);
    if (entry.lastOk || cls === 'receipt') groups.recommended.push(entry);
    else if (cls === 'virtual') groups.virtual.push(entry);
    else groups.other.push(entry);
  }
  return groups;
}

// The badges of a printer choice's option.
export function optionBadges(entry, t) {
  const badges = [];
  if (entry.lastOk) badges.push(t.lastUsed);
  if (entryClass(entry) === 'receipt') badges.push(t.recommended);
  if (entry.isDefault) badges.push(t.defaultMark);
  return badges;
}

export function optionText(entry, t) {
  const badges = optionBadges(entry, t);
  return badges.length ? `${entry.name} (${badges.join(', ')})` : entry.name;
}

// The attempts list prints times in the locale's own format; Armenian is
// "hy-AM" there.
export function dateLocale(locale) {
  return locale === 'am' ? 'hy-AM' : locale;
}

export function attemptTime(at, locale) {
  return new Intl.DateTimeFormat(dateLocale(locale), {
    day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit',
  }).format(new Date(at));
}

// The CRM's job keys of customer receipts end with ":receipt".
export function attemptKind(key, t) {
  return String(key).endsWith(':receipt') ? t.attemptReceipt : t.attemptKitchen;
}

export function reasonText(reason, t) {
  const key = `r_${reason}`;
  return Object.hasOwn(t, key) ? t[key] : String(reason);
}

export function attemptFailed(reason) {
  return reason !== 'printed' && reason !== 'skipped';
}

// The update status line and whether "install" shows, for one event.
export function updateView(payload, t) {
  const status = payload && typeof payload === 'object' ? payload : {};
  if (status.state === 'checking') return { text: t.checking, install: false };
  if (status.state === 'available') return { text: `${t.available} ${status.version ?? ''}`.trimEnd(), install: true };
  if (status.state === 'downloading') {
    const percent = Math.round(Number(status.percent) || 0);
    return { text: `${t.downloading} ${percent}%`, install: false };
  }
  // A check (no version) or a download (its version) that failed, told by
  // the updater whoever started it.
  if (status.state === 'failed') {
    const lead = status.version ? t.installFailed : t.checkFailed;
    return { text: `${lead} — ${t.checkAgain}`, install: false, error: true };
  }
  return { text: t.current, install: false };
}

// The line that tells of a new version that did not start and was
// replaced by the previous one, from update_notice's answer; null when
// there is nothing to tell.
export function notStartedText(notice, t) {
  const version = notice && typeof notice === 'object' ? notice.version : null;
  if (typeof version !== 'string' || version === '') return null;
  return fill(t.notStarted, { version });
}

// The system printer card names the platform only where it is one the texts
// know; any other build says "USB / system", like the found cards.
export function usbCardTitle(userAgent, t) {
  const agent = String(userAgent);
  if (/windows/i.test(agent)) return t.cardUsbWindows;
  if (/macintosh|mac os x/i.test(agent)) return t.cardUsbMac;
  return t.tagSystem;
}

// What a test print still lacks before anything is saved: the key of the
// text that names the missing field, or null when the block has a printer.
export function missingForTest(block, mode) {
  if (mode === 'system') return block.printerName ? null : 'choosePrinterFirst';
  return block.printerHost ? null : 'enterHostFirst';
}

// The settings check refuses these for a printer's fields; the form's
// other controls cannot produce them.
const PRINTER_REFUSALS = new Set([
  'Invalid settings',
  'Choose one printer mode',
  "Use the printer's local IPv4 address",
  'Only a private network printer is allowed',
]);

// Every save stores the whole form, so a switch or the language can fail on
// a printer edit that is not saved yet. Names the block to correct first,
// as the key of its text, or null when the refusal is about something else.
export function fixFirst(error, unsaved) {
  if (!PRINTER_REFUSALS.has(error)) return null;
  if (unsaved.receipt && unsaved.kitchen) return 'fixPrintersFirst';
  if (unsaved.receipt) return 'fixReceiptFirst';
  if (unsaved.kitchen) return 'fixKitchenFirst';
  return null;
}

// A failed save of a switch or the language: the lead, then what to
// correct first when a printer edit is to blame, then the command's text.
export function refusalText(lead, error, unsaved, t) {
  const hint = fixFirst(error, unsaved);
  return hint ? `${lead} — ${t[hint]}: ${error}` : `${lead}: ${error}`;
}

// A refused installation has emptied the pending update unless printing
// held it back, so only then is "install" offered again.
export function installStillOffered(error) {
  return error === 'Wait for printing to finish';
}
