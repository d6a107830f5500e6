// The settings view of the local page, shown in the settings window.
import { buildScreen } from './settings/screen.js';
import { listenForUpdates } from './settings/updates.js';

// The screen is built once here and rebuilt in place after a language
// change; the update events are listened for once, for the page's life.
export async function showSettings(app) {
  buildScreen(app);
  await listenForUpdates();
}
