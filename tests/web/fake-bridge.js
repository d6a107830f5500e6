// A stand-in for the shell's command bridge: each command answers from a
// handler the test sets; every call is recorded. A handler may return a
// pending promise that the test settles later.
import { afterEach, beforeEach, vi } from 'vitest';

export function fakeBridge(handlers = {}) {
  const calls = [];
  const listeners = [];
  const bridge = {
    calls,
    listeners,
    handlers: { ...handlers },
    // The shell's event registry: listen resolves once registered, and
    // emit delivers like the shell does, as { event, id, payload }.
    listen(event, handler) {
      listeners.push({ event, handler });
      return Promise.resolve(() => {});
    },
    emit(event, payload) {
      listeners.filter((l) => l.event === event).forEach((l, id) => l.handler({ event, id, payload }));
    },
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const handler = bridge.handlers[cmd];
      if (!handler) return Promise.reject(`command ${cmd} not found`);
      return Promise.resolve().then(() => handler(args));
    },
    count(cmd) {
      return calls.filter(([name]) => name === cmd).length;
    },
  };
  window.__ZAVO_IPC__ = bridge;
  return bridge;
}

// A promise whose settling the test controls.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets pending promise callbacks run.
export async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

// A fresh page for every test: an empty "app" element, no settings yet, and
// the listeners that the previous test's page added taken off again.
export function freshPageEachTest(state) {
  const added = [];
  beforeEach(() => {
    document.body.innerHTML = '<main id="app"></main>';
    document.documentElement.lang = 'ru';
    Object.assign(state, { config: null, version: null, printers: [] });
    for (const target of [document, window]) {
      const original = target.addEventListener.bind(target);
      vi.spyOn(target, 'addEventListener').mockImplementation((type, listener, options) => {
        added.push([target, type, listener, options]);
        return original(type, listener, options);
      });
    }
  });
  afterEach(() => {
    vi.restoreAllMocks();
    for (const [target, type, listener, options] of added.splice(0)) {
      target.removeEventListener(type, listener, options);
    }
    delete window.__ZAVO_IPC__;
  });
}
