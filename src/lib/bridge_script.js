// The bridge script of window `main`. The shell runs it at document start in
// the top frame of every page the window loads, before the page's own
// scripts, right after the command bridge has defined window.__ZAVO_IPC__.
// It acts on the CRM origin only. At build time the three upper-case names
// below are replaced: the two origins by JSON string literals and the native
// info by a JSON object literal, so this file stays valid JavaScript.
(() => {
  'use strict';

  const CRM_ORIGIN = __ZAVO_CRM_ORIGIN__;
  const API_ORIGIN = __ZAVO_API_ORIGIN__;
  if (window.location.origin !== CRM_ORIGIN) return;

  const LOCALE_KEY = 'crm-locale';
  const LOCALES = ['ru', 'am', 'en'];
  const MAX_IMAGES = 10;
  const MAX_IMAGE_BYTES = 1000000;
  const IMAGE_TIME_LIMIT_MS = 4000;
  const LABEL_UNITS = 16;
  const DETAIL_UNITS = 160;
  const INVALID_RECEIPT = 'Invalid receipt';

  // Taken now, before any page script can replace them: page libraries often
  // wrap fetch (auth headers, retries, tracing), and the image rules below
  // need the browser's own behaviour.
  const invoke = window.__ZAVO_IPC__.invoke;
  const fetchNative = window.fetch.bind(window);
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  const toBase64 = window.btoa.bind(window);
  const toWellFormed = String.prototype.toWellFormed;
  const { AbortController, DOMParser, URL } = window;
  const ignore = () => {};

  // The language the CRM page shows now: its stored choice, else the
  // document's language attribute.
  const shownLocale = () => {
    try {
      const stored = window.localStorage.getItem(LOCALE_KEY);
      if (LOCALES.includes(stored)) return stored;
    } catch (_) {
      // Storage may be unavailable; the attribute decides then.
    }
    const lang = (document.documentElement?.getAttribute('lang') ?? '').toLowerCase();
    if (lang === 'hy') return 'am';
    return lang === 'en' ? 'en' : 'ru';
  };

  // Text as the application can hold it: a lone surrogate half, which no
  // UTF-8 text can carry and the native JSON reader refuses (the whole call
  // would be lost), becomes U+FFFD.
  const wellFormed = (text) => toWellFormed.call(text);

  // The first `units` UTF-16 code units; a pair cut in two leaves U+FFFD.
  const cut = (text, units) => wellFormed(text.slice(0, units));

  const isObject = (value) => value !== null && (typeof value === 'object' || typeof value === 'function');
  const objectOrEmpty = (value) => (isObject(value) ? value : {});

  // Only the known options, with the types the print job reads.
  const printOptions = (options) => {
    const given = objectOrEmpty(options);
    const kept = {};
    if (given.kind === 'receipt' || given.kind === 'kitchen') kept.kind = given.kind;
    if (typeof given.jobKey === 'string') kept.jobKey = wellFormed(given.jobKey);
    if (given.auto === true) kept.auto = true;
    if (typeof given.label === 'string') kept.label = cut(given.label, LABEL_UNITS);
    return kept;
  };

  const autoPrintNoteArgs = (note) => {
    const given = objectOrEmpty(note);
    const built = {
      key: given.key ? wellFormed(String(given.key)) : '',
      reason: given.reason ? wellFormed(String(given.reason)) : '',
    };
    if (typeof given.label === 'string') built.label = cut(given.label, LABEL_UNITS);
    if (typeof given.detail === 'string') built.detail = cut(given.detail, DETAIL_UNITS);
    return built;
  };

  // ---- Receipt images -------------------------------------------------

  const readBody = async (response, controller) => {
    if (!response.body) return new Uint8Array(0);
    const reader = response.body.getReader();
    const chunks = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > MAX_IMAGE_BYTES) {
        controller.abort();
        return null;
      }
      chunks.push(value);
    }
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.byteLength;
    }
    return bytes;
  };

  const base64Of = (bytes) => {
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return toBase64(binary);
  };

  // The image at `address` as a data URL, or null when any rule refuses it.
  const fetchImage = async (address) => {
    const controller = new AbortController();
    const timer = setTimer(() => controller.abort(), IMAGE_TIME_LIMIT_MS);
    try {
      // The fetch default for credentials: the CRM's own cookies go with its
      // images (a logo it serves only to a signed-in session), none to the
      // API origin.
      const response = await fetchNative(address, {
        redirect: 'error',
        signal: controller.signal,
      });
      if (response.status < 200 || response.status > 299) return null;
      if (Number(response.headers.get('content-length')) > MAX_IMAGE_BYTES) return null;
      const type = response.headers.get('content-type') ?? '';
      if (!type.startsWith('image/')) return null;
      const bytes = await readBody(response, controller);
      return bytes === null ? null : `data:${type};base64,${base64Of(bytes)}`;
    } finally {
      controller.abort();
      clearTimer(timer);
    }
  };

  // The address an image may be fetched from, or null.
  const imageAddress = (src) => {
    let url;
    try {
      url = new URL(src, CRM_ORIGIN);
    } catch (_) {
      return null;
    }
    if (url.origin !== CRM_ORIGIN && url.origin !== API_ORIGIN) return null;
    if (url.username !== '' || url.password !== '') return null;
    return url.href;
  };

  // Leaves the image as it is, inlines it, or takes it out of the document:
  // a missing logo never cancels a receipt.
  const inlineImage = async (image) => {
    const src = image.getAttribute('src') ?? '';
    if (src.startsWith('data:image/')) return;
    const address = imageAddress(src);
    const data = address === null ? null : await fetchImage(address).catch(() => null);
    if (data === null) image.remove();
    else image.setAttribute('src', data);
  };

  // The receipt with its images inlined, in the normalised form the
  // application receives: "<!doctype html>" and the serialised root.
  const inlineImages = async (html) => {
    const receipt = new DOMParser().parseFromString(html, 'text/html');
    const images = Array.from(receipt.querySelectorAll('img'));
    if (images.length > MAX_IMAGES) throw new Error('Too many receipt images');
    await Promise.allSettled(images.map(inlineImage));
    return wellFormed('<!doctype html>' + receipt.documentElement.outerHTML);
  };

  const failureText = (failure) => {
    try {
      return String(failure);
    } catch (_) {
      return 'Error';
    }
  };

  // ---- Page API -------------------------------------------------------

  // A blank receipt goes to the application as it is, so that the print
  // job refuses it as blank before anything is drawn; wrapped in a document
  // it would pass for a receipt and fail only once rendered.
  const isBlank = (text) => /^\p{White_Space}*$/u.test(text);

  const printReceipt = async (html, options) => {
    try {
      const kept = printOptions(options);
      // Anything else would print as its text form ("undefined", "null").
      if (typeof html !== 'string') return { ok: false, error: INVALID_RECEIPT };
      const receipt = isBlank(html) ? html : await inlineImages(html);
      const outcome = await invoke('print_receipt', { html: receipt, options: kept });
      return { ok: true, skipped: outcome?.skipped === true };
    } catch (failure) {
      return { ok: false, error: failureText(failure) };
    }
  };

  const electronAPI = {
    printReceipt,
    printStatus: async () => invoke('print_status', {}),
    autoPrintNote: async (note) => invoke('auto_print_note', { note: autoPrintNoteArgs(note) }),
    openSettings: async () => invoke('open_settings', { locale: shownLocale() }),
    getAppVersion: async () => invoke('get_app_version', {}),
    toggleFullscreen: async () => invoke('toggle_fullscreen', {}),
    isFullscreen: async () => invoke('is_fullscreen', {}),
    openExternal: async (url) => invoke('open_external', { url: wellFormed(String(url)) }),
  };

  // ---- Browser events -------------------------------------------------

  window.addEventListener('offline', () => {
    invoke('open_offline', {}).catch(ignore);
  });

  window.addEventListener('keydown', (event) => {
    if (event.key === 'F11') {
      event.preventDefault();
      invoke('toggle_fullscreen', {}).catch(ignore);
    } else if (event.key === ',' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      invoke('open_settings', { locale: shownLocale() }).catch(ignore);
    }
  }, true);

  // Value only: neither writable, enumerable nor configurable.
  Object.defineProperty(window, 'zavoNative', { value: Object.freeze(__ZAVO_NATIVE__) });
  Object.defineProperty(window, 'electronAPI', { value: Object.freeze(electronAPI) });
})();
