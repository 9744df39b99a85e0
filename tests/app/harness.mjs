// What every desktop-program test shares: a session on the real program, with outside tools
// that must never touch this machine's network replaced by failing stand-ins.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, startBus } from './webdriver.mjs';

// Scratch folders go when the test process ends, whichever way it ends: all tests passed, an
// assertion or a hook failed (the runner sets the exit code and lets the process end), or
// ctest's timeout or a ^C stopped it with a signal. Only SIGKILL gets past this.
const scratch = new Set();
function removeScratch() {
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
  scratch.clear();
}
process.on('exit', removeScratch);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    removeScratch();
    // The default action again, so the process still ends by that signal.
    process.kill(process.pid, signal);
  });
}

export function scratchDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'skyloom-app-test-'));
  scratch.add(dir);
  return dir;
}

// The programs record the network profiles they make under XDG_STATE_HOME: the tests' records
// stay in a folder of their own, never among the user's.
process.env.XDG_STATE_HOME = scratchDir();

// nmcli and route that fail loudly, first on PATH for the program and everything it runs.
export function guardNetworkTools() {
  const bin = scratchDir();
  for (const tool of ['nmcli', 'route']) {
    fs.writeFileSync(path.join(bin, tool), `#!/bin/sh\necho "${tool} is not available in tests" >&2\nexit 1\n`,
      { mode: 0o755 });
  }
  process.env.PATH = `${bin}:${process.env.PATH}`;
}

export async function startProgram(binary, env = {}) {
  if (!binary) throw new Error('run through ctest: the program path comes from SKYLOOM_APP / SKYLOOM_PROBE');
  guardNetworkTools();
  const session = await Session.start(binary, env);
  await session.waitFor('return document.readyState === "complete" && !!window.skyloom;');
  await recordEvents(session);
  return session;
}

// Every event the program sends from now on, kept in window.testEvents as {event, payload};
// the tests read this record and never depend on what the page itself does with an event.
export function recordEvents(session) {
  return session.execute(`
    window.testEvents = [];
    for (const event of ['outputMsg', 'showProgressBar', 'updateProgressBar', 'enableUi',
                         window.skyloom.fileDropEvent]) {
      window.skyloom.listen(event, (payload) => window.testEvents.push({ event, payload }));
    }`);
}

// The payloads of one event, in arrival order.
export function received(session, event) {
  return session.execute(
    'return window.testEvents.filter((r) => r.event === arguments[0]).map((r) => r.payload);', [event]);
}

// Waits until at least `count` events of that name have arrived.
export function waitForEvents(session, event, count, timeoutMs = undefined) {
  return session.waitFor(
    'return window.testEvents.filter((r) => r.event === arguments[0]).length >= arguments[1];',
    [event, count], timeoutMs);
}

// The program's process: the one child of the driver.
export function programPid(session) {
  const driver = session.children[0].pid;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === driver) return Number(entry);
    } catch {
      // ended while we looked
    }
  }
  return undefined;
}

export function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Geometry of the visible X window with that exact name, as xdotool reports it.
export function xWindowGeometry(display, name) {
  const out = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`, 'getwindowgeometry'],
    { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const match = /Geometry: (\d+)x(\d+)/.exec(out);
  return match && { width: Number(match[1]), height: Number(match[2]) };
}

// X properties of the visible window with that exact name, as xprop prints them.
export function xWindowProperties(display, name, ...properties) {
  const env = { ...process.env, DISPLAY: display };
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { env, encoding: 'utf8' })
    .trim().split('\n')[0];
  return execFileSync('xprop', ['-id', id, ...properties], { env, encoding: 'utf8' });
}

// Runs xdotool on the session's display and gives what it printed.
export function xdotool(display, ...args) {
  return execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// Polls a condition of this process (a file, a port) until it holds or the limit passes.
export async function until(condition, what = String(condition), timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A session bus of the test's own (see startBus), named in DBUS_SESSION_BUS_ADDRESS for the
// helpers started afterwards; a program shares it when the test passes its `address`.
export async function startSessionBus(dir) {
  const bus = await startBus(dir);
  process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  // Nor does it carry the accessibility bus, which GTK would otherwise look for and warn about.
  process.env.NO_AT_BRIDGE = '1';
  return bus;
}

// Starts a helper program that prints "ready" when it can be used, and keeps every later line
// of its output in child.lines; what the test writes to child.stdin reaches it.
export async function startReporter(binary, args = [], env = process.env) {
  const child = spawn(binary, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  child.lines = [];
  let rest = '';
  child.stdout.on('data', (chunk) => {
    rest += chunk;
    const lines = rest.split('\n');
    rest = lines.pop();
    child.lines.push(...lines);
  });
  await until(() => child.lines.includes('ready') || child.exitCode !== null, `${binary} to be ready`);
  if (child.exitCode !== null) throw new Error(`${binary} ended (${child.exitCode})`);
  child.lines.splice(0, child.lines.indexOf('ready') + 1);
  return child;
}
