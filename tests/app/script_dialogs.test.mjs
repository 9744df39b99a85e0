// The page's message boxes, confirmations and prompts as the program shows them to a user: its
// own dialogs, titled "Skyloom", answered here with the keyboard. A WebDriver session cannot
// answer these, so the program runs without one (under automation the page gets WebKit's own
// dialogs, which the page tests answer through the alert endpoints).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { guardNetworkTools, startReporter, until, xdotool as xdotoolOn } from './harness.mjs';
import { startBus, startDisplay } from './webdriver.mjs';

let display;
let xvfb;
let bus;
let probe;

const xdotool = (...args) => xdotoolOn(display, ...args);

// Each dialog the script opens in turn: what the page asks, the keys the user presses, what
// the page gets back, and what the dialog shows.
const MESSAGE = '\nStart the transfer on the other device and enter this password when prompted:\n' +
  'Ab3 <b>x</b> & %s %d';
const DIALOGS = [
  { call: ['alert', MESSAGE], keys: ['Return'], answer: null, ok: '_OK', cancel: '' },
  { call: ['confirm', 'Replace it?'], keys: ['Return'], answer: true, ok: '_OK', cancel: '_Cancel' },
  { call: ['confirm', 'Replace it?'], keys: ['Escape'], answer: false, ok: '_OK', cancel: '_Cancel' },
  { call: ['prompt', 'Which interface?\n1: wlan0\n2: wlan1', '1'], keys: ['ctrl+a', '2', 'Return'], answer: '2',
    entry: '1', ok: '_OK', cancel: '_Cancel' },
  { call: ['prompt', 'Keep the suggestion?', 'wlan0 é'], keys: ['Return'], answer: 'wlan0 é', entry: 'wlan0 é',
    ok: '_OK', cancel: '_Cancel' },
  { call: ['prompt', 'Typed, then cancelled', ''], keys: ['x', 'Escape'], answer: null, entry: '', ok: '_OK',
    cancel: '_Cancel' },
  { call: ['prompt', 'Nothing typed'], keys: ['Return'], answer: '', entry: '', ok: '_OK', cancel: '_Cancel' },
];

before(async () => {
  guardNetworkTools();
  ({ xvfb, display } = await startDisplay());
  // A bus of its own: the program is one per session bus.
  bus = await startBus();
  const script = `return [${DIALOGS.map(({ call: [kind, ...args] }) =>
    `window.${kind}(${args.map((arg) => JSON.stringify(arg)).join(', ')}) ?? null`).join(',\n')}];`;
  probe = await startReporter(process.env.SKYLOOM_PROBE, [],
    { ...process.env, DISPLAY: display, GSETTINGS_BACKEND: 'memory', SKYLOOM_PROBE_SCRIPT: script,
      DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' });
});

after(() => {
  probe?.kill();
  xvfb?.kill();
  bus?.kill();
});

const next = async (kind) => {
  await until(() => probe.lines.length > 0, `the probe's next "${kind}" line`);
  const line = probe.lines.shift();
  assert.ok(line.startsWith(`${kind} `), line);
  return JSON.parse(line.slice(kind.length + 1));
};

test('dialogs are titled Skyloom, show the page\'s text and give the page its answer', async () => {
  const [main] = windowsWithRole('main');
  const answered = new Set();
  for (const dialog of DIALOGS) {
    const [kind, message, defaultText] = dialog.call;
    const shown = await next('dialog');
    assert.deepEqual(shown, {
      title: 'Skyloom', role: 'script-dialog', modal: true, text: message, entry: dialog.entry ?? null,
      ok: dialog.ok, cancel: dialog.cancel,
    }, `${kind}(${JSON.stringify(message)}, ${JSON.stringify(defaultText)})`);

    // The title the desktop shows, and the window it belongs to, from the X window list.
    let id;
    await until(() => ([id] = windowsWithRole('script-dialog').filter((w) => !answered.has(w))).length > 0,
      'the dialog window');
    answered.add(id);
    const properties = xprop(id, '_NET_WM_NAME', 'WM_TRANSIENT_FOR');
    assert.match(properties, /^_NET_WM_NAME\(UTF8_STRING\) = "Skyloom"$/m);
    assert.match(properties, new RegExp(`^WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x${Number(main).toString(16)}$`, 'm'));
    xdotool('windowfocus', '--sync', id);
    for (const key of dialog.keys) xdotool(key.length === 1 ? 'type' : 'key', key);
  }
  assert.deepEqual(await next('answer'), DIALOGS.map((dialog) => dialog.answer));
});

function xprop(id, ...properties) {
  return execFileSync('xprop', ['-id', id, ...properties],
    { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// The visible windows titled Skyloom in the X window list that have that role.
function windowsWithRole(role) {
  let ids;
  try {
    ids = xdotool('search', '--onlyvisible', '--name', '^Skyloom$').trim().split('\n');
  } catch {
    return [];  // none visible
  }
  return ids.filter((id) => xprop(id, 'WM_WINDOW_ROLE').includes(`= "${role}"`));
}
