// The settings view. Until the full settings screen is built it shows the
// header and the version only.
import { applyPageLanguage, escape, texts } from './page.js';
import { state } from './state.js';

export function showSettings(app) {
  const t = texts();
  applyPageLanguage();
  app.className = 'settings';
  app.innerHTML = `<header><img src="/brand.svg" alt="ZAVO" width="130">
<div><h1>${escape(t.settings)}</h1><p>${escape(t.subtitle)}</p></div></header>
<section><p id="version">${escape(t.version)} ${escape(state.version)}</p></section>`;
}
