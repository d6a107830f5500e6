import { afterEach, describe, expect, it, vi } from 'vitest';
import { CRM_HOST } from '../../web/src/crm-host.js';
import { start } from '../../web/src/entry.js';
import { localeToSend, RESIZE_SETTLE_MS } from '../../web/src/start.js';
import { state } from '../../web/src/state.js';
import {
  deferred, fakeBridge, freshPageEachTest, settle,
} from './fake-bridge.js';

freshPageEachTest(state);
afterEach(() => vi.useRealTimers());

const UNREACHABLE = 'CRM is unreachable. Check your connection.';

function app() {
  return document.getElementById('app');
}

function byId(id) {
  return document.getElementById(id);
}

// The commands of a start page whose CRM does not answer.
function offlineBridge(overrides = {}) {
  return fakeBridge({
    get_config: () => ({ locale: 'en' }),
    get_app_version: () => '1.0.112',
    open_crm: () => Promise.reject(UNREACHABLE),
    is_fullscreen: () => false,
    toggle_fullscreen: () => true,
    ...overrides,
  });
}

async function load(search = '') {
  await start(app(), search);
  await settle();
}

function visibleTexts() {
  return [...app().querySelectorAll('h1, p, button')].map((node) => node.textContent);
}

describe('entry', () => {
  it('shows one line with the error when the settings cannot be read', async () => {
    offlineBridge({ get_config: () => Promise.reject('Settings unavailable') });
    await load();
    expect(app().innerHTML).toBe('ZAVO CRM: Settings unavailable');
  });

  it('asks for the settings and the version at once', async () => {
    const config = deferred();
    const bridge = offlineBridge({ get_config: () => config.promise });
    const loading = start(app(), '');
    await settle();
    expect(bridge.calls).toEqual([['get_config', {}], ['get_app_version', {}]]);
    config.resolve({ locale: 'en' });
    await loading;
    expect(byId('version').textContent).toBe('ZAVO · v1.0.112');
  });

  it.each([
    ['the settings fail later', () => new Promise((_, no) => setTimeout(() => no('Settings unavailable'), 5)),
      () => Promise.reject('version failed'), 'ZAVO CRM: Settings unavailable'],
    ['only the version fails', () => ({ locale: 'en' }),
      () => Promise.reject('version failed'), 'ZAVO CRM: version failed'],
  ])('reports the settings first when %s', async (_, getConfig, getVersion, shown) => {
    offlineBridge({ get_config: getConfig, get_app_version: getVersion });
    await load();
    expect(app().innerHTML).toBe(shown);
  });

  it('shows the version from the shell as text', async () => {
    offlineBridge({ get_app_version: () => '<img src=x onerror=alert(1)>' });
    await load();
    expect(byId('version').textContent).toBe('ZAVO · v<img src=x onerror=alert(1)>');
    expect(app().querySelector('img')).toBeNull();
  });

  it.each([
    ['', 'offline'],
    ['?view=', 'offline'],
    ['?view=other', 'offline'],
    ['?view=settings', 'settings'],
  ])('query %j shows the %s view', async (search, style) => {
    offlineBridge();
    await load(search);
    expect(app().className).toBe(style);
  });

  it.each([
    ['', true],
    ['?view=', true],
    ['?view=settings', false],
    ['?view=other', false],
  ])('query %j: F11 and Ctrl+"," handled: %s', async (search, handled) => {
    const bridge = offlineBridge();
    await load(search);
    const before = bridge.calls.length;
    const f11 = new KeyboardEvent('keydown', { key: 'F11', cancelable: true });
    const comma = new KeyboardEvent('keydown', { key: ',', ctrlKey: true, cancelable: true });
    document.dispatchEvent(f11);
    document.dispatchEvent(comma);
    await settle();
    const expected = handled
      ? [['toggle_fullscreen', {}], ['get_config', {}], ['open_settings', { locale: 'en' }]] : [];
    expect(bridge.calls.slice(before)).toEqual(expected);
    expect([f11.defaultPrevented, comma.defaultPrevented]).toEqual([handled, handled]);
  });

  it('Ctrl+"," before the settings have arrived sends the language saved now', async () => {
    let answer = new Promise(() => {});
    const bridge = offlineBridge({ get_config: () => answer, open_settings: () => null });
    start(app(), '');
    answer = { locale: 'am' };
    document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', metaKey: true }));
    await settle();
    expect(bridge.calls.at(-1)).toEqual(['open_settings', { locale: 'am' }]);
  });
});

describe('the language sent with open_settings', () => {
  it.each([
    [{ locale: 'am' }, 'am'],
    [{ locale: 'en' }, 'en'],
    [{ locale: 'ru' }, 'ru'],
    [{ locale: 'fr' }, null],
    [{ locale: 'EN' }, null],
    [{ locale: '__proto__' }, null],
    [{}, null],
    [null, null],
    ['am', null],
  ])('saved %j sends %j', (saved, locale) => {
    expect(localeToSend(saved)).toBe(locale);
  });

  // The settings window changed the language after this page had loaded.
  it.each([
    ['the settings button', () => byId('settings').click()],
    ['Ctrl+","', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true }))],
  ])('%s sends the language saved now, or none when it cannot be read', async (_, open) => {
    const bridge = offlineBridge({ open_settings: () => null });
    await load();
    for (const [answer, args] of [[() => ({ locale: 'am' }), { locale: 'am' }],
      [() => Promise.reject('Settings unavailable'), {}], [() => ({ locale: 'xx' }), {}]]) {
      bridge.handlers.get_config = answer;
      open();
      await settle();
      expect(bridge.calls.at(-1)).toEqual(['open_settings', args]);
    }
    expect(byId('status').textContent).toBe('');
  });
});

describe('start page', () => {
  it('connects first and shows the offline screen silently when the CRM does not answer', async () => {
    const attempt = deferred();
    const bridge = offlineBridge({ open_crm: () => attempt.promise });
    await load();
    expect(document.documentElement.lang).toBe('en');
    expect(byId('icon').classList.contains('bad')).toBe(false);
    expect(visibleTexts()).toEqual([
      'Connecting to CRM…',
      'Check your internet connection. Printer settings are available offline.',
      'Try again', 'Quit', 'App settings', 'Full screen', 'ZAVO on Telegram', 'Contact support',
      '', 'ZAVO · v1.0.112',
    ]);
    expect(byId('retry').className).toBe('primary');
    expect(bridge.count('open_crm')).toBe(1);

    attempt.reject(UNREACHABLE);
    await settle();
    expect(byId('title').textContent).toBe('No internet connection');
    expect(byId('hint').textContent).toBe(`ZAVO CRM cannot reach ${CRM_HOST}. Check Wi\u2011Fi or the`
      + ' cable and press Try again. Printer settings are available offline.');
    expect(byId('icon').classList.contains('bad')).toBe(true);
    expect(byId('status').textContent).toBe('');
  });

  it('retries once per click and shows the error after the failure text', async () => {
    const bridge = offlineBridge();
    await load();
    const retry = byId('retry');
    const attempt = deferred();
    bridge.handlers.open_crm = () => attempt.promise;
    retry.click();
    // Connecting again: the icon and heading return, the hint stays.
    expect(byId('title').textContent).toBe('Connecting to CRM…');
    expect(byId('icon').classList.contains('bad')).toBe(false);
    expect(byId('hint').textContent).toMatch(/^ZAVO CRM cannot reach/);
    expect([retry.disabled, retry.textContent]).toEqual([true, 'Please wait…']);
    retry.click();
    await settle();
    expect(bridge.count('open_crm')).toBe(2);

    attempt.reject('CRM is temporarily unavailable');
    await settle();
    expect(byId('status').textContent).toBe('Could not complete the action: CRM is temporarily unavailable');
    expect(byId('status').className).toBe('status error');
    expect(byId('title').textContent).toBe('No internet connection');
    expect([retry.disabled, retry.textContent]).toEqual([false, 'Try again']);
  });

  it('lets the user retry during the first attempt', async () => {
    const bridge = offlineBridge({ open_crm: () => new Promise(() => {}) });
    await load();
    expect(byId('retry').disabled).toBe(false);
    byId('retry').click();
    await settle();
    expect(bridge.count('open_crm')).toBe(2);
  });

  it('speaks Armenian for locale "am" and Russian for a locale without texts', async () => {
    offlineBridge({ get_config: () => ({ locale: 'am' }) });
    await load();
    expect(document.documentElement.lang).toBe('hy');
    expect(byId('title').textContent).toBe('Ինտերնետ կապ չկա');
    expect(byId('retry').textContent).toBe('Փորձել կրկին');

    document.body.innerHTML = '<main id="app"></main>';
    offlineBridge({ get_config: () => ({ locale: 'fr' }) });
    await load();
    expect(document.documentElement.lang).toBe('ru');
    expect(byId('title').textContent).toBe('Нет подключения к интернету');
  });

  it('sends the buttons to their commands and reports their failures', async () => {
    const bridge = offlineBridge({
      open_settings: () => null,
      open_support: () => null,
      quit_app: () => Promise.reject('<script>x</script>'),
    });
    await load();
    for (const id of ['settings', 'channel', 'support', 'quit']) byId(id).click();
    await settle();
    expect(bridge.calls.filter(([cmd]) => /open_settings|open_support|quit_app/.test(cmd))).toEqual([
      ['open_support', { channel: true }],
      ['open_support', {}],
      ['quit_app', {}],
      ['open_settings', { locale: 'en' }],
    ]);
    expect(byId('status').textContent).toBe('Could not complete the action: <script>x</script>');
    expect(app().querySelector('script')).toBeNull();
  });

  it('captions the full-screen button from the toggle, and shows its failure', async () => {
    const bridge = offlineBridge();
    await load();
    const button = byId('fullscreen');
    button.click();
    await settle();
    expect(button.textContent).toBe('Exit full screen');
    expect(button.disabled).toBe(false);
    bridge.handlers.toggle_fullscreen = () => Promise.reject('No main window');
    button.click();
    await settle();
    expect(button.textContent).toBe('Exit full screen');
    expect(byId('status').textContent).toBe('Could not complete the action: No main window');
  });

  it('asks for the full-screen state once after a burst of resizes', async () => {
    vi.useFakeTimers();
    const bridge = offlineBridge();
    await load();
    expect(bridge.count('is_fullscreen')).toBe(1);
    bridge.handlers.is_fullscreen = () => true;
    for (let i = 0; i < 5; i++) {
      window.dispatchEvent(new Event('resize'));
      await vi.advanceTimersByTimeAsync(RESIZE_SETTLE_MS - 50);
    }
    expect(bridge.count('is_fullscreen')).toBe(1);
    await vi.advanceTimersByTimeAsync(50);
    await settle();
    expect(bridge.count('is_fullscreen')).toBe(2);
    expect(byId('fullscreen').textContent).toBe('Exit full screen');

    bridge.handlers.is_fullscreen = () => Promise.reject('No main window');
    window.dispatchEvent(new Event('resize'));
    await vi.advanceTimersByTimeAsync(RESIZE_SETTLE_MS);
    await settle();
    expect(byId('fullscreen').textContent).toBe('Exit full screen');
  });
});
