// The shell defines window.__ZAVO_IPC__ before any page script runs; its
// invoke resolves with the command's result or rejects with its error text.
export function invoke(cmd, args = {}) {
  const bridge = window.__ZAVO_IPC__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(new Error('command bridge unavailable'));
  }
  return bridge.invoke(cmd, args);
}

// The same with the arguments already written as one JSON text, for large
// arguments that JSON.stringify would walk value by value.
export function invokeJson(cmd, argsJson) {
  const bridge = window.__ZAVO_IPC__;
  if (!bridge || typeof bridge.invokeJson !== 'function') {
    return Promise.reject(new Error('command bridge unavailable'));
  }
  return bridge.invokeJson(cmd, argsJson);
}

// A command without arguments whose answer may be large (megabytes): the
// answer comes as the body of a response, not as a message reply, which
// the application would convert on its main thread.
export function invokeForBody(cmd) {
  const bridge = window.__ZAVO_IPC__;
  if (!bridge || typeof bridge.invokeForBody !== 'function') {
    return Promise.reject(new Error('command bridge unavailable'));
  }
  return bridge.invokeForBody(cmd);
}

// Sends bytes (a Uint8Array) ahead of the command that uses them; resolves
// with the id that the command's arguments then name in their place.
export function sendBytes(cmd, bytes) {
  const bridge = window.__ZAVO_IPC__;
  if (!bridge || typeof bridge.sendBytes !== 'function') {
    return Promise.reject(new Error('command bridge unavailable'));
  }
  return bridge.sendBytes(cmd, bytes);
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
