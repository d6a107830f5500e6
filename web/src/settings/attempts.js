// The recent auto-print attempts, newest first, as the native log keeps them.
import { invoke } from '../ipc.js';
import { texts } from '../page.js';
import { currentLocale } from '../state.js';
import {
  attemptFailed, attemptKind, attemptTime, reasonText,
} from './rules.js';

function item(attempt, t, locale) {
  const li = document.createElement('li');
  if (attemptFailed(attempt.reason)) li.className = 'bad';
  const time = document.createElement('time');
  const at = Number(attempt.at);
  if (Number.isFinite(at)) {
    time.dateTime = new Date(at).toISOString();
    time.textContent = attemptTime(at, locale);
  }
  const label = document.createElement('strong');
  label.textContent = attempt.label ? String(attempt.label) : '—';
  const detail = attempt.detail ? ` — ${attempt.detail}` : '';
  li.append(time, ' ', label, ` ${attemptKind(attempt.key, t)}: ${reasonText(attempt.reason, t)}${detail}`);
  return li;
}

function isAttempt(value) {
  return value !== null && typeof value === 'object' && typeof value.key === 'string';
}

// A failed fetch shows the same as an empty log.
export async function loadAttempts() {
  let list = [];
  try {
    list = await invoke('auto_print_attempts');
  } catch {
    list = [];
  }
  const attempts = Array.isArray(list) ? list.filter(isAttempt) : [];
  const target = document.getElementById('attempts');
  if (!target) return;
  const t = texts();
  if (attempts.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = t.attemptsEmpty;
    target.replaceChildren(empty);
    return;
  }
  const locale = currentLocale();
  target.replaceChildren(...attempts.map((attempt) => item(attempt, t, locale)));
}
