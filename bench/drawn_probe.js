// Runs at document start in the measured page (the application's test build
// and the peer alike) and stamps the moment the start page has drawn: its
// content is in place, the fonts it uses have loaded, and two animation frames
// have passed since. The stamp is the page's clock in milliseconds since the
// Unix epoch; it is kept in window.__zavoBenchDrawn (a promise) and posted to
// a "bench" message handler where the program has one.
(() => {
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const domReady = () => new Promise((done) => {
    if (document.readyState !== 'loading') done();
    else document.addEventListener('DOMContentLoaded', done, { once: true });
  });
  // The start page writes its version line last, in the same step as the rest.
  const contentReady = () => new Promise((done) => {
    const present = () => document.getElementById('version');
    if (present()) return done();
    const watch = new MutationObserver(() => {
      if (!present()) return;
      watch.disconnect();
      done();
    });
    watch.observe(document.documentElement, { childList: true, subtree: true });
  });
  const drawn = (async () => {
    await domReady();
    await contentReady();
    // Style and layout start the loads of the fonts the content uses; until
    // then there is nothing for fonts.ready to wait for.
    void document.body.offsetHeight;
    await document.fonts.ready;
    await frame();
    await frame();
    const stamp = performance.timeOrigin + performance.now();
    window.webkit?.messageHandlers?.bench?.postMessage(String(stamp));
    return stamp;
  })();
  Object.defineProperty(window, '__zavoBenchDrawn', { value: drawn });
})();
