// After a good test print the block offers to switch auto-printing on,
// unless both switches are on already or the user said "Not now" for this
// printer before.
import { fill } from '../texts.js';
import { bindAction, buttonMarkup, escape, texts } from '../page.js';
import { state } from '../state.js';
import { printerKey, printerLabel, targetSection } from './rules.js';

const OFFER_KEY = 'zavo-autoprint-offer-later:';

const byId = (id) => document.getElementById(id);

// A storage that cannot be read counts as no answer given.
function declined(key) {
  try {
    return window.localStorage.getItem(OFFER_KEY + key) === '1';
  } catch {
    return false;
  }
}

function decline(key) {
  try {
    window.localStorage.setItem(OFFER_KEY + key, '1');
  } catch {
    // Without storage the offer simply comes back next time.
  }
}

// `screen` gives the one save path and the auto-print check boxes.
export function runOffer(prefix, kind, screen) {
  const area = byId(`${prefix}offer`);
  if (!area) return;
  const config = state.config;
  // The printer that took the test print: for the kitchen block that is the
  // receipt printer while the separate kitchen printer is off.
  const section = targetSection(config, kind);
  const key = printerKey(section);
  if ((config.autoPrint && config.autoPrintReceipt) || declined(key)) {
    area.hidden = true;
    return;
  }
  const t = texts();
  const text = fill(t.offerText, { printer: printerLabel(section), copies: section.copies || 1 });
  area.innerHTML = `<h3>${escape(t.offerTitle)}</h3><p>${escape(text)}</p>
<div class="actions">${buttonMarkup(`${prefix}offerOn`, t.offerOn, { primary: true })}${
  buttonMarkup(`${prefix}offerLater`, t.offerLater)}</div>`;
  area.hidden = false;
  bindAction(`${prefix}offerOn`, async () => {
    screen.tickAutoPrint();
    try {
      await screen.save();
    } catch (error) {
      // Ticks that were not stored must not look stored.
      screen.showSavedAutoPrint();
      throw error;
    }
    area.hidden = true;
  }, { success: t.offerDone, statusId: `${prefix}status` });
  byId(`${prefix}offerLater`).addEventListener('click', () => {
    decline(key);
    area.hidden = true;
  });
}
