// The page as a user meets it, in the real program under Xvfb: choices, the password and
// interface questions, drops, peers' texts, and a reload in the middle of a transfer. The
// network is the fake nmcli and route; the probe's commands stand in for the engine's messages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, beforeEach, test } from 'node:test';
import { scratchDir, until, xdotool } from './harness.mjs';
import { Page, nmcliCalls, setWifiDevices, useFakeNetwork } from './page.mjs';

const HINT = 'Drag and drop files/folders here or use button';
const MODE_AND_PEER = ['sendButton', 'receiveButton', 'androidButton', 'iosButton', 'linuxButton',
  'macButton', 'windowsButton'];
const CONTROLS = [...MODE_AND_PEER, 'filesButton', 'folderButton', 'passwordBox', 'ssidBox'];

let page;
let fake;
let desktop;
const files = scratchDir();
const someFile = path.join(files, 'report.txt');

before(async () => {
  fs.writeFileSync(someFile, 'report');
  fake = useFakeNetwork();
  page = await Page.start(process.env.SKYLOOM_PROBE);
  desktop = await page.execute('return window.skyloom.desktopDir();');
});

after(async () => {
  await page?.close();
  fs.rmSync(files, { recursive: true, force: true });
  fs.rmSync(fake, { recursive: true, force: true });
});

beforeEach(async () => {
  fs.rmSync(path.join(fake, 'devices'), { force: true });
  await page.reset();
});

// The QR code in the logo box: its size, where the symbol's dark modules lie, the module size
// (from the top-left finder pattern, seven modules wide), its error-correction level (from the
// format bits beside that pattern) and the picture as PNG.
async function readQRCode(page) {
  const drawn = await page.execute(`
    const box = document.getElementById('qrcode');
    const canvas = box.querySelector('canvas');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const dark = [];
    for (let i = 0; i < data.length; i += 4) dark.push(data[i] < 128 ? 1 : 0);
    return { title: box.title, logo: box.querySelector('#logo') !== null, size: [canvas.width, canvas.height],
             dark, png: canvas.toDataURL('image/png') };`);
  const [width, height] = drawn.size;
  const isDark = (x, y) => drawn.dark[Math.floor(y) * width + Math.floor(x)] === 1;
  let left = width;
  let right = -1;
  let top = height;
  let bottom = -1;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      if (!isDark(x, y)) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  let run = 0;
  while (isDark(left + run, top)) ++run;
  const module = run / 7;
  const at = (row, column) => (isDark(left + (column + 0.5) * module, top + (row + 0.5) * module) ? 1 : 0);
  const cells = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8],
    [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
  let level = null;
  for (const order of [cells, [...cells].reverse()]) {
    const word = order.reduce((bits, [row, column]) => (bits << 1) | at(row, column), 0) ^ 0x5412;
    const data = word >> 10;
    let check = data << 10;
    for (let bit = 14; bit >= 10; --bit) if (check & (1 << bit)) check ^= 0x537 << (bit - 10);
    if (((data << 10) | check) === word) level = ['M', 'L', 'H', 'Q'][data >> 3];
  }
  return { ...drawn, left, right, top, bottom, module, level };
}

// What a scanner reads from a PNG data URL.
function decodeQR(dataUrl) {
  const file = path.join(files, 'qr.png');
  fs.writeFileSync(file, Buffer.from(dataUrl.split(',')[1], 'base64'));
  return execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8' }).trim();
}

// Send mode, a Linux peer and one file: Start Transfer enabled, the password typed by the user.
async function readyToSend() {
  await page.click('sendButton');
  await page.click('linuxButton');
  await page.drop([someFile]);
  await page.waitFor('return !document.getElementById("startButton").disabled;');
}

async function assertRunning(running) {
  const controls = await page.controls();
  assert.equal(controls.startButton.shown, !running);
  assert.equal(controls.cancelButton.shown, running);
  for (const id of CONTROLS) assert.equal(controls[id].disabled, running, id);
}

async function cancel() {
  await page.click('cancelButton');
  await page.waitForOutput('Transfer cancelled');
  await page.waitFor('return !document.getElementById("startButton").hidden;');
}

test('a fresh page offers only the mode and peer buttons', async () => {
  const usable = await page.execute(`
    return [...document.querySelectorAll('input, button, textarea:not([readonly])')]
      .filter((el) => !el.disabled && !el.hidden && el.offsetParent !== null).map((el) => el.id);`);
  // And the fold of the output box, which is always at hand.
  assert.deepEqual(usable, [...MODE_AND_PEER, 'detailsButton']);
  const controls = await page.controls();
  assert.deepEqual(controls.filesButton, { shown: true, disabled: true, checked: false });
  assert.equal(controls.folderButton.shown, false);
  assert.deepEqual(controls.startButton, { shown: true, disabled: true, checked: false });
  for (const id of ['cancelButton', 'passwordBox', 'ssidBox', 'progressBar']) {
    assert.equal(controls[id].shown, false, id);
  }
  for (const id of MODE_AND_PEER) assert.equal(controls[id].checked, false, id);
  assert.equal(await page.selectionText(), HINT);
  assert.equal(await page.output(), 'Welcome to Skyloom!');
  const texts = await page.execute(`
    const $ = (id) => document.getElementById(id);
    return { title: document.title, lang: document.documentElement.lang,
             heading: document.querySelector('h1').textContent,
             legends: [...document.querySelectorAll('legend')].map((l) => l.textContent),
             labels: [...document.querySelectorAll('label')].map((l) => l.textContent.trim()),
             buttons: ['filesButton', 'folderButton', 'startButton', 'cancelButton', 'aboutButton']
               .map((id) => $(id).textContent),
             placeholders: [$('ssidBox').placeholder, $('passwordBox').placeholder],
             passwordType: $('passwordBox').type,
             spellcheck: [$('ssidBox').spellcheck, $('passwordBox').spellcheck],
             progress: [$('progressBar').value, $('progressBar').max],
             logo: [$('qrcode').offsetWidth, $('qrcode').offsetHeight, $('logo').naturalWidth] };`);
  assert.deepEqual(texts, {
    title: 'Skyloom',
    lang: 'en',
    heading: 'Skyloom',
    legends: ['Step 1: Select Mode', "Step 2: Select Peer's OS",
      'Step 3: Select Files to Send or Destination Folder'],
    labels: ['Send', 'Receive', 'Android', 'iOS', 'Linux', 'macOS', 'Windows'],
    buttons: ['Select Files', 'Select Folder', 'Start Transfer', 'Cancel Transfer', 'About'],
    placeholders: ['SSID from Android:', 'Password (start transfer on other end):'],
    passwordType: 'text',
    spellcheck: [false, false],
    progress: [0, 100],
    logo: [150, 150, 1024],
  });
  await page.screenshot('fresh');
});

test('About shows the version and what Skyloom does', async () => {
  await page.click('aboutButton');
  assert.equal(await page.acceptAlert(),
    'Version: 8.0.1\n\nSkyloom performs file transfers between two laptops or phones (Android, iOS, ' +
    'Linux, Mac, Windows) via ad hoc WiFi. No access point or network gear is required. Just select ' +
    'a file, whether each device is sending or receiving, and the operating system of the other ' +
    'device. For mobile versions, search for "Skyloom File Transfer" in the Apple App Store or ' +
    'Google Play Store.');
});

test('Receive selects the desktop folder; Send clears it; the same mode again clears nothing', async () => {
  await page.click('receiveButton');
  await page.waitFor('return document.getElementById("selectionBox").textContent !== arguments[0];', [HINT]);
  assert.equal(await page.selectionText(), `Selected Folder:\n${desktop}`);
  let controls = await page.controls();
  assert.equal(controls.filesButton.shown, false);
  assert.deepEqual(controls.folderButton, { shown: true, disabled: false, checked: false });
  assert.equal(controls.startButton.disabled, true);

  await page.click('linuxButton');
  await page.waitFor('return !document.getElementById("startButton").disabled;');

  await page.click('sendButton');
  await page.waitFor('return document.getElementById("selectionBox").textContent === arguments[0];', [HINT]);
  controls = await page.controls();
  assert.deepEqual([controls.filesButton.shown, controls.filesButton.disabled], [true, false]);
  assert.equal(controls.folderButton.shown, false);
  assert.equal(controls.startButton.disabled, true);

  await page.drop([someFile]);
  await page.waitFor('return !document.getElementById("startButton").disabled;');
  await page.click('sendButton');
  await page.click('linuxButton');
  await page.settle();
  assert.equal(await page.selectionText(), `Selected Files:\n${someFile}\n`);
  assert.equal((await page.controls()).startButton.disabled, false);
});

test('a quick Send after Receive stays Send when the desktop folder arrives late', async () => {
  // Both clicks in one go: the second comes before the program has answered the first.
  await page.execute(`setTimeout(() => {
    document.getElementById('receiveButton').click();
    document.getElementById('sendButton').click();
  }, 0);`);
  await page.settle();
  assert.equal(await page.execute('return selectedMode;'), 'send');
  assert.equal(await page.selectionText(), HINT);
  const controls = await page.controls();
  assert.equal(controls.filesButton.shown, true);
  assert.equal(controls.folderButton.shown, false);
  assert.equal(controls.sendButton.checked, true);
});

test('the password box follows the peer and the mode on Linux; the SSID box never shows', async () => {
  const cases = [
    // [peer, mode, password box shown]
    ['windows', 'send', true],
    ['windows', 'receive', true],
    ['linux', 'send', true],
    ['linux', 'receive', false],
    ['android', 'send', false],
    ['android', 'receive', false],
    ['ios', 'send', false],
    ['mac', 'receive', false],
  ];
  await page.click('windowsButton');
  assert.equal((await page.controls()).passwordBox.shown, true, 'windows before any mode');
  for (const [peer, mode, shown] of cases) {
    await page.click(`${mode}Button`);
    await page.click(`${peer}Button`);
    await page.waitFor('return document.getElementById(arguments[0]).checked;', [`${peer}Button`]);
    const controls = await page.controls();
    assert.equal(controls.passwordBox.shown, shown, `${peer} ${mode}`);
    assert.equal(controls.ssidBox.shown, false, `${peer} ${mode}`);
  }
});

test('the password and SSID boxes on the other operating systems', async () => {
  // Only Linux exists here: the page's own record of the machine's type stands in for the others.
  const cases = [
    // [type, peer, mode, password box shown, SSID box shown]
    ['Darwin', 'android', 'send', true, true],
    ['Darwin', 'android', 'receive', true, true],
    ['Darwin', 'linux', 'receive', true, false],
    ['Darwin', 'windows', 'send', true, false],
    ['Windows_NT', 'windows', 'send', true, false],
    ['Windows_NT', 'windows', 'receive', false, false],
    ['Windows_NT', 'linux', 'send', false, false],
    ['Windows_NT', 'android', 'receive', false, false],
  ];
  for (const [type, peer, mode, password, ssid] of cases) {
    await page.execute('osType = arguments[0];', [type]);
    await page.click(`${mode}Button`);
    await page.click(`${peer}Button`);
    await page.waitFor('return document.getElementById(arguments[0]).checked;', [`${peer}Button`]);
    const controls = await page.controls();
    assert.deepEqual([controls.passwordBox.shown, controls.ssidBox.shown], [password, ssid],
      `${type} ${peer} ${mode}`);
  }

  // An SSID the user must type stops the start while it is empty.
  await page.execute('osType = "Darwin";');
  await page.click('androidButton');
  await page.click('sendButton');
  await page.drop([someFile]);
  await page.waitFor('return !document.getElementById("startButton").disabled;');
  await page.type('passwordBox', 'abcdefgh');
  await page.click('startButton');
  await page.waitForOutput(
    'Must enter SSID. It will be displayed once you start the transfer on the Android device.');
  await page.screenshot('android-from-mac');

  // An unknown type is reported whenever the table is consulted, and the password is generated.
  await page.execute('osType = "SunOS";');
  await page.click('windowsButton');
  assert.equal(await page.acceptAlert(), 'Error in shouldShowPasswordAndSsid()');
  const controls = await page.controls();
  assert.deepEqual([controls.passwordBox.shown, controls.ssidBox.shown], [false, false]);
});

test('focusing an empty SSID box fills in the Android prefix, and only then', async () => {
  const focus = (value) => page.execute(`
    const box = document.getElementById('ssidBox');
    box.value = arguments[0];
    box.dispatchEvent(new FocusEvent('focus'));
    return box.value;`, [value]);
  assert.equal(await focus(''), 'AndroidShare_');
  assert.equal(await focus('mine'), 'mine');
});

test('a typed password needs 8 characters; no WiFi interface stops the start', async () => {
  await readyToSend();
  await page.type('passwordBox', 'abcdefg');
  await page.click('startButton');
  await page.waitForOutput('Must enter password from the other device.');
  await assertRunning(false);

  await page.type('passwordBox', 'abcdefgh');
  await page.click('startButton');
  await page.waitForOutput('No WiFi interfaces found. Skyloom only works over WiFi.');
  await assertRunning(false);
  assert.equal(nmcliCalls(fake).filter((call) => call[0] === 'con').length, 0);
  await page.screenshot('ready-to-send');
});

test('what would stop the transfer shows with its fix, and the transfer does not start', async () => {
  fs.writeFileSync(path.join(fake, 'devices'), 'wlan0:wifi:unmanaged:\n');
  await readyToSend();
  // Folded away, the output box would hide why nothing started.
  await page.click('detailsButton');
  await page.waitFor('return document.getElementById("outputBox").hidden;');
  await page.type('passwordBox', 'abcdefgh');
  await page.click('startButton');
  await page.waitForOutput('The transfer cannot start until this is fixed.');
  await page.waitFor('return !document.getElementById("outputBox").hidden;');
  const out = await page.output();
  assert.ok(out.endsWith('\nNetworkManager does not manage wlan0. Fix: nmcli device set wlan0 managed yes\n' +
    'The transfer cannot start until this is fixed.'), out);
  await assertRunning(false);
  assert.equal(nmcliCalls(fake).filter((call) => call[0] === 'con').length, 0, 'no profile was made');
});

test('the interface prompt is read as a whole number', async () => {
  setWifiDevices(fake, ['wlan0', 'wlan1']);
  const cases = [
    // [answer, interface used or null for refused]
    ['2abc', 'wlan1'],
    [' 1', 'wlan0'],
    ['0', null],
    ['3', null],
    ['', null],
    [null, null],
  ];
  await readyToSend();
  await page.type('passwordBox', 'abcdefgh');
  for (const [answer, chosen] of cases) {
    const before = nmcliCalls(fake).length;
    const earlier = (await page.output()).length;
    await page.click('startButton');
    assert.equal(await page.answerPrompt(answer),
      'Enter the number for which WiFi interface to use (e.g. "1" or "2"):\n1: wlan0\n2: wlan1\n', answer);
    if (chosen === null) {
      await page.waitForOutput('Invalid interface selected. Please enter just the number of the WiFi ' +
        'interface you would like to use, e.g. "1" or "3".');
      await assertRunning(false);
      continue;
    }
    await page.waitFor('return document.getElementById("startButton").hidden;');
    // The engine's first message follows the choice, a moment after the page is disabled.
    await page.waitFor('return document.getElementById("outputBox").value.startsWith(arguments[0], arguments[1]);',
      [`\nUsing interface: ${chosen}\nJoining hotspot `, earlier]);
    await assertRunning(true);
    // The engine joins the peer's network on the chosen interface.
    const joined = () => nmcliCalls(fake).slice(before).find((call) => call[1] === 'add');
    await until(joined);
    const join = joined();
    assert.deepEqual(join.slice(0, 6), ['con', 'add', 'type', 'wifi', 'ifname', chosen]);
    await cancel();
    await assertRunning(false);
  }
});

test('a generated password shows as a QR code for phones and in a message box for computers', async () => {
  await page.click('receiveButton');
  await page.click('androidButton');
  await page.waitFor('return !document.getElementById("startButton").disabled;');
  await page.click('startButton');
  await page.waitForOutput('No WiFi interfaces found. Skyloom only works over WiFi.');
  const out = await page.output();
  assert.ok(out.endsWith('\n\nStart the transfer on the other device and scan the QR code when prompted.\n' +
    'No WiFi interfaces found. Skyloom only works over WiFi.'), out);
  const qr = await readQRCode(page);
  assert.match(qr.title, /^[2-9a-km-zA-HJ-NP-Z]{8}$/);
  assert.deepEqual(qr.size, [150, 150]);
  assert.equal(qr.logo, false);
  // The symbol as large as the box allows around a quiet zone of four modules on every side.
  const quiet = [qr.left, qr.top, 149 - qr.right, 149 - qr.bottom];
  for (const margin of quiet) {
    assert.ok(margin >= 4 * qr.module - 1, `quiet zone ${quiet} with modules of ${qr.module} px`);
    assert.ok(margin <= 4 * qr.module + 2, `quiet zone ${quiet} with modules of ${qr.module} px`);
  }
  assert.ok(qr.module >= 4, `modules of ${qr.module} px`);
  assert.equal(qr.level, 'H');
  assert.equal(decodeQR(qr.png), qr.title);
  await page.screenshot('qr-code');

  // The QR code stays until the page is enabled again; the tooltip stays after that.
  await page.execute('window.skyloom.invoke("cancel_transfer");');
  await page.waitFor('return document.getElementById("logo") !== null;');
  assert.equal(await page.execute('return document.getElementById("qrcode").title;'), qr.title);

  await page.click('linuxButton');
  await page.waitFor('return document.getElementById("linuxButton").checked;');
  await page.click('startButton');
  const shown = await page.acceptAlert();
  const password = /\n([^\n]+)$/.exec(shown)[1];
  assert.equal(shown,
    `\nStart the transfer on the other device and enter this password when prompted:\n${password}`);
  assert.notEqual(password, qr.title);
  await page.waitForOutput('No WiFi interfaces found. Skyloom only works over WiFi.');
  assert.ok((await page.output()).endsWith(`\nPassword: ${password}\nNo WiFi interfaces found. Skyloom only works over WiFi.`));
});

test('drops: files in send mode, one folder in receive mode, nothing before a mode', async () => {
  const empty = path.join(files, 'empty');
  const other = path.join(files, 'other');
  fs.mkdirSync(empty, { recursive: true });
  fs.mkdirSync(other, { recursive: true });

  await page.drop([empty]);
  await page.waitForOutput('Error: must select whether sending or receiving before dropping files or folder.');
  assert.equal(await page.selectionText(), HINT);

  await page.click('sendButton');
  await page.click('linuxButton');
  await page.drop([empty]);
  await page.waitFor('return document.getElementById("selectionBox").textContent !== arguments[0];', [HINT]);
  assert.equal(await page.selectionText(), 'Selected Files:\n');
  assert.equal((await page.controls()).startButton.disabled, false);

  await page.click('receiveButton');
  await page.waitFor('return document.getElementById("selectionBox").textContent.startsWith("Selected Folder");');
  await page.drop([empty, other]);
  await page.waitForOutput('Error: if receiving, must drop only one destination folder.');
  assert.equal(await page.selectionText(), `Selected Folder:\n${desktop}`);
  await page.drop([someFile]);
  await page.waitForOutput('Error: if receiving, must select folder as destination.');
  assert.equal(await page.selectionText(), `Selected Folder:\n${desktop}`);
  await page.drop([other]);
  await page.waitFor('return document.getElementById("selectionBox").textContent.endsWith(arguments[0]);', [other]);
  assert.equal(await page.selectionText(), `Selected Folder:\n${other}`);
});

test("peers' messages and file names show as text, never as markup", async () => {
  const attack = '<img src=x onerror="window.injected = 1"><b>bold</b>';
  const named = path.join(files, attack.replaceAll('/', '_'));
  fs.writeFileSync(named, 'x');
  await page.session.invoke('probe:output', { message: attack });
  await page.waitForOutput(attack);
  await page.click('sendButton');
  await page.drop([named]);
  await page.waitFor('return document.getElementById("selectionBox").textContent.includes("bold");');
  assert.equal(await page.selectionText(), `Selected Files:\n${named}\n`);
  const injected = await page.execute(`
    return { images: document.querySelectorAll('img').length, bold: document.querySelectorAll('b').length,
             injected: window.injected ?? null };`);
  assert.deepEqual(injected, { images: 1, bold: 0, injected: null });

  // A long log stays scrolled to its newest line.
  for (let i = 1; i <= 60; ++i) await page.deliver('outputMsg', { message: `line ${i}` });
  await page.waitForOutput('line 60');
  assert.equal(await page.execute(`
    const box = document.getElementById('outputBox');
    return box.scrollHeight > box.clientHeight && box.scrollTop + box.clientHeight >= box.scrollHeight - 1;`), true);
});

test('a reload during a transfer restores Running, the output and the progress bar', async () => {
  setWifiDevices(fake, ['wlan0']);
  await readyToSend();
  await page.type('passwordBox', 'abcdefgh');
  await page.click('startButton');
  await page.waitFor('return document.getElementById("startButton").hidden;');
  await page.deliver('showProgressBar', { value: 0 });
  await page.session.invoke('probe:progress', { count: 43 });
  await page.session.invoke('probe:output', { message: 'Sending report.txt' });
  await page.waitForOutput('Sending report.txt');
  await page.waitFor('return document.getElementById("progressBar").value === 42;');
  await page.screenshot('running');
  const output = await page.output();

  await page.reload();
  await assertRunning(true);
  assert.equal(await page.output(), output);
  // A drop while running changes no control.
  await page.drop([someFile]);
  await page.settle();
  await assertRunning(true);
  const restored = await page.execute(`
    const $ = (id) => document.getElementById(id);
    return { bar: [$('progressBar').hidden, $('progressBar').value], send: $('sendButton').checked,
             linux: $('linuxButton').checked, password: $('passwordBox').value,
             logo: $('logo') !== null };`);
  assert.deepEqual(restored, { bar: [false, 42], send: true, linux: true, password: 'abcdefgh', logo: true });
  assert.equal(await page.selectionText(), `Selected Files:\n${someFile}\n`);

  // The running transfer's events reach the reloaded page, and cancelling it still works.
  await page.session.invoke('probe:output', { message: 'still here' });
  await page.waitForOutput('still here');
  await cancel();
  await assertRunning(false);
  assert.deepEqual(await page.execute(
    'return [document.getElementById("progressBar").hidden, document.getElementById("progressBar").value];'),
  [false, 42]);
});

// What the status and progress lines show, and how the status line is marked.
function statusLines() {
  return page.execute(`
    const $ = (id) => document.getElementById(id);
    return { status: $('statusLine').textContent, outcome: $('statusLine').dataset.outcome,
             progress: $('progressLine').hidden ? null : $('progressLine').textContent };`);
}

// Hands the page the program's events: a text is a message, [event, payload] one of its facts,
// and "show" and "enable" the other two events.
async function feed(...steps) {
  for (const step of steps) {
    if (Array.isArray(step)) await page.deliver(step[0], step[1]);
    else if (step === 'show') await page.deliver('showProgressBar', { value: 0 });
    else if (step === 'enable') await page.deliver('enableUi', { value: 0 });
    else await page.deliver('outputMsg', { message: step });
  }
}

// The program's facts, as the window hands them to the page.
const stage = (name) => ['transferStage', { stage: name }];
const begun = (role, files, totalBytes = null) => ['transferStarted', { role, files, totalBytes }];
const file = (index, count, name, size) => ['fileStarted', { index, count, name, size }];
const resumed = (index, count, name, size, resumedFrom) =>
  ['fileStarted', { index, count, name, size, resumedFrom }];
const moved = (index, bytes, size) => ['fileProgress', { index, bytes, size }];
const ended = (index, result, name, bytes, size) =>
  ['fileEnded', { index, result, name, diskName: name, bytes, size }];
const outcome = (kind, message, { error = null, summary = null } = {}) =>
  ['transferEnded', { outcome: kind, message, error, totals: null, summary }];

// The page's clock, moved by the test: the figures then follow from the steps alone.
async function freezeClock() {
  await page.execute('window.testNow = performance.now(); performance.now = () => window.testNow;');
  return (ms) => page.execute('window.testNow += arguments[0];', [ms]);
}

// Every entry of the file list (only the rows in sight are laid out).
const listed = () => page.execute('return fileList.states();');

test('the status line names each phase in plain words and marks the outcome from the facts', async () => {
  assert.deepEqual(await statusLines(), { status: '', outcome: 'idle', progress: null });
  const cases = [
    // [events, status line, its marking, progress line]
    [[stage('makingHotspot'), 'Starting hotspot skyloom_1a2b'], 'Making the hotspot…', 'running', null],
    [[stage('waiting')], 'Waiting for the other device…', 'running', null],
    [[stage('connected')], 'Connected to the other device', 'running', null],
    // A receiver knows no total: bytes and the file, no share.
    [[begun('receive', 5)], 'Connected to the other device', 'running', '0 bytes'],
    [[file(1, 5, 'holiday/photo.jpg', 12_000)], 'Receiving 1 of 5: holiday/photo.jpg', 'running',
      '0 bytes · file 1 of 5'],
    [[ended(1, 'skipped', 'holiday/photo.jpg', 0, 12_000)],
      'Receiving 1 of 5: holiday/photo.jpg (already there, skipped)', 'running', '12.00 KB · file 1 of 5'],
    // Lines play no part: one that reads like an outcome changes nothing.
    [['Transfer complete', 'Error sending file: it only looks like one'],
      'Receiving 1 of 5: holiday/photo.jpg (already there, skipped)', 'running', '12.00 KB · file 1 of 5'],
    [[file(2, 5, 'notes.txt', 6), 'show', moved(2, 6, 6), ended(2, 'received', 'notes.txt', 6, 6)],
      'Receiving 2 of 5: notes.txt', 'running', '12.01 KB · file 2 of 5'],
    [[outcome('completed', 'Transfer complete', { summary: '5 files, 12.0 kB in 0.3 s · 1 skipped' })],
      'Transfer complete', 'success', '5 files, 12.0 kB in 0.3 s · 1 skipped'],
    // Clean-up notes after the end change nothing.
    [['Error stopping hotspot: nmcli failed', 'enable'], 'Transfer complete', 'success',
      '5 files, 12.0 kB in 0.3 s · 1 skipped'],
    // The next transfer starts afresh; a failure names the error the program gave.
    [[stage('joiningHotspot')], 'Joining the other device’s hotspot…', 'running', null],
    [[outcome('failed', 'Error connecting to peer: Error joining hotspot: Error: Secrets were required',
      { error: { kind: 'io', code: null, message: 'Error joining hotspot: Error: Secrets were required' } })],
    'Transfer failed: Error joining hotspot: Error: Secrets were required', 'failure', null],
    [['Failed to shut down TCP stream.', 'enable'],
      'Transfer failed: Error joining hotspot: Error: Secrets were required', 'failure', null],
    // A transfer that ends without an outcome has failed, and says so.
    [[stage('makingHotspot'), stage('waiting'), stage('connected'), begun('send', 1, 2_000_000_000),
      file(1, 1, 'big.iso', 2_000_000_000), 'show', moved(1, 60_000_000, 2_000_000_000)],
    'Sending 1 of 1: big.iso', 'running', /^3 % · 60.00 MB of 2.00 GB · /],
    [['enable'], 'Transfer failed: the transfer ended before it was complete', 'failure',
      /^0 of 1 file, 60.0 MB in [0-9.]+ s$/],
    // Every file crossed, one not whole: said as the program says it.
    [[stage('makingHotspot'), begun('receive', 3), file(1, 3, 'a.txt', 5_000_000), 'show',
      moved(1, 1000, 5_000_000), ended(1, 'incomplete', 'a.txt', 1000, 5_000_000),
      outcome('incomplete', 'Transfer incomplete: 1 of 3 files did not arrive whole',
        { summary: '3 files, 1.0 kB in 1.0 s · 1 incomplete' })],
    'Transfer incomplete: 1 of 3 files did not arrive whole', 'failure', '3 files, 1.0 kB in 1.0 s · 1 incomplete'],
    // A file an earlier transfer left in part: its bytes start there, and the page says so.
    [[stage('makingHotspot'), begun('receive', 1, 10_000_000),
      resumed(1, 1, 'big.bin', 10_000_000, 6_300_000), 'show'],
    'Receiving 1 of 1: big.bin (resumed at 63 %)', 'running', /^63 % · 6.30 MB of 10.00 MB/],
  ];
  for (const [steps, status, marking, progress] of cases) {
    await feed(...steps);
    const shown = await statusLines();
    const what = JSON.stringify(steps);
    assert.deepEqual([shown.status, shown.outcome], [status, marking], what);
    if (progress instanceof RegExp) assert.match(shown.progress, progress, what);
    else assert.equal(shown.progress, progress, what);
  }
  assert.deepEqual(await listed(), [{ name: 'big.bin', size: 10_000_000, state: '63 % (resumed at 63 %)' }]);
  // The output box keeps every line as it came.
  assert.ok((await page.output()).includes('\nTransfer complete' +
    '\nError sending file: it only looks like one\n'));
});

test('the bar, the progress line and the file list follow the whole transfer', async () => {
  const advance = await freezeClock();
  const bar = () => page.execute('return document.getElementById("progressBar").value;');
  await feed(stage('joiningHotspot'), begun('send', 3, 4_000_000));
  assert.deepEqual(await listed(), [
    { name: '', size: null, state: 'waiting' }, { name: '', size: null, state: 'waiting' },
    { name: '', size: null, state: 'waiting' }]);
  const steps = [
    // [time passed in ms, events, progress line, bar]
    [0, [file(1, 3, 'a.txt', 1_000_000), 'show'], '0 % · 0 bytes of 4.00 MB · file 1 of 3', 0],
    [1000, [moved(1, 1_000_000, 1_000_000), ended(1, 'sent', 'a.txt', 1_000_000, 1_000_000),
      file(2, 3, 'photo.jpg', 2_000_000)], '25 % · 1.00 MB of 4.00 MB · 1.00 MB/s · 3 s left · file 2 of 3', 25],
    [1000, [moved(2, 1_000_000, 2_000_000)], '50 % · 2.00 MB of 4.00 MB · 1.00 MB/s · 2 s left · file 2 of 3', 50],
    // Nothing for six seconds: the line says so at its next redraw, within a second.
    [6000, [], '50 % · 2.00 MB of 4.00 MB · no data for 6 s · file 2 of 3', 50],
  ];
  for (const [ms, events, expected, share] of steps) {
    await advance(ms);
    await feed(...events);
    const line = await page.waitFor(`
      const line = document.getElementById('progressLine');
      return !line.hidden && line.textContent === arguments[0] && line.textContent;`, [expected], 5000)
      .catch(() => null);
    assert.ok(line, `${JSON.stringify(events)} after ${ms} ms: ${JSON.stringify(await statusLines())}`);
    assert.equal(await bar(), share);
  }
  await page.waitFor('return document.querySelector("#fileList .fileRow[data-index=\'2\']") !== null;');
  assert.deepEqual(await listed(), [
    { name: 'a.txt', size: 1_000_000, state: 'done' }, { name: 'photo.jpg', size: 2_000_000, state: '50 %' },
    { name: '', size: null, state: 'waiting' }]);
  // The rows in sight say the same, the name escaped as in the status line.
  assert.deepEqual(await page.execute(`
    return [...document.querySelectorAll('#fileList .fileRow:not([hidden])')].map((row) => row.textContent);`),
  ['a.txt1.00 MBdone', 'photo.jpg2.00 MB50 %', '…waiting']);

  // The other device stops in the middle: the bar stays at the share reached, in the failure's
  // colour, and the list says which file failed.
  await feed(ended(2, 'failed', 'photo.jpg', 1_000_000, 2_000_000),
    outcome('failed', 'Error sending file: the other device stopped after 1 of 3 files (connection closed)',
      { error: { kind: 'peer', code: 104, message: 'the other device stopped after 1 of 3 files (connection closed)' },
        summary: '1 of 3 files, 2.0 MB in 8.0 s' }), 'enable');
  assert.deepEqual(await statusLines(), {
    status: 'Transfer failed: the other device stopped after 1 of 3 files (connection closed)',
    outcome: 'failure', progress: '1 of 3 files, 2.0 MB in 8.0 s' });
  assert.equal(await bar(), 50);
  assert.equal(await page.execute('return document.getElementById("progressBar").dataset.outcome;'), 'failure');
  assert.deepEqual((await listed()).map((entry) => entry.state), ['done', 'failed', 'waiting']);
  await page.screenshot('file-list-failed');
});

test("peers' file names are escaped in the status line and the file list and kept as they came in the output box",
  async () => {
    const cases = [
      // [name, as shown in the status line]
      ['rlo\u202Efdp.exe', 'rlo\\u202efdp.exe'],
      ['\u202Aa\u202Bb\u202Cc\u202Dd', '\\u202aa\\u202bb\\u202cc\\u202dd'],
      ['\u2066i\u2067j\u2068k\u2069', '\\u2066i\\u2067j\\u2068k\\u2069'],
      ['l\u200Er\u200Fa\u061Cm', 'l\\u200er\\u200fa\\u061cm'],
      ['z\u200Bw\u200Cn\u200Dj\u2060b\uFEFF', 'z\\u200bw\\u200cn\\u200dj\\u2060b\\ufeff'],
      ['esc\x1b[31mred', 'esc\\x1b[31mred'],
      ['new\nline\ttab\v', 'new\\x0aline\\x09tab\\x0b'],
      ['del\x7f c1\x85\x9b', 'del\\x7f c1\\x85\\x9b'],
      ['café 写真 ✓ (1).jpg', 'café 写真 ✓ (1).jpg'],
    ];
    for (const [name, shown] of cases) {
      await feed(stage('makingHotspot'), begun('receive', 1), `Filename: ${name}`, file(1, 1, name, 3));
      assert.equal((await statusLines()).status, `Receiving 1 of 1: ${shown}`, shown);
      assert.ok((await page.output()).endsWith(`\nFilename: ${name}`), shown);
      await page.waitFor('return document.querySelector("#fileList .fileName")?.textContent === arguments[0];',
        [shown]);
      await feed(stage('joiningHotspot'), begun('send', 1, 3), file(1, 1, name, 3));
      assert.equal((await statusLines()).status, `Sending 1 of 1: ${shown}`, shown);
      await feed(outcome('failed', `Error sending file: could not read ${name}`,
        { error: { kind: 'io', code: 2, message: `could not read ${name}` } }));
      assert.equal((await statusLines()).status, `Transfer failed: could not read ${shown}`, shown);
    }
    // The table of cases the command-line client's tests read too.
    const shared = JSON.parse(fs.readFileSync(
      path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'invisible_names.json'), 'utf8'));
    for (const { name, shown } of shared.cases) {
      await feed(stage('makingHotspot'), begun('receive', 1), `Filename: ${name}`, file(1, 1, name, 3));
      assert.equal((await statusLines()).status, `Receiving 1 of 1: ${shown}`, shown);
      await page.waitFor('return document.querySelector("#fileList .fileName")?.textContent === arguments[0];',
        [shown]);
    }
    await page.screenshot('escaped-name');
  });

test('a reload keeps the status and progress lines as they were; cancelling shows "Cancelled"', async () => {
  setWifiDevices(fake, ['wlan0']);
  await readyToSend();
  await page.type('passwordBox', 'abcdefgh');
  await page.click('startButton');
  await page.waitFor('return document.getElementById("startButton").hidden;');
  await page.waitFor('return document.getElementById("statusLine").textContent.startsWith("Joining");');
  await feed('show');
  // One file of 100 bytes, "report.txt", 42 of them across.
  await page.session.invoke('probe:progress', { count: 43 });
  await page.waitFor('return document.getElementById("progressBar").value === 42;');
  await page.waitFor('return document.getElementById("progressLine").textContent.startsWith("42 %");');
  const before = await statusLines();
  assert.deepEqual([before.status, before.outcome], ['Sending 1 of 1: report.txt', 'running']);
  assert.match(before.progress, /^42 % · 42 bytes of 100 bytes · .*file 1 of 1$/);

  await page.reload();
  await assertRunning(true);
  // The same, but for the speed and time left, which the reloaded page has yet to measure.
  const after = await statusLines();
  assert.deepEqual(after, { ...before, progress: '42 % · 42 bytes of 100 bytes · file 1 of 1' });
  assert.equal(await page.execute('return document.getElementById("progressBar").value;'), 42);

  // Cancelled: the bar stays at the share reached, and the line says how far it got.
  await cancel();
  const cancelled = await statusLines();
  assert.deepEqual([cancelled.status, cancelled.outcome], ['Cancelled', 'cancelled']);
  assert.match(cancelled.progress, /^0 of 1 file, 42 bytes in [0-9.]+ s$/);
  assert.equal(await page.execute('return document.getElementById("progressBar").value;'), 42);
  assert.deepEqual((await listed()).map((entry) => entry.state), ['failed']);
  await page.reload();
  assert.deepEqual(await statusLines(), cancelled);

  // A finished transfer stays finished across a reload, in its colours.
  await feed(stage('joiningHotspot'), begun('send', 1, 6), file(1, 1, 'last.txt', 6), 'show', moved(1, 6, 6),
    ended(1, 'sent', 'last.txt', 6, 6), outcome('completed', 'Transfer complete', { summary: '1 file, 6 bytes in 0.1 s' }),
    'enable');
  const complete = await statusLines();
  assert.deepEqual(complete, { status: 'Transfer complete', outcome: 'success', progress: '1 file, 6 bytes in 0.1 s' });
  await page.reload();
  assert.deepEqual(await statusLines(), complete);
});

test('a password this side made stays beside the status line while the transfer waits', async () => {
  setWifiDevices(fake, ['wlan0']);
  await page.click('receiveButton');
  await page.click('linuxButton');
  await page.waitFor('return !document.getElementById("startButton").disabled;');
  await page.click('startButton');
  const shown = await page.acceptAlert();
  const password = /\n([^\n]+)$/.exec(shown)[1];
  await page.waitFor('return document.getElementById("statusLine").textContent === "Waiting for the other device…";');
  const panel = () => page.execute(`
    const $ = (id) => document.getElementById(id);
    return { shown: !$('passwordPanel').hidden, password: $('passwordShown').textContent,
             size: parseFloat(getComputedStyle($('passwordShown')).fontSize),
             copy: !$('copyPasswordButton').disabled };`);
  const waiting = await panel();
  assert.deepEqual({ ...waiting, size: undefined }, { shown: true, password, size: undefined, copy: true });
  assert.ok(waiting.size >= 24, `${waiting.size} px`);
  await page.screenshot('password-waiting');
  // Once the files move, the other device has it.
  await page.deliver('transferStarted', { role: 'receive', files: 1, totalBytes: null });
  assert.equal((await panel()).shown, false);
  await cancel();
  // The alert and the line of the log stay as they were.
  assert.ok((await page.output()).includes(`\nPassword: ${password}\n`));
});

test('the selection shows its count and total size; Details folds the messages away', async () => {
  const second = path.join(files, 'second.bin');
  fs.writeFileSync(second, Buffer.alloc(2500));
  await page.click('sendButton');
  await page.drop([someFile, second]);
  await page.waitFor('return document.getElementById("selectionSummary").textContent === "2 files, 2.51 KB";');
  await page.click('receiveButton');
  await page.waitFor('return document.getElementById("selectionSummary").hidden;');

  await page.click('detailsButton');
  assert.deepEqual(await page.execute(`
    const $ = (id) => document.getElementById(id);
    return [$('outputBox').hidden, $('detailsButton').getAttribute('aria-expanded')];`), [true, 'false']);
  // The lines keep arriving while folded, and are all there when the box opens again.
  await page.deliver('outputMsg', { message: 'while folded' });
  await page.click('detailsButton');
  await page.waitForOutput('while folded');
  assert.equal(await page.execute('return document.getElementById("outputBox").hidden;'), false);
});

// Real key presses, sent to the program's window by the X server.
async function pressKeys(...keys) {
  const id = xdotool(page.session.display, 'search', '--onlyvisible', '--name', '^Skyloom$').trim().split('\n')[0];
  xdotool(page.session.display, 'windowfocus', '--sync', id);
  for (const key of keys) xdotool(page.session.display, 'key', key);
}

test('Enter in the password box or the SSID box starts, as Start Transfer does', async () => {
  await readyToSend();
  await page.type('passwordBox', 'abcdefgh');
  await page.execute('document.getElementById("passwordBox").focus();');
  await pressKeys('Return');
  await page.waitForOutput('No WiFi interfaces found. Skyloom only works over WiFi.');

  await page.execute('osType = "Darwin";');
  await page.click('androidButton');
  await page.waitFor('return !document.getElementById("ssidBox").hidden;');
  const earlier = await page.output();
  await page.execute('document.getElementById("ssidBox").focus();');
  await pressKeys('Return');
  await page.waitFor('return document.getElementById("outputBox").value !== arguments[0];', [earlier]);
  assert.equal((await page.output()).slice(earlier.length), '\nNo WiFi interfaces found. Skyloom only works over WiFi.');

  // Not while Start Transfer cannot be pressed: nothing is selected yet.
  await page.reset();
  await page.click('sendButton');
  await page.click('windowsButton');
  await page.waitFor('return !document.getElementById("passwordBox").hidden;');
  await page.type('passwordBox', 'abcdefgh');
  await page.execute('document.getElementById("passwordBox").focus();');
  assert.equal((await page.controls()).startButton.disabled, true);
  await pressKeys('Return');
  await page.settle();
  assert.equal(await page.output(), 'Welcome to Skyloom!');
});

test('Tab reaches About, Enter opens it, and every stop shows a focus ring', async () => {
  await page.execute('document.activeElement.blur();');
  await pressKeys('Tab');
  await page.waitFor('return document.activeElement.id === "aboutButton";');
  const ring = () => page.execute(`
    const style = getComputedStyle(document.activeElement);
    return { id: document.activeElement.id, style: style.outlineStyle, width: parseFloat(style.outlineWidth) };`);
  assert.deepEqual(await ring(), { id: 'aboutButton', style: 'solid', width: 3 });
  await pressKeys('Return');
  assert.match(await page.acceptAlert(), /^Version: 8\.0\.1\n\nSkyloom performs file transfers/);

  // Onward: the mode group, then the peer group, each with its ring.
  await pressKeys('Tab');
  await page.waitFor('return document.activeElement.id === "sendButton";');
  assert.deepEqual(await ring(), { id: 'sendButton', style: 'solid', width: 3 });
  await page.screenshot('focus-ring');
  await pressKeys('Tab');
  await page.waitFor('return document.activeElement.id === "androidButton";');
  assert.deepEqual(await ring(), { id: 'androidButton', style: 'solid', width: 3 });
});

test('Receive leaves the folder unset and says why when the desktop folder does not exist', async () => {
  fs.rmdirSync(desktop);
  try {
    await page.click('receiveButton');
    await page.click('linuxButton');
    await page.waitForOutput(
      `The desktop folder ${desktop} does not exist. Choose a folder to receive into with "Select Folder".`);
    await page.settle();
    assert.equal(await page.selectionText(), HINT);
    const controls = await page.controls();
    assert.equal(controls.startButton.disabled, true);
    assert.deepEqual([controls.folderButton.shown, controls.folderButton.disabled], [true, false]);
    // A folder dropped instead is taken as usual.
    await page.drop([files]);
    await page.waitFor('return !document.getElementById("startButton").disabled;');
    assert.equal(await page.selectionText(), `Selected Folder:\n${files}`);
  } finally {
    fs.mkdirSync(desktop);
  }
  // Once it exists again, Receive selects it.
  await page.click('sendButton');
  await page.click('receiveButton');
  await page.waitFor('return document.getElementById("selectionBox").textContent.startsWith("Selected Folder");');
  assert.equal(await page.selectionText(), `Selected Folder:\n${desktop}`);
});
