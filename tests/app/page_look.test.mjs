// How the page looks and what assistive technology is told, in the light and the dark scheme:
// the accessible name of every control as WebKit computes it, text contrast in each main state,
// and screenshots of those states in artifacts/. The probe stands in for the engine's messages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { scratchDir } from './harness.mjs';
import { Page, setWifiDevices, useFakeNetwork } from './page.mjs';

const files = scratchDir();
const photo = path.join(files, 'photo.jpg');
fs.writeFileSync(photo, 'x');

const PICTURED = ['/home/sam/Pictures/beach.jpg', '/home/sam/Pictures/dunes.jpg', '/home/sam/packing list.txt'];

// Every control's accessible name, with its hidden ones shown for the moment.
const NAMES = {
  aboutButton: 'About',
  sendButton: 'Send',
  receiveButton: 'Receive',
  androidButton: 'Android',
  iosButton: 'iOS',
  linuxButton: 'Linux',
  macButton: 'macOS',
  windowsButton: 'Windows',
  filesButton: 'Select Files',
  folderButton: 'Select Folder',
  ssidBox: 'SSID from Android',
  passwordBox: 'Password (start transfer on other end)',
  startButton: 'Start Transfer',
  cancelButton: 'Cancel Transfer',
  outputBox: 'Messages',
  progressBar: 'Transfer progress',
  openFolderButton: 'Open folder',
  fileList: 'Files',
  detailsButton: 'Details',
  copyPasswordButton: 'Copy the password',
};

// Contrast of every piece of visible text against what lies behind it, in the page: the
// lowest ratios first. Placeholders count while their box is empty.
const LOWEST_CONTRAST = `
  const rgba = (text) => {
    const [r, g, b, a = 1] = text.match(/[\\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const luminance = ({ r, g, b }) => {
    const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const behind = (element) => {
    for (let at = element; at; at = at.parentElement) {
      const colour = rgba(getComputedStyle(at).backgroundColor);
      if (colour.a > 0) return colour;
    }
    return rgba(getComputedStyle(document.documentElement).backgroundColor);
  };
  const ratio = (fg, bg) => {
    const [light, dark] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const found = [];
  for (const el of document.querySelectorAll('body *')) {
    if (!shown(el)) continue;
    const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
    const field = el.matches('input[type="text"], textarea');
    if (own || (field && el.value !== '')) {
      found.push({ what: el.id || el.tagName + ':' + el.textContent.trim().slice(0, 20),
                   ratio: ratio(rgba(getComputedStyle(el).color), behind(el)) });
    }
  }
  return found.sort((x, y) => x.ratio - y.ratio).slice(0, 3);`;

// The pixels of a PNG as WebDriver takes it: 8-bit RGB or RGBA, not interlaced.
function decodePng(buffer) {
  let offset = 8;
  let width;
  let height;
  let channels;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels && body[12] === 0, 'RGB or RGBA, not interlaced');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

function luminance([r, g, b]) {
  const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// Contrast of the text drawn in one rectangle of the window's picture: its most common colour is
// taken as the background, and the pixel furthest from it as the text, whose strokes reach
// their full colour.
function drawnContrast(png, rect) {
  const { width, channels, pixels } = decodePng(png);
  const counts = new Map();
  const colours = [];
  // Inside the border, which is not text.
  for (let y = Math.ceil(rect.top) + 3; y < Math.floor(rect.bottom) - 3; ++y) {
    for (let x = Math.ceil(rect.left) + 3; x < Math.floor(rect.right) - 3; ++x) {
      const at = (y * width + x) * channels;
      const colour = [pixels[at], pixels[at + 1], pixels[at + 2]];
      colours.push(colour);
      counts.set(colour.join(), (counts.get(colour.join()) ?? 0) + 1);
    }
  }
  const background = [...counts].sort((x, y) => y[1] - x[1])[0][0].split(',').map(Number);
  const base = luminance(background);
  const text = colours.reduce((best, colour) =>
    (Math.abs(luminance(colour) - base) > Math.abs(luminance(best) - base) ? colour : best), background);
  const [light, dark] = [luminance(text), base].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

for (const scheme of ['light', 'dark']) {
  describe(`the ${scheme} scheme`, () => {
    let page;
    let fake;

    before(async () => {
      fake = useFakeNetwork();
      // A dark GTK theme is how the desktop asks for the dark scheme; WebKit passes it on.
      page = await Page.start(process.env.SKYLOOM_PROBE, scheme === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {});
    });

    after(async () => {
      await page?.close();
      fs.rmSync(fake, { recursive: true, force: true });
    });

    async function lowestContrast(state) {
      await page.screenshot(`${scheme}-${state}`);
      const lowest = await page.execute(LOWEST_CONTRAST);
      assert.ok(lowest.length > 0);
      for (const { what, ratio } of lowest) {
        assert.ok(ratio >= 4.5, `${state}: ${what} at ${ratio.toFixed(2)}:1`);
      }
    }

    // A text is a message; [event, payload] is one of the program's facts.
    async function feed(...steps) {
      for (const step of steps) {
        if (Array.isArray(step)) await page.deliver(step[0], step[1]);
        else await page.deliver('outputMsg', { message: step });
      }
    }
    const started = (index, name, size) => ['fileStarted', { index, count: 3, name, size }];
    const moved = (index, bytes, size) => ['fileProgress', { index, bytes, size }];
    const ended = (index, name, size) =>
      ['fileEnded', { index, result: 'sent', name, diskName: name, bytes: size, size }];

    test('the page follows the scheme the desktop asks for', async () => {
      assert.equal(await page.execute('return matchMedia("(prefers-color-scheme: dark)").matches;'),
        scheme === 'dark');
    });

    test('every control has an accessible name; the status line is a polite live region', async () => {
      await page.reset();
      // The password's copy button shows with its panel.
      await page.execute(`for (const id of arguments[0]) document.getElementById(id).hidden = false;`,
        [[...Object.keys(NAMES), 'passwordPanel']]);
      const controls = await page.execute(`
        return [...document.querySelectorAll('input, button, textarea, progress, select, [role="button"], [tabindex]')]
          .map((el) => el.id);`);
      assert.deepEqual(controls.sort(), Object.keys(NAMES).sort());
      for (const [id, name] of Object.entries(NAMES)) {
        const element = await page.session.find(`#${id}`);
        assert.equal(await page.session.command('GET', `/element/${element}/computedlabel`), name, id);
      }
      const status = await page.session.find('#statusLine');
      assert.equal(await page.session.command('GET', `/element/${status}/computedrole`), 'status');
      assert.equal(await page.execute('return document.getElementById("statusLine").ariaLive;'), 'polite');
      await page.reset();
    });

    test('text keeps 4.5:1 contrast in every main state', async () => {
      await page.reset();
      await lowestContrast('fresh');

      setWifiDevices(fake, ['wlan0']);
      await page.click('sendButton');
      await page.click('linuxButton');
      await page.drop([photo]);
      await page.waitFor('return !document.getElementById("startButton").disabled;');
      // Names as a user's would read in the pictures; the fake network never opens them.
      await page.execute('selectedFiles = arguments[0]; checkStatus();', [PICTURED]);
      await lowestContrast('placeholder');
      // The placeholder is the box's only label that shows: it is read from the picture.
      const rect = await page.execute('return document.getElementById("passwordBox").getBoundingClientRect().toJSON();');
      const placeholder = drawnContrast(Buffer.from(await page.session.screenshot(), 'base64'), rect);
      assert.ok(placeholder >= 4.5, `placeholder at ${placeholder.toFixed(2)}:1`);
      await page.type('passwordBox', 'correct horse');
      await lowestContrast('ready');

      await page.click('startButton');
      await page.waitFor('return document.getElementById("statusLine").textContent.startsWith("Joining");');
      await page.execute('window.testNow = performance.now(); performance.now = () => window.testNow;');
      await page.deliver('showProgressBar', { value: 0 });
      await feed(['transferStarted', { role: 'send', files: 3, totalBytes: 5_601_200 }],
        '=========================', 'Sending file 1 of 3. Filename: beach.jpg', 'File size: 3.50MB',
        started(1, 'beach.jpg', 3_500_000));
      await page.deliver('showProgressBar', { value: 0 });
      await page.execute('window.testNow += 1500;');
      await feed(moved(1, 1_470_000, 3_500_000));
      await page.waitFor('return document.getElementById("progressLine").textContent.includes("left");');
      await lowestContrast('running');

      // The rest as the program would report it; the transfer on the fake network goes on
      // joining until it is cancelled below.
      await feed(moved(1, 3_500_000, 3_500_000), 'Sending took 1.52 seconds', 'Speed: 18.42mbps',
        ended(1, 'beach.jpg', 3_500_000), started(2, 'dunes.jpg', 2_100_000), moved(2, 2_100_000, 2_100_000),
        'Sending took 0.91 seconds', 'Speed: 18.46mbps', ended(2, 'dunes.jpg', 2_100_000),
        started(3, 'packing list.txt', 1200), moved(3, 1200, 1200), 'Sending took 0.01 seconds',
        'Speed: 0.96mbps', ended(3, 'packing list.txt', 1200), '=========================', 'Transfer complete',
        ['transferEnded', { outcome: 'completed', message: 'Transfer complete', error: null,
          totals: { files: 3, done: 3, bytes: 5_601_200, skipped: 0, incomplete: 0, seconds: 2.5 },
          summary: '3 files, 5.6 MB in 2.5 s' }]);
      await page.deliver('enableUi', { value: 0 });
      await page.waitFor('return document.getElementById("statusLine").dataset.outcome === "success";');
      await lowestContrast('complete');

      const failure = 'Error connecting to peer: Error joining hotspot: Error: Connection activation failed: ' +
        '(7) Secrets were required';
      await feed(['transferStage', { stage: 'joiningHotspot' }], 'Joining hotspot skyloom_4104', failure,
        ['transferEnded', { outcome: 'failed', message: failure, totals: null, summary: null,
          error: { kind: 'io', code: null, category: null,
            message: 'Error joining hotspot: Error: Connection activation failed: (7) Secrets were required' } }]);
      await page.deliver('enableUi', { value: 0 });
      await page.waitFor('return document.getElementById("statusLine").dataset.outcome === "failure";');
      await lowestContrast('failed');
      // However the installed fonts set this long line (wrapped or not), none of it is cut off
      // or pushed out of the window, and the output box's newest line stays in view.
      const statusLine = await page.execute(`
        const line = document.getElementById('statusLine');
        const rect = line.getBoundingClientRect();
        return {
          text: line.textContent,
          clippedAcross: line.scrollWidth > line.clientWidth + 1,
          clippedDown: line.scrollHeight > line.clientHeight + 1,
          outsideWindow: rect.left < 0 || rect.right > window.innerWidth + 0.5 ||
            rect.bottom > window.innerHeight + 0.5,
        };`);
      assert.match(statusLine.text, /Secrets were required/);
      assert.deepEqual([statusLine.clippedAcross, statusLine.clippedDown, statusLine.outsideWindow],
        [false, false, false], statusLine.text);
      const [top, height, content] = await page.execute(`
        const box = document.getElementById('outputBox');
        return [box.scrollTop, box.clientHeight, box.scrollHeight];`);
      assert.ok(top + height >= content - 1, `scrolled to ${top} + ${height} of ${content}`);

      assert.deepEqual(await page.session.invoke('cancel_transfer'), { value: 'Transfer cancelled' });
      fs.rmSync(path.join(fake, 'devices'), { force: true });
      await page.reset();
      await page.click('receiveButton');
      await page.click('androidButton');
      await page.waitFor('return !document.getElementById("startButton").disabled;');
      await page.click('startButton');
      await page.waitFor('return document.querySelector("#qrcode canvas") !== null;');
      await lowestContrast('qr-code');
    });
  });
}
