// A small WebDriver client and the harness that runs the desktop program for a test: its own
// Xvfb display, its own session bus, its own WebKitWebDriver on a free port, and the program
// launched by the driver with --automation. Everything is stopped again by close().
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createServer } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// The key under which W3C WebDriver answers an element reference.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Starts Xvfb on the first free display and answers its number.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let errors = '';
  xvfb.stderr.on('data', (chunk) => { errors += chunk; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)));
  });
  return { xvfb, display };
}

// A session bus of its own in `dir` (a fresh folder when none is given), which activates no
// services: whatever should answer on it, the test starts itself. The program owns its id on
// the session bus and a second start on the same bus only brings the first window forward, so
// every program a test starts gets a bus of its own unless the test means to share one. The
// daemon's `address` is the value for DBUS_SESSION_BUS_ADDRESS.
export async function startBus(dir = undefined) {
  const own = dir === undefined;
  dir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'skyloom-bus-'));
  const config = path.join(dir, 'session-bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  // Not root in a container, it may not raise its file limit, and says so each time.
  bus.stderr.on('data', (chunk) => {
    const lines = String(chunk).split('\n').filter((line) => line && !/Failed to set fd limit/.test(line));
    if (lines.length) process.stderr.write(`${lines.join('\n')}\n`);
  });
  if (own) bus.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  bus.address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
  });
  return bus;
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

export class Session {
  constructor(base, id, children, display) {
    this.base = base;
    this.id = id;
    this.children = children;
    this.display = display;
  }

  // extraEnv: variables for this program only, e.g. GTK_THEME for the dark scheme, or the
  // DBUS_SESSION_BUS_ADDRESS of a bus the test shares with it (otherwise it gets one of its own).
  static async start(binary, extraEnv = {}) {
    const { xvfb, display } = await startDisplay();
    const bus = extraEnv.DBUS_SESSION_BUS_ADDRESS ? undefined : await startBus();
    // Nor does that bus carry the accessibility bus, which GTK would otherwise look for.
    const busEnv = bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' } : {};
    const env = { ...process.env, DISPLAY: display, GSETTINGS_BACKEND: 'memory', ...busEnv, ...extraEnv };
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    driver.stdout.on('data', () => {});
    driver.stderr.on('data', (chunk) => process.stderr.write(chunk));
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitForDriver(base);
      const created = await request(base, 'POST', '/session', {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
        },
      });
      return new Session(base, created.sessionId, [driver, xvfb, ...(bus ? [bus] : [])], display);
    } catch (error) {
      await stop(driver);
      await stop(xvfb);
      if (bus) await stop(bus);
      throw error;
    }
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Runs a script's body in the page; arguments are available as `arguments`.
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Runs an async script: the body calls `arguments[arguments.length - 1]` with its answer.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  // Calls a program command through the page and answers {value} or {error}.
  invoke(name, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.skyloom.invoke(arguments[0], arguments[1]).then(
         (value) => done({ value }), (error) => done({ error: String(error) }));`,
      [name, args]);
  }

  // Waits until the script's body returns something truthy, and answers it. The limit is only
  // for a state that never comes: on a machine whose cores are all busy, a state the page
  // reaches in a second on an idle one can take many.
  // A script that fails while the page is still loading or reloading (its first paint not
  // there yet, the old document gone) is asked again; it fails the wait only at the limit.
  async waitFor(script, args = [], timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      let failure;
      try {
        const value = await this.execute(script, args);
        if (value) return value;
      } catch (error) {
        failure = error;
      }
      if (Date.now() > end) throw failure ?? new Error(`timed out waiting for: ${script}`);
      await sleep(50);
    }
  }

  title() { return this.command('GET', '/title'); }
  url() { return this.command('GET', '/url'); }
  navigate(url) { return this.command('POST', '/url', { url }); }
  windowRect() { return this.command('GET', '/window/rect'); }
  screenshot() { return this.command('GET', '/screenshot'); }
  async find(css) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }

  // Closes the window the way a user does; the driver's session ends with the program.
  closeWindow() { return this.command('DELETE', '/window'); }

  async close() {
    try {
      await this.command('DELETE', '');
    } catch {
      // The program may already have ended with its window.
    }
    for (const child of this.children) await stop(child);
  }
}

async function waitForDriver(base) {
  for (let attempt = 0; attempt < 200; ++attempt) {
    try {
      const status = await request(base, 'GET', '/status');
      if (status.ready) return;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  throw new Error('WebKitWebDriver did not start');
}

export async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  const answer = await response.json();
  if (!response.ok) {
    const { error, message } = answer.value ?? {};
    throw new Error(`${method} ${path}: ${error}: ${message}`);
  }
  return answer.value;
}
