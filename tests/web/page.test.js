import { describe, expect, it } from 'vitest';
import {
  bindAction, buttonMarkup, errorText, escape, showStatus,
} from '../../web/src/page.js';
import { state } from '../../web/src/state.js';
import { deferred, freshPageEachTest, settle } from './fake-bridge.js';

freshPageEachTest(state);

describe('escape', () => {
  it.each([
    ['&', '&amp;'],
    ['<', '&lt;'],
    ['>', '&gt;'],
    ['"', '&quot;'],
    ["'", '&#39;'],
    ['<img src=x onerror="alert(\'1\')">', '&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;'],
    ['&amp;', '&amp;amp;'],
    ['Հայերեն «текст»', 'Հայերեն «текст»'],
    [1.5, '1.5'],
  ])('%j', (input, expected) => {
    expect(escape(input)).toBe(expected);
  });
});

describe('button markup', () => {
  it('escapes the id and the caption, and marks the main action', () => {
    document.body.innerHTML = buttonMarkup('a"b', '<b>Save</b>', { primary: true })
      + buttonMarkup('plain', 'Quit');
    const [main, plain] = document.querySelectorAll('button');
    expect(main.id).toBe('a"b');
    expect(main.textContent).toBe('<b>Save</b>');
    expect(main.className).toBe('primary');
    expect(plain.className).toBe('');
    expect(plain.type).toBe('button');
  });
});

describe('status line', () => {
  it('writes to the named line, else to "status", in the normal or error style', () => {
    document.body.innerHTML = '<p id="status"></p><p id="rstatus"></p>';
    showStatus('Saved', { id: 'rstatus' });
    expect(document.getElementById('rstatus').outerHTML).toBe('<p id="rstatus" class="status">Saved</p>');
    showStatus('<i>x</i>', { error: true, id: 'missing' });
    const fallback = document.getElementById('status');
    expect(fallback.textContent).toBe('<i>x</i>');
    expect(fallback.className).toBe('status error');
  });
});

describe('error text', () => {
  it('shows a rejected text as it is and an error by its message', () => {
    expect(errorText('CRM is unreachable. Check your connection.')).toBe('CRM is unreachable. Check your connection.');
    expect(errorText(new Error('command bridge unavailable'))).toBe('command bridge unavailable');
    expect(errorText(42)).toBe('42');
  });
});

describe('button action', () => {
  function page() {
    document.body.innerHTML = '<button id="go">Go</button><p id="status"></p><p id="other"></p>';
    return document.getElementById('go');
  }

  it('is busy while the action runs, ignores a second click, then reports success', async () => {
    const button = page();
    const pending = deferred();
    let runs = 0;
    bindAction('go', () => { runs += 1; return pending.promise; }, { success: 'Done', statusId: 'other' });
    button.click();
    expect([button.disabled, button.textContent]).toEqual([true, 'Подождите…']);
    button.click();
    expect(runs).toBe(1);
    pending.resolve();
    await settle();
    expect([button.disabled, button.textContent]).toEqual([false, 'Go']);
    expect(document.getElementById('other').textContent).toBe('Done');
    expect(document.getElementById('status').textContent).toBe('');
  });

  it('reports a failure after the failure text, as text, in the locale of the click', async () => {
    const button = page();
    bindAction('go', () => Promise.reject('<b>Printer busy</b>'));
    state.config = { locale: 'en' };
    button.click();
    expect(button.textContent).toBe('Please wait…');
    await settle();
    const status = document.getElementById('status');
    expect(status.textContent).toBe('Could not complete the action: <b>Printer busy</b>');
    expect(status.querySelector('b')).toBeNull();
    expect(status.className).toBe('status error');
    expect([button.disabled, button.textContent]).toEqual([false, 'Go']);
  });

  it('leaves a button alone that left the page meanwhile', async () => {
    const button = page();
    const pending = deferred();
    bindAction('go', () => pending.promise);
    button.click();
    button.remove();
    pending.resolve();
    await settle();
    expect([button.disabled, button.textContent]).toEqual([true, 'Подождите…']);
  });
});
