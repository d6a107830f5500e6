#pragma once
// Page side of the command bridge.
//
// The message handler "ipc" lives in an isolated script world that only our
// top-frame script can reach: pages and their frames cannot post to it
// directly. The page's invoke function talks to that script through DOM
// events on the document (strings cross worlds unchanged), so a call always
// comes from the top frame of the window whose URL the permission check reads.

namespace zavo::platform::gtk {

inline constexpr const char* kIpcWorld = "zavo-ipc";
inline constexpr const char* kIpcHandler = "ipc";

// Isolated world, top frame, document start.
inline constexpr const char* kIsolatedRelayScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.ipc;
  const doc = document;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const answer = (text) => dispatch.call(doc, new CustomEvent('zavo-ipc-reply', { detail: text }));
  listen.call(doc, 'zavo-ipc-request', (event) => {
    const request = event.detail;
    if (typeof request !== 'string') return;
    let id;
    try { id = JSON.parse(request).id; } catch (_) { return; }
    handler.postMessage(request).then(answer,
      (error) => answer(JSON.stringify({ id, err: String(error && error.message || error) })));
  });
})();)JS";

// Page world, top frame, document start, before any page script: the shell's
// invoke function and the listener registry for events.
inline constexpr const char* kPageIpcScript = R"JS((() => {
  const doc = document;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Event = CustomEvent;
  const toJson = JSON.stringify;
  const fromJson = JSON.parse;
  // A lone UTF-16 surrogate has no UTF-8 form: send U+FFFD in its place.
  const toWellFormed = String.prototype.toWellFormed;
  const wellFormed = (key, value) =>
    typeof value === 'string' && toWellFormed ? toWellFormed.call(value) : value;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  listen.call(doc, 'zavo-ipc-reply', (event) => {
    let reply;
    try { reply = fromJson(event.detail); } catch (_) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if ('err' in reply) call.reject(reply.err); else call.resolve(reply.ok);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Event('zavo-ipc-request', { detail: toJson({ id, cmd, args }, wellFormed) }));
  });
  const unlisten = (event, eventId) => {
    listeners.delete(eventId);
    return invoke('plugin:event|unlisten', { event, eventId });
  };
  const listenFor = async (event, handler) => {
    const eventId = await invoke('plugin:event|listen', { event });
    listeners.set(eventId, { event, handler });
    return () => unlisten(event, eventId);
  };
  const deliver = (event, payload) => {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__ZAVO_IPC__', {
    value: Object.freeze({ invoke, listen: listenFor, unlisten, deliver }),
  });
})();)JS";

}  // namespace zavo::platform::gtk
