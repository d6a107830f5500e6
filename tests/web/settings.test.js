import { afterEach, describe, expect, it } from 'vitest';
import { start } from '../../web/src/entry.js';
import { state } from '../../web/src/state.js';
import {
  deferred, fakeBridge, freshPageEachTest, settle,
} from './fake-bridge.js';

freshPageEachTest(state);
afterEach(() => window.localStorage.clear());

const KITCHEN = {
  enabled: false, printerHost: '', printerPort: 9100, printerWidthMm: 80, printerName: '', printerRaw: false, copies: 1,
};
const CONFIG = {
  printerHost: '', printerPort: 9100, printerWidthMm: 80, printerName: '', printerRaw: false, copies: 1,
  kitchen: KITCHEN, autoPrint: false, autoPrintReceipt: false, autoPrintSince: 0, locale: 'en',
  autostart: false, closeToTray: false,
};
const config = (changes = {}, kitchen = {}) => ({ ...CONFIG, ...changes, kitchen: { ...KITCHEN, ...kitchen } });

const byId = (id) => document.getElementById(id);
const text = (id) => byId(id).textContent;

// A settings window whose set_config stores what it gets, like the shell.
function settingsBridge(saved = config(), overrides = {}) {
  let current = saved;
  const bridge = fakeBridge({
    get_config: () => current,
    get_app_version: () => '1.0.112',
    set_config: ({ config: next }) => {
      current = { ...next, autoPrintSince: next.autoPrint || next.autoPrintReceipt ? 5 : 0 };
      return current;
    },
    auto_print_attempts: () => [],
    get_printers: () => [],
    ...overrides,
  });
  return bridge;
}

async function load() {
  await start(byId('app'), '?view=settings');
  await settle();
}

function type(id, value) {
  byId(id).value = value;
  byId(id).dispatchEvent(new Event('input', { bubbles: true }));
}

function choose(id, value) {
  byId(id).value = value;
  byId(id).dispatchEvent(new Event('change', { bubbles: true }));
}

function tick(id, checked = true) {
  byId(id).checked = checked;
  byId(id).dispatchEvent(new Event('change', { bubbles: true }));
}

async function click(id) {
  byId(id).click();
  await settle();
}

const sent = (bridge, cmd) => bridge.calls.filter(([name]) => name === cmd).map(([, args]) => args);

describe('settings screen', () => {
  it('builds in the saved language, with the version and the saved switches', async () => {
    settingsBridge(config({ locale: 'am', autostart: true }));
    await load();
    expect(byId('app').className).toBe('settings');
    expect(document.documentElement.lang).toBe('hy');
    expect(byId('autostart').checked).toBe(true);
    expect(byId('locale').value).toBe('am');
    expect(text('version')).toBe('Տարբերակ 1.0.112');
    expect(byId('install').hidden).toBe(true);
  });

  it('shows one line with the error when the update events cannot be listened for', async () => {
    const bridge = settingsBridge();
    bridge.listen = () => Promise.reject('Forbidden');
    await load();
    expect(byId('app').textContent).toBe('ZAVO CRM: Forbidden');
  });

  it('a check box saves the whole form, unsaved printer edits included', async () => {
    const bridge = settingsBridge();
    await load();
    type('rhost', ' 192.168.1.50 ');
    type('rport', '');
    tick('autoPrint');
    await settle();
    expect(sent(bridge, 'set_config')).toEqual([{
      config: config({ printerHost: '192.168.1.50', autoPrint: true }),
    }]);
    expect(text('autoStatus')).toBe('Settings saved');
    expect(text('rcurrent')).toBe('Selected: Network printer · 192.168.1.50:9100');
  });

  it.each([
    ['tray', 'appStatus', 'closeToTray', false],
    ['autoPrint', 'autoStatus', 'autoPrint', true],
  ])('a failed save of %s shows the saved value again and says beside it what to fix', async (id, line, key, was) => {
    settingsBridge(config({ [key]: was }), { set_config: () => Promise.reject("Use the printer's local IPv4 address") });
    await load();
    type('rhost', '192.168.1.5O');
    tick(id, !was);
    await settle();
    expect(byId(id).checked).toBe(was);
    expect(state.config[key]).toBe(was);
    expect(text(line)).toBe("Could not complete the action — first correct the unsaved receipt printer above:"
      + " Use the printer's local IPv4 address");
    expect(byId(line).className).toBe('status error');
    expect(text('status')).toBe('');
    expect(text('rcurrent')).toBe('Selected: Network printer · 192.168.1.5O:9100 — not saved, press Save');
  });

  it('a failed save that no printer edit caused says only why', async () => {
    settingsBridge(config(), { set_config: () => Promise.reject('Settings unavailable') });
    await load();
    tick('autostart');
    await settle();
    expect(byId('autostart').checked).toBe(false);
    expect(text('appStatus')).toBe('Could not complete the action: Settings unavailable');
  });

  it('a report lasts until the settings in the form change', async () => {
    const bridge = settingsBridge();
    await load();
    await click('rsave');
    tick('autoPrint');
    await settle();
    expect([text('rstatus'), text('autoStatus')]).toEqual(['', 'Settings saved']);
    // The network to search is no setting.
    type('rsubnet', '192.168.7');
    expect(text('autoStatus')).toBe('Settings saved');
    type('khost', '192.168.1.70');
    expect(text('autoStatus')).toBe('');
    // An error goes once the field is corrected.
    bridge.handlers.set_config = () => Promise.reject("Use the printer's local IPv4 address");
    type('rhost', '192.168.1.5O');
    await click('rsave');
    expect(byId('rstatus').className).toBe('status error');
    type('rhost', '192.168.1.50');
    expect([text('rstatus'), byId('rstatus').className]).toEqual(['', 'status']);
    await click('rsave');
    await click('rmodeSystem');
    expect(text('rstatus')).toBe('');
  });

  it('Save reports in its block and clears the unsaved mark', async () => {
    settingsBridge(config({ printerHost: '192.168.1.50' }));
    await load();
    expect(text('rcurrent')).toBe('Selected: Network printer · 192.168.1.50:9100');
    type('rhost', '192.168.1.51');
    expect(text('rcurrent')).toMatch(/— not saved, press Save$/);
    await click('rsave');
    expect(text('rstatus')).toBe('Settings saved');
    expect(text('rcurrent')).toBe('Selected: Network printer · 192.168.1.51:9100');
  });

  it('the kitchen switch only shows or hides the kitchen block', async () => {
    const bridge = settingsBridge();
    await load();
    expect([byId('kfields').hidden, byId('ksame').hidden]).toEqual([true, false]);
    tick('kenabled');
    await settle();
    expect([byId('kfields').hidden, byId('ksame').hidden]).toEqual([false, true]);
    expect(bridge.count('set_config')).toBe(0);
  });

  it('the warning follows the saved settings, not the form', async () => {
    settingsBridge(config({ autoPrint: true, printerName: 'POS' }, { enabled: true }));
    await load();
    expect(byId('autoWarn').hidden).toBe(false);
    tick('kenabled', false);
    expect(byId('autoWarn').hidden).toBe(false);
    await click('ksave');
    expect(byId('autoWarn').hidden).toBe(true);
  });

  it('a language change saves and rebuilds every text', async () => {
    settingsBridge(config({ locale: 'ru' }));
    await load();
    choose('locale', 'en');
    await settle();
    expect(document.documentElement.lang).toBe('en');
    expect(byId('app').querySelector('h1').textContent).toBe('App settings');
    expect(text('rscan')).toBe('Find printers');
  });

  it('a failed language change says in the screen\'s language what to fix first, beside the choice', async () => {
    const bridge = settingsBridge(config({ locale: 'ru' }));
    await load();
    bridge.handlers.set_config = () => Promise.reject("Use the printer's local IPv4 address");
    type('rhost', '192.168.1.5O');
    choose('locale', 'en');
    await settle();
    expect(text('appStatus')).toBe('Язык не изменён — сначала исправьте несохранённый принтер чеков выше:'
      + " Use the printer's local IPv4 address");
    expect(byId('appStatus').className).toBe('status error');
    expect(document.documentElement.lang).toBe('ru');
    // The next save must not store a language the screen does not show.
    expect(byId('locale').value).toBe('ru');
  });
});

describe('attempts list', () => {
  const at = new Date(2026, 10, 29, 19, 5).getTime();

  it('lists each attempt as text, failed ones in the danger style', async () => {
    settingsBridge(config(), {
      auto_print_attempts: () => [
        { at, key: 'o-1:receipt', label: '', reason: 'printed', detail: '' },
        { at, key: 'o-2', label: '#12', reason: 'failed', detail: '<img src=x onerror=alert(1)>' },
      ],
    });
    await load();
    const items = [...byId('attempts').children];
    expect(items.map((li) => li.textContent)).toEqual([
      '11/29, 07:05 PM — customer receipt: printed',
      '11/29, 07:05 PM #12 kitchen ticket: printer error — <img src=x onerror=alert(1)>',
    ]);
    expect(items.map((li) => li.className)).toEqual(['', 'bad']);
    expect(byId('attempts').querySelector('img')).toBeNull();
  });

  it('a failed fetch reads as an empty list', async () => {
    settingsBridge(config(), { auto_print_attempts: () => Promise.reject('Busy') });
    await load();
    expect(text('attempts')).toBe('None yet: auto-printed orders will show up here.');
  });
});

describe('updates', () => {
  it('follows update-status events, also after a rebuild', async () => {
    const bridge = settingsBridge();
    await load();
    bridge.emit('update-status', { state: 'available', version: '1.0.113', percent: null });
    expect(text('updateStatus')).toBe('Available version 1.0.113');
    expect(byId('install').hidden).toBe(false);
    choose('locale', 'ru');
    await settle();
    expect(byId('install').hidden).toBe(true);
    bridge.emit('update-status', { state: 'downloading', version: '1.0.113', percent: 41.6 });
    expect(text('updateStatus')).toMatch(/ 42%$/);
    expect(bridge.listeners).toHaveLength(1);
  });

  it.each([
    ['Updater not configured', 'Updates will be available in a signed build.', 'status'],
    ['Network down', 'Could not check for updates: Network down — press “Check for updates” to try again',
      'status error'],
  ])('a check failing with %j replaces "Checking…"', async (error, line, style) => {
    const bridge = settingsBridge(config(), {
      check_update: () => {
        bridge.emit('update-status', { state: 'checking', version: null, percent: null });
        return Promise.reject(error);
      },
    });
    await load();
    await click('update');
    expect([text('updateStatus'), byId('updateStatus').className]).toEqual([line, style]);
    expect(text('status')).toBe('');
  });

  it.each([
    ['Check for updates first', ' — press “Check for updates” to try again', false],
    ['Wait for printing to finish', '', true],
  ])('install asks first; a failure with %j says so in the section and the open dialog',
    async (error, advice, offered) => {
      const bridge = settingsBridge(config(), { install_update: () => Promise.reject(error) });
      await load();
      bridge.emit('update-status', { state: 'available', version: '1.0.113', percent: null });
      const dialog = byId('confirm');
      await click('install');
      expect(dialog.open).toBe(true);
      expect(bridge.count('install_update')).toBe(0);
      await click('confirmInstall');
      const shown = `The update was not installed: ${error}${advice}`;
      expect([text('updateStatus'), byId('updateStatus').className]).toEqual([shown, 'status error']);
      expect(text('confirmStatus')).toBe(shown);
      expect(dialog.open).toBe(true);
      expect([byId('install').hidden, byId('confirmInstall').hidden]).toEqual([!offered, !offered]);
      await click('cancel');
      expect(dialog.open).toBe(false);
    });

  it.each([
    ['en', { version: '1.0.113' }, 'The new version 1.0.113 did not start, so the previous version was put back'],
    ['ru', { version: '1.0.113' }, 'Новая версия 1.0.113 не запустилась, поэтому возвращена предыдущая версия'],
    ['am', { version: '1.0.113' }, 'Նոր 1.0.113 տարբերակը չգործարկվեց, ուստի վերադարձվել է նախորդ տարբերակը'],
  ])('in %s, the section tells of a new version that did not start until an update event', async (locale, notice, line) => {
    const bridge = settingsBridge(config({ locale }), { update_notice: () => notice });
    await load();
    expect([text('updateStatus'), byId('updateStatus').className]).toEqual([line, 'status error']);
    bridge.emit('update-status', { state: 'checking', version: null, percent: null });
    expect(byId('updateStatus').className).toBe('status');
  });

  it.each([[null], [{}], [{ version: '' }], [{ version: 7 }]])('a notice of %j tells nothing', async (notice) => {
    const bridge = settingsBridge(config(), { update_notice: () => notice });
    await load();
    expect(bridge.count('update_notice')).toBe(1);
    expect(text('updateStatus')).toBe('');
  });

  it('a download that ends in a failure does not stay at 100%', async () => {
    const bridge = settingsBridge(config({ locale: 'am' }), {
      install_update: () => {
        bridge.emit('update-status', { state: 'downloading', version: '1.0.113', percent: 100 });
        return Promise.reject('signature verification failed');
      },
    });
    await load();
    bridge.emit('update-status', { state: 'available', version: '1.0.113', percent: null });
    await click('install');
    await click('confirmInstall');
    expect(text('updateStatus')).toBe('Թարմացումը չի տեղադրվել: signature verification failed'
      + ' — սեղմեք «Ստուգել թարմացումները»՝ կրկին փորձելու համար');
    expect(byId('install').hidden).toBe(true);
    // A later check starts the section afresh.
    bridge.emit('update-status', { state: 'checking', version: null, percent: null });
    expect(byId('updateStatus').className).toBe('status');
  });
});

describe('printer setup block', () => {
  const PRINTERS = [
    { name: 'Microsoft Print to PDF', isDefault: false, driver: '', port: '', class: 'virtual', lastOk: false },
    { name: 'Office <b>', isDefault: true, driver: '', port: '', class: 'other', lastOk: false },
    { name: 'my pos', isDefault: false, driver: '', port: '', lastOk: false },
  ];
  const SCAN = {
    networks: ['192.168.1'], neighbours: 1, lastNetwork: '192.168.1.60:9100',
    hosts: [{ host: '192.168.1.50', port: 9100 }, { host: '192.168.1.60', port: 9100 }],
  };

  it('starts in system mode for a saved queue that is no longer installed', async () => {
    settingsBridge(config({ printerName: 'Old POS', printerRaw: true }), { get_printers: () => PRINTERS });
    await load();
    expect(byId('rmode').value).toBe('system');
    expect([byId('rnetwork').hidden, byId('rsystem').hidden]).toEqual([true, false]);
    expect(byId('rmodeSystem').getAttribute('aria-checked')).toBe('true');
    const options = [...byId('rprinters').options].map((o) => o.textContent);
    expect(options).toEqual(['Choose a printer', 'Old POS (recommended for receipts)', 'my pos (recommended for receipts)',
      'Office <b> (default)', 'Microsoft Print to PDF']);
    expect(byId('rprinters').value).toBe('Old POS');
  });

  it('keeps the saved queue when a save comes before the printer list', async () => {
    const list = deferred();
    const bridge = settingsBridge(config({ printerName: 'POS-80' }), { get_printers: () => list.promise });
    await load();
    tick('autostart');
    await settle();
    expect(sent(bridge, 'set_config')[0].config.printerName).toBe('POS-80');
  });

  it('finds printers: recommended first, virtual ones folded, names as text', async () => {
    const bridge = settingsBridge(config(), { scan_printers: () => SCAN, get_printers: () => PRINTERS });
    await load();
    type('rhost', '192.168.5.7');
    await click('rscan');
    expect(sent(bridge, 'scan_printers')).toEqual([{ prefix: '192.168.5' }]);
    const found = byId('rfound');
    expect([...found.querySelectorAll('.group-title')].map((n) => n.textContent))
      .toEqual(['Recommended for receipts', 'Other printers']);
    const titles = [...found.querySelectorAll('.card-title')].map((n) => n.textContent);
    expect(titles).toEqual(['192.168.1.60:9100', '192.168.1.50:9100', 'my pos', 'Office <b>', 'Microsoft Print to PDF']);
    expect(found.querySelector('.card').textContent).toContain('printed last');
    expect(found.querySelector('b')).toBeNull();
    const fold = found.querySelector('.fold');
    expect(fold.textContent).toBe('Show all (1 more: PDF, XPS, fax and others)');
    expect(fold.nextElementSibling.hidden).toBe(true);
    fold.click();
    expect([fold.nextElementSibling.hidden, fold.getAttribute('aria-expanded')]).toEqual([false, 'true']);
    expect(text('rscanStatus')).toBe('Printers found: 5. Networks checked: 192.168.1.*.');
  });

  it('a failed scan still lists the system printers and says why', async () => {
    settingsBridge(config(), {
      scan_printers: () => Promise.reject('Unable to detect the local network'), get_printers: () => PRINTERS,
    });
    await load();
    await click('rscan');
    expect(byId('rfound').querySelectorAll('.card')).toHaveLength(3);
    expect(text('rscanStatus'))
      .toBe('Printers found: 3. Could not complete the action: Unable to detect the local network.');
  });

  it('nothing found reads as an error with the networks checked', async () => {
    const bridge = settingsBridge(config(), {
      scan_printers: () => ({ ...SCAN, hosts: [], networks: [] }), get_printers: () => Promise.reject('lpstat failed'),
    });
    await load();
    type('rsubnet', '192.168.0.1');
    await click('rscan');
    expect(sent(bridge, 'scan_printers')).toEqual([{ prefix: null }]);
    expect(byId('rfound').hidden).toBe(true);
    expect(byId('rscanStatus').className).toBe('status error');
    expect(text('rscanStatus')).toMatch(/^No printer found\..* Networks checked: —\.$/);
  });

  it('choosing cards fills the form and marks the chosen card', async () => {
    settingsBridge(config(), { scan_printers: () => SCAN, get_printers: () => PRINTERS });
    await load();
    await click('rscan');
    const card = (title) => [...byId('rfound').querySelectorAll('.card')]
      .find((n) => n.querySelector('.card-title').textContent === title);
    card('192.168.1.50:9100').click();
    expect([byId('rmode').value, byId('rhost').value, byId('rport').value]).toEqual(['network', '192.168.1.50', '9100']);
    expect(card('192.168.1.50:9100').classList.contains('chosen')).toBe(true);
    expect(text('rcurrent')).toMatch(/192\.168\.1\.50:9100 — not saved/);
    card('my pos').click();
    expect([byId('rmode').value, byId('rprinters').value, byId('rraw').checked]).toEqual(['system', 'my pos', true]);
    expect(card('192.168.1.50:9100').classList.contains('chosen')).toBe(false);
    expect(card('my pos').getAttribute('aria-current')).toBe('true');
  });

  it('choosing a queue from the list ticks raw only for a receipt-like name', async () => {
    settingsBridge(config({ printerName: 'Office <b>' }), { get_printers: () => PRINTERS });
    await load();
    choose('rprinters', 'Microsoft Print to PDF');
    expect(byId('rraw').checked).toBe(false);
    choose('rprinters', 'my pos');
    expect(byId('rraw').checked).toBe(true);
    choose('rprinters', 'Office <b>');
    expect(byId('rraw').checked).toBe(true);
  });

  it.each([
    ['a failed first load', () => Promise.reject('lpstat failed'), 'No printers found'],
    ['an empty list in system mode', () => [], 'No printers found'],
  ])('%s shows that no printers were found', async (_, getPrinters, line) => {
    settingsBridge(config({ printerName: 'POS' }), { get_printers: getPrinters });
    await load();
    expect(text('status')).toBe(line);
    expect(byId('status').className).toBe('status');
  });

  it('"Refresh list" reports a failure in the block and keeps the choice', async () => {
    const bridge = settingsBridge(config({ printerName: 'POS' }), { get_printers: () => PRINTERS });
    await load();
    bridge.handlers.get_printers = () => Promise.reject('lpstat failed');
    await click('rrefresh');
    expect(text('rstatus')).toBe('Could not complete the action: lpstat failed');
    expect(byId('rprinters').value).toBe('POS');
  });

  it('arrow keys move between the mode cards', async () => {
    settingsBridge();
    await load();
    byId('rmodeNetwork').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    expect(byId('rmode').value).toBe('system');
    expect([byId('rmodeNetwork').tabIndex, byId('rmodeSystem').tabIndex]).toEqual([-1, 0]);
    expect(document.activeElement).toBe(byId('rmodeSystem'));
  });

  it('test connection sends the typed address, the usual port when empty', async () => {
    const bridge = settingsBridge(config(), { test_printer: () => Promise.reject("Use the printer's local IPv4 address") });
    await load();
    type('rhost', 'printer.local');
    type('rport', '');
    await click('rtest');
    expect(sent(bridge, 'test_printer')).toEqual([{ host: 'printer.local', port: 9100 }]);
    expect(text('rtestStatus')).toBe("Could not complete the action: Use the printer's local IPv4 address");
  });
});

describe('test print and the auto-print offer', () => {
  const printed = (bridge) => sent(bridge, 'print_receipt');

  it('saves, prints the kitchen test with only its kind, then offers auto-print', async () => {
    const bridge = settingsBridge(config({}, { enabled: true }), { print_receipt: () => ({ skipped: false }) });
    await load();
    type('khost', '192.168.1.70');
    choose('kcopies', '2');
    await click('kprint');
    expect(sent(bridge, 'set_config')[0].config.kitchen.printerHost).toBe('192.168.1.70');
    const [{ html, options }] = printed(bridge);
    expect(options).toEqual({ kind: 'kitchen' });
    expect(html).toContain('ZAVO kitchen printer test');
    expect(text('kstatus')).toBe('Test completed successfully');
    expect(byId('koffer').hidden).toBe(false);
    expect(byId('koffer').querySelector('p').textContent).toContain('on 192.168.1.70:9100 by itself, copies: 2.');
  });

  it('a failed save stops the test print', async () => {
    const bridge = settingsBridge(config(), { set_config: () => Promise.reject('Invalid settings') });
    await load();
    type('rhost', '192.168.1.50');
    await click('rprint');
    expect(printed(bridge)).toEqual([]);
    expect(text('rstatus')).toBe('Could not complete the action: Invalid settings');
  });

  it.each([
    ['an emptied address', config({ printerHost: '192.168.1.50' }), () => type('rhost', ''),
      "Enter the printer's IP address first"],
    ['no queue chosen', config({ printerName: 'POS' }), () => choose('rprinters', ''),
      'Choose a printer from the list first'],
  ])('a test print with %s saves nothing and names the missing field', async (_, saved, edit, missing) => {
    const bridge = settingsBridge(saved);
    await load();
    edit();
    await click('rprint');
    expect(text('rstatus')).toBe(`Could not complete the action: ${missing}`);
    expect([bridge.count('set_config'), bridge.count('print_receipt')]).toEqual([0, 0]);
    expect(state.config).toEqual(saved);
  });

  it('a failed test print puts the printer saved before back', async () => {
    const saved = config({ printerHost: '192.168.1.50' });
    const bridge = settingsBridge(saved, { print_receipt: () => Promise.reject('Printer timed out') });
    await load();
    type('rhost', '192.168.1.77');
    await click('rprint');
    const stored = sent(bridge, 'set_config').map(({ config: c }) => c.printerHost);
    expect(stored).toEqual(['192.168.1.77', '192.168.1.50']);
    expect(state.config.printerHost).toBe('192.168.1.50');
    expect(text('rstatus')).toBe('Could not complete the action: Printer timed out — the saved settings were kept');
    expect(text('rcurrent')).toBe('Selected: Network printer · 192.168.1.77:9100 — not saved, press Save');
    // Nothing to put back when the printer tested was the saved one.
    await click('rsave');
    await click('rprint');
    expect(sent(bridge, 'set_config')).toHaveLength(4);
    expect(text('rstatus')).toBe('Could not complete the action: Printer timed out');
  });

  it('"Turn on" ticks both switches and saves them', async () => {
    const bridge = settingsBridge(config({ printerName: 'POS' }), { print_receipt: () => ({ skipped: false }) });
    await load();
    await click('rprint');
    await click('rofferOn');
    const last = sent(bridge, 'set_config').at(-1).config;
    expect([last.autoPrint, last.autoPrintReceipt]).toEqual([true, true]);
    expect([byId('autoPrint').checked, byId('autoPrintReceipt').checked]).toEqual([true, true]);
    expect(byId('roffer').hidden).toBe(true);
    expect(text('rstatus')).toBe('Auto-print is on');
  });

  it('a failed "Turn on" keeps the offer open', async () => {
    const bridge = settingsBridge(config({ printerName: 'POS' }), { print_receipt: () => ({ skipped: false }) });
    await load();
    await click('rprint');
    bridge.handlers.set_config = () => Promise.reject('Settings unavailable');
    await click('rofferOn');
    expect(byId('roffer').hidden).toBe(false);
    expect(text('rstatus')).toBe('Could not complete the action: Settings unavailable');
    // Ticks that were not stored do not look stored.
    expect([byId('autoPrint').checked, byId('autoPrintReceipt').checked]).toEqual([false, false]);
  });

  it('"Not now" is remembered for that printer only', async () => {
    const bridge = settingsBridge(config({ printerName: 'POS' }), { print_receipt: () => ({ skipped: false }) });
    await load();
    await click('rprint');
    await click('rofferLater');
    expect(window.localStorage.getItem('zavo-autoprint-offer-later:system:POS')).toBe('1');
    await click('rprint');
    expect(byId('roffer').hidden).toBe(true);
    // Another printer asks again.
    tick('kenabled');
    type('khost', '192.168.1.70');
    await click('kprint');
    expect(byId('koffer').hidden).toBe(false);
    expect(printed(bridge)).toHaveLength(3);
  });

  it('no offer while both switches are on', async () => {
    settingsBridge(config({ printerName: 'POS', autoPrint: true, autoPrintReceipt: true }),
      { print_receipt: () => ({ skipped: false }) });
    await load();
    await click('rprint');
    expect(byId('roffer').hidden).toBe(true);
  });

  it('the kitchen test with the kitchen printer off names the receipt printer', async () => {
    settingsBridge(config({ printerHost: '192.168.1.50', copies: 3 }), { print_receipt: () => ({ skipped: false }) });
    await load();
    await click('kprint');
    expect(byId('koffer').querySelector('p').textContent).toContain('on 192.168.1.50:9100 by itself, copies: 3.');
  });
});
