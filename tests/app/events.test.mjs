// Events from the engine's side: a worker thread sends through a GUI, as a transfer task does,
// and the page's listeners get every payload unchanged and in order.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { received, startProgram, waitForEvents } from './harness.mjs';

let session;

before(async () => {
  session = await startProgram(process.env.SKYLOOM_PROBE);
});

after(async () => {
  await session?.close();
});

const receivedOf = (event) => received(session, event);

test('1,000 progress events from a worker arrive in order', async () => {
  const count = 1000;
  assert.deepEqual(await session.invoke('probe:progress', { count }), { value: null });
  await waitForEvents(session, 'updateProgressBar', count);
  const values = (await receivedOf('updateProgressBar')).map((payload) => payload.value);
  assert.deepEqual(values, Array.from({ length: count }, (_, i) => i % 101));
});

test('message texts arrive unchanged', async () => {
  const texts = [
    '',
    'quote " apostrophe \' backslash \\ backtick ` ${x}',
    'line one\nline two\r\nthree',
    '</script><script>window.injected = true</script><b>bold</b>',
    'separators \u2028 and \u2029 end',
    'ünïcödé 😀 \u0000 nul',
  ];
  for (const message of texts) {
    assert.deepEqual(await session.invoke('probe:output', { message }), { value: null });
  }
  await waitForEvents(session, 'outputMsg', texts.length);
  assert.deepEqual(await receivedOf('outputMsg'), texts.map((message) => ({ message })));
  assert.equal(await session.execute('return window.injected;'), null);
});
