// Many small files sent from the desktop page to skyloom-cli, next to the same files sent from
// skyloom-cli to skyloom-cli, in the same run: the page's share of the time, and how late the
// page's own 50 ms timer ran meanwhile. Both sides run the real programs in a private network
// namespace, the receiver hosting through the fake nmcli and the sender joining it, so the
// two runs differ only in who sends.
//
//   tests/app/in-private-network node bench/page_bench.mjs [FILES [BYTES]]
//
// FILES defaults to 3000 and BYTES to 2048. PAGE_BENCH_ROUNDS (default 3) sets the rounds,
// each one CLI run then one page run. SKYLOOM_APP and SKYLOOM_CLI name the programs (default:
// build/app/skyloom and build/cli/skyloom-cli).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { scratchDir, until } from '../tests/app/harness.mjs';
import { Page, setWifiDevices, useFakeNetwork } from '../tests/app/page.mjs';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const APP = process.env.SKYLOOM_APP ?? path.join(ROOT, 'build/app/skyloom');
const CLI = process.env.SKYLOOM_CLI ?? path.join(ROOT, 'build/cli/skyloom-cli');
const FILES = Number(process.argv[2] ?? 3000);
const BYTES = Number(process.argv[3] ?? 2048);
const ROUNDS = Number(process.env.PAGE_BENCH_ROUNDS ?? 3);
const PASSWORD = 'correct horse';
const PORT_HEX = (3290).toString(16).toUpperCase().padStart(4, '0');
const TIMER_MS = 50;

if (process.env.SKYLOOM_PRIVATE_NET !== '1') {
  console.error('page_bench: run it through tests/app/in-private-network (needs root for unshare --net)');
  process.exit(2);
}
for (const program of [APP, CLI]) {
  if (!fs.existsSync(program)) {
    console.error(`page_bench: ${program} is missing: build it first`);
    process.exit(2);
  }
}

function listening() {
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).some((line) => {
    const [, local, , state] = line.trim().split(/\s+/);
    return local?.endsWith(`:${PORT_HEX}`) && state === '0A';
  });
}

function run(args) {
  const child = spawn(CLI, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  child.done = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, log })));
  return child;
}

async function finished(child, who) {
  const { code, signal, log } = await child.done;
  if (code !== 0) throw new Error(`${who} ended with ${code ?? signal}:\n${log.slice(-2000)}`);
}

// Starts skyloom-cli receiving into a new folder and waits until it listens.
async function startReceiver(work, round, who) {
  const folder = path.join(work, `received-${who}-${round}`);
  fs.mkdirSync(folder);
  const receiver = run(['receive', '--peer', 'linux', '--interface', 'wlan0', '--password', PASSWORD, folder]);
  await until(listening, 'skyloom-cli to listen on port 3290');
  return { receiver, folder };
}

// Every file arrived whole below the folder, then the folder goes.
function checkReceived(folder, source) {
  const below = path.join(folder, path.basename(source));
  for (const name of fs.readdirSync(source)) {
    if (!fs.readFileSync(path.join(below, name)).equals(fs.readFileSync(path.join(source, name)))) {
      throw new Error(`${name} arrived changed`);
    }
  }
  fs.rmSync(folder, { recursive: true });
}

async function cliRound(work, source, round) {
  const { receiver, folder } = await startReceiver(work, round, 'cli');
  const start = process.hrtime.bigint();
  const sender = run(['send', '--peer', 'linux', '--interface', 'wlan0', '--password', PASSWORD, source]);
  await Promise.all([finished(sender, 'the sending skyloom-cli'), finished(receiver, 'the receiving skyloom-cli')]);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  checkReceived(folder, source);
  return seconds;
}

// The page's clock: a 50 ms timer that notes how late it runs, the moment the page is enabled
// again (the end of the transfer has reached it), and the moment it is done, that is enabled
// with "Transfer complete" drawn as the box's last line.
const METER = `
  const start = document.getElementById('startButton');
  const box = document.getElementById('outputBox');
  const meter = { worst: 0, begun: performance.now(), running: false, enabled: null, done: null };
  window.benchMeter = meter;
  let last = performance.now();
  meter.timer = setInterval(() => {
    const now = performance.now();
    meter.worst = Math.max(meter.worst, now - last - ${TIMER_MS});
    last = now;
    if (start.hidden) meter.running = true;
    if (meter.enabled === null && meter.running && !start.hidden) meter.enabled = now;
    if (meter.done === null && !start.hidden &&
        box.lastElementChild?.textContent.endsWith('Transfer complete')) {
      meter.done = now;
      clearInterval(meter.timer);
    }
  }, ${TIMER_MS});
  setTimeout(() => start.click(), 0);`;

async function pageRound(page, work, source, round) {
  await page.reset();
  const { receiver, folder } = await startReceiver(work, round, 'page');
  await page.click('sendButton');
  await page.click('linuxButton');
  await page.drop([source]);
  await page.waitFor('return !document.getElementById("startButton").disabled;', [], 60000);
  await page.type('passwordBox', PASSWORD);
  await page.execute(METER);
  await page.waitFor('return window.benchMeter.done !== null;', [], 600000);
  await finished(receiver, 'the receiving skyloom-cli');
  const meter = await page.execute(`const m = window.benchMeter;
    return { seconds: (m.done - m.begun) / 1000, enabled: ((m.enabled ?? m.done) - m.begun) / 1000, worst: m.worst,
             lines: document.getElementById('outputBox').value.split('\\n').length };`);
  checkReceived(folder, source);
  return meter;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = scratchDir();
const fake = useFakeNetwork();
let page;
try {
  setWifiDevices(fake, ['wlan0']);
  fs.writeFileSync(path.join(fake, 'routes'),
    'Kernel IP routing table\nDestination     Gateway         Genmask         Flags Metric Ref    Use Iface\n' +
    '0.0.0.0         127.0.0.1       0.0.0.0         UG    600    0        0 wlan0\n');
  const source = path.join(work, 'photos');
  fs.mkdirSync(source);
  for (let i = 0; i < FILES; ++i) {
    fs.writeFileSync(path.join(source, `photo-${String(i).padStart(5, '0')}.jpg`), crypto.randomBytes(BYTES));
  }
  page = await Page.start(APP);
  // The same timer on the idle page, for scale: on a busy machine it is late on its own.
  const idle = await page.session.executeAsync(`const done = arguments[0];
    let worst = 0;
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      worst = Math.max(worst, now - last - ${TIMER_MS});
      last = now;
    }, ${TIMER_MS});
    setTimeout(() => { clearInterval(timer); done(worst); }, 3000);`);

  console.log(`${FILES} files of ${BYTES} bytes, ${ROUNDS} rounds; ` +
    `idle page: longest stall ${idle.toFixed(0)} ms over 3 s`);
  console.log('round   cli s   page enabled s   page drawn s   page/cli   longest stall ms   lines');
  const rows = [];
  for (let round = 1; round <= ROUNDS; ++round) {
    const cli = await cliRound(work, source, round);
    const shown = await pageRound(page, work, source, round);
    const row = { cli, page: shown.seconds, ratio: shown.seconds / cli, stall: shown.worst, lines: shown.lines };
    rows.push(row);
    console.log(`${String(round).padStart(5)}  ${cli.toFixed(2).padStart(6)}  ${shown.enabled.toFixed(2).padStart(14)}` +
      `  ${row.page.toFixed(2).padStart(13)}  ${row.ratio.toFixed(2).padStart(9)}  ${row.stall.toFixed(0).padStart(17)}` +
      `  ${String(row.lines).padStart(6)}`);
  }
  const pick = (key) => rows.map((row) => row[key]);
  console.log(`median: cli ${median(pick('cli')).toFixed(2)} s, page (drawn) ${median(pick('page')).toFixed(2)} s, ` +
    `page/cli ${median(pick('ratio')).toFixed(2)}; longest stall of all rounds ` +
    `${Math.max(...pick('stall')).toFixed(0)} ms (timer every ${TIMER_MS} ms)`);
} finally {
  await page?.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(fake, { recursive: true, force: true });
}
