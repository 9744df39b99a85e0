// The output box and the progress bar under the load of a transfer of many small files: a
// worker sends thousands of lines and progress values as fast as it can, as the engine does.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { guardNetworkTools } from './harness.mjs';
import { Page } from './page.mjs';

let page;

before(async () => {
  guardNetworkTools();
  page = await Page.start(process.env.SKYLOOM_PROBE);
});

after(async () => {
  await page?.close();
});

beforeEach(async () => {
  await page.reset();
});

const lines = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

// Waits until the box shows that line last. Reads what is drawn, never the box's `value`,
// which would draw what waits at once.
function drawnUpTo(line, timeoutMs = 120000) {
  return page.waitFor(`const block = document.getElementById('outputBox').lastElementChild;
    return block !== null && block.textContent.endsWith(arguments[0]);`, [line], timeoutMs);
}

// What the box shows and its text, once it has scrolled to its newest line.
async function box() {
  try {
    await page.waitFor(`const box = document.getElementById('outputBox');
      return box.scrollHeight > box.clientHeight &&
        box.scrollTop + box.clientHeight >= box.scrollHeight - 1;`);
  } catch {
    assert.fail('the box did not end scrolled to its newest line');
  }
  // Blocks out of sight are skipped by the layout and so by innerText: lay them all out to read
  // the whole text as shown.
  return page.execute(`const box = document.getElementById('outputBox');
    const all = document.createElement('style');
    all.textContent = '#outputBox > div { content-visibility: visible !important; }';
    document.head.append(all);
    // innerText keeps a line break that ends the text; what counts is that every line,
    // empty ones too, takes its own height.
    const shown = box.innerText.replace(/\\n$/, '');
    const probe = document.createElement('span');
    probe.style.display = 'block';
    probe.textContent = 'X';
    box.append(probe);
    const lineHeight = probe.getBoundingClientRect().height;
    probe.remove();
    const height = [...box.children].reduce((sum, block) => sum + block.getBoundingClientRect().height, 0);
    all.remove();
    return { shown, value: box.value, bar: document.getElementById('progressBar').value,
             shownLines: Math.round(height / lineHeight) };`);
}

test('a burst of 5,000 lines all appear in order and the box ends at its newest line', async () => {
  const count = 5000;
  assert.deepEqual(await page.session.invoke('probe:burst', { lines: count }), { value: null });
  await drawnUpTo(`\nline ${count}`);
  const seen = await box();
  const expected = ['Welcome to Skyloom!', ...lines(1, count)].join('\n');
  assert.equal(seen.value, expected);
  assert.equal(seen.shown, expected);
  // Only the last value of a frame is drawn, and the last one sent is always among them.
  assert.equal(seen.bar, 100);
});

test('a reload in the middle of 20,000 lines restores the whole text, and the rest follows', async () => {
  const count = 20000;
  assert.deepEqual(await page.session.invoke('probe:burst', { lines: count, pause_us: 100 }), { value: null });
  await page.waitFor('return document.getElementById("outputBox").value.includes("\\nline 2000\\n");');
  const beforeReload = await page.execute('return document.getElementById("outputBox").value;');
  await page.reload();
  assert.ok((await page.execute('return document.getElementById("outputBox").value;')).startsWith(beforeReload));
  await drawnUpTo(`\nline ${count}`);

  const seen = await box();
  assert.equal(seen.shown, seen.value);
  // Lines sent while the page was being reloaded never reach it; every other line is there,
  // once and in order, the ones before the reload included.
  const [welcome, ...rest] = seen.value.split('\n');
  assert.equal(welcome, 'Welcome to Skyloom!');
  const numbers = rest.map((line) => Number(/^line (\d+)$/.exec(line)?.[1]));
  assert.ok(numbers.every((n, i) => i === 0 || n > numbers[i - 1]), 'lines out of order or repeated');
  const gaps = numbers.filter((n, i) => i > 0 && n !== numbers[i - 1] + 1).length;
  assert.ok(gaps <= 1, `${gaps} gaps`);
  assert.equal(numbers[0], 1);
  assert.ok(numbers.length > beforeReload.split('\n').length);
  assert.equal(numbers.at(-1), count);
});

test('empty lines and line breaks inside a message show as they are, wherever they fall', async () => {
  // Lines are drawn in blocks of a few hundred: empty lines at the end of a block, at the start
  // of the next and at the very end are the ones that could vanish.
  const messages = [];
  for (let i = 1; i <= 600; ++i) messages.push(i % 7 === 0 || (i >= 254 && i <= 258) ? '' : `line ${i}`);
  messages.push('two\nlines', 'carriage\r\nreturn', '', '');
  await page.execute(`for (const message of arguments[0]) window.__skyloomDeliver('outputMsg', { message });`,
    [messages]);
  await page.waitFor(`return document.getElementById('outputBox').lastElementChild.textContent
    .includes('carriage\\nreturn');`);
  const seen = await box();
  const expected = ['Welcome to Skyloom!', ...messages].join('\n').replaceAll('\r\n', '\n');
  assert.equal(seen.value, expected);
  assert.equal(seen.shown, expected);
  assert.equal(seen.shownLines, expected.split('\n').length);
});
