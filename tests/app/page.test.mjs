// The page as a user meets it, in the real program under Xvfb: choices, the password and
// interface questions, drops, peers' texts, and a reload in the middle of a transfer. The
// network is the fake nmcli and route; the probe's commands stand in for the engine's messages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { scratchDir, until } from './harness.mjs';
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
  assert.deepEqual(usable, MODE_AND_PEER);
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
    assert.ok((await page.output()).startsWith(`\nUsing interface: ${chosen}\n`, earlier));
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
  const qr = await page.execute(`
    const box = document.getElementById('qrcode');
    const canvas = box.querySelector('canvas');
    const pixel = (x, y) => [...canvas.getContext('2d').getImageData(x, y, 1, 1).data];
    return { title: box.title, logo: box.querySelector('#logo') !== null,
             size: [canvas.width, canvas.height], corner: pixel(2, 2), margin: pixel(149, 75) };`);
  assert.match(qr.title, /^[2-9a-km-zA-HJ-NP-Z]{8}$/);
  assert.deepEqual(qr.size, [150, 150]);
  assert.equal(qr.logo, false);
  assert.deepEqual(qr.corner, [0, 0, 0, 255]);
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
