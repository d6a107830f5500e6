#pragma once
// Page side of the command bridge.
//
// The message handler "ipc" lives in an isolated script world that only our
// top-frame script can reach: pages and their frames cannot post to it
// directly. The page's invoke function talks to that script through DOM
// events on the document (strings cross worlds unchanged), so a call always
// comes from the top frame, and the relay script names the document that
// sent it: the permission check and the gates judge that document, not the
// view's current URL, which a navigation may already have changed.

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/bridge/call_budget.h"
#include "platform/bridge/message.h"

namespace zavo::platform::gtk {

inline constexpr const char* kIpcWorld = "zavo-ipc";
inline constexpr const char* kIpcHandler = "ipc";
// Globals of the isolated world, out of the pages' reach.
inline constexpr const char* kDocumentToken = "zavoDocumentToken";
inline constexpr const char* kBytesToken = "zavoBytesToken";
inline constexpr const char* kFlushWaiting = "zavoFlushWaiting";
// The answer to a call that the application let go unanswered.
inline constexpr std::string_view kNoAnswer = "The command ended without an answer";

// Isolated world, top frame, document start. Each call goes out with the
// token that the application gave this document when it was committed and
// with the document's URL, both as this world sees them: the application
// judges a call by its sender and refuses one whose document is no longer
// committed in the view, even when a navigation has already replaced it.
// Calls wait until the token has come; a document that goes into the
// back-forward cache drops its token and gets a new one when it is restored.
//
// A page may have only so many calls and bytes in flight (waiting here or
// sent and not yet answered); beyond that a call is refused here, before it
// costs the application a copy. The application keeps the same count.
//
// The application answers through the reply's error channel, the one way
// it can answer without holding a script context: an answer text starts
// with {"id": and is handed on as it is; any other text is an error of the
// message channel itself, or a refusal the application sent before it read
// the call's number.
//
// Bytes sent ahead of a call ("zavo-ipc-bytes": {id, cmd, bytes}) go as
// the body of a request to the "ipc" scheme with the document's other,
// 128-bit token; the answer is the id that the call then names. A call
// whose answer may be large ("zavo-ipc-answer": {id, cmd}, no arguments)
// is a GET request there with the same token, and its answer, the
// response's body, is handed on as the text of the reply.
inline std::string isolated_relay_script() {
    return fmt::format(R"JS((() => {{
  const handler = window.webkit.messageHandlers.ipc;
  const doc = document;
  const here = window.location;
  const world = globalThis;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const answer = (text) => dispatch.call(doc, new CustomEvent('zavo-ipc-reply', {{ detail: text }}));
  const refuse = (id, error) => answer(JSON.stringify({{ id, err: error }}));
  // The page's invoke writes {{"id":N,...}}: the id is read from there without
  // parsing the request, which may be large or hostile.
  const idOf = (request) => {{
    const found = /^\{{"id":(\d{{1,15}})[,}}]/.exec(request);
    return found ? Number(found[1]) : null;
  }};
  const isAnswer = (text) => typeof text === 'string' && text.startsWith('{{"id":');
  const flight = {{ calls: 0, units: 0 }};
  const waiting = [];
  const post = (request) => {{
    let done = false;
    const land = () => {{
      if (done) return;
      done = true;
      flight.calls -= 1;
      flight.units -= request.length;
    }};
    const message = world.{token} + '\n' + here.href + '\n' + request;
    // Checked here too so that an oversized call never crosses to the
    // application (units: each is at least one byte there).
    if (message.length > {max_bytes}) {{
      land();
      return refuse(idOf(request), {too_large});
    }}
    handler.postMessage(message).then((value) => {{
      land();
      if (isAnswer(value)) answer(value);
      else refuse(idOf(request), {no_answer});
    }}, (error) => {{
      land();
      const text = String(error && error.message || error);
      if (isAnswer(text)) answer(text); else refuse(idOf(request), text);
    }});
  }};
  const send = world.fetch.bind(world);
  const parse = JSON.parse;
  const Bytes = Uint8Array;
  const encode = encodeURIComponent;
  const upload = (id, command, bytes) => {{
    const address = 'ipc://localhost/bytes?command=' + encode(command) + '&document=' + world.{bytes_token} +
      '&page=' + encode(here.href);
    const size = bytes.byteLength;
    const land = () => {{
      flight.calls -= 1;
      flight.units -= size;
    }};
    send(address, {{ method: 'POST', body: bytes, cache: 'no-store', credentials: 'omit' }})
      .then((response) => response.text())
      .then((text) => {{
        land();
        const reply = parse(text);
        answer(JSON.stringify('err' in reply ? {{ id, err: String(reply.err) }} : {{ id, ok: String(reply.ok) }}));
      }}, (error) => {{
        land();
        refuse(id, String(error && error.message || error));
      }})
      .catch((error) => refuse(id, String(error && error.message || error)));
  }};
  const fetchAnswer = (id, command) => {{
    const address = 'ipc://localhost/answer?command=' + encode(command) + '&document=' + world.{bytes_token} +
      '&page=' + encode(here.href);
    const land = () => {{
      flight.calls -= 1;
    }};
    // The body is {{"ok":...}} or {{"err":...}}: the call's number goes in
    // front without parsing it here.
    send(address, {{ method: 'GET', cache: 'no-store', credentials: 'omit' }})
      .then((response) => response.text())
      .then((text) => {{
        land();
        if (/^\{{"(?:ok|err)":/.test(text)) answer('{{"id":' + id + ',' + text.slice(1));
        else refuse(id, {no_answer});
      }}, (error) => {{
        land();
        refuse(id, String(error && error.message || error));
      }});
  }};
  world.{flush} = () => waiting.splice(0).forEach((go) => go());
  listen.call(window, 'pagehide', (event) => {{
    if (event.isTrusted && event.persisted) world.{token} = null;
  }}, true);
  listen.call(doc, 'zavo-ipc-request', (event) => {{
    const request = event.detail;
    if (typeof request !== 'string') return;
    if (request.length > {max_bytes}) return refuse(idOf(request), {too_large});
    if (flight.calls >= {max_calls}) return refuse(idOf(request), {too_many_calls});
    if (request.length > {max_flight_bytes} - flight.units) return refuse(idOf(request), {too_many_bytes});
    flight.calls += 1;
    flight.units += request.length;
    if (world.{token} == null) waiting.push(() => post(request)); else post(request);
  }});
  listen.call(doc, 'zavo-ipc-bytes', (event) => {{
    const detail = event.detail;
    const id = detail === null || typeof detail !== 'object' ? null : detail.id;
    if (typeof id !== 'number' || !Number.isSafeInteger(id)) return;
    const command = detail.cmd;
    const bytes = detail.bytes;
    if (typeof command !== 'string' || !(bytes instanceof Bytes)) return refuse(id, 'expected a command name and a Uint8Array');
    if (bytes.byteLength > {max_bytes}) return refuse(id, {too_large});
    // Bytes in flight count against the page's bound like calls do.
    if (flight.calls >= {max_calls}) return refuse(id, {too_many_calls});
    if (bytes.byteLength > {max_flight_bytes} - flight.units) return refuse(id, {too_many_bytes});
    flight.calls += 1;
    flight.units += bytes.byteLength;
    if (world.{token} == null) waiting.push(() => upload(id, command, bytes)); else upload(id, command, bytes);
  }});
  listen.call(doc, 'zavo-ipc-answer', (event) => {{
    const detail = event.detail;
    const id = detail === null || typeof detail !== 'object' ? null : detail.id;
    if (typeof id !== 'number' || !Number.isSafeInteger(id)) return;
    const command = detail.cmd;
    if (typeof command !== 'string') return refuse(id, 'expected a command name');
    if (flight.calls >= {max_calls}) return refuse(id, {too_many_calls});
    flight.calls += 1;
    if (world.{token} == null) waiting.push(() => fetchAnswer(id, command)); else fetchAnswer(id, command);
  }});
}})();)JS",
                       fmt::arg("token", kDocumentToken), fmt::arg("flush", kFlushWaiting),
                       fmt::arg("bytes_token", kBytesToken), fmt::arg("max_bytes", bridge::kMaxMessageBytes),
                       fmt::arg("too_large", nlohmann::json(bridge::kTooLarge).dump()),
                       fmt::arg("max_calls", bridge::kMaxCallsInFlight),
                       fmt::arg("max_flight_bytes", bridge::kMaxBytesInFlight),
                       fmt::arg("too_many_calls", nlohmann::json(bridge::kTooManyCalls).dump()),
                       fmt::arg("too_many_bytes", nlohmann::json(bridge::kTooManyBytes).dump()),
                       fmt::arg("no_answer", nlohmann::json(kNoAnswer).dump()));
}

// Run in the isolated world when a document is committed. It may arrive
// before the relay script has run; the relay then finds the token in place.
inline std::string bind_document_script(std::uint64_t token, const std::string& bytes_token) {
    return fmt::format("globalThis.{0} = {1}; globalThis.{3} = {4}; globalThis.{2}?.();", kDocumentToken, token,
                       kFlushWaiting, kBytesToken, nlohmann::json(bytes_token).dump());
}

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
  // The arguments already written as JSON text (a receipt's raster: millions
  // of numbers that a replacer would visit one by one). The application reads
  // the text as strictly as any other call's arguments.
  const invokeJson = (cmd, argsJson) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const args = String(argsJson);
    const text = toWellFormed ? toWellFormed.call(args) : args;
    const request = '{"id":' + id + ',"cmd":' + toJson(wellFormed('', String(cmd))) + ',"args":' + text + '}';
    dispatch.call(doc, new Event('zavo-ipc-request', { detail: request }));
  });
  // Bytes sent ahead of a call (a Uint8Array): resolves with the id that
  // the call then names in place of the bytes.
  const sendBytes = (cmd, bytes) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Event('zavo-ipc-bytes', { detail: { id, cmd: String(cmd), bytes } }));
  });
  // A call without arguments whose answer may be large: the answer comes
  // as the body of a response rather than as a message reply.
  const invokeForBody = (cmd) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Event('zavo-ipc-answer', { detail: { id, cmd: String(cmd) } }));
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
    value: Object.freeze({ invoke, invokeJson, invokeForBody, sendBytes, listen: listenFor, unlisten, deliver }),
  });
})();)JS";

}  // namespace zavo::platform::gtk
