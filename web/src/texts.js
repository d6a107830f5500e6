import am from './texts/am.js';
import en from './texts/en.js';
import ru from './texts/ru.js';

const TABLES = { ru, am, en };

// The table of a locale code; Russian for any code without a table of its own.
export function textsFor(locale) {
  return Object.hasOwn(TABLES, locale) ? TABLES[locale] : ru;
}

// The document language for a locale code: Armenian is "hy" in HTML. A code
// without a table shows the Russian texts, so the page is marked Russian.
export function pageLanguage(locale) {
  if (locale === 'am') return 'hy';
  return Object.hasOwn(TABLES, locale) ? locale : 'ru';
}

// Replaces each "{name}" placeholder once by its value; other braces stay.
export function fill(text, values) {
  let result = text;
  for (const [name, value] of Object.entries(values)) {
    result = result.replace(`{${name}}`, () => String(value));
  }
  return result;
}
