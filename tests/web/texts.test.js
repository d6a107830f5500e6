import { describe, expect, it } from 'vitest';
import { CRM_HOST } from '../../web/src/crm-host.js';
import { fill, pageLanguage, textsFor } from '../../web/src/texts.js';

const en = textsFor('en');
const ru = textsFor('ru');
const am = textsFor('am');

// Texts that carry more than a translation: the product word, the CRM host,
// placeholders, names of buttons and sections, the night hours.
const HOST = '\u0000HOST\u0000';
const GIVEN = {
  telegramChannel: ['ZAVO on Telegram', 'ZAVO в Telegram', 'ZAVO-ն Telegram-ում'],
  kitchenTest: ['ZAVO kitchen printer test', 'Тест кухонного принтера ZAVO',
    'ZAVO խոհանոցի տպիչի փորձարկում'],
  testTitle: ['ZAVO print test', 'Тест печати ZAVO', 'ZAVO տպագրության փորձարկում'],
  offlineHint: [
    `ZAVO CRM cannot reach ${HOST}. Check Wi\u2011Fi or the cable and press Try again.`,
    `ZAVO CRM не может подключиться к ${HOST}. Проверьте Wi\u2011Fi или кабель и нажмите «Попробовать снова».`,
    `ZAVO CRM-ը չի կարող միանալ ${HOST}-ին։ Ստուգեք Wi\u2011Fi-ը կամ մալուխը և սեղմեք «Փորձել կրկին»։`,
  ],
  offerText: [
    'When the restaurant accepts an order, this computer prints the kitchen ticket and the customer receipt on {printer} by itself, copies: {copies}. You can turn it off under Auto-print.',
    'Когда ресторан принимает заказ, этот компьютер сам напечатает кухонный талон и чек клиенту на {printer}, копий: {copies}. Выключить можно в разделе «Автопечать».',
    'Երբ ռեստորանն ընդունում է պատվերը, այս համակարգիչն ինքը կտպի խոհանոցի տոմսը և հաճախորդի չեկը {printer} տպիչով, օրինակ՝ {copies}։ Անջատել կարելի է «Ինքնաշխատ տպագրություն» բաժնում։',
  ],
  showAll: ['Show all ({n} more: PDF, XPS, fax and others)',
    'Показать все (ещё {n}: PDF, XPS, факс и другие)',
    'Ցույց տալ բոլորը (ևս {n}՝ PDF, XPS, ֆաքս և այլն)'],
  unsaved: ['not saved, press Save', 'не сохранено, нажмите «Сохранить»',
    'պահպանված չէ, սեղմեք «Պահպանել»'],
  autoUpdate: [
    'Updates install by themselves: a new version found at start installs right away, one found during the day installs at night, between 3 and 6 am. Printer settings are kept.',
    'Обновления ставятся сами: новая версия, найденная при запуске, устанавливается сразу, найденная днём — ночью, с 3 до 6 часов. Настройки принтеров сохраняются.',
    'Թարմացումները տեղադրվում են ինքնաշխատ․ գործարկման ժամանակ գտնված նոր տարբերակը տեղադրվում է անմիջապես, իսկ օրվա ընթացքում գտնվածը՝ գիշերը, ժամը 3-ից 6-ը։ Տպիչների կարգավորումները պահպանվում են։',
  ],
};

// Names of buttons and sections that other texts quote in guillemets.
const QUOTED = {
  ru: { retry: 'Попробовать снова', save: 'Сохранить', autoTitle: 'Автопечать', check: 'Проверить обновления' },
  am: { retry: 'Փորձել կրկին', save: 'Պահպանել', autoTitle: 'Ինքնաշխատ տպագրություն', check: 'Ստուգել թարմացումները' },
};

// Texts that read the same in every language.
const SAME_IN_ALL = ['cardUsbWindows', 'cardUsbMac'];

describe('text tables', () => {
  it('have the same keys in the same order, none empty', () => {
    expect(Object.keys(en)).toHaveLength(118);
    for (const table of [ru, am]) {
      expect(Object.keys(table)).toEqual(Object.keys(en));
    }
    for (const table of [en, ru, am]) {
      for (const [key, text] of Object.entries(table)) {
        expect(typeof text, key).toBe('string');
        expect(text.trim(), key).not.toBe('');
      }
    }
  });

  it('hold the given texts exactly, with this build\'s CRM host', () => {
    expect(CRM_HOST).toMatch(/^[\w.-]+$/);
    for (const [key, expected] of Object.entries(GIVEN)) {
      const got = [en[key], ru[key], am[key]].map((text) => text.replace(CRM_HOST, HOST));
      expect(got, key).toEqual(expected);
    }
    expect(en.wait).toBe('Please wait…');
    expect(en.failure).toBe('Could not complete the action');
    expect(en.offlineSettings).toBe('Printer settings are available offline.');
  });

  it('name the buttons and sections that other texts quote', () => {
    for (const [locale, names] of Object.entries(QUOTED)) {
      for (const [key, name] of Object.entries(names)) {
        expect(textsFor(locale)[key], `${locale}.${key}`).toBe(name);
      }
    }
    // The advice after a failed update names the button that checks again.
    expect(en.checkAgain).toContain(`“${en.check}”`);
    expect(ru.checkAgain).toContain(`«${ru.check}»`);
    expect(am.checkAgain).toContain(`«${am.check}»`);
  });

  it('are translated: Russian in Cyrillic, Armenian in Armenian letters', () => {
    for (const [table, letters, name] of [[ru, /[а-яё]/i, 'ru'], [am, /[\u0531-\u0587]/, 'am']]) {
      for (const [key, text] of Object.entries(table)) {
        if (SAME_IN_ALL.includes(key)) continue;
        expect(text, `${name}.${key}`).toMatch(letters);
      }
    }
  });

  it('carry no markup and only the placeholders the pages fill', () => {
    const placeholders = { showAll: ['{n}'], offerText: ['{printer}', '{copies}'], notStarted: ['{version}'] };
    for (const table of [en, ru, am]) {
      for (const [key, text] of Object.entries(table)) {
        expect(text, key).not.toMatch(/[<>]/);
        expect(text.match(/\{\w+\}/g) ?? [], key).toEqual(placeholders[key] ?? []);
      }
    }
  });
});

describe('language choice', () => {
  it.each([
    // locale, table, document language
    ['ru', ru, 'ru'],
    ['am', am, 'hy'],
    ['en', en, 'en'],
    ['EN', ru, 'ru'],
    ['de', ru, 'ru'],
    ['', ru, 'ru'],
    [undefined, ru, 'ru'],
    [null, ru, 'ru'],
    ['__proto__', ru, 'ru'],
    ['toString', ru, 'ru'],
  ])('locale %j', (locale, table, language) => {
    expect(textsFor(locale)).toBe(table);
    expect(pageLanguage(locale)).toBe(language);
  });
});

describe('placeholders', () => {
  it('show the count of folded printers', () => {
    expect(fill(en.showAll, { n: 3 })).toBe('Show all (3 more: PDF, XPS, fax and others)');
  });

  it('name the printer and the copies once each, leaving other braces alone', () => {
    const text = fill(en.offerText, { printer: '192.168.1.50:9100', copies: 2 });
    expect(text).toBe('When the restaurant accepts an order, this computer prints the kitchen ticket and '
      + 'the customer receipt on 192.168.1.50:9100 by itself, copies: 2. You can turn it off under Auto-print.');
    expect(fill('{printer} {other} {printer}', { printer: 'P' })).toBe('P {other} {printer}');
  });

  it('insert a value literally, even one that looks like a replacement pattern', () => {
    expect(fill(en.showAll, { n: "$&$'" })).toBe("Show all ($&$' more: PDF, XPS, fax and others)");
  });
});
