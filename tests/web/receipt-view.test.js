import { describe, expect, it, vi } from 'vitest';
import { fakeBridge, freshPageEachTest, settle } from './fake-bridge.js';

const renderer = vi.hoisted(() => ({ renderReceipt: vi.fn() }));
vi.mock('../../web/src/receipt.js', async (original) => ({ ...(await original()), ...renderer }));

const { start } = await import('../../web/src/entry.js');
const { state } = await import('../../web/src/state.js');

const byId = (id) => document.getElementById(id);

// The receipt window's view over a fake bridge that keeps bytes sent ahead
// of a call under ids "sent-1", "sent-2", ... and records the calls whose
// answer came as a body.
function receiptBridge(handlers) {
  const bridge = fakeBridge(handlers);
  bridge.asBody = [];
  bridge.invokeForBody = (cmd) => {
    bridge.asBody.push(cmd);
    return bridge.invoke(cmd, {});
  };
  bridge.sent = [];
  bridge.sendBytes = (cmd, bytes) => {
    bridge.sent.push([cmd, bytes]);
    return Promise.resolve(`sent-${bridge.sent.length}`);
  };
  return bridge;
}

describe('receipt view', () => {
  freshPageEachTest(state);

  it('draws the pending receipt and hands back its raster', async () => {
    const bridge = receiptBridge({ receipt_data: () => ({ html: '<p>1</p>', width: 384 }), finish_receipt: () => null });
    renderer.renderReceipt.mockResolvedValue({ width: 384, height: 1, pixels: Uint8Array.of(0, 255, 7) });
    await start(byId('app'), '?view=receipt');
    await settle();
    expect(renderer.renderReceipt).toHaveBeenCalledWith('<p>1</p>', 384);
    expect(bridge.asBody).toEqual(['receipt_data']);
    expect(bridge.sent).toEqual([['finish_receipt', Uint8Array.of(0, 255, 7)]]);
    expect(bridge.calls).toEqual([
      ['receipt_data', {}],
      ['finish_receipt', { width: 384, height: 1, bytes: 'sent-1', error: null }],
    ]);
  });

  it.each([
    ['the renderer fails', () => { throw new Error('Receipt is too long'); }, () => null, 'Error: Receipt is too long'],
    ['the raster is refused', () => ({ width: 576, height: 1, pixels: [0] }),
      (args) => (args.error ? null : Promise.reject('Invalid receipt dimensions')), 'Invalid receipt dimensions'],
  ])('when %s, the job gets the text', async (_, render, finish, text) => {
    const bridge = receiptBridge({ receipt_data: () => ({ html: 'x', width: 384 }), finish_receipt: finish });
    renderer.renderReceipt.mockImplementation(async () => render());
    await start(byId('app'), '?view=receipt');
    await settle();
    const finishes = bridge.calls.filter(([cmd]) => cmd === 'finish_receipt');
    expect(finishes.at(-1)).toEqual(['finish_receipt', { width: 0, height: 0, pixels: [], error: text }]);
  });

  it('when the bytes are refused, the job gets the text and no raster', async () => {
    const bridge = receiptBridge({ receipt_data: () => ({ html: 'x', width: 384 }), finish_receipt: () => null });
    bridge.sendBytes = () => Promise.reject('Forbidden');
    renderer.renderReceipt.mockResolvedValue({ width: 384, height: 1, pixels: new Uint8Array(384) });
    await start(byId('app'), '?view=receipt');
    await settle();
    const finishes = bridge.calls.filter(([cmd]) => cmd === 'finish_receipt');
    expect(finishes).toEqual([['finish_receipt', { width: 0, height: 0, pixels: [], error: 'Forbidden' }]]);
  });

  it('stops, showing the refusal, when there is no receipt to draw', async () => {
    const bridge = receiptBridge({ receipt_data: () => Promise.reject('Receipt expired') });
    await start(byId('app'), '?view=receipt');
    await settle();
    expect(bridge.count('finish_receipt')).toBe(0);
    expect(renderer.renderReceipt).not.toHaveBeenCalled();
    expect(byId('app').textContent).toBe('ZAVO CRM: Receipt expired');
  });
});
