// The start page of window main: connecting, then the CRM or the offline
// screen, with retry, quit, settings, full screen and the support links.
import { invoke } from './ipc.js';
import { CONNECTING_ICON, OFFLINE_ICON } from './icons.js';
import {
  applyPageLanguage, bindAction, buttonMarkup, escape, failureText, showStatus, texts,
} from './page.js';
import { state } from './state.js';

// A burst of resize events asks for the full-screen state once, this long
// after the last of them.
export const RESIZE_SETTLE_MS = 300;

function markup(t) {
  return `<div class="glow" aria-hidden="true"></div>
<div class="icon" id="icon">${CONNECTING_ICON}</div>
<h1 id="title">${escape(t.connecting)}</h1>
<p class="hint" id="hint">${escape(t.offlineText)}</p>
<div class="big">${buttonMarkup('retry', t.retry, { primary: true })}${buttonMarkup('quit', t.quit)}</div>
<div class="secondary">${buttonMarkup('settings', t.settings)}${buttonMarkup('fullscreen', t.fullscreen)}${
  buttonMarkup('channel', t.telegramChannel)}${buttonMarkup('support', t.support)}</div>
<p class="status" id="status" role="status" aria-live="polite"></p>
<p class="version" id="version">ZAVO · v${escape(state.version)}</p>`;
}

function byId(id) {
  return document.getElementById(id);
}

function showConnecting(t) {
  const icon = byId('icon');
  icon.innerHTML = CONNECTING_ICON;
  icon.classList.remove('bad');
  byId('title').textContent = t.connecting;
}

function showOffline(t) {
  const icon = byId('icon');
  icon.innerHTML = OFFLINE_ICON;
  icon.classList.add('bad');
  byId('title').textContent = t.offlineTitle;
  byId('hint').textContent = `${t.offlineHint} ${t.offlineSettings}`;
}

// On success the shell has navigated the window to the CRM.
async function connect(t) {
  showConnecting(t);
  try {
    await invoke('open_crm');
  } catch (error) {
    showOffline(t);
    throw error;
  }
}

function setFullscreenCaption(t, fullscreen) {
  byId('fullscreen').textContent = fullscreen ? t.exitFullscreen : t.fullscreen;
}

function followFullscreen(t) {
  const refresh = () => invoke('is_fullscreen').then(
    (fullscreen) => setFullscreenCaption(t, fullscreen),
    () => {},
  );
  let timer;
  window.addEventListener('resize', () => {
    clearTimeout(timer);
    timer = setTimeout(refresh, RESIZE_SETTLE_MS);
  });
  refresh();
}

// open_settings stores the language it is sent. This page read the settings
// when it loaded, and the settings window may have saved another language
// since, so the language sent is the one saved now: opening the settings
// never puts back an older choice. Without a readable one nothing is sent,
// and the saved language stays.
export function localeToSend(saved) {
  const locale = saved && typeof saved === 'object' ? saved.locale : undefined;
  return ['ru', 'am', 'en'].includes(locale) ? locale : null;
}

async function openSettings() {
  const saved = await invoke('get_config').catch(() => null);
  const locale = localeToSend(saved);
  return invoke('open_settings', locale ? { locale } : {});
}

function bindButtons(t) {
  bindAction('retry', () => connect(t));
  bindAction('settings', openSettings);
  bindAction('channel', () => invoke('open_support', { channel: true }));
  bindAction('support', () => invoke('open_support'));
  bindAction('quit', () => invoke('quit_app'));
  byId('fullscreen').addEventListener('click', async () => {
    try {
      setFullscreenCaption(t, await invoke('toggle_fullscreen'));
    } catch (error) {
      showStatus(failureText(error), { error: true });
    }
  });
}

export function showStartPage(app) {
  const t = texts();
  applyPageLanguage();
  app.className = 'offline';
  app.innerHTML = markup(t);
  followFullscreen(t);
  bindButtons(t);
  // The first attempt fails silently: the offline screen says enough.
  connect(t).catch(() => {});
}

// F11 and Ctrl/Cmd+"," on the start page; failures are not shown.
export function handleStartKeys(event) {
  if (event.key === 'F11') {
    event.preventDefault();
    invoke('toggle_fullscreen').catch(() => {});
  } else if (event.key === ',' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    openSettings().catch(() => {});
  }
}
