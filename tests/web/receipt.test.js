import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { html2canvas } = vi.hoisted(() => ({ html2canvas: vi.fn() }));
// The real drawing needs a browser; the end-to-end tests run it.
vi.mock('../../web/node_modules/html2canvas', () => ({ default: html2canvas }));

const {
  ARMENIAN_FONT_URL, SCALE, allowImage, dataUrlBytes, downsample, rasterArgs, renderReceipt, sanitize, sideMargin,
} = await import('../../web/src/receipt.js');

// The build's CRM and CRM API hosts (from the deployment's origins).
const [CRM, API] = __ZAVO_IMAGE_HOSTS__;
const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const keepAll = () => true;

describe('sanitize', () => {
  it('drops scripts, handlers, frames and drawings and keeps styled layout', () => {
    const doc = sanitize(`<html lang="hy" onload="x()"><head><script>alert(1)</script><link rel="stylesheet" href="a.css">
      <style>.t{font-weight:bold}</style></head><body onclick="steal()" data-x="1">
      <p class="t" onclick="steal()" id="p1">Total<span style="font-size:30px" title="t">99</span></p>
      <iframe src="https://evil.example/"></iframe><svg><circle r="5"></circle></svg><form><input></form>
      <table><tr><td colspan="2" rowspan="1" width="5">x</td></tr></table><a href="https://evil.example/">link</a>
      </body></html>`, keepAll);
    expect(doc.querySelectorAll('script, link, iframe, svg, circle, form, input, a')).toHaveLength(0);
    expect(doc.documentElement.getAttributeNames()).toEqual(['lang']);
    expect(doc.body.getAttributeNames()).toEqual([]);
    const p = doc.querySelector('p');
    expect(p.getAttributeNames().sort()).toEqual(['class']);
    expect(doc.querySelector('span').getAttribute('style')).toBe('font-size:30px');
    expect(doc.querySelector('span').hasAttribute('title')).toBe(false);
    expect(doc.querySelector('td').getAttributeNames().sort()).toEqual(['colspan', 'rowspan']);
    expect(doc.querySelector('style').textContent).toBe('.t{font-weight:bold}');
    // The text of a removed element goes with it.
    expect(doc.body.textContent).not.toContain('link');
  });

  it.each([
    ['a relative path', '/logo.png', false],
    ['no src', null, false],
    ['a data URL', PNG, true],
    ['https on the CRM host', `https://${CRM}/logo.png`, true],
    ['https on the API host', `https://${API}/files/logo.png?v=2`, true],
    ['http on the CRM host', `http://${CRM}/logo.png`, false],
    ['https on another host', 'https://evil.example/logo.png', false],
    ['https on a host that merely ends like the CRM host', `https://x${CRM}/logo.png`, false],
    ['https on the CRM host with another port', `https://${CRM.split(':')[0]}:9999/logo.png`, false],
    ['a javascript URL', 'javascript:alert(1)', false],
    ['text that is no URL', 'not a url', false],
  ])('an image with %s (%j) stays: %s', (_, src, stays) => {
    const img = src === null ? '<img alt="x">' : `<img src="${src}">`;
    const doc = sanitize(`<body><p>a</p>${img}</body>`, allowImage);
    expect(doc.querySelectorAll('img').length).toBe(stays ? 1 : 0);
  });

  it('hands the image test the src, and the empty text when there is none', () => {
    const seen = [];
    sanitize('<img src="a.png"><img>', (src) => seen.push(src) && false);
    expect(seen).toEqual(['a.png', '']);
  });
});

describe('dataUrlBytes', () => {
  const text = (value) => Array.from(new TextEncoder().encode(value));
  const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

  it.each([
    ['Base64', PNG, 'image/png', PNG_SIGNATURE],
    ['Base64 named in capitals, a byte of it percent-encoded', 'data:image/png;BASE64,iVBORw0K%47go=', 'image/png',
      PNG_SIGNATURE],
    ['Base64 with spaces and no padding', 'data:image/gif; base64 ,R0lG OD\nlh', 'image/gif', text('GIF89a')],
    ['percent-encoded text', 'data:image/svg+xml,%3Csvg%3E%E2%9C%93', 'image/svg+xml', text('<svg>\u2713')],
    ['text as it is, with a parameter', 'data:image/svg+xml;charset=utf-8,<svg>\u2713 100%</svg>',
      'image/svg+xml;charset=utf-8', text('<svg>\u2713 100%</svg>')],
    ['no type', 'data:,a%2Cb', '', text('a,b')],
  ])('reads %s', (_, src, type, bytes) => {
    const read = dataUrlBytes(src);
    expect(read.type).toBe(type);
    expect(Array.from(read.bytes)).toEqual(bytes);
  });

  it.each([
    ['an https address', 'https://crm.example/data:image/png;base64,AAAA'],
    ['no comma', 'data:image/png;base64'],
    ['a body that is no Base64', 'data:image/png;base64,iVBO*w0K'],
    ['a blob address', 'blob:zavo://localhost/1'],
  ])('reads nothing from %s', (_, src) => {
    expect(dataUrlBytes(src)).toBeNull();
  });
});

describe('constants', () => {
  it.each([[384, 12], [576, 35], [575, 12], [800, 35]])('side margin of width %i is %i px', (width, margin) => {
    expect(sideMargin(width)).toBe(margin);
  });

  it('draws at twice the size and loads the embedded Armenian font', () => {
    expect(SCALE).toBe(2);
    expect(ARMENIAN_FONT_URL).toBe('/fonts/noto-sans-armenian.woff2');
  });
});

describe('downsample', () => {
  const rgba = (...greys) => Uint8ClampedArray.from(greys.flatMap((g) => (Array.isArray(g) ? [...g, 0] : [g, g, g, 255])));

  it.each([
    ['four white', [255, 255, 255, 255], 255],
    ['four black', [0, 0, 0, 0], 0],
    ['two black, two white (127.5 rounds up)', [0, 255, 255, 0], 128],
    ['pure red, alpha ignored', [[255, 0, 0], [255, 0, 0], [255, 0, 0], [255, 0, 0]], 76],
    ['pure green', [[0, 255, 0], [0, 255, 0], [0, 255, 0], [0, 255, 0]], 150],
    ['pure blue', [[0, 0, 255], [0, 0, 255], [0, 0, 255], [0, 0, 255]], 29],
  ])('a 2 x 2 block of %s %j gives %i', (_, block, grey) => {
    expect(Array.from(downsample(rgba(...block), 2, 2, 1).pixels)).toEqual([grey]);
  });

  it('walks blocks by canvas row and drops an odd last row', () => {
    // 4 x 5 canvas: left half black, right half white; the fifth row is cut.
    const row = [0, 0, 255, 255];
    const out = downsample(rgba(...row, ...row, ...row, ...row, 0, 0, 0, 0), 4, 5, 2);
    expect(out.height).toBe(2);
    expect(Array.from(out.pixels)).toEqual([0, 255, 0, 255]);
  });

  it('takes another factor', () => {
    expect(Array.from(downsample(rgba(0, 0, 0, 255, 255, 255, 255, 255, 255), 3, 3, 1, 3).pixels)).toEqual([170]);
  });

  // Every block by the rule itself: thousandths of luma summed, then
  // divided by 4 x 1000 with halves up, in exact integers.
  function byTheRule(data, canvasWidth, canvasHeight, width) {
    const out = [];
    for (let r = 0; r < Math.floor(canvasHeight / 2); r++) {
      for (let c = 0; c < width; c++) {
        let sum = 0n;
        for (const [y, x] of [[2 * r, 2 * c], [2 * r, 2 * c + 1], [2 * r + 1, 2 * c], [2 * r + 1, 2 * c + 1]]) {
          const at = (y * canvasWidth + x) * 4;
          sum += 299n * BigInt(data[at]) + 587n * BigInt(data[at + 1]) + 114n * BigInt(data[at + 2]);
        }
        out.push(Number((2n * sum + 4000n) / 8000n));
      }
    }
    return out;
  }

  // Deterministic bytes: a linear congruential sequence, with runs of 0 and
  // 255 so that the largest sums and the halves are among them.
  function canvas(canvasWidth, canvasHeight, seed) {
    const data = new Uint8ClampedArray(canvasWidth * canvasHeight * 4);
    let state = seed;
    for (let i = 0; i < data.length; i++) {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      const pick = state >>> 24;
      data[i] = pick < 64 ? 0 : pick < 128 ? 255 : state >>> 16;
    }
    return data;
  }

  it.each([
    ['a slice as the page draws it (2 x 576 wide, odd rows)', 1152, 7, 576],
    ['a canvas wider than twice the width', 13, 8, 5],
    ['one block', 2, 2, 1],
    ['a canvas of one row', 8, 1, 4],
  ])('at the drawing scale gives the rule\'s level for every block: %s', (_, canvasWidth, canvasHeight, width) => {
    const data = canvas(canvasWidth, canvasHeight, canvasWidth * 31 + canvasHeight);
    const out = downsample(data, canvasWidth, canvasHeight, width);
    expect(out.height).toBe(Math.floor(canvasHeight / 2));
    expect(Array.from(out.pixels)).toEqual(byTheRule(data, canvasWidth, canvasHeight, width));
  });

  it('reads the canvas bytes where they begin in their buffer', () => {
    const data = canvas(16, 6, 7);
    for (const offset of [1, 4]) {
      const buffer = new Uint8ClampedArray(data.length + offset).fill(255);
      const view = buffer.subarray(offset);
      view.set(data);
      expect(Array.from(downsample(view, 16, 6, 8).pixels)).toEqual(byTheRule(data, 16, 6, 8));
    }
  });
});

describe('rasterArgs', () => {
  it('writes every grey level as its JSON number', () => {
    const levels = Array.from({ length: 256 }, (_, level) => level);
    const text = rasterArgs({ width: 16, height: 16, pixels: Uint8Array.from(levels) });
    expect(JSON.parse(text)).toEqual({ width: 16, height: 16, pixels: levels, error: null });
    expect(rasterArgs({ width: 0, height: 0, pixels: new Uint8Array() })).toBe('{"width":0,"height":0,"pixels":[],"error":null}');
  });
});

describe('renderReceipt', () => {
  let height;
  beforeEach(() => {
    height = 100;
    document.head.innerHTML = '<style>body{background:red}</style><link rel="stylesheet">';
    document.body.className = 'page';
    document.body.innerHTML = '<main id="app"></main>';
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function box() {
      return { width: 576, height: this.tagName === 'DIV' ? height : 0, top: 0, left: 0, right: 576, bottom: height };
    });
    if (!document.fonts) Object.defineProperty(document, 'fonts', { configurable: true, value: {} });
    document.fonts.load = vi.fn(() => Promise.reject(new Error('no font here')));
    Object.defineProperty(document.fonts, 'ready', { configurable: true, value: Promise.resolve() });
    html2canvas.mockReset();
    html2canvas.mockImplementation(async (_node, options) => {
      const w = options.width * options.scale;
      const h = options.height * options.scale;
      const data = new Uint8ClampedArray(w * h * 4).fill(255);
      return { width: w, height: h, getContext: () => ({ getImageData: () => ({ data }) }) };
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it('mounts the cleaned receipt in place of the page and draws it at scale 2', async () => {
    const out = await renderReceipt('<html lang="hy"><body class="x"><style>.a{}</style><p>Բարև</p><script>1</script></body></html>',
      384, { armenianFont: '/f.woff2' });
    expect(out.width).toBe(384);
    expect(out.height).toBe(100);
    expect(out.pixels).toHaveLength(384 * 100);
    expect(document.documentElement.lang).toBe('hy');
    expect(document.querySelector('link')).toBeNull();
    const styles = Array.from(document.head.querySelectorAll('style'), (s) => s.textContent);
    expect(styles).toHaveLength(2);
    expect(styles[0]).toBe('@font-face{font-family:"ZAVO Armenian";src:url(/f.woff2) format("woff2");font-weight:500 500;'
      + 'font-style:normal;unicode-range:U+0530-058F,U+FB13-FB17}@font-face{font-family:"ZAVO Armenian";'
      + 'src:url(/f.woff2) format("woff2");font-weight:800 900;font-style:normal;unicode-range:U+0530-058F,U+FB13-FB17}'
      + 'html,body{margin:0;padding:0;background:#fff;color:#000;letter-spacing:normal;word-spacing:normal;'
      + 'font-size:16px;line-height:normal;text-rendering:geometricPrecision;-webkit-font-smoothing:none}');
    expect(styles[1]).toBe('.a{}');
    expect(document.body.hasAttribute('class')).toBe(false);
    const container = document.body.firstElementChild;
    expect(document.body.children).toHaveLength(1);
    expect(container.style.padding).toBe('0px 12px');
    expect(container.style.width).toBe('384px');
    expect(container.style.fontFamily).toContain('ZAVO Armenian');
    expect(container.innerHTML).toBe('<p>Բարև</p>');
    expect(document.fonts.load).toHaveBeenCalledTimes(3);
    const [, options] = html2canvas.mock.calls[0];
    expect(options).toMatchObject({
      x: 0, y: 0, width: 384, height: 100, scale: 2, backgroundColor: '#ffffff', useCORS: true, logging: false, imageTimeout: 4000,
    });
  });

  it('gives the page language "en" when the receipt names none, and moves every node in order', async () => {
    const body = '<p>a</p> <p>b</p>\n<table><tbody><tr><td>c</td></tr></tbody></table>text<hr>';
    await renderReceipt(body, 576);
    expect(document.body.firstElementChild.innerHTML).toBe(body);
    expect(document.documentElement.lang).toBe('en');
    expect(document.body.firstElementChild.style.padding).toBe('0px 35px');
  });

  it.each([[10000, true], [10001, false]])('a receipt %i CSS pixels high renders: %s', async (h, renders) => {
    height = h;
    const outcome = renderReceipt('<p>long</p>', 576);
    if (renders) {
      const out = await outcome;
      expect(out.height).toBe(10000);
      expect(out.pixels).toHaveLength(576 * 10000);
      // In slices the web view's canvas can hold (2^24 device pixels at most).
      const slices = html2canvas.mock.calls.map(([, options]) => [options.y, options.height]);
      expect(slices).toEqual([[0, 4096], [4096, 4096], [8192, 1808]]);
      for (const [, options] of html2canvas.mock.calls) expect(1152 * 2 * options.height).toBeLessThanOrEqual(2 ** 24);
    } else {
      await expect(outcome).rejects.toThrow(new Error('Receipt is too long'));
      expect(String(await outcome.catch((e) => e))).toBe('Error: Receipt is too long');
      expect(html2canvas).not.toHaveBeenCalled();
    }
  });

  it('puts inlined pictures in the page as blob addresses and lets them go once drawn', async () => {
    // The images load and are drawn; their box is 100 x 50.
    vi.spyOn(HTMLImageElement.prototype, 'naturalWidth', 'get').mockReturnValue(10);
    vi.spyOn(HTMLImageElement.prototype, 'complete', 'get').mockReturnValue(true);
    HTMLElement.prototype.getBoundingClientRect.mockImplementation(function box() {
      const [width, h] = this.tagName === 'IMG' ? [100, 50] : [576, this.tagName === 'DIV' ? height : 0];
      return { width, height: h, top: 0, left: 0, right: width, bottom: h };
    });
    const drawn = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
      fillRect: () => {}, drawImage: (image, ...at) => drawn.push([image.getAttribute('src'), ...at]),
    });
    const flat = new Blob(['flattened png'], { type: 'image/png' });
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done) => done(flat));
    const made = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => `blob:zavo://localhost/${made.push(blob)}`);
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    // Every image address the live page ever held.
    const seen = [];
    const observer = new MutationObserver(() => {
      for (const image of document.querySelectorAll('img')) seen.push(image.getAttribute('src'));
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true });
    let drawnImages;
    html2canvas.mockImplementationOnce(async (node, options) => {
      drawnImages = Array.from(node.querySelectorAll('img'), (image) => image.getAttribute('src'));
      const data = new Uint8ClampedArray(options.width * options.scale * options.height * options.scale * 4);
      return { width: options.width * 2, height: options.height * 2, getContext: () => ({ getImageData: () => ({ data }) }) };
    });

    await renderReceipt(`<p>a</p><img src="${PNG}"><img src="https://${CRM}/logo.png">`, 576);
    await Promise.resolve();
    observer.disconnect();

    expect(made).toHaveLength(3);
    expect(made[0].type).toBe('image/png');
    expect(Array.from(new Uint8Array(await made[0].arrayBuffer()))).toEqual(Array.from(dataUrlBytes(PNG).bytes));
    expect(made.slice(1)).toEqual([flat, flat]);
    // Drawn from the picture's blob and from the logo's own address, each
    // flattened into a blob of its own that html2canvas then reads.
    expect(drawn).toEqual([['blob:zavo://localhost/1', 0, 0, 200, 100], [`https://${CRM}/logo.png`, 0, 0, 200, 100]]);
    expect(drawnImages).toEqual(['blob:zavo://localhost/2', 'blob:zavo://localhost/3']);
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.filter((src) => src.startsWith('data:'))).toEqual([]);
    expect(revoked.mock.calls.map(([address]) => address).sort()).toEqual(
      ['blob:zavo://localhost/1', 'blob:zavo://localhost/2', 'blob:zavo://localhost/3']);
  });

  it('lets the blob addresses go when the render fails', async () => {
    height = 10001;
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:zavo://localhost/1');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    await expect(renderReceipt(`<img src="${PNG}">`, 576)).rejects.toThrow('Receipt is too long');
    expect(revoked).toHaveBeenCalledWith('blob:zavo://localhost/1');
  });

  it('removes an image that did not load', async () => {
    await renderReceipt(`<p>a</p><img src="${PNG}">`, 576, { allowImage: keepAll });
    expect(document.querySelectorAll('img')).toHaveLength(0);
  });
});
