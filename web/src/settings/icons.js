// Line icons of the connection mode cards, 24 × 24, drawn in the current colour.
const frame = (paths) => '<svg viewBox="0 0 24 24" width="24" height="24" fill="none"'
  + ' stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"'
  + ` aria-hidden="true">${paths}</svg>`;

// Three Wi-Fi waves over a dot.
export const WIFI_ICON = frame(
  '<path d="M2.5 8.8a14 14 0 0 1 19 0"/><path d="M5.6 12.2a9.5 9.5 0 0 1 12.8 0"/>'
  + '<path d="M8.8 15.6a4.8 4.8 0 0 1 6.4 0"/><path d="M12 19.2h.01"/>');

// The USB trident: a stem with a round and a square branch.
export const USB_ICON = frame(
  '<path d="M12 21V4"/><path d="M9.5 6.5 12 3l2.5 3.5"/><circle cx="12" cy="20" r="1.5"/>'
  + '<path d="M12 15l-5-3V9"/><circle cx="7" cy="8" r="1.3"/>'
  + '<path d="M12 13l5-3V8"/><path d="M15.7 5.7h2.6v2.6h-2.6z"/>');
