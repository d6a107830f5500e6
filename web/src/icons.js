// Line icons of the start page, 24 × 24, drawn in the current colour.
const frame = (paths) => '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor"'
  + ' stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
  + `${paths}</svg>`;

// Two circular arrows: trying to connect.
export const CONNECTING_ICON = frame(
  '<path d="M4.5 11a7.5 7.5 0 0 1 13.6-3.9"/><path d="M18.5 3.5v4h-4"/>'
  + '<path d="M19.5 13a7.5 7.5 0 0 1-13.6 3.9"/><path d="M5.5 20.5v-4h4"/>');

// Wi-Fi waves struck through: no connection.
export const OFFLINE_ICON = frame(
  '<path d="M2.5 8.8a14 14 0 0 1 19 0"/><path d="M5.6 12.2a9.5 9.5 0 0 1 12.8 0"/>'
  + '<path d="M8.8 15.6a4.8 4.8 0 0 1 6.4 0"/><path d="M12 19.2h.01"/><path d="M3.5 3.5l17 17"/>');
