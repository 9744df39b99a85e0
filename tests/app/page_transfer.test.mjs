// Whole transfers driven from the page, with skyloom-cli as the peer, in a network namespace of
// their own: the client hosts through the fake nmcli, the program joins, and the fake route
// names 127.0.0.1 as the host.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { scratchDir, until } from './harness.mjs';
import { Page, setWifiDevices, useFakeNetwork } from './page.mjs';

const skip = process.env.SKYLOOM_PRIVATE_NET === '1' ? false
  : 'needs root to make a private network namespace (unshare --net)';
const PASSWORD = 'correct horse';
const PORT_HEX = (3290).toString(16).toUpperCase().padStart(4, '0');

let page;
let fake;
const work = scratchDir();
const sent = [path.join(work, 'photo.raw'), path.join(work, 'notes.txt')];
let client;

before(async () => {
  if (skip) return;
  fs.writeFileSync(sent[0], crypto.randomBytes(3_500_000));
  fs.writeFileSync(sent[1], 'notes\n');
  fake = useFakeNetwork();
  setWifiDevices(fake, ['wlan0']);
  fs.writeFileSync(path.join(fake, 'routes'),
    'Kernel IP routing table\nDestination     Gateway         Genmask         Flags Metric Ref    Use Iface\n' +
    '0.0.0.0         127.0.0.1       0.0.0.0         UG    600    0        0 wlan0\n');
  page = await Page.start(process.env.SKYLOOM_APP);
});

after(async () => {
  client?.kill('SIGKILL');
  await page?.close();
  fs.rmSync(work, { recursive: true, force: true });
  if (fake) fs.rmSync(fake, { recursive: true, force: true });
});

beforeEach(async () => {
  if (!skip) await page.reset();
});

// skyloom-cli receiving from a Linux peer: it hosts, and listens once its hotspot is up.
function startReceiver(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const child = spawn(process.env.SKYLOOM_CLI,
    ['receive', '--peer', 'linux', '--interface', 'wlan0', '--password', PASSWORD, folder],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  child.log = '';
  child.stdout.on('data', (chunk) => { child.log += chunk; });
  child.stderr.on('data', (chunk) => { child.log += chunk; });
  child.done = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

// Whether a socket on port 3290 is in that state of /proc/net/tcp (0A listening, 01 connected).
function port3290(wanted) {
  const table = fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1);
  return table.some((line) => {
    const [, local, remote, state] = line.trim().split(/\s+/);
    return (local?.endsWith(`:${PORT_HEX}`) || remote?.endsWith(`:${PORT_HEX}`)) && state === wanted;
  });
}
const listening = () => port3290('0A');
const connected = () => port3290('01');

async function startSending() {
  await page.click('sendButton');
  await page.click('linuxButton');
  await page.drop(sent);
  await page.waitFor('return !document.getElementById("startButton").disabled;');
  await page.type('passwordBox', PASSWORD);
  await page.click('startButton');
  await page.waitFor('return document.getElementById("startButton").hidden;');
}

test('the page sends two files to skyloom-cli through to "Transfer complete"', { skip }, async () => {
  const folder = path.join(work, 'received');
  client = startReceiver(folder);
  await until(listening, 'skyloom-cli to listen on port 3290');

  await startSending();
  await page.screenshot('sending');
  await page.waitFor('return !document.getElementById("startButton").hidden;', [], 120000);
  await page.screenshot('complete');

  const lines = (await page.output()).split('\n');
  assert.equal(lines[0], 'Welcome to Skyloom!');
  assert.match(lines[1], /^Joining hotspot skyloom_[0-9a-f]{4}$/);
  assert.ok(lines.includes('Sending file 1 of 2. Filename: photo.raw'), lines.join('\n'));
  assert.ok(lines.includes('Sending file 2 of 2. Filename: notes.txt'), lines.join('\n'));
  assert.equal(lines.at(-1), 'Transfer complete');
  const bar = await page.execute(
    'return [document.getElementById("progressBar").hidden, document.getElementById("progressBar").value];');
  assert.deepEqual(bar, [false, 100]);
  const controls = await page.controls();
  for (const id of ['sendButton', 'receiveButton', 'linuxButton', 'filesButton', 'passwordBox', 'startButton']) {
    assert.equal(controls[id].disabled, false, id);
  }
  assert.equal(controls.cancelButton.shown, false);

  assert.deepEqual(await client.done, { code: 0, signal: null }, client.log);
  // Each file keeps its path below the folder it was picked from.
  for (const file of sent) {
    const arrived = path.join(folder, path.basename(work), path.basename(file));
    assert.ok(fs.readFileSync(arrived).equals(fs.readFileSync(file)), file);
  }
  client = undefined;
});

test('a cancel while the peer has gone quiet re-enables the page', { skip }, async () => {
  const folder = path.join(work, 'stalled');
  client = startReceiver(folder);
  await until(listening, 'skyloom-cli to listen on port 3290');
  // Stopped, the client never answers: the connection is made by the kernel and the page's
  // side waits in the middle of its handshake until it is cancelled.
  client.kill('SIGSTOP');
  try {
    await startSending();
    await until(connected, 'the page to connect to the client');
    await page.click('cancelButton');
    await page.waitForOutput('Transfer cancelled');
    await page.waitFor('return !document.getElementById("startButton").hidden;');
    const controls = await page.controls();
    assert.equal(controls.cancelButton.shown, false);
    assert.equal(controls.sendButton.disabled, false);
    assert.equal(fs.readdirSync(path.join(fake, 'profiles')).some((p) =>
      fs.readdirSync(path.join(fake, 'profiles', p)).length > 1), false);
  } finally {
    client.kill('SIGKILL');
    client.kill('SIGCONT');
    await client.done;
    client = undefined;
  }
});
