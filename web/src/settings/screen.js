// The settings screen: both printer blocks, auto-printing, the app's own
// behaviour, updates and support, all saved through one path that stores the
// whole form as the Config.
import { invoke } from '../ipc.js';
import {
  applyPageLanguage, bindAction, buttonMarkup, errorText, escape, showReport, showStatus, texts,
} from '../page.js';
import { state } from '../state.js';
import { loadAttempts } from './attempts.js';
import { blockMarkup, readBlock, wireBlock } from './block.js';
import { loadPrinters } from './choice.js';
import {
  configFromForm, isSaved, refusalText, sectionOf, warningShows,
} from './rules.js';
import { clearOnEdits } from './reports.js';
import { bindUpdates } from './updates.js';

const LANGUAGES = [['ru', 'Русский'], ['am', 'Հայերեն'], ['en', 'English']];
// Each switch reports beside itself, in its section's line.
const SWITCHES = { autostart: 'appStatus', tray: 'appStatus', autoPrint: 'autoStatus', autoPrintReceipt: 'autoStatus' };
const SWITCH_KEYS = {
  autostart: 'autostart', tray: 'closeToTray', autoPrint: 'autoPrint', autoPrintReceipt: 'autoPrintReceipt',
};

const byId = (id) => document.getElementById(id);
// The element whose edits clear the reports; it outlives rebuilds.
const edited = new WeakSet();

function check(id, text) {
  return `<label class="check"><input type="checkbox" id="${id}">${escape(text)}</label>`;
}

function status(id) {
  return `<p class="status" id="${id}" role="status" aria-live="polite"></p>`;
}

function printerSection(t) {
  return `<section><h2>${escape(t.printer)}</h2><p>${escape(t.printerText)}</p>${blockMarkup('r', t)}
<div class="actions">${buttonMarkup('rsave', t.save, { primary: true })}${buttonMarkup('rprint', t.testPrint)}</div>
${status('rstatus')}<div class="offer" id="roffer" hidden></div></section>
<section><h2>${escape(t.kitchen)}</h2>${check('kenabled', t.kitchenSeparate)}
<p id="ksame">${escape(t.kitchenSame)}</p><div id="kfields">${blockMarkup('k', t)}
<div class="actions">${buttonMarkup('ksave', t.save, { primary: true })}${buttonMarkup('kprint', t.testPrint)}</div>
${status('kstatus')}<div class="offer" id="koffer" hidden></div></div></section>`;
}

function otherSections(t) {
  const languages = LANGUAGES.map(([code, name]) => `<option value="${code}">${name}</option>`).join('');
  return `<section><h2>${escape(t.autoTitle)}</h2>${check('autoPrint', t.autoPrint)}
${check('autoPrintReceipt', t.autoReceipt)}${status('autoStatus')}<p>${escape(t.autoHint)} ${escape(t.autoReceiptHint)}</p>
<p class="status error" id="autoWarn" hidden>${escape(t.noPrinterWarn)}</p>
<h3>${escape(t.attemptsTitle)}</h3><ul class="attempts" id="attempts"></ul>
<div class="actions">${buttonMarkup('attemptsRefresh', t.attemptsRefresh)}</div></section>
<section><h2>${escape(t.app)}</h2>${check('autostart', t.autostart)}${check('tray', t.tray)}
<label>${escape(t.language)}<select id="locale">${languages}</select></label>${status('appStatus')}</section>
<section><h2>${escape(t.updates)}</h2><p>${escape(t.autoUpdate)}</p>
<p id="version">${escape(t.version)} ${escape(state.version)}</p>${status('updateStatus')}
<div class="actions">${buttonMarkup('update', t.check)}${buttonMarkup('install', t.install, { primary: true })}</div>
</section>`;
}

function markup(t) {
  return `<header><img src="/brand.svg" alt="ZAVO" width="130">
<div><h1>${escape(t.settings)}</h1><p>${escape(t.subtitle)}</p></div></header>
${printerSection(t)}${otherSections(t)}${status('status')}
<footer>${buttonMarkup('channel', t.telegramChannel)}${buttonMarkup('support', t.support)}</footer>
<dialog id="confirm"><p>${escape(t.confirm)}</p>${status('confirmStatus')}<div class="actions">${buttonMarkup('cancel', t.cancel)}${
  buttonMarkup('confirmInstall', t.install, { primary: true })}</div></dialog>`;
}

function readForm() {
  return {
    receipt: readBlock('r'),
    kitchen: readBlock('k'),
    kitchenEnabled: byId('kenabled').checked,
    autoPrint: byId('autoPrint').checked,
    autoPrintReceipt: byId('autoPrintReceipt').checked,
    autostart: byId('autostart').checked,
    closeToTray: byId('tray').checked,
    locale: byId('locale').value,
  };
}

function fillForm(config) {
  byId('kenabled').checked = config.kitchen.enabled;
  byId('autoPrint').checked = config.autoPrint;
  byId('autoPrintReceipt').checked = config.autoPrintReceipt;
  byId('autostart').checked = config.autostart;
  byId('tray').checked = config.closeToTray;
  byId('locale').value = config.locale;
}

function showWarning() {
  byId('autoWarn').hidden = !warningShows(state.config);
}

function showKitchenArea() {
  const separate = byId('kenabled').checked;
  byId('kfields').hidden = !separate;
  byId('ksame').hidden = separate;
}

// Everything that shows the saved settings follows a save.
function createScreen() {
  const refreshers = [];
  const screen = {
    refreshAll() {
      for (const refresh of refreshers) refresh();
      showWarning();
    },
    // The one save path: the whole form becomes the Config; on failure the
    // saved settings stay as they were and the error passes to the caller.
    save() {
      return screen.store(configFromForm(state.config, readForm()));
    },
    // Stores a whole Config as it is: the save path above, and the way back
    // to settings saved before.
    async store(config) {
      state.config = await invoke('set_config', { config });
      screen.refreshAll();
    },
    tickAutoPrint() {
      byId('autoPrint').checked = true;
      byId('autoPrintReceipt').checked = true;
    },
    // The auto-print boxes as saved, after a save of theirs failed.
    showSavedAutoPrint() {
      byId('autoPrint').checked = state.config.autoPrint;
      byId('autoPrintReceipt').checked = state.config.autoPrintReceipt;
    },
  };
  return { screen, refreshers };
}

// The printer blocks whose form differs from the saved settings: a save
// refused for a printer's fields is their doing.
function unsavedBlocks() {
  return {
    receipt: !isSaved(readBlock('r'), sectionOf(state.config, 'receipt')),
    kitchen: !isSaved(readBlock('k'), sectionOf(state.config, 'kitchen')),
  };
}

// A switch saves on change. When the save fails the box shows the saved
// value again: a tick that was not stored must not look stored.
function bindSwitch(screen, t, id) {
  const box = byId(id);
  box.addEventListener('change', async () => {
    try {
      await screen.save();
      showReport(t.saved, { id: SWITCHES[id] });
    } catch (error) {
      if (box.isConnected) box.checked = state.config[SWITCH_KEYS[id]];
      showReport(refusalText(t.failure, errorText(error), unsavedBlocks(), t), { error: true, id: SWITCHES[id] });
    }
  });
}

function bindSaves(screen, t, rebuild) {
  for (const p of ['r', 'k']) bindAction(`${p}save`, () => screen.save(), { success: t.saved, statusId: `${p}status` });
  for (const id of Object.keys(SWITCHES)) bindSwitch(screen, t, id);
  byId('kenabled').addEventListener('change', showKitchenArea);
  byId('locale').addEventListener('change', async () => {
    try {
      await screen.save();
      rebuild();
    } catch (error) {
      // The screen keeps its language, and so does the choice: a later save
      // must not store a language the screen does not show.
      byId('locale').value = state.config.locale;
      showReport(refusalText(t.languageNotChanged, errorText(error), unsavedBlocks(), t),
        { error: true, id: 'appStatus' });
    }
  });
}

function bindRest() {
  byId('attemptsRefresh').addEventListener('click', () => {
    showWarning();
    loadAttempts();
  });
  bindUpdates();
  bindAction('channel', () => invoke('open_support', { channel: true }));
  bindAction('support', () => invoke('open_support'));
}

// 1-18: texts and language, the markup, the blocks, the bindings, then the
// warning, the attempts and the printer list.
export function buildScreen(app) {
  const t = texts();
  applyPageLanguage();
  app.className = 'settings';
  app.innerHTML = markup(t);
  if (!edited.has(app)) {
    edited.add(app);
    clearOnEdits(app);
  }
  // Only an "available" update shows the install button.
  byId('install').hidden = true;
  fillForm(state.config);
  const { screen, refreshers } = createScreen();
  refreshers.push(wireBlock('r', 'receipt', screen), wireBlock('k', 'kitchen', screen));
  showKitchenArea();
  bindSaves(screen, t, () => buildScreen(app));
  bindRest();
  showWarning();
  loadAttempts();
  loadPrinters().then(screen.refreshAll, () => showStatus(t.noPrinters));
}
