// The receipt renderer: cleans the receipt HTML, lays it out in this page at
// the printer's width and draws it with html2canvas at twice that width; the
// result is one grey level per dot, 0 black to 255 white, rows from the top.
// The HTML comes from the CRM page and is untrusted: nothing but a short list
// of layout elements and attributes survives, and images only from the CRM's
// own hosts or data URLs.
import html2canvas from 'html2canvas';

export const SCALE = 2;
export const ARMENIAN_FONT_URL = '/fonts/noto-sans-armenian.woff2';

const FONT_FAMILY = 'ZAVO Armenian';
const MAX_HEIGHT = 10000;
const IMAGE_WAIT_MS = 4000;
const FONT_WEIGHTS = [400, 600, 900];
const FONT_SAMPLE = '\u0531\u0561\u058F';
const ARMENIAN_RANGES = 'U+0530-058F,U+FB13-FB17';

const ALLOWED_ELEMENTS = new Set([
  'HTML', 'HEAD', 'BODY', 'TITLE', 'META', 'STYLE', 'DIV', 'P', 'SPAN', 'H1', 'H2', 'H3', 'TABLE', 'THEAD',
  'TBODY', 'TR', 'TD', 'TH', 'STRONG', 'B', 'I', 'BR', 'HR', 'IMG',
]);
const ALLOWED_ATTRIBUTES = new Set(['style', 'class', 'src', 'alt', 'colspan', 'rowspan', 'lang']);
// Host (with a written port) of the CRM origin and of the CRM API origin.
const IMAGE_HOSTS = __ZAVO_IMAGE_HOSTS__;

const BASE_STYLE = 'html,body{margin:0;padding:0;background:#fff;color:#000;letter-spacing:normal;'
  + 'word-spacing:normal;font-size:16px;line-height:normal;text-rendering:geometricPrecision;'
  + '-webkit-font-smoothing:none}';

export function sideMargin(width) {
  return width >= 576 ? 35 : 12;
}

// The default image test: data URLs, and https addresses on the CRM's hosts.
export function allowImage(src) {
  let url;
  try {
    url = new URL(src);
  } catch {
    return false;
  }
  if (url.protocol === 'data:') return true;
  return url.protocol === 'https:' && IMAGE_HOSTS.includes(url.host);
}

export function sanitize(html, allowImageTest = allowImage) {
  const doc = new DOMParser().parseFromString(String(html), 'text/html');
  for (const element of Array.from(doc.querySelectorAll('*'))) {
    // SVG and MathML names are lower case, so they fall out here too.
    if (!ALLOWED_ELEMENTS.has(element.tagName)) {
      element.remove();
      continue;
    }
    for (const name of element.getAttributeNames()) {
      if (!ALLOWED_ATTRIBUTES.has(name)) element.removeAttribute(name);
    }
    if (element.tagName === 'IMG' && !allowImageTest(element.getAttribute('src') ?? '')) element.remove();
  }
  return doc;
}

function fontFaces(url) {
  const face = (weights) => `@font-face{font-family:"${FONT_FAMILY}";src:url(${url}) format("woff2");`
    + `font-weight:${weights};font-style:normal;unicode-range:${ARMENIAN_RANGES}}`;
  return face('500 500') + face('800 900');
}

// Replaces this page's own styles and content by the receipt's; returns the
// container that is drawn.
function mount(receipt, width, fontUrl) {
  for (const node of document.querySelectorAll('link[rel~="stylesheet" i], style')) node.remove();
  const root = document.documentElement;
  root.removeAttribute('style');
  root.lang = receipt.documentElement.getAttribute('lang') || 'en';
  const faces = document.createElement('style');
  faces.textContent = fontFaces(fontUrl) + BASE_STYLE;
  document.head.append(faces);
  for (const style of Array.from(receipt.querySelectorAll('style'))) document.head.append(document.adoptNode(style));
  const body = document.body;
  body.removeAttribute('class');
  body.style.cssText = `margin:0;padding:0;background:#fff;color:#000;width:${width}px;`;
  const container = document.createElement('div');
  container.style.cssText = `box-sizing:border-box;width:${width}px;padding:0 ${sideMargin(width)}px;`
    + 'background:#fff;color:#000;overflow:hidden;';
  // Copied first: adopting a node takes it out of the live child list.
  container.append(...Array.from(receipt.body.childNodes).map((node) => document.adoptNode(node)));
  body.replaceChildren(container);
  return container;
}

// Armenian letters take the receipt font; every other character falls
// through to the receipt's own fonts.
function preferArmenianFont(container) {
  for (const element of [container, ...container.querySelectorAll('*')]) {
    const family = getComputedStyle(element).fontFamily;
    if (!family.includes(FONT_FAMILY)) element.style.fontFamily = `"${FONT_FAMILY}", ${family}`;
  }
}

// html2canvas reads only the rgb(), rgba(), hsl() and hsla() notations and
// throws on the newer colour functions that style sheets now use, which
// would cancel the whole receipt: those colours are written back inline as
// the rgba() that the web view itself paints for them.
const NEWER_COLOUR = /\b(?:oklab|oklch|lab|lch|color)\([^()]*\)/g;
const COLOUR_PROPERTIES = [
  'color', 'background-color', 'background-image', 'border-top-color', 'border-right-color', 'border-bottom-color',
  'border-left-color', 'outline-color', 'text-decoration-color', 'box-shadow', 'text-shadow',
  '-webkit-text-stroke-color', '-webkit-text-fill-color',
];

function painted(context, colour) {
  context.clearRect(0, 0, 1, 1);
  context.fillStyle = colour;
  context.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
  return `rgba(${r}, ${g}, ${b}, ${Math.round((a / 255) * 1000) / 1000})`;
}

// Colours come only from the receipt's own style elements and attributes:
// without one of those functions there (or a CSS escape that may spell one)
// the pass over every element's computed styles is skipped.
const MAY_NAME_NEWER_COLOUR = /\\|\b(?:oklab|oklch|lab|lch|color)\s*\(/i;

function mayUseNewerColours(receipt) {
  const sheets = Array.from(receipt.querySelectorAll('style'), (style) => style.textContent);
  const inline = Array.from(receipt.querySelectorAll('[style]'), (element) => element.getAttribute('style'));
  return MAY_NAME_NEWER_COLOUR.test(sheets.join('') + inline.join(''));
}

// The properties of `style` in a newer notation, with their rgba() values.
function rewrittenColours(style, paint) {
  const found = [];
  for (const property of COLOUR_PROPERTIES) {
    const value = style.getPropertyValue(property);
    if (value.match(NEWER_COLOUR)) found.push([property, value.replace(NEWER_COLOUR, paint)]);
  }
  return found;
}

// Elements take the colours inline; their ::before and ::after boxes, which
// html2canvas draws too, through rules for a marker attribute.
function plainColours(container) {
  let context = null;
  const paint = (colour) => {
    context ??= Object.assign(document.createElement('canvas'), { width: 1, height: 1 })
      .getContext('2d', { willReadFrequently: true });
    return painted(context, colour);
  };
  const rules = [];
  for (const [index, element] of [container, ...container.querySelectorAll('*')].entries()) {
    for (const [property, value] of rewrittenColours(getComputedStyle(element), paint)) {
      element.style.setProperty(property, value, 'important');
    }
    for (const pseudo of ['::before', '::after']) {
      const found = rewrittenColours(getComputedStyle(element, pseudo), paint);
      if (found.length === 0) continue;
      element.setAttribute('data-zavo-colours', String(index));
      const body = found.map(([property, value]) => `${property}:${value} !important`).join(';');
      rules.push(`[data-zavo-colours="${index}"]${pseudo}{${body}}`);
    }
  }
  if (rules.length === 0) return;
  const sheet = document.createElement('style');
  sheet.textContent = rules.join('');
  document.head.append(sheet);
}

async function loadFonts() {
  const loads = FONT_WEIGHTS.map((weight) => document.fonts.load(`${weight} 20px "${FONT_FAMILY}"`, FONT_SAMPLE)
    .catch(() => undefined));
  await Promise.all(loads);
  await document.fonts.ready;
}

function waitForImage(image) {
  if (image.complete) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(done, IMAGE_WAIT_MS);
    image.addEventListener('load', done, { once: true });
    image.addEventListener('error', done, { once: true });
  });
}

// The image as a PNG on white, at the drawing scale; null when the image
// cannot be read back (a cross-origin image without CORS).
async function flattened(image, box) {
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(box.width * SCALE);
  canvas.height = Math.round(box.height * SCALE);
  const context = canvas.getContext('2d');
  context.fillStyle = '#fff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  try {
    return await new Promise((resolve) => {
      canvas.toBlob(resolve, 'image/png');
    });
  } catch {
    return null;
  } finally {
    release(canvas);
  }
}

// A canvas's pixels are freed at once, not whenever the script's garbage is
// collected: the receipt process stays warm for the next receipt and would
// otherwise hold every canvas of this one for a while (up to 92 MB for the
// tallest).
function release(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

// Transparent areas print white, and html2canvas reads only same-origin PNGs.
async function flattenImages(container, addresses) {
  for (const image of Array.from(container.querySelectorAll('img'))) {
    const box = image.getBoundingClientRect();
    const png = image.naturalWidth && box.width >= 1 && box.height >= 1 ? await flattened(image, box) : null;
    // A logo that did not load, or cannot be read, never cancels a receipt.
    if (!png) {
      image.remove();
      continue;
    }
    Object.assign(image.style, {
      width: `${box.width}px`, height: `${box.height}px`, maxWidth: 'none', maxHeight: 'none', objectFit: 'fill',
    });
    image.src = addresses.add(png);
    await waitForImage(image);
  }
}

// The bytes and type of a data URL: the body percent-decoded, then Base64-
// decoded when the type ends in ";base64". Null for anything else, and for a
// body that is no Base64 where it should be.
export function dataUrlBytes(src) {
  const found = /^data:([^,]*),/i.exec(src);
  if (!found) return null;
  const body = src.slice(found[0].length);
  const base64 = /;[ \t]*base64[ \t]*$/i.exec(found[1]);
  if (!base64) return { type: found[1].trim(), bytes: percentDecoded(body) };
  let binary;
  try {
    binary = atob(body.includes('%') ? binaryText(percentDecoded(body)) : body);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return { type: found[1].slice(0, base64.index).trim(), bytes };
}

// One character per byte.
function binaryText(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  return text;
}

const HEX_PAIR = /^[0-9a-f]{2}$/i;

// The text's UTF-8 bytes with each "%" and two hex digits taken as the byte
// they name; any other "%" stays as it is.
function percentDecoded(text) {
  const utf8 = new TextEncoder().encode(text);
  const bytes = new Uint8Array(utf8.length);
  let n = 0;
  for (let i = 0; i < utf8.length; i++) {
    const pair = utf8[i] === 37 ? String.fromCharCode(utf8[i + 1] ?? 0, utf8[i + 2] ?? 0) : '';
    if (HEX_PAIR.test(pair)) {
      bytes[n++] = parseInt(pair, 16);
      i += 2;
    } else {
      bytes[n++] = utf8[i];
    }
  }
  return bytes.subarray(0, n);
}

// The blob: addresses of one render, let go of when it ends.
class BlobAddresses {
  constructor() {
    this.made = [];
  }

  add(blob) {
    const address = URL.createObjectURL(blob);
    this.made.push(address);
    return address;
  }

  revokeAll() {
    for (const address of this.made.splice(0)) URL.revokeObjectURL(address);
  }
}

// The receipt's inlined pictures go into the page as blob: addresses of the
// same bytes. The web view reports every image load to the application's
// process with its address, whether anyone listens or not, and a picture's
// data URL is megabytes of text that the application's main loop would
// parse and convert for each load (and the drawing loads each picture more
// than once), holding up every window. A blob address is a few dozen
// characters, and the bytes stay in the web view's own processes.
function pictureBlobs(receipt, addresses) {
  for (const image of receipt.querySelectorAll('img')) {
    const src = image.getAttribute('src') ?? '';
    const data = dataUrlBytes(src);
    // Left as it is when it is no data URL, or not a readable one.
    if (data) image.setAttribute('src', addresses.add(new Blob([data.bytes], { type: data.type })));
  }
}

const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;

// Averages factor x factor blocks of the canvas into one grey byte each, by
// luma 0.299 R + 0.587 G + 0.114 B (alpha ignored), halves rounded up. The
// sums are kept in integers (luma x 1000) so that halves are exact.
export function downsample(rgba, canvasWidth, canvasHeight, width, factor = SCALE) {
  const height = Math.floor(canvasHeight / factor);
  if (factor === 2 && canvasWidth >= 2 * width && rgba.byteOffset % 4 === 0 && LITTLE_ENDIAN) {
    return { height, pixels: halved(rgba, canvasWidth, height, width) };
  }
  const pixels = new Uint8Array(width * height);
  const divisor = 1000 * factor * factor;
  for (let r = 0; r < height; r++) {
    for (let c = 0; c < width; c++) {
      let sum = 0;
      for (let dy = 0; dy < factor; dy++) {
        let at = ((r * factor + dy) * canvasWidth + c * factor) * 4;
        for (let dx = 0; dx < factor; dx++, at += 4) sum += 299 * rgba[at] + 587 * rgba[at + 1] + 114 * rgba[at + 2];
      }
      pixels[r * width + c] = Math.floor((2 * sum + divisor) / (2 * divisor));
    }
  }
  return { height, pixels };
}

// The drawing scale's case of downsample, the same arithmetic without the
// block loops: each canvas pixel is read as one word (R in the low byte,
// then G, B, A), and two of its bytes at a time are summed over the four
// pixels side by side in the word's 16-bit halves (red and blue, then green
// and alpha; at most 4 x 255 each, so a half never carries into the other).
function halved(rgba, canvasWidth, height, width) {
  const words = new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.length >> 2);
  const pixels = new Uint8Array(width * height);
  for (let r = 0, out = 0; r < height; r++) {
    let top = 2 * r * canvasWidth;
    let bottom = top + canvasWidth;
    for (let c = 0; c < width; c++, top += 2, bottom += 2) {
      const a = words[top];
      const b = words[top + 1];
      const d = words[bottom];
      const e = words[bottom + 1];
      const redBlue = (a & 0xff00ff) + (b & 0xff00ff) + (d & 0xff00ff) + (e & 0xff00ff);
      const greenAlpha = ((a >>> 8) & 0xff00ff) + ((b >>> 8) & 0xff00ff) + ((d >>> 8) & 0xff00ff) + ((e >>> 8) & 0xff00ff);
      const sum = 299 * (redBlue & 0xffff) + 587 * (greenAlpha & 0xffff) + 114 * (redBlue >>> 16);
      // (sum / 4000 rounded, halves up): the quotient is exact enough, as
      // it is never within 1 / 4000 of a whole number unless it is one.
      pixels[out++] = Math.floor((sum + 2000) / 4000);
    }
  }
  return pixels;
}

export async function renderReceipt(html, width, options = {}) {
  const receipt = sanitize(html, options.allowImage ?? allowImage);
  const addresses = new BlobAddresses();
  try {
    pictureBlobs(receipt, addresses);
    const newerColours = mayUseNewerColours(receipt);
    const container = mount(receipt, width, options.armenianFont ?? ARMENIAN_FONT_URL);
    preferArmenianFont(container);
    if (newerColours) plainColours(container);
    await loadFonts();
    const images = Array.from(container.querySelectorAll('img'));
    await Promise.all(images.map(waitForImage));
    await flattenImages(container, addresses);
    const height = Math.ceil(container.getBoundingClientRect().height);
    if (height > MAX_HEIGHT) throw new Error('Receipt is too long');
    return await draw(container, width, height);
  } finally {
    addresses.revokeAll();
  }
}

// The web view refuses canvases above 2^24 device pixels, and a receipt
// 10,000 CSS pixels high at 576 is 23,040,000 of them at scale 2: it is drawn
// in slices of whole CSS pixels, whose rows join into the same raster.
const SLICE_HEIGHT = 4096;

async function draw(container, width, height) {
  const box = container.getBoundingClientRect();
  const pixels = new Uint8Array(width * height);
  for (let top = 0; top < height; top += SLICE_HEIGHT) {
    const canvas = await html2canvas(container, {
      x: box.left + window.scrollX, y: box.top + window.scrollY + top, width,
      height: Math.min(SLICE_HEIGHT, height - top),
      scale: SCALE, backgroundColor: '#ffffff', useCORS: true, logging: false, imageTimeout: IMAGE_WAIT_MS,
    });
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    pixels.set(downsample(rgba, canvas.width, canvas.height, width).pixels, top * width);
    release(canvas);
  }
  return { width, height, pixels };
}

// finish_receipt's arguments as one JSON text. Up to 5,760,000 levels are
// written as ASCII bytes and decoded once: joining the numbers, or letting
// JSON.stringify walk them, costs several times as long.
export function rasterArgs({ width, height, pixels }) {
  const text = new Uint8Array(pixels.length * 4);
  let n = 0;
  for (let i = 0; i < pixels.length; i++) {
    const level = pixels[i];
    if (i) text[n++] = 44; // ","
    if (level >= 100) text[n++] = 48 + Math.floor(level / 100);
    if (level >= 10) text[n++] = 48 + (Math.floor(level / 10) % 10);
    text[n++] = 48 + (level % 10);
  }
  const levels = new TextDecoder().decode(text.subarray(0, n));
  return `{"width":${Number(width)},"height":${Number(height)},"pixels":[${levels}],"error":null}`;
}
