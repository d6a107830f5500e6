// What the page script keeps while the page lives. The settings and the
// version are fetched once by the entry; the printer list belongs to the
// settings screen.
export const state = {
  config: null,
  version: null,
  printers: [],
};

export function currentLocale() {
  return state.config?.locale ?? 'ru';
}
