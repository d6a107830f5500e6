import { describe, expect, it } from 'vitest';
import {
  attemptKind, attemptTime, configFromForm, currentLine, dateLocale, describe as describeBlock,
  entryClass, groupEntries, installStillOffered, looksLikeReceiptPrinter, missingForTest, optionText, portOf,
  printerKey, reasonText, refusalText, scanPrefix, sortEntries, sortKey, updateView, usbCardTitle, warningShows,
} from '../../web/src/settings/rules.js';
import { textsFor } from '../../web/src/texts.js';

const en = textsFor('en');

const KITCHEN = {
  enabled: false, printerHost: '', printerPort: 9100, printerWidthMm: 80, printerName: '', printerRaw: false, copies: 1,
};
const CONFIG = {
  printerHost: '', printerPort: 9100, printerWidthMm: 80, printerName: '', printerRaw: false, copies: 1,
  kitchen: KITCHEN, autoPrint: false, autoPrintReceipt: false, autoPrintSince: 0, locale: 'ru',
  autostart: false, closeToTray: false,
};
const config = (changes = {}, kitchen = {}) => ({ ...CONFIG, ...changes, kitchen: { ...KITCHEN, ...kitchen } });

const NETWORK = {
  printerHost: '192.168.1.50', printerPort: 9100, printerWidthMm: 58, printerName: '', printerRaw: false, copies: 2,
};
const SYSTEM = {
  printerHost: '', printerPort: 9100, printerWidthMm: 80, printerName: 'POS-80', printerRaw: true, copies: 1,
};

describe('form to Config', () => {
  it('stores every control over the saved settings and keeps autoPrintSince', () => {
    const saved = config({ autoPrintSince: 1764430920000, autoPrint: true });
    const form = {
      receipt: NETWORK, kitchen: SYSTEM, kitchenEnabled: true, autoPrint: false, autoPrintReceipt: true,
      autostart: true, closeToTray: true, locale: 'am',
    };
    const result = configFromForm(saved, form);
    expect(result).toEqual({
      ...NETWORK, kitchen: { enabled: true, ...SYSTEM }, autoPrint: false, autoPrintReceipt: true,
      autoPrintSince: 1764430920000, locale: 'am', autostart: true, closeToTray: true,
    });
    // The file's key order, so what is sent reads like what is stored.
    expect(Object.keys(result)).toEqual(Object.keys(CONFIG));
    expect(Object.keys(result.kitchen)).toEqual(Object.keys(KITCHEN));
  });
});

describe('port field', () => {
  it.each([
    ['', 9100], ['0', 9100], ['abc', 9100], ['  ', 9100], ['9101', 9101], [' 515 ', 515], ['65535', 65535],
  ])('%j reads as %d', (text, port) => {
    expect(portOf(text)).toBe(port);
  });
});

describe('current printer line', () => {
  it.each([
    ['network', NETWORK, NETWORK, 'Selected: Network printer · 192.168.1.50:9100'],
    ['system with raw', SYSTEM, SYSTEM, 'Selected: USB or system printer · POS-80 · ESC/POS'],
    ['system without raw', { ...SYSTEM, printerRaw: false }, { ...SYSTEM, printerRaw: false },
      'Selected: USB or system printer · POS-80'],
    ['edited host', { ...NETWORK, printerHost: '192.168.1.51' }, NETWORK,
      'Selected: Network printer · 192.168.1.51:9100 — not saved, press Save'],
    ['other copies', { ...NETWORK, copies: 3 }, NETWORK,
      'Selected: Network printer · 192.168.1.50:9100 — not saved, press Save'],
    ['other width', { ...SYSTEM, printerWidthMm: 58 }, SYSTEM,
      'Selected: USB or system printer · POS-80 · ESC/POS — not saved, press Save'],
    ['raw changed on a system printer', { ...SYSTEM, printerRaw: false }, SYSTEM,
      'Selected: USB or system printer · POS-80 — not saved, press Save'],
    ['raw differs on a network printer', NETWORK, { ...NETWORK, printerRaw: true },
      'Selected: Network printer · 192.168.1.50:9100'],
    ['nothing set', CONFIG, CONFIG, 'No printer selected'],
  ])('%s', (_, block, saved, line) => {
    expect(currentLine(block, saved, en)).toBe(line);
  });

  it('describes nothing without host or name', () => {
    expect(describeBlock({ ...CONFIG, printerRaw: true }, en)).toBe('');
  });
});

describe('printer name pattern', () => {
  it.each([
    'POS-80', 'pos58', 'Receipt', 'EPSON TM-T20III', 'XP-58', 'Xprinter XP-Q200', 'Thermal 80mm', '58 mm',
    'RONGTA RP326', 'BIXOLON SRP-350', 'Star TSP143', 'Star Micronics', 'CITIZEN CT-S310', 'Gprinter',
    'SUNMI', 'HPRT TP805', 'Термопринтер', 'ЧЕК-1', 'tm-m30',
  ])('%j looks like a receipt printer', (name) => {
    expect(looksLikeReceiptPrinter(name)).toBe(true);
  });

  it.each(['HP LaserJet', 'Microsoft Print to PDF', 'Starlight', 'Canon MF', 'Fax', 'Brother 90 mm'])(
    '%j does not', (name) => {
      expect(looksLikeReceiptPrinter(name)).toBe(false);
    },
  );
});

describe('found printers', () => {
  const net = (host, lastOk = false) => ({ kind: 'network', host, port: 9100, lastOk });
  const sys = (name, cls, extra = {}) => ({ kind: 'system', name, class: cls, isDefault: false, lastOk: false, ...extra });

  it.each([
    ['network', net('10.0.0.5'), 'receipt', 10],
    ['network printed last', net('10.0.0.5', true), 'receipt', 0],
    ['system with its class', sys('Office', 'virtual'), 'virtual', 12],
    ['system without class, named like a receipt printer', sys('my pos', undefined), 'receipt', 10],
    ['system without class, other name', sys('Office', undefined), 'other', 11],
    ['virtual printed last', sys('PDF', 'virtual', { lastOk: true }), 'virtual', 2],
    ['other printed last', sys('Office', 'other', { lastOk: true }), 'other', 1],
  ])('%s: class %s, sort key %d', (_, entry, cls, key) => {
    expect(entryClass(entry)).toBe(cls);
    expect(sortKey(entry)).toBe(key);
  });

  it('sorts stably: printed last first, then receipt, other, virtual in arrival order', () => {
    const entries = [
      sys('PDF', 'virtual'), sys('Office', 'other'), net('10.0.0.7'), sys('POS-58', 'receipt'),
      net('10.0.0.9', true), sys('Fax', 'virtual'), net('10.0.0.8'),
    ];
    const names = sortEntries(entries).map((e) => e.name ?? e.host);
    expect(names).toEqual(['10.0.0.9', '10.0.0.7', 'POS-58', '10.0.0.8', 'Office', 'PDF', 'Fax']);
  });

  it('groups: a virtual printer printed last is recommended, the rest fold away', () => {
    const groups = groupEntries([
      sys('PDF', 'virtual', { lastOk: true }), sys('Office', 'other'), sys('Fax', 'virtual'), net('10.0.0.7'),
    ]);
    expect(groups.recommended.map((e) => e.name ?? e.host)).toEqual(['PDF', '10.0.0.7']);
    expect(groups.other.map((e) => e.name)).toEqual(['Office']);
    expect(groups.virtual.map((e) => e.name)).toEqual(['Fax']);
  });

  it.each([
    [sys('POS-58', 'receipt', { lastOk: true, isDefault: true }),
      'POS-58 (printed last, recommended for receipts, default)'],
    [sys('Office', 'other', { isDefault: true }), 'Office (default)'],
    [sys('Office', 'other'), 'Office'],
  ])('option text of %j', (entry, text) => {
    expect(optionText(entry, en)).toBe(text);
  });
});

describe('network prefix of a scan', () => {
  it.each([
    ['', '192.168.1.50', '192.168.1'],
    ['', ' 10.0.5.7 ', '10.0.5'],
    [' 172.16.3 ', '192.168.1.50', '172.16.3'],
    ['192.168.0.1', '', null],
    ['192.168.0.1', '192.168.1.50', null],
    ['', '', null],
    ['', 'printer.local', null],
    ['', '192.168', null],
    ['abc', '192.168.1.50', null],
  ])('subnet %j, host %j asks for %j', (subnet, host, prefix) => {
    expect(scanPrefix(subnet, host)).toBe(prefix);
  });
});

describe('no-printer warning', () => {
  it.each([
    ['switches off', config(), false],
    ['kitchen auto-print without any printer', config({ autoPrint: true }), true],
    ['kitchen auto-print with the receipt printer', config({ autoPrint: true, printerName: 'POS' }), false],
    ['separate kitchen printer empty', config({ autoPrint: true, printerHost: '10.0.0.5' }, { enabled: true }), true],
    ['separate kitchen printer set', config({ autoPrint: true }, { enabled: true, printerName: 'K' }), false],
    ['receipts without receipt printer', config({ autoPrintReceipt: true }, { enabled: true, printerName: 'K' }), true],
    ['receipts with receipt printer', config({ autoPrintReceipt: true, printerHost: '10.0.0.5' }), false],
  ])('%s: %s', (_, settings, shows) => {
    expect(warningShows(settings)).toBe(shows);
  });
});

describe('printer key', () => {
  it.each([
    [NETWORK, 'tcp:192.168.1.50:9100'],
    [{ ...NETWORK, printerPort: 9101 }, 'tcp:192.168.1.50:9101'],
    [SYSTEM, 'system:POS-80'],
  ])('%j', (section, key) => {
    expect(printerKey(section)).toBe(key);
  });
});

describe('attempts', () => {
  // 29 November 2026, 07:05 in the evening, local time.
  const at = new Date(2026, 10, 29, 19, 5).getTime();

  it.each([
    ['ru', 'ru', '29.11, 19:05'],
    ['am', 'hy-AM', '29.11, 19:05'],
    ['en', 'en', '11/29, 07:05 PM'],
  ])('locale %s formats with %s: %s', (locale, dateCode, text) => {
    expect(dateLocale(locale)).toBe(dateCode);
    expect(attemptTime(at, locale)).toBe(text);
  });

  it.each([
    ['order-1:receipt', 'customer receipt'],
    ['order-1:kitchen', 'kitchen ticket'],
    ['order-1', 'kitchen ticket'],
    ['receipt', 'kitchen ticket'],
  ])('key %j reads as %s', (key, text) => {
    expect(attemptKind(key, en)).toBe(text);
  });

  it.each([
    ['no_printer', 'no printer'],
    ['awaiting_payment', 'waiting for online payment'],
    ['later', 'later'],
    ['_proto__', '_proto__'],
  ])('reason %j reads %j', (reason, text) => {
    expect(reasonText(reason, en)).toBe(text);
  });
});

describe('update status', () => {
  it.each([
    [{ state: 'checking', version: null, percent: null }, 'Checking for updates…', false],
    [{ state: 'available', version: '1.0.113', percent: null }, 'Available version 1.0.113', true],
    [{ state: 'downloading', version: '1.0.113', percent: 41.6 }, 'Downloading update… 42%', false],
    [{ state: 'downloading', version: '1.0.113', percent: null }, 'Downloading update… 0%', false],
    [{ state: 'up-to-date', version: null, percent: null }, 'You have the latest version', false],
    [{ state: 'other' }, 'You have the latest version', false],
    [null, 'You have the latest version', false],
  ])('%j', (payload, text, install) => {
    expect(updateView(payload, en)).toEqual({ text, install });
  });

  it.each([
    [{ state: 'failed', version: null, percent: null }, 'Could not check for updates — press “Check for updates” to try again'],
    [{ state: 'failed', version: '1.0.113', percent: null }, 'The update was not installed — press “Check for updates” to try again'],
  ])('%j is an error that says what to do', (payload, text) => {
    expect(updateView(payload, en)).toEqual({ text, install: false, error: true });
  });
});

describe('system printer card title', () => {
  const ru = textsFor('ru');
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15',
      'USB / system', 'USB / система'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'USB / Windows', 'USB / Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'USB / macOS', 'USB / macOS'],
    ['', 'USB / system', 'USB / система'],
  ])('%s', (agent, english, russian) => {
    expect([usbCardTitle(agent, en), usbCardTitle(agent, ru)]).toEqual([english, russian]);
  });
});

describe('test print prerequisites', () => {
  it.each([
    [NETWORK, 'network', null],
    [{ ...NETWORK, printerHost: '' }, 'network', 'enterHostFirst'],
    [SYSTEM, 'system', null],
    [{ ...SYSTEM, printerName: '' }, 'system', 'choosePrinterFirst'],
  ])('%j in %s mode lacks %j', (block, mode, missing) => {
    expect(missingForTest(block, mode)).toBe(missing);
  });
});

describe('a refused save of a switch or the language', () => {
  const none = { receipt: false, kitchen: false };
  it.each([
    ["Use the printer's local IPv4 address", { receipt: true, kitchen: false },
      "Lead — first correct the unsaved receipt printer above: Use the printer's local IPv4 address"],
    ['Only a private network printer is allowed', { receipt: false, kitchen: true },
      'Lead — first correct the unsaved kitchen printer above: Only a private network printer is allowed'],
    ['Invalid settings', { receipt: true, kitchen: true },
      'Lead — first correct the unsaved receipt and kitchen printers above: Invalid settings'],
    ['Invalid settings', none, 'Lead: Invalid settings'],
    // Not about a printer's fields: the printer edit is not to blame.
    ['Read-only file system (os error 30)', { receipt: true, kitchen: false }, 'Lead: Read-only file system (os error 30)'],
  ])('%j with unsaved %j', (error, unsaved, text) => {
    expect(refusalText('Lead', error, unsaved, en)).toBe(text);
  });
});

describe('a refused installation', () => {
  it.each([
    ['Wait for printing to finish', true],
    ['Check for updates first', false],
    ['signature verification failed', false],
    ['Updater unavailable', false],
  ])('%j leaves install offered: %s', (error, offered) => {
    expect(installStillOffered(error)).toBe(offered);
  });
});
