// Helpers shared by the start page and the settings screen.
import { state, currentLocale } from './state.js';
import { pageLanguage, textsFor } from './texts.js';

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from the settings, a command or the text table goes through
// this before it becomes part of markup.
export function escape(text) {
  return String(text).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// The texts of the locale in the current settings.
export function texts() {
  return textsFor(currentLocale());
}

export function applyPageLanguage(locale = currentLocale()) {
  document.documentElement.lang = pageLanguage(locale);
}

// Commands reject with their error text; anything else thrown is shown by
// its message.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function failureText(error) {
  return `${texts().failure}: ${errorText(error)}`;
}

export function showStatus(text, { error = false, id = 'status' } = {}) {
  const line = document.getElementById(id) ?? document.getElementById('status');
  if (!line) return;
  line.textContent = text;
  line.className = error ? 'status error' : 'status';
}

// The result of something the user did: shown like any status, and the
// line is scrolled into view when it lies outside the window, so a result
// never lands unseen.
export function showReport(text, { error = false, id = 'status' } = {}) {
  showStatus(text, { error, id });
  const line = document.getElementById(id) ?? document.getElementById('status');
  if (line && typeof line.scrollIntoView === 'function') line.scrollIntoView({ block: 'nearest' });
}

export function buttonMarkup(id, caption, { primary = false } = {}) {
  const style = primary ? ' class="primary"' : '';
  return `<button type="button" id="${escape(id)}"${style}>${escape(caption)}</button>`;
}

// Runs action on a click of the button with the given id. While it runs the
// button is disabled and reads "Please wait…", so a second click does nothing.
export function bindAction(id, action, { success, statusId = 'status' } = {}) {
  const button = document.getElementById(id);
  if (!button) return;
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    const t = texts();
    const caption = button.textContent;
    button.disabled = true;
    button.textContent = t.wait;
    try {
      await action();
      if (success !== undefined) showReport(success, { id: statusId });
    } catch (error) {
      showReport(`${t.failure}: ${errorText(error)}`, { error: true, id: statusId });
    } finally {
      if (button.isConnected) {
        button.disabled = false;
        button.textContent = caption;
      }
    }
  });
}

