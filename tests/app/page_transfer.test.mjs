// Whole transfers driven from the page, with skyloom-cli as the peer, in a network namespace of
// their own: the client hosts through the fake nmcli, the program joins, and the fake route
// names 127.0.0.1 as the host.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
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
function startReceiver(folder, password = PASSWORD) {
  fs.mkdirSync(folder, { recursive: true });
  const child = spawn(process.env.SKYLOOM_CLI,
    ['receive', '--peer', 'linux', '--interface', 'wlan0', '--password', password, folder],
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

async function startSending(files = sent) {
  await page.click('sendButton');
  await page.click('linuxButton');
  await page.drop(files);
  await page.waitFor('return !document.getElementById("startButton").disabled;');
  await page.type('passwordBox', PASSWORD);
  await page.click('startButton');
  // The engine's first line, which stays: a transfer that ends at once (a refused password, a
  // fast link) re-enables the page before a busy machine gets to look at the hidden button.
  await page.waitFor('return document.getElementById("outputBox").value.includes("\\nJoining hotspot ");');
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

// Every text the status and progress lines take from now on, in order, with the marking.
function recordStatus() {
  return page.execute(`
    window.testStatus = [];
    window.testProgress = [];
    const status = document.getElementById('statusLine');
    const progress = document.getElementById('progressLine');
    new MutationObserver(() => {
      const last = window.testStatus.at(-1);
      const now = { text: status.textContent, outcome: status.dataset.outcome };
      if (!last || last.text !== now.text || last.outcome !== now.outcome) window.testStatus.push(now);
    }).observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
    new MutationObserver(() => window.testProgress.push(progress.textContent))
      .observe(progress, { childList: true, characterData: true, subtree: true });`);
}

const statusLines = () => page.execute(`
  const $ = (id) => document.getElementById(id);
  return { status: $('statusLine').textContent, outcome: $('statusLine').dataset.outcome,
           progress: $('progressLine').textContent, bar: $('progressBar').value };`);

// The loopback link of this private namespace at about 1 MB/s, so a 3.5 MB file takes seconds
// and the page sees it move. False where the kernel has no token-bucket shaper.
function slowLink(on) {
  try {
    if (on) {
      execFileSync('ip', ['link', 'set', 'lo', 'mtu', '16384']);
      execFileSync('tc', ['qdisc', 'add', 'dev', 'lo', 'root', 'tbf', 'rate', '8mbit', 'burst', '64kb',
        'latency', '100ms'], { stdio: 'pipe' });
    } else {
      execFileSync('tc', ['qdisc', 'del', 'dev', 'lo', 'root'], { stdio: 'pipe' });
    }
    return true;
  } catch {
    return false;
  } finally {
    if (!on) execFileSync('ip', ['link', 'set', 'lo', 'mtu', '65536']);
  }
}

const UNITS = { bytes: 1, KB: 1e3, MB: 1e6, GB: 1e9 };

test('the status and progress lines follow a whole transfer to "Transfer complete", also after a reload',
  { skip }, async (t) => {
    const folder = path.join(work, 'followed');
    client = startReceiver(folder);
    await until(listening, 'skyloom-cli to listen on port 3290');
    // Version 8 waits for each file's confirmation, so the page always draws the big file's last
    // figures; a stream goes on to the next file at once, before the page may draw them.
    await page.execute(`sessionStorage.setItem('protocol', '8');`);
    await recordStatus();
    const slowed = slowLink(true);
    if (!slowed) t.diagnostic('no tc shaper here: the file crosses at full speed, and no speed may show');
    try {
      await startSending();
      await page.waitFor('return !document.getElementById("startButton").hidden;', [], 120000);
    } finally {
      slowLink(false);
    }
    assert.deepEqual(await client.done, { code: 0, signal: null }, client.log);
    client = undefined;

    const statuses = await page.execute('return window.testStatus;');
    const texts = statuses.map((entry) => entry.text);
    // The names as they travel, below the folder they were picked from.
    const folderName = path.basename(work);
    const order = ['Starting…', 'Joining the other device’s hotspot…', `Sending 1 of 2: ${folderName}/photo.raw`,
      `Sending 2 of 2: ${folderName}/notes.txt`, 'Transfer complete'];
    // The lines are redrawn once per batch of events, so a phase shorter than a batch (the
    // small second file) may never show; those that show come in order, and the long ones show.
    const seen = texts.filter((text) => order.includes(text));
    assert.deepEqual(seen, order.filter((text) => seen.includes(text)), texts.join(' | '));
    for (const phase of [`Sending 1 of 2: ${folderName}/photo.raw`, 'Transfer complete']) {
      assert.ok(seen.includes(phase), `${phase} in ${texts.join(' | ')}`);
    }
    assert.deepEqual(statuses.at(-1), { text: 'Transfer complete', outcome: 'success' });
    assert.ok(statuses.slice(0, -1).every((entry) => entry.outcome === 'running'), JSON.stringify(statuses));

    // While the big file moves: the share of the whole transfer (3.5 MB and 6 bytes) only grows,
    // the bytes agree with it, speed and time left are plausible for a link of about 1 MB/s, and
    // it ends at all but the 6 bytes of the second file.
    const lines = (await page.execute('return window.testProgress;')).filter((line) => line.endsWith('file 1 of 2'));
    const figures = /^(\d+) % · ([\d.]+) (bytes|KB|MB) of 3\.50 MB(?: · ([\d.]+) (bytes|KB|MB)\/s · (.+) left| · no data for \d+ s)? · file 1 of 2$/;
    let last = 0;
    let speeds = 0;
    for (const line of lines.filter((text) => text !== 'file 1 of 2')) {
      const match = figures.exec(line);
      assert.ok(match, line);
      const percent = Number(match[1]);
      assert.ok(percent >= last, `${line} after ${last} %`);
      last = percent;
      const done = Number(match[2]) * UNITS[match[3]];
      // The share is whole percents of the bytes: they agree within one percent and rounding.
      assert.ok(done >= 35_000 * percent - 5_000 && done <= 35_000 * (percent + 1) + 5_000, line);
      if (match[4] !== undefined) {
        speeds += 1;
        const speed = Number(match[4]) * UNITS[match[5]];
        assert.ok(speed > 50e3 && speed < 100e6, line);
        assert.match(match[6], /^(\d+ s|\d+ min \d+ s)$/, line);
      }
    }
    assert.match(lines.at(-1), /^(99|100) % · 3\.50 MB of 3\.50 MB( · .*)? · file 1 of 2$/);
    // Only a slowed link promises the page a look at the file on its way, with its speed. How
    // many looks it gets depends on how often a busy machine lets it draw, so one is enough.
    const onTheWay = lines.filter((line) => /^([1-9]|[1-9]\d) % /.test(line)).length;
    if (slowed) assert.ok(onTheWay >= 1 && speeds > 0, lines.join('\n'));

    const end = await statusLines();
    assert.deepEqual({ ...end, progress: undefined },
      { status: 'Transfer complete', outcome: 'success', progress: undefined, bar: 100 });
    // The summary of the whole transfer replaces the figures.
    assert.match(end.progress, /^2 files, 3\.5 MB in [0-9.]+ s$/);
    assert.deepEqual(await page.execute('return fileList.states();'), [
      { name: `${path.basename(work)}/photo.raw`, size: 3_500_000, state: 'done' },
      { name: `${path.basename(work)}/notes.txt`, size: 6, state: 'done' }]);
    await page.screenshot('transfer-complete');
    await page.reload();
    assert.deepEqual(await statusLines(), end);
  });

test('toward another Skyloom a wrong password fails the handshake, and the peer waits on', { skip }, async () => {
  const folder = path.join(work, 'turned-away');
  client = startReceiver(folder, 'another password');
  await until(listening, 'skyloom-cli to listen on port 3290');
  try {
    await startSending([sent[1]]);
    await page.waitFor('return !document.getElementById("startButton").hidden;', [], 120000);
    assert.match(await page.output(),
      /\nError confirming password: the passwords on the two devices differ$/);
    const shown = await statusLines();
    assert.deepEqual([shown.status, shown.outcome],
      ['Transfer failed: the passwords on the two devices differ', 'failure']);
    await until(() => client.log.includes('turned away: the passwords on the two devices differ'),
      'skyloom-cli to turn the page away');
    assert.ok(listening(), 'skyloom-cli still listens');
    assert.deepEqual(fs.readdirSync(folder), []);
  } finally {
    client.kill('SIGKILL');
    await client.done;
    client = undefined;
  }
});

test('a transfer the peer cannot decrypt ends with "Transfer failed:" and its innermost cause', { skip }, async () => {
  const folder = path.join(work, 'refused');
  client = startReceiver(folder, 'another password');
  await until(listening, 'skyloom-cli to listen on port 3290');
  // Version 8 finds the wrong password only at the first chunk, which both ends then fail on;
  // the page keeps to it through its protocol setting (the reset clears it).
  await page.execute(`sessionStorage.setItem('protocol', '8');`);
  await startSending([sent[1]]);
  await page.waitFor('return !document.getElementById("startButton").hidden;', [], 120000);
  await client.done;
  client = undefined;

  const errors = (await page.output()).split('\n').filter((line) => line.startsWith('Error'));
  assert.ok(errors.length > 0, await page.output());
  let cause = errors[0];
  while (/^Error[^:]*: ./.test(cause)) cause = cause.replace(/^Error[^:]*: /, '');
  const shown = await statusLines();
  assert.deepEqual([shown.status, shown.outcome], [`Transfer failed: ${cause}`, 'failure']);
  // The status line may wrap and take height from the output box, whose last line stays in view.
  await page.screenshot('transfer-failed');
  assert.equal(await page.execute(`
    const box = document.getElementById('outputBox');
    return box.scrollTop + box.clientHeight >= box.scrollHeight - 1;`), true);
  await page.reload();
  const reloaded = await statusLines();
  assert.deepEqual([reloaded.status, reloaded.outcome], [`Transfer failed: ${cause}`, 'failure']);
});
