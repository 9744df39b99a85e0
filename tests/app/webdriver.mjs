// A small WebDriver client and the harness that runs the desktop program for a test: its own
// Xvfb display, its own WebKitWebDriver on a free port, and the program launched by the driver
// with --automation. Everything is stopped again by close().
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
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

  // extraEnv: variables for this program only, e.g. GTK_THEME for the dark scheme.
  static async start(binary, extraEnv = {}) {
    const { xvfb, display } = await startDisplay();
    const env = { ...process.env, DISPLAY: display, GSETTINGS_BACKEND: 'memory', ...extraEnv };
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
      return new Session(base, created.sessionId, [driver, xvfb], display);
    } catch (error) {
      await stop(driver);
      await stop(xvfb);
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
