// The window's desktop operations: notifications through the session bus, folders through the
// user's default handler, and the clean-up when the window closes during a transfer. Nothing of
// this machine's desktop takes part: the test runs its own session bus, notification server and
// file manager.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  isRunning, programPid, received, scratchDir, startProgram, startReporter, startSessionBus, until, waitForEvents,
  xdotool, xWindowProperties,
} from './harness.mjs';
import { nmcliCalls, Page, setWifiDevices, useFakeNetwork } from './page.mjs';
import { Session, startBus } from './webdriver.mjs';

const dir = scratchDir();
let bus;
let session;
const opened = path.join(dir, 'opened');

// A file manager of the test's own, the default handler for folders in a private XDG home: it
// records every path it is asked to open.
function installFileManager() {
  const data = path.join(dir, 'data');
  const config = path.join(dir, 'config');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  const program = path.join(dir, 'file-manager');
  fs.writeFileSync(program, `#!/bin/sh\nprintf '%s\\0' "$@" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(data, 'applications', 'skyloom-test-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Files\nExec=${program} %f\nMimeType=inode/directory;\n`);
  fs.writeFileSync(path.join(config, 'mimeapps.list'),
    '[Default Applications]\ninode/directory=skyloom-test-files.desktop\n');
  process.env.XDG_DATA_HOME = data;
  process.env.XDG_CONFIG_HOME = config;
}

const openedPaths = () =>
  (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\0').slice(0, -1) : []);

function focusOn(name) {
  const id = xdotool(session.display, 'search', '--onlyvisible', '--name', `^${name}$`).trim().split('\n')[0];
  xdotool(session.display, 'windowfocus', '--sync', id);
}

before(async () => {
  bus = await startSessionBus(dir);
  installFileManager();
  session = await startProgram(process.env.SKYLOOM_APP, { DBUS_SESSION_BUS_ADDRESS: bus.address });
});

after(async () => {
  await session?.close();
  bus?.kill();
  fs.rmSync(dir, { recursive: true, force: true });
});

// A notification server announcing these capabilities for the length of `run`.
async function withServer(capabilities, run) {
  const server = await startReporter(process.env.SKYLOOM_FAKE_NOTIFICATIONS, capabilities);
  try {
    await run(server);
  } finally {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.kill();
    await ended;
  }
}

async function nextNotification(server) {
  await until(() => server.lines.length > 0, 'the notification');
  return JSON.parse(server.lines.shift());
}

async function shown(server, title, body) {
  assert.deepEqual(await session.invoke('shell:notify', { title, body }), { value: true });
  const notification = await nextNotification(server);
  assert.equal(notification.app, 'Skyloom');
  assert.equal(notification.summary, title);
  return notification.body;
}

test('the window carries the application id on the session bus', () => {
  const properties = xWindowProperties(session.display, 'Skyloom', '_GTK_APPLICATION_ID', 'WM_CLASS');
  assert.match(properties, /^_GTK_APPLICATION_ID\(UTF8_STRING\) = "org\.skyloom\.skyloom"$/m);
  assert.match(properties, /^WM_CLASS\(STRING\) = "org\.skyloom\.skyloom", "org\.skyloom\.skyloom"$/m);
});

describe('notifications', () => {
  test('go out only while no window of the program has the focus', async () => {
    await withServer([], async (server) => {
      focusOn('Skyloom');
      assert.deepEqual(await session.invoke('shell:notify', { title: 'Transfer complete', body: 'focused' }),
        { value: false });
      // The root window takes the focus, as when the user works in another program.
      xdotool(session.display, 'windowfocus', '--sync', rootWindow());
      assert.equal(await shown(server, 'Transfer complete', 'Files received in /home/me/Desktop'),
        'Files received in /home/me/Desktop');
      assert.equal(await shown(server, 'Transfer complete', ''), '');
      await sleep(300);
      assert.deepEqual(server.lines, [], 'the focused call sent nothing');
    });
  });

  test('show peer names as they are, also to a server that reads markup', async () => {
    xdotool(session.display, 'windowfocus', '--sync', rootWindow());
    const body = 'Error receiving file: <b>Tom & Jerry</b> <a href="https://x.invalid">.mp4</a>';
    await withServer(['body'], async (server) => {
      assert.equal(await shown(server, 'Transfer failed', body), body);
    });
    await withServer(['body', 'body-markup'], async (server) => {
      assert.equal(await shown(server, 'Transfer failed', body),
        'Error receiving file: &lt;b&gt;Tom &amp; Jerry&lt;/b&gt; ' +
        '&lt;a href=&quot;https://x.invalid&quot;&gt;.mp4&lt;/a&gt;');
    });
  });

  test('are not sent when no server takes them', async () => {
    xdotool(session.display, 'windowfocus', '--sync', rootWindow());
    assert.deepEqual(await session.invoke('shell:notify', { title: 'Transfer complete', body: '' }),
      { value: false });
  });

  test('need a title and a body', async () => {
    for (const args of [{ body: 'x' }, { title: 1, body: 'x' }, { title: 'x', body: null }]) {
      const answer = await session.invoke('shell:notify', args);
      assert.match(answer.error, /shell:notify/);
      assert.match(answer.error, /`(title|body)`/);
    }
  });
});

describe('notifications on a desktop that offers org.gtk.Notifications (GNOME)', () => {
  test('go there under the program\'s application id, as plain text, and their actions reach it', async () => {
    // GLib picks its server once per process, at the first notification: a program of its own,
    // on a bus of its own.
    const gnomeBus = await startBus();
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: gnomeBus.address };
    const server = await startReporter(process.env.SKYLOOM_FAKE_NOTIFICATIONS, ['--gtk'], env);
    const program = await startProgram(process.env.SKYLOOM_APP, { DBUS_SESSION_BUS_ADDRESS: gnomeBus.address });
    try {
      xdotool(program.display, 'windowfocus', '--sync', rootWindow(program.display));
      const body = 'Error receiving file: <b>Tom & Jerry</b>.mp4';
      assert.deepEqual(await program.invoke('shell:notify', { title: 'Transfer failed', body }), { value: true });
      // Named like the installed desktop entry, without which GNOME drops the notification.
      assert.deepEqual(await nextNotification(server),
        { app: 'org.skyloom.skyloom', id: 'transfer', summary: 'Transfer failed', body, 'default-action': 'app.focus' });
      assert.ok(fs.existsSync(new URL('../../packaging/org.skyloom.skyloom.desktop', import.meta.url)));

      // GNOME Shell activates a click through org.freedesktop.Application on the application's
      // id: the program must own that name and answer.
      server.stdin.write('invoke transfer default\n');
      assert.deepEqual(await nextNotification(server), { activated: 'app.focus' });
      await until(() => focusedWindow(program.display) === 'Skyloom', 'the window to come forward');
      xdotool(program.display, 'windowfocus', '--sync', rootWindow(program.display));

      const folder = path.join(dir, 'GNOME inbox ä');
      fs.mkdirSync(folder);
      assert.deepEqual(await program.invoke('shell:notify',
        { title: 'Transfer complete', body: `The files are in ${folder}`, folder }), { value: true });
      const complete = await nextNotification(server);
      assert.deepEqual(complete.buttons, [['Open folder', 'app.open-folder']]);
      const openedBefore = openedPaths().length;
      server.stdin.write('invoke transfer 0\n');
      assert.deepEqual(await nextNotification(server), { activated: 'app.open-folder' });
      await until(() => openedPaths().length === openedBefore + 1, 'the file manager to open the folder');
      assert.equal(openedPaths().at(-1), folder);
    } finally {
      await program.close();
      server.kill();
      gnomeBus.kill();
    }
  });
});

describe('a second start on the same session', () => {
  test('brings the first window forward and opens no other', async () => {
    xdotool(session.display, 'windowfocus', '--sync', rootWindow());
    const second = spawnSync(process.env.SKYLOOM_APP, [], {
      env: { ...process.env, DISPLAY: session.display, GSETTINGS_BACKEND: 'memory',
        DBUS_SESSION_BUS_ADDRESS: bus.address },
      encoding: 'utf8', timeout: 30000,
    });
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stdout, /^Skyloom is already running: its window was brought forward$/m);
    await until(() => focusedWindow(session.display) === 'Skyloom', 'the first window to come forward');
    assert.equal(xdotool(session.display, 'search', '--onlyvisible', '--name', '^Skyloom$').trim().split('\n').length,
      1, 'one window');
    assert.equal(await session.execute('return document.readyState;'), 'complete', 'the first program still runs');
  });
});

describe('Open folder', () => {
  test('opens the folder with the default handler for folders', async () => {
    const folder = path.join(dir, 'Received files é #1');
    fs.mkdirSync(folder);
    const before = openedPaths().length;
    assert.deepEqual(await session.invoke('shell:show_folder', { path: folder }), { value: null });
    await until(() => openedPaths().length === before + 1, 'the file manager to run');
    assert.deepEqual(openedPaths().slice(before), [folder]);
  });

  test('opens nothing but a folder', async () => {
    const file = path.join(dir, 'notes.desktop');
    fs.writeFileSync(file, '[Desktop Entry]\nType=Application\nExec=touch /tmp/ran\n');
    const before = openedPaths().length;
    for (const [folder, reason] of [
      [file, 'not a folder'],
      [path.join(dir, 'missing'), 'no such folder'],
      ['relative/folder', 'not an absolute path'],
    ]) {
      assert.deepEqual(await session.invoke('shell:show_folder', { path: folder }),
        { value: `Could not open the folder ${folder}: ${reason}` });
    }
    const missingPath = await session.invoke('shell:show_folder', {});
    assert.match(missingPath.error, /shell:show_folder/);
    assert.match(missingPath.error, /`path`/);
    await sleep(300);
    assert.equal(openedPaths().length, before, 'the handler ran for no path of these');
  });
});

// The name of the window with the input focus. No window manager runs here: the program gives
// its window the focus itself.
function focusedWindow(display) {
  try {
    return xdotool(display, 'getwindowfocus', 'getwindowname').trim();
  } catch {
    return null;
  }
}

function rootWindow(display = session.display) {
  const info = xdotool(display, 'search', '--maxdepth', '0', '--name', '');
  return info.trim().split('\n')[0];
}

describe('closing the window', () => {
  // A program of its own on the fake network manager, sending to a Linux peer: it joins the
  // peer's hotspot and then looks for the host's address, which never appears.
  async function closeDuringTransfer(fake, end = (program) => program.closeWindow()) {
    setWifiDevices(fake, ['wlan0']);
    const program = await Session.start(process.env.SKYLOOM_APP);
    try {
      await program.waitFor('return document.readyState === "complete" && !!window.skyloom;');
      const pid = programPid(program);
      const file = path.join(dir, 'photo.raw');
      fs.writeFileSync(file, 'picture');
      assert.deepEqual(await program.invoke('start_async', {
        mode: 'send', peer: 'linux', password: 'abcdefgh', ssid: null, interface: ['wlan0', ''],
        fileList: [file], receiveDir: null }), { value: null });
      await until(() => nmcliCalls(fake).some((call) => call[1] === 'up'), 'the hotspot to be joined');
      const added = nmcliCalls(fake).find((call) => call[1] === 'add');
      const ssid = added[added.indexOf('con-name') + 1];
      const closed = Date.now();
      await Promise.resolve(end(program, pid)).catch(() => {});
      await until(() => !isRunning(pid), 'the program to end', 20000);
      return { ssid, seconds: (Date.now() - closed) / 1000 };
    } finally {
      await program.close();
    }
  }

  test('during a transfer deletes its network profile, as Cancel does', async () => {
    const fake = useFakeNetwork(fs.mkdtempSync(path.join(dir, 'network-')));
    const { ssid } = await closeDuringTransfer(fake);
    assert.deepEqual(nmcliCalls(fake).at(-1), ['connection', 'delete', ssid]);
    assert.deepEqual(fs.readdirSync(path.join(fake, 'profiles')).flatMap(
      (profile) => fs.readdirSync(path.join(fake, 'profiles', profile))), [], 'no profile is left');
  });

  // A session logging out, systemctl or kill: the same clean-up as closing the window.
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} during a transfer deletes its network profile too`, async () => {
      const fake = useFakeNetwork(fs.mkdtempSync(path.join(dir, 'network-')));
      const { ssid } = await closeDuringTransfer(fake, (program, pid) => process.kill(pid, signal));
      assert.deepEqual(nmcliCalls(fake).at(-1), ['connection', 'delete', ssid]);
      assert.deepEqual(fs.readdirSync(path.join(fake, 'profiles')).flatMap(
        (profile) => fs.readdirSync(path.join(fake, 'profiles', profile))), [], 'no profile is left');
    });
  }

  test('a profile left by a killed program goes at the next start', async () => {
    const fake = useFakeNetwork(fs.mkdtempSync(path.join(dir, 'network-')));
    const { ssid } = await closeDuringTransfer(fake, (program, pid) => process.kill(pid, 'SIGKILL'));
    assert.equal(nmcliCalls(fake).some((call) => call[1] === 'delete'), false, 'nothing cleaned up');
    const program = await Session.start(process.env.SKYLOOM_APP);
    try {
      await until(() => nmcliCalls(fake).some((call) => call[1] === 'delete'), 'the left profile to go');
      assert.deepEqual(nmcliCalls(fake).slice(-2), [['-t', '-f', 'NAME', 'connection', 'show'],
        ['connection', 'delete', ssid]]);
      assert.deepEqual(fs.readdirSync(path.join(fake, 'profiles')).flatMap(
        (profile) => fs.readdirSync(path.join(fake, 'profiles', profile))), [], 'no profile is left');
    } finally {
      await program.close();
    }
  });

  test('ends the program even when the network manager does not answer', async () => {
    const fake = useFakeNetwork(fs.mkdtempSync(path.join(dir, 'network-')));
    fs.mkdirSync(path.join(fake, 'rules', 'hang'), { recursive: true });
    fs.writeFileSync(path.join(fake, 'rules', 'hang', 'match'), 'connection delete *');
    fs.writeFileSync(path.join(fake, 'rules', 'hang', 'sleep'), '30');
    const { ssid, seconds } = await closeDuringTransfer(fake);
    assert.deepEqual(nmcliCalls(fake).at(-1), ['connection', 'delete', ssid], 'the deletion was tried');
    // The clean-up has five seconds; the rest is the driver noticing that the program ended.
    assert.ok(seconds < 15, `ended ${seconds} s after the window closed`);
  });
});

describe('the page after a transfer', () => {
  test('notifies the outcome and offers the folder of a completed receive', async () => {
    const page = new Page(session);
    await page.waitFor('return document.body.dataset.ready === "true";');
    const folder = path.join(dir, 'Inbox ünï');
    fs.mkdirSync(folder);
    await page.click('receiveButton');
    await page.settle();
    await page.drop([folder]);
    await page.settle();
    const openFolder = async () => (await page.controls()).openFolderButton.shown;
    // A text is a message, [event, payload] one of the program's facts.
    const finish = async (...steps) => {
      for (const step of steps) {
        if (Array.isArray(step)) await page.deliver(step[0], step[1]);
        else await page.deliver('outputMsg', { message: step });
      }
      await page.deliver('enableUi', { value: 0 });
      await page.settle();
    };
    const ended = (outcome, message) => ['transferEnded', { outcome, message, error: null, totals: null, summary: null }];
    const started = ['transferStarted', { role: 'receive', files: 1, totalBytes: null }];
    xdotool(session.display, 'windowfocus', '--sync', rootWindow());
    await withServer([], async (server) => {
      await finish(started, 'Receiving file 1 of 2.', 'Error receiving file: No space left on device',
        ended('failed', 'Error receiving file: No space left on device'), 'Error stopping hotspot: gone');
      const failed = await nextNotification(server);
      assert.deepEqual([failed.summary, failed.body],
        ['Transfer failed', 'Error receiving file: No space left on device']);
      assert.deepEqual(failed.actions, ['default', ''], 'no folder to open after a failure');
      // A click on it brings the window forward. No window manager runs here: the program gives
      // its window the input focus itself.
      server.stdin.write(`invoke ${failed.id} default\n`);
      await until(() => focusedWindow(session.display) === 'Skyloom', 'the window to come forward');
      xdotool(session.display, 'windowfocus', '--sync', rootWindow());
      assert.equal(await openFolder(), false);

      await finish(started, 'Receiving file 2 of 2.', 'Transfer complete', ended('completed', 'Transfer complete'));
      const complete = await nextNotification(server);
      assert.deepEqual([complete.summary, complete.body], ['Transfer complete', `The files are in ${folder}`]);
      assert.equal(await openFolder(), true);
      // Its button opens the folder (the desktop closes a notification once it is clicked).
      assert.deepEqual(complete.actions.slice(0, 2), ['default', '']);
      assert.equal(complete.actions[3], 'Open folder');
      const openedBefore = openedPaths().length;
      server.stdin.write(`invoke ${complete.id} ${complete.actions[2]}\n`);
      await until(() => openedPaths().length === openedBefore + 1, 'the file manager to open the folder');
      assert.equal(openedPaths().at(-1), folder);

      // A transfer that stops without an outcome has failed, and the notification says so.
      await finish(started, 'Receiving file 1 of 1.', 'a.bin: 1000 of 5000000 bytes arrived');
      const short = await nextNotification(server);
      assert.deepEqual([short.summary, short.body], ['Transfer failed', 'The transfer ended before it was complete']);
      assert.equal(await openFolder(), true, 'the last completed receive is still offered');

      // Neither after Cancel, whose command re-enables the page, nor for an end without messages.
      await page.deliver('outputMsg', { message: 'Creating hotspot skyloom_abcd' });
      const enabled = (await received(session, 'enableUi')).length;
      await page.click('cancelButton');
      await waitForEvents(session, 'enableUi', enabled + 1);
      await finish();
      await sleep(300);
      assert.deepEqual(server.lines, []);
    });

    const before = openedPaths().length;
    await page.click('openFolderButton');
    await until(() => openedPaths().length === before + 1, 'the file manager to run');
    assert.equal(openedPaths().at(-1), folder);

    await page.execute('location.reload();');
    await page.waitFor('return document.body && document.body.dataset.ready === "true";');
    assert.equal(await openFolder(), true, 'a reload keeps the offer');
  });
});
