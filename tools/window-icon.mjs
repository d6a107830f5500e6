// Writes the application's window and tray icon as an SVG: the logo's emblem
// in the brand colour, centred on a square canvas.
//   node tools/window-icon.mjs OUT.svg
import { writeFileSync } from 'node:fs';
import { BRAND_GREEN, EMBLEM_SVG } from '../web/src/brand.js';

const out = process.argv[2];
if (!out) {
  console.error('usage: node tools/window-icon.mjs OUT.svg');
  process.exit(2);
}
// The emblem is 132 x 128: a 140-unit square with a small margin holds it.
const square = EMBLEM_SVG
  .replace('width="132" height="128"', 'width="140" height="140"')
  .replace('viewBox="0 0 132 128"', 'viewBox="-4 -6 140 140"')
  .replaceAll('currentColor', BRAND_GREEN);
writeFileSync(out, square);
