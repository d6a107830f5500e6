// The shell defines window.__ZAVO_IPC__ before any page script runs; its
// invoke resolves with the command's result or rejects with its error text.
export function invoke(cmd, args = {}) {
  const bridge = window.__ZAVO_IPC__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(new Error('command bridge unavailable'));
  }
  return bridge.invoke(cmd, args);
}

// Calls handler with every event of that name sent to this page; resolves
// once the shell has registered the listener.
export function listen(event, handler) {
  const bridge = window.__ZAVO_IPC__;
  if (!bridge || typeof bridge.listen !== 'function') {
    return Promise.reject(new Error('event bridge unavailable'));
  }
  return bridge.listen(event, handler);
}
