// The ZAVO logo: the emblem (a bowl on its foot with three wisps of steam)
// and the word mark "ZAVO CRM" to its right, in one colour. The build writes
// the logo to "/brand.svg"; the test receipt prints the emblem alone.

export const BRAND_GREEN = '#6A9603';

const WISP = 'fill="none" stroke-width="9" stroke-linecap="round"';

// Five shapes on a 132 × 128 canvas.
const EMBLEM_SHAPES = [
  ['', 'M6 60H126A60 52 0 0 1 6 60Z'],
  ['', 'M44 116H88A6 6 0 0 1 88 128H44A6 6 0 0 1 44 116Z'],
  [WISP, 'M40 50C30 40 50 30 40 16'],
  [WISP, 'M66 50C56 38 76 22 66 6'],
  [WISP, 'M92 50C82 40 102 30 92 16'],
];

// Eight shapes: Z, A, V, O on the first line; C, R, M and a rule below.
const WORD_MARK = [
  'M150 18H188V28L163 68H188V78H150V68L175 28H150Z',
  'M194 78L207 18H219L232 78H221L218 64H208L205 78ZM210.2 54H215.8L213 41Z',
  'M238 18H249L257 60L265 18H276L263 78H251Z',
  'M282 48A19 30 0 1 0 320 48A19 30 0 1 0 282 48ZM293 48A8 19 0 1 0 309 48A8 19 0 1 0 293 48Z',
  'M170.2 98.3A12 12 0 1 0 170.2 113.7L164.8 109.2A5 5 0 1 1 164.8 102.8Z',
  'M176 94H186A8 8 0 0 1 189.5 108.8L195 118H187.2L183 110.5V118H176ZM183 100.5H186A2.8 2.8 0 0 1 186 106H183Z',
  'M200 118V94H207L212 106L217 94H224V118H218V105L214 114H210L206 105V118Z',
  'M232 103H320V109H232Z',
];

function shape(colour, [extra, d]) {
  const paint = extra ? `${extra} stroke="${colour}"` : `fill="${colour}"`;
  return `<path ${paint} d="${d}"/>`;
}

// The emblem in the current colour, for markup that sets the colour itself.
export const EMBLEM_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="132" height="128"'
  + ` viewBox="0 0 132 128">${EMBLEM_SHAPES.map((s) => shape('currentColor', s)).join('')}</svg>`;

export function logoSvg() {
  const emblem = EMBLEM_SHAPES.map((s) => shape(BRAND_GREEN, s)).join('');
  const words = WORD_MARK.map((d) => shape(BRAND_GREEN, ['', d])).join('');
  return '<svg xmlns="http://www.w3.org/2000/svg" width="325" height="135" viewBox="0 0 325 135">'
    + `<title>ZAVO CRM</title><g transform="translate(0 3.5)">${emblem}</g>`
    + `<g fill-rule="evenodd">${words}</g></svg>\n`;
}
