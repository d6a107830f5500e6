"""The receipt raster's byte path: the receipt view sends the grey levels as
the body of a request to the "ipc" scheme and finish_receipt names the id it
got back. Only receipt windows may send bytes; an id serves its own document
once, and an id that was never given, was used or went with its document
delivers nothing.

Bytes are sent by dispatching the relay's DOM event directly, as any page
can do."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import START_PAGE  # noqa: E402

harness.enter_namespaces()

CRM_PAGE = "https://127.0.0.1:8443/"
SETTINGS_PAGE = "zavo://localhost/index.html?view=settings"
RECEIPT_PAGE = "zavo://localhost/index.html?view=receipt"
UNKNOWN = "The bytes this call names were not sent, were used, or expired"

# Sends LENGTH bytes (i * 7 mod 256) for COMMAND and waits for the relay's
# answer to call number 9002.
SEND = """
    const answered = new Promise((resolve) => {
      document.addEventListener('zavo-ipc-reply', (event) => {
        const reply = JSON.parse(event.detail);
        if (reply.id === 9002) resolve(reply);
      });
    });
    const bytes = new Uint8Array(%d).map((_, i) => (i * 7) & 255);
    document.dispatchEvent(new CustomEvent('zavo-ipc-bytes', { detail: { id: 9002, cmd: %s, bytes } }));
    return await answered;"""

# In receipt windows: the real view's calls are held back and this script
# plays the view, sending a 576 x 2 raster ahead of finish_receipt. For
# "forged" it names an id it was never given and reports the refusal as the
# view's error text; otherwise it names the id it got.
PLAYED_VIEW = r"""
if (location.href === 'zavo://localhost/index.html?view=receipt') {
  let mine = false;
  for (const type of ['zavo-ipc-request', 'zavo-ipc-answer']) {
    document.addEventListener(type, (e) => { if (!mine) e.stopImmediatePropagation(); }, true);
  }
  const ipc = window.__ZAVO_IPC__;
  const call = async (cmd, args) => {
    mine = true;
    const answer = ipc.invoke(cmd, args);
    mine = false;
    try { return { ok: await answer }; } catch (err) { return { err }; }
  };
  document.addEventListener('DOMContentLoaded', async () => {
    const data = (await call('receipt_data', {})).ok;
    const pixels = new Uint8Array(576 * 2).map((_, i) => (i * 7) & 255);
    mine = true;
    const sending = ipc.sendBytes('finish_receipt', pixels);
    mine = false;
    const id = await sending;
    if (data.html === 'forged') {
      const forged = id.replace(/^./, id[0] === '0' ? '1' : '0');
      const refused = await call('finish_receipt', { width: 576, height: 2, bytes: forged, error: null });
      await call('finish_receipt', { width: 0, height: 0, pixels: [], error: refused.err });
    } else {
      await call('finish_receipt', { width: 576, height: 2, bytes: id, error: null });
    }
  });
}
"""


# Asks for COMMAND's answer as a response body and waits for the relay's
# answer to call number 9003.
ANSWER = """
    const answered = new Promise((resolve) => {
      document.addEventListener('zavo-ipc-reply', (event) => {
        const reply = JSON.parse(event.detail);
        if (reply.id === 9003) resolve(reply);
      });
    });
    document.dispatchEvent(new CustomEvent('zavo-ipc-answer', { detail: { id: 9003, cmd: %s } }));
    return await answered;"""

# The answer path asked directly, with a token this document was never given.
FORGED_ANSWER = """
    const address = 'ipc://localhost/answer?command=receipt_data&document=' + '0'.repeat(32) +
      '&page=' + encodeURIComponent(location.href);
    return JSON.parse(await (await fetch(address, { cache: 'no-store' })).text());"""


def setUpModule():
    harness.session()


def sent_levels(length):
    return bytes((i * 7) & 255 for i in range(length))


class ByteSendersTest(harness.AppTestCase):
    def send(self, app, label, length=576, command="finish_receipt"):
        return app.eval(SEND % (length, json.dumps(command)), label, timeout=30)

    def test_only_receipt_windows_may_send_bytes(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        self.assertEqual(self.send(app, "main"), {"id": 9002, "err": "Forbidden"})
        self.assertEqual(app.invoke("open_settings", {}), {"ok": True, "value": None})
        app.wait_page(SETTINGS_PAGE, label="settings")
        self.assertEqual(self.send(app, "settings"), {"id": 9002, "err": "Forbidden"})
        app.navigate(CRM_PAGE)
        app.wait_page(CRM_PAGE)
        self.assertEqual(self.send(app, "main"), {"id": 9002, "err": "Forbidden"})
        self.assertTrue(app.running(), app.stderr_text()[-2000:])

    def test_an_id_serves_its_own_document_once(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        app._checked({"op": "action", "name": "receipt_window", "label": "receipt-77"}, 10)
        harness.wait_until(lambda: app.eval("return document.getElementById('app')?.textContent", "receipt-77", 3)
                           == "ZAVO CRM: Receipt expired", 20, "the receipt view to stop")

        def finish(sent_id):
            return app.invoke("finish_receipt", {"width": 576, "height": 1, "bytes": sent_id, "error": None},
                              label="receipt-77")

        # Other commands, and anything over the bridge's limit, send nothing.
        self.assertEqual(self.send(app, "receipt-77", command="receipt_data")["err"],
                         "command receipt_data not allowed for window `receipt-77` on this page")
        self.assertEqual(self.send(app, "receipt-77", length=25165825)["err"],
                         "command message too large (the limit is 25165824 bytes)")
        sent = self.send(app, "receipt-77")
        self.assertRegex(sent["ok"], "^[0-9a-f]{32}$")
        forged = ("1" if sent["ok"][0] == "0" else "0") + sent["ok"][1:]
        self.assertEqual(finish(forged), {"ok": False, "error": UNKNOWN})
        # Taken: no receipt waits in this window, so the command itself answers.
        self.assertEqual(finish(sent["ok"]), {"ok": False, "error": "Receipt expired"})
        self.assertEqual(finish(sent["ok"]), {"ok": False, "error": UNKNOWN})
        # A new document of the same window: the old one's bytes are gone.
        gone = self.send(app, "receipt-77")["ok"]
        app.eval("window.zavoOldDocument = true; location.reload(); return null", "receipt-77")
        stopped = "return !window.zavoOldDocument && document.getElementById('app')?.textContent"
        harness.wait_until(lambda: app.eval(stopped, "receipt-77", 3) == "ZAVO CRM: Receipt expired", 20,
                           "the reloaded receipt view to stop")
        self.assertEqual(finish(gone), {"ok": False, "error": UNKNOWN})
        self.assertEqual(finish(12), {"ok": False,
                                      "error": "invalid args `bytes` for command `finish_receipt`: expected a string"})


class AnswersAsBodyTest(harness.AppTestCase):
    def answer(self, app, label, command):
        return app.eval(ANSWER % json.dumps(command), label, timeout=30)

    def test_only_receipt_windows_take_answers_as_bodies_and_only_their_own_documents(self):
        app = self.new_app()
        app.wait_page(START_PAGE)
        self.assertEqual(self.answer(app, "main", "receipt_data"), {"id": 9003, "err": "Forbidden"})
        app._checked({"op": "action", "name": "receipt_window", "label": "receipt-78"}, 10)
        harness.wait_until(lambda: app.eval("return document.getElementById('app')?.textContent", "receipt-78", 3)
                           == "ZAVO CRM: Receipt expired", 20, "the receipt view to stop")
        # The command itself answers: no receipt waits in this window.
        self.assertEqual(self.answer(app, "receipt-78", "receipt_data"), {"id": 9003, "err": "Receipt expired"})
        self.assertEqual(self.answer(app, "receipt-78", "get_app_version"),
                         {"id": 9003, "err": "command get_app_version not allowed for window `receipt-78` on this page"})
        self.assertEqual(app.eval(FORGED_ANSWER, "receipt-78", timeout=30),
                         {"err": "The page that made this call is no longer shown"})
        self.assertTrue(app.running(), app.stderr_text()[-2000:])


class ByteRenderTest(harness.AppTestCase):
    def render(self, app, html, timeout=40):
        return app.render_result(app.start_render(html, pixels=True), timeout)

    def test_the_render_gets_the_sent_bytes_and_a_forged_id_delivers_nothing(self):
        with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as script:
            script.write(PLAYED_VIEW)
        self.addCleanup(os.unlink, script.name)
        app = self.new_app(extra_env={"ZAVO_TEST_PAGE_SCRIPT": script.name})
        result = self.render(app, "forged")
        self.assertEqual((result["ok"], result["error"]), (False, UNKNOWN))
        result = self.render(app, "sent")
        self.assertTrue(result["ok"], result)
        self.assertEqual((result["width"], result["height"]), (576, 2))
        self.assertEqual(bytes.fromhex(result["pixels"]), sent_levels(576 * 2))


if __name__ == "__main__":
    unittest.main()
