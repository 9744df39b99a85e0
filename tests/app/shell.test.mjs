// The real desktop program: its window, its page from the bundle, the command bridge and the
// navigation lock, driven through WebKitWebDriver on its own Xvfb display.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import {
  isRunning, programPid, received, scratchDir, startProgram, until, waitForEvents, xWindowGeometry,
  xWindowProperties,
} from './harness.mjs';

let session;

before(async () => {
  session = await startProgram(process.env.SKYLOOM_APP);
});

after(async () => {
  await session?.close();
});

test('the window is titled Skyloom and 600 x 800', async () => {
  assert.equal(await session.title(), 'Skyloom');
  const rect = await session.windowRect();
  assert.deepEqual([rect.width, rect.height], [600, 800]);
  assert.deepEqual(xWindowGeometry(session.display, 'Skyloom'), { width: 600, height: 800 });
  const properties = xWindowProperties(session.display, 'Skyloom', '_NET_WM_ICON', 'WM_WINDOW_ROLE',
    'WM_CLASS');
  assert.match(properties, /^_NET_WM_ICON\(CARDINAL\) = \tIcon \(32 x 32\):$/m);
  assert.match(properties, /^WM_WINDOW_ROLE\(STRING\) = "main"$/m);
  // The application's id, as the desktop entry is named, is how a dock finds the window's icon.
  assert.match(properties, /^WM_CLASS\(STRING\) = "org\.skyloom\.skyloom", "org\.skyloom\.skyloom"$/m);
});

test('the page and its files come from the bundle under the app scheme', async () => {
  assert.equal(await session.url(), 'skyloom://app/index.html');
  const logo = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const image = new Image();
    image.onload = () => done([image.naturalWidth, image.naturalHeight]);
    image.onerror = () => done('not loaded');
    image.src = 'assets/icon1024.png';`);
  assert.deepEqual(logo, [1024, 1024]);
  const answers = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const get = (name) => fetch(name).then((r) => r.blob().then((body) => [r.status, body.type]));
    Promise.all(['index.html', 'main.js', 'style.css', 'assets/icon1024.png', 'deps/qrcode.js',
                 'missing.html', '../shell/bridge.js'].map(get))
      .then(done, (error) => done(String(error)));`);
  assert.deepEqual(answers, [
    [200, 'text/html'],
    [200, 'text/javascript'],
    [200, 'text/css'],
    [200, 'image/png'],
    [200, 'text/javascript'],
    [404, 'text/plain'],
    [404, 'text/plain'],
  ]);
});

test('commands answer through the bridge', async () => {
  const dir = scratchDir();
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, 'sub', 'one'), '1');
  fs.writeFileSync(path.join(dir, 'two'), '2');
  assert.deepEqual(await session.invoke('is_dir', { path: dir }), { value: true });
  assert.deepEqual(await session.invoke('is_dir', { path: path.join(dir, 'two') }), { value: false });
  assert.deepEqual(await session.invoke('expand_files', { paths: [path.join(dir, 'sub'), path.join(dir, 'two')] }),
    { value: [path.join(dir, 'two'), path.join(dir, 'sub', 'one')] });
  const password = await session.invoke('generate_password');
  assert.match(password.value, /^[2-9a-km-zA-HJ-NP-Z]{8}$/);
  assert.deepEqual(await session.invoke('get_wifi_interfaces'), { value: [] });
  fs.rmSync(dir, { recursive: true });
});

test('the window offers its own operations to the page', async () => {
  assert.deepEqual(await session.invoke('shell:os_type'), { value: 'Linux' });
  const desktop = await session.invoke('shell:desktop_dir');
  assert.equal(typeof desktop.value, 'string');
  assert.ok(path.isAbsolute(desktop.value));
});

test('unknown commands and bad arguments reject the call', async () => {
  assert.deepEqual(await session.invoke('Start_async', {}), { error: 'Error: command Start_async not found' });
  assert.deepEqual(await session.invoke('shell:nothing'), { error: 'Error: command shell:nothing not found' });
  const missing = await session.invoke('is_dir', {});
  assert.match(missing.error, /is_dir/);
  assert.match(missing.error, /`path`/);
  const badInterface = await session.invoke('start_async', {
    mode: 'send', peer: 'linux', password: 'abcdefgh', ssid: null, interface: ['wlan0'],
    fileList: [], receiveDir: null });
  assert.match(badInterface.error, /start_async/);
  assert.match(badInterface.error, /`interface`/);
});

test('navigation away from the app is refused', async () => {
  await session.execute(`window.stillHere = 'yes';`);
  for (const target of ['https://example.invalid/', 'file:///etc/hostname', 'about:blank']) {
    await session.execute(`location.href = arguments[0];`, [target]);
    await session.execute(`
      const link = document.createElement('a');
      link.href = arguments[0];
      document.body.appendChild(link);
      link.click();
      link.remove();`, [target]);
  }
  const opened = await session.execute(`return window.open('https://example.invalid/') === null;`);
  await sleep(500);
  assert.equal(opened, true);
  assert.equal(await session.url(), 'skyloom://app/index.html');
  assert.equal(await session.execute('return window.stillHere;'), 'yes');
});

test('a transfer reports through events, and cancelling re-enables the page', async () => {
  const events = (name) => received(session, name);
  const started = await session.invoke('start_async', {
    mode: 'send', peer: 'linux', password: 'abcdefgh', ssid: null, interface: ['wlan0', ''],
    fileList: ['/nonexistent/file'], receiveDir: null, window: { label: 'main' } });
  assert.deepEqual(started, { value: null });
  // The stand-in nmcli fails, so the engine reports and cleans up on its own.
  await waitForEvents(session, 'enableUi', 1);
  const messages = (await events('outputMsg')).map((payload) => payload.message);
  assert.ok(messages.some((m) => /^Joining hotspot skyloom_[0-9a-f]{4}$/.test(m)), messages.join('|'));
  assert.ok(messages.includes('Error connecting to peer: Error joining hotspot: nmcli is not available in tests\n'),
    messages.join('|'));
  assert.deepEqual(await events('enableUi'), [{ value: 0 }]);

  const cancelled = await session.invoke('cancel_transfer', {});
  assert.match(cancelled.value, /^Transfer cancelled/);
  await waitForEvents(session, 'enableUi', 2);
});

test('the page may reload itself and keeps its sessionStorage', async () => {
  // A key of the test's own: the page writes "pageState" itself when it unloads.
  await session.execute(`
    sessionStorage.setItem('shellTest', '{"selectedMode":"send"}');
    window.beforeReload = true;
    location.reload();`);
  await session.waitFor(
    'return !window.beforeReload && document.readyState === "complete" && !!window.skyloom;');
  assert.equal(await session.url(), 'skyloom://app/index.html');
  assert.equal(await session.execute("return sessionStorage.getItem('shellTest');"),
    '{"selectedMode":"send"}');
  assert.deepEqual(await session.invoke('shell:os_type'), { value: 'Linux' });
});

test('closing the window ends the program', async () => {
  const pid = programPid(session);
  assert.ok(pid, 'the program runs under the driver');
  await session.closeWindow().catch(() => {});
  await until(() => !isRunning(pid), 'the program to end');
});
