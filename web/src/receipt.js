import html2canvas from 'html2canvas';

// Lays the receipt HTML out at the printer's width and draws it; the result
// is one grey level per pixel, 0 black to 255 white, rows from the top.
export async function renderReceipt(html, widthDots) {
  const container = document.createElement('div');
  container.style.cssText = `width:${widthDots}px;background:#fff;color:#000;`;
  container.innerHTML = html;
  document.body.replaceChildren(container);
  const canvas = await html2canvas(container, {
    width: widthDots,
    scale: 1,
    backgroundColor: '#ffffff',
    logging: false,
  });
  const { width, height } = canvas;
  const rgba = canvas.getContext('2d').getImageData(0, 0, width, height).data;
  return { width, height, pixels: toGrey(rgba) };
}

function toGrey(rgba) {
  const grey = new Uint8Array(rgba.length / 4);
  for (let i = 0; i < grey.length; i++) {
    const o = i * 4;
    grey[i] = Math.round(0.299 * rgba[o] + 0.587 * rgba[o + 1] + 0.114 * rgba[o + 2]);
  }
  return grey;
}
