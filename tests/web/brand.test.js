import { describe, expect, it } from 'vitest';
import { EMBLEM_SVG, logoSvg } from '../../web/src/brand.js';

function parse(svg) {
  return new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement;
}

function paints(root) {
  return [...root.querySelectorAll('path')].map((p) => p.getAttribute('stroke') ?? p.getAttribute('fill'));
}

describe('logo', () => {
  it('is 325 × 135 in the brand green alone: five emblem shapes, eight of the word mark', () => {
    const logo = parse(logoSvg());
    expect([logo.getAttribute('width'), logo.getAttribute('height')]).toEqual(['325', '135']);
    expect(logo.getAttribute('viewBox')).toBe('0 0 325 135');
    const [emblem, words] = logo.querySelectorAll('g');
    expect(emblem.querySelectorAll('path')).toHaveLength(5);
    expect(words.querySelectorAll('path')).toHaveLength(8);
    expect(new Set(paints(logo))).toEqual(new Set(['#6A9603']));
  });

  it('prints its emblem alone in the current colour on a 132 × 128 canvas', () => {
    const emblem = parse(EMBLEM_SVG);
    expect([emblem.getAttribute('width'), emblem.getAttribute('height')]).toEqual(['132', '128']);
    expect(new Set(paints(emblem))).toEqual(new Set(['currentColor']));
    const shapes = (root) => [...root.querySelectorAll('path')].map((p) => p.getAttribute('d'));
    expect(shapes(emblem)).toEqual(shapes(parse(logoSvg()).querySelector('g')));
  });
});
