import './styles.css';
import { invoke } from './ipc.js';

const app = document.getElementById('app');

function element(tag, text, id) {
  const node = document.createElement(tag);
  node.textContent = text;
  if (id) node.id = id;
  return node;
}

async function showReceiptView() {
  await import('./receipt.js');
  app.replaceChildren(element('p', 'ZAVO CRM', 'receipt'));
}

function showSettings(version) {
  app.replaceChildren(element('h1', 'ZAVO CRM'), element('p', 'Settings', 'settings'),
    element('p', version, 'version'));
}

function showStartPage(version) {
  app.replaceChildren(element('h1', 'ZAVO CRM'), element('p', version, 'version'));
}

async function start() {
  const view = new URLSearchParams(window.location.search).get('view');
  if (view === 'receipt') return showReceiptView();
  const version = await invoke('get_app_version');
  if (view === 'settings') return showSettings(version);
  return showStartPage(version);
}

start().catch((error) => {
  app.replaceChildren(document.createTextNode(`ZAVO CRM: ${error}`));
});
