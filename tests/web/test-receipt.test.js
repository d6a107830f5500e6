import { describe, expect, it } from 'vitest';
import { EMBLEM_SVG } from '../../web/src/brand.js';
import { testReceipt } from '../../web/src/settings/test-receipt.js';
import { textsFor } from '../../web/src/texts.js';

function parse(html) {
  return new DOMParser().parseFromString(html, 'text/html');
}

const cells = (doc, table) => [...doc.querySelectorAll(`table.${table} tr`)]
  .map((row) => [...row.children].map((cell) => cell.textContent));

describe('test receipt', () => {
  it.each([
    ['receipt', 'am', 'hy', 'ZAVO տպագրության փորձարկում'],
    ['kitchen', 'ru', 'ru', 'Тест кухонного принтера ZAVO'],
    ['kitchen', 'en', 'en', 'ZAVO kitchen printer test'],
  ])('%s block in %s: language %s, title %j', (kind, locale, lang, title) => {
    const doc = parse(testReceipt(kind, locale, textsFor(locale)));
    expect(doc.documentElement.lang).toBe(lang);
    expect(doc.querySelector('.title').textContent).toBe(title);
    expect(doc.querySelector('.box').textContent).toBe(textsFor(locale).testText);
  });

  it('carries the fixed items, totals and the emblem', () => {
    const doc = parse(testReceipt('receipt', 'en', textsFor('en')));
    expect(doc.querySelector('.small').textContent).toBe('№ 10482 · 29.11.2026 19:42');
    expect(cells(doc, 'items')).toEqual([
      ['Խորոված խոզի չալաղաջ լավաշով և կանաչիով+ Պանիր, Հանել սոխ', '2 ×', '7,800 ֏'],
      ['Шаурма куриная большая с картофелем фри и чесночным соусом+ Халапеньо', '1 ×', '2,900 ֏'],
      ['Classic cheeseburger with double beef patty', '3 ×', '10,500 ֏'],
      ['Тан / Թան / Tan 0.5', '4 ×', '1,600 ֏'],
    ]);
    expect([...doc.querySelectorAll('.mods')].map((n) => n.textContent))
      .toEqual(['+ Պանիր, Հանել սոխ', '+ Халапеньо']);
    expect(cells(doc, 'totals')).toEqual([
      ['Сумма / Գումար', '22,800 ֏'], ['Доставка / Delivery', '600 ֏'], ['Скидка / Discount', '\u22121,500 ֏'],
    ]);
    expect(cells(doc, 'grand')).toEqual([['ԸՆԴԱՄԵՆԸ', '21,900 ֏']]);
    expect(doc.querySelector('.thanks').textContent).toBe('Спасибо! Շնորհակալություն! Thank you!');
    const logo = doc.querySelector('img');
    expect(logo.getAttribute('alt')).toBe('ZAVO');
    const [prefix, data] = logo.getAttribute('src').split(',');
    expect(prefix).toBe('data:image/svg+xml;base64');
    expect(atob(data)).toBe(EMBLEM_SVG);
  });

  it('escapes the texts it takes from the table', () => {
    const t = { ...textsFor('en'), testTitle: '<script>x</script>', testText: 'a & "b"' };
    const doc = parse(testReceipt('receipt', 'en', t));
    expect(doc.querySelector('script')).toBeNull();
    expect(doc.querySelector('.title').textContent).toBe('<script>x</script>');
    expect(doc.querySelector('.box').textContent).toBe('a & "b"');
  });
});
