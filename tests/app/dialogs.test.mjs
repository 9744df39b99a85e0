// The window's open dialogs, answered with the keyboard as a user would.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { scratchDir, startProgram, xdotool as xdotoolOn } from './harness.mjs';

let session;
const dir = scratchDir();

const xdotool = (...args) => xdotoolOn(session.display, ...args);

before(async () => {
  fs.writeFileSync(path.join(dir, 'chosen.txt'), 'x');
  fs.mkdirSync(path.join(dir, 'folder'));
  session = await startProgram(process.env.SKYLOOM_APP);
});

after(async () => {
  await session?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Opens a dialog from the page, lets `answer` work the dialog window, and returns its result.
// A dialog that is mapped may not take keys yet, and on a busy machine nothing says when it
// will: keys it missed are sent again (every answer can be given twice) until the page has
// its result.
async function withDialog(operation, title, answer) {
  await session.execute(`
    window.dialogResult = undefined;
    window.skyloom[arguments[0]]().then((value) => { window.dialogResult = { value }; },
                                         (error) => { window.dialogResult = { error: String(error) }; });`,
  [operation]);
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')[0];
  for (let attempt = 1; ; ++attempt) {
    await sleep(500);
    try {
      xdotool('windowfocus', '--sync', id);
      await answer();
    } catch (error) {
      // The dialog closed between two keys: its answer is in.
      if (attempt === 1) throw error;
    }
    try {
      return await session.waitFor('return window.dialogResult;', [], attempt < 5 ? 5000 : 60000);
    } catch (error) {
      if (attempt >= 5) throw error;
    }
  }
}

test('a cancelled file dialog answers null', async () => {
  const result = await withDialog('openFiles', 'Select Files', () => xdotool('key', 'Escape'));
  assert.deepEqual(result, { value: null });
});

test('the file dialog answers the chosen files', async () => {
  const chosen = path.join(dir, 'chosen.txt');
  const result = await withDialog('openFiles', 'Select Files', async () => {
    xdotool('key', 'ctrl+l');
    await sleep(200);
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', 20, chosen);
    await sleep(200);
    xdotool('key', 'Return');
  });
  assert.deepEqual(result, { value: [chosen] });
});

test('a cancelled folder dialog answers null', async () => {
  assert.deepEqual(await withDialog('openFolder', 'Select Folder', () => xdotool('key', 'Escape')),
    { value: null });
});

test('the folder dialog answers the chosen folder', async () => {
  const folder = path.join(dir, 'folder');
  const result = await withDialog('openFolder', 'Select Folder', async () => {
    // Typed locations are ignored in the dialog's list of recent files: leave it first.
    xdotool('key', 'alt+Home');
    await sleep(300);
    xdotool('key', 'ctrl+l');
    await sleep(200);
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', 20, `${folder}/`);
    await sleep(300);
    xdotool('key', 'Return');
    await sleep(500);
    xdotool('key', 'alt+o');
  });
  assert.deepEqual(result, { value: folder });
});
