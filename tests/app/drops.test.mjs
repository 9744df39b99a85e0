// Files dragged from another window onto the program reach the page as the file-drop event,
// with real X drag and drop: a small GTK drag source, and the pointer moved by xdotool.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { received, scratchDir, startProgram, waitForEvents, xdotool as xdotoolOn } from './harness.mjs';

let session;
let source;
const dir = scratchDir();
const dropped = [path.join(dir, 'a file.txt'), path.join(dir, 'folder "quoted"')];

const xdotool = (...args) => xdotoolOn(session.display, ...args);

before(async () => {
  fs.writeFileSync(dropped[0], 'a');
  fs.mkdirSync(dropped[1]);
  session = await startProgram(process.env.SKYLOOM_PROBE);
  source = spawn(process.env.SKYLOOM_DRAG_SOURCE, dropped.map((p) => pathToFileURL(p).href),
    { env: { ...process.env, DISPLAY: session.display }, stdio: 'inherit' });
  xdotool('search', '--sync', '--onlyvisible', '--name', '^drag source$');
  await sleep(300);
});

after(async () => {
  source?.kill();
  await session?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

const drops = () => received(session, 'fileDrop');

// Presses on the source's button, moves through the given points, and releases.
async function drag(points) {
  xdotool('mousemove', 800, 200);
  await sleep(200);
  xdotool('mousedown', 1);
  for (const [x, y] of [[810, 205], [830, 215], ...points]) {
    await sleep(100);
    xdotool('mousemove', x, y);
  }
  await sleep(300);
  xdotool('mouseup', 1);
}

test('a drag that only passes over the window delivers nothing', async () => {
  await drag([[600, 300], [300, 400], [200, 450], [600, 300], [800, 200], [805, 205]]);
  await sleep(1000);
  assert.deepEqual(await drops(), []);
});

test('dropped files and folders reach the page as one event with their paths', async () => {
  // A drag starts only once the source has seen the pointer move with its button down; on a
  // busy machine it may see the release first, and nothing is dragged: then drag again.
  for (let attempt = 1; ; ++attempt) {
    await drag([[600, 300], [400, 400], [300, 400], [300, 410]]);
    try {
      await waitForEvents(session, 'fileDrop', 1, attempt < 3 ? 10000 : 60000);
      break;
    } catch (error) {
      if (attempt >= 3) throw error;
    }
  }
  assert.deepEqual(await drops(), [dropped]);
  assert.equal(await session.url(), 'skyloom://app/index.html');
});

test('a drop without a local file (a web link) is refused and reaches nothing', async () => {
  const before = (await drops()).length;
  const exited = new Promise((resolve) => source.once('exit', resolve));
  source.kill();
  await exited;
  source = spawn(process.env.SKYLOOM_DRAG_SOURCE, ['https://example.com/page.html'],
    { env: { ...process.env, DISPLAY: session.display }, stdio: 'inherit' });
  xdotool('search', '--sync', '--onlyvisible', '--name', '^drag source$');
  await sleep(300);
  await drag([[600, 300], [400, 400], [300, 400], [300, 410]]);
  await sleep(1000);
  assert.equal((await drops()).length, before);
  assert.equal(await session.url(), 'skyloom://app/index.html');
});
