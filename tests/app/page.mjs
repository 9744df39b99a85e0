// Driving the real page as a user does: clicks through scripts (the WebDriver of WebKitGTK's 4.0
// API has no native click), message boxes and prompts through the alert endpoints, and the
// program's own events delivered the way the window delivers them.
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { scratchDir } from './harness.mjs';
import { Session } from './webdriver.mjs';

const FAKES = fileURLToPath(new URL('../fakes/', import.meta.url));
const ARTIFACTS = fileURLToPath(new URL('../../artifacts/', import.meta.url));
const READY = 'return document.body && document.body.dataset.ready === "true"';

// The fake nmcli and route first on PATH, sharing one folder with the test: nothing here can
// touch this machine's network.
export function useFakeNetwork(dir = scratchDir()) {
  process.env.SKYLOOM_FAKE_DIR = dir;
  if (!process.env.PATH.startsWith(`${FAKES}:`)) process.env.PATH = `${FAKES}:${process.env.PATH}`;
  return dir;
}

// A desktop folder of the test's own, named to the program through the XDG user-dirs file, so
// that Receive finds it whatever this machine's user has.
let desktopFolder;
export function useDesktopFolder(dir = scratchDir()) {
  const desktop = path.join(dir, 'Desktop');
  const config = path.join(dir, 'config');
  fs.mkdirSync(desktop, { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DESKTOP_DIR="${desktop}"\n`);
  process.env.XDG_CONFIG_HOME = config;
  return desktop;
}

export function setWifiDevices(fakeDir, names) {
  const lines = names.map((name) => `${name}:wifi:disconnected:\n`).join('');
  fs.writeFileSync(path.join(fakeDir, 'devices'), `${lines}eth0:ethernet:connected:Wired\n`);
}

// Every nmcli call so far, as argument lists.
export function nmcliCalls(fakeDir) {
  const dir = path.join(fakeDir, 'calls');
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).sort().map((name) =>
    fs.readFileSync(path.join(dir, name), 'utf8').split('\0').slice(0, -1));
}

export class Page {
  constructor(session) {
    this.session = session;
  }

  static async start(binary, env = {}) {
    if (!binary) throw new Error('run through ctest: the program path comes from SKYLOOM_PROBE');
    desktopFolder ??= useDesktopFolder();
    const session = await Session.start(binary, env);
    await session.waitFor(READY);
    return new Page(session);
  }

  close() { return this.session.close(); }

  execute(script, args) { return this.session.execute(script, args); }
  waitFor(script, args, timeoutMs) { return this.session.waitFor(script, args, timeoutMs); }

  // Clicks after the script has returned, so a message box it opens cannot block the driver.
  click(id) {
    return this.execute('setTimeout(() => document.getElementById(arguments[0]).click(), 0);', [id]);
  }

  // Returns once the clicks asked for so far have run and the program has answered what the
  // page asked it meanwhile (it answers in order).
  settle() {
    return this.session.executeAsync(`const done = arguments[0];
      setTimeout(() => window.skyloom.desktopDir().then(() => setTimeout(done, 0)), 0);`);
  }

  type(id, text) {
    return this.execute('document.getElementById(arguments[0]).value = arguments[1];', [id, text]);
  }

  // Hands the page one event as the window does: the same listeners, the same payload.
  deliver(event, payload) {
    return this.execute('window.__skyloomDeliver(arguments[0], arguments[1]);', [event, payload]);
  }

  drop(paths) { return this.deliver('fileDrop', paths); }

  output() { return this.execute('return document.getElementById("outputBox").value;'); }

  async waitForOutput(line) {
    await this.waitFor('return document.getElementById("outputBox").value.endsWith("\\n" + arguments[0]);',
      [line]);
  }

  // What the user can see and use of every control.
  controls() {
    return this.execute(`
      const shown = (el) => !el.hidden && el.offsetParent !== null;
      const info = {};
      for (const el of document.querySelectorAll('[id]')) {
        info[el.id] = { shown: shown(el), disabled: Boolean(el.disabled), checked: Boolean(el.checked) };
      }
      return info;`);
  }

  selectionText() { return this.execute('return document.getElementById("selectionBox").textContent;'); }

  // The text of the message box or prompt that is open, waiting for one to open.
  async alertText(timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        return await this.session.command('GET', '/alert/text');
      } catch (error) {
        if (Date.now() > end) throw error;
        await sleep(50);
      }
    }
  }

  async acceptAlert() {
    const text = await this.alertText();
    await this.session.command('POST', '/alert/accept', {});
    return text;
  }

  // Answers the open prompt with text, or cancels it for null.
  async answerPrompt(answer) {
    const text = await this.alertText();
    if (answer === null) {
      await this.session.command('POST', '/alert/dismiss', {});
    } else {
      await this.session.command('POST', '/alert/text', { text: answer });
      await this.session.command('POST', '/alert/accept', {});
    }
    return text;
  }

  // A reload of the webview, as the user's reload key does.
  async reload() {
    await this.session.command('POST', '/refresh', {});
    await this.waitFor(READY);
  }

  // Back to a fresh page: the state saved at this unload is thrown away.
  async reset() {
    await this.execute(`window.addEventListener('pagehide', () => sessionStorage.clear());`);
    await this.reload();
  }

  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    // Two frames, so the picture shows what the page has just changed.
    await this.session.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const png = await this.session.screenshot();
    fs.writeFileSync(path.join(ARTIFACTS, `page-${name}.png`), Buffer.from(png, 'base64'));
  }
}
