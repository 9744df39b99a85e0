// The page's behaviour: the user's choices, the password and interface questions, starting and
// cancelling a transfer, and what the program reports while it runs.
'use strict';

// The program's own facts: its version, the peers, and who makes the network.
const FACTS = window.skyloom.facts;
const ABOUT_TEXT = `Version: ${FACTS.version}\n\n` +
  'Skyloom performs file transfers between two laptops or phones (Android, iOS, Linux, Mac, ' +
  'Windows) via ad hoc WiFi. No access point or network gear is required. Just select a file, ' +
  'whether each device is sending or receiving, and the operating system of the other device. ' +
  'For mobile versions, search for "Skyloom File Transfer" in the Apple App Store or Google ' +
  'Play Store.';

const QR_BOX_PIXELS = 150;
const QR_QUIET_MODULES = 4;
const SELECTION_HINT = 'Drag and drop files/folders here or use button';
const PEERS = FACTS.peers;
const CONTROLS = ['sendButton', 'receiveButton', ...PEERS.map((peer) => `${peer}Button`),
  'filesButton', 'folderButton', 'passwordBox', 'ssidBox'];

// Undefined while never set, null once cleared: the saved state tells the two apart.
let selectedMode;
let selectedPeer;
let selectedFiles;
let selectedFolder;
let osType;
let logo;
let starting = false;

const $ = (id) => document.getElementById(id);
const isSet = (value) => value !== undefined && value !== null;
const invoke = (command, args) => window.skyloom.invoke(command, args);

// The program's lines in the output box. A transfer of many small files sends thousands of
// lines a second, far more than the page can lay out one at a time. They wait in `report` and
// are drawn once per frame (`drawReport`); the box's whole text, its `value`, is always complete
// and current.
const report = {
  text: '',
  lines: [], // appended to `text`, not yet drawn
  frame: 0,
  lastBlockLines: 0,
  lastLineEmpty: false,
  lineHeight: 0,
};

// Lines go into blocks of at most this many. Appending lays out only the newest blocks, the
// ones in sight, never the whole log.
const LINES_PER_BLOCK = 256;
// At most this many lines are drawn in one frame; a longer burst is spread over several
// frames, so the page keeps answering meanwhile. A frame's cost is mostly the layout of the
// block in sight, not the number of lines added, and on a busy machine frames come only every
// 50 ms or so: a smaller limit left the last lines of a fast transfer waiting for many frames.
const LINES_PER_FRAME = 4096;

// Appends one line as plain text: peers' messages and file names are never markup.
function output(text) {
  const line = String(text).replace(/\r\n?/g, '\n');
  report.text += '\n' + line;
  report.lines.push(line);
  scheduleReport();
}

function scheduleReport() {
  if (!report.frame) report.frame = requestAnimationFrame(() => drawReport(LINES_PER_FRAME));
}

// Draws what waits, all of it when no limit is given.
function drawReport(maxLines = Infinity) {
  if (report.frame) cancelAnimationFrame(report.frame);
  report.frame = 0;
  if (report.lines.length > 0) {
    const box = $('outputBox');
    const drawn = Math.min(report.lines.length, maxLines);
    appendLines(box, report.lines.slice(0, drawn));
    report.lines = report.lines.slice(drawn);
    box.scrollTop = box.scrollHeight;
    if (report.lines.length > 0) {
      scheduleReport();
    } else {
      // The newest blocks are laid out for real only once in sight; should that change their
      // height, the next frame scrolls to the end again.
      requestAnimationFrame(() => { box.scrollTop = box.scrollHeight; });
    }
  }
}

// A block shows its lines with a line break between two of them. A break at the very end of a
// block draws nothing, so an empty last line gets one more.
function appendLines(box, lines) {
  let start = 0;
  const last = box.lastElementChild;
  if (last !== null && report.lastBlockLines < LINES_PER_BLOCK) {
    start = Math.min(lines.length, LINES_PER_BLOCK - report.lastBlockLines);
    const part = lines.slice(0, start);
    last.append((report.lastLineEmpty ? '' : '\n') + blockText(part));
    report.lastBlockLines += start;
  }
  for (; start < lines.length; start += LINES_PER_BLOCK) {
    const block = document.createElement('div');
    const part = lines.slice(start, start + LINES_PER_BLOCK);
    block.textContent = blockText(part);
    // Blocks out of sight are not laid out (style.css); until one has been, it takes the height
    // of its lines unwrapped.
    block.style.containIntrinsicSize = `auto ${part.length * report.lineHeight}px`;
    box.append(block);
    report.lastBlockLines = part.length;
  }
}

function blockText(lines) {
  report.lastLineEmpty = lines.at(-1) === '';
  return lines.join('\n') + (report.lastLineEmpty ? '\n' : '');
}

// The box is a plain element, not a text area: a text area lays out its whole text again at
// every change, which at 20,000 lines takes longer than a frame. Its text stays readable and
// settable as `value`, as a text area's is; reading it first draws whatever still waits, so the
// box then shows exactly that text.
function setUpOutputBox() {
  const box = $('outputBox');
  report.text = box.textContent;
  // Measured on an element of its own: a block of lines out of sight would answer no height.
  const probe = document.createElement('span');
  probe.style.display = 'block';
  probe.textContent = 'X';
  box.append(probe);
  report.lineHeight = probe.getBoundingClientRect().height;
  probe.remove();
  Object.defineProperty(box, 'value', {
    get() {
      drawReport();
      return report.text;
    },
    // A long text restored after a reload is drawn over several frames as well.
    set(text) {
      report.text = String(text).replace(/\r\n?/g, '\n');
      report.lines = report.text.split('\n');
      box.replaceChildren();
      scheduleReport();
    },
  });
  box.value = report.text;
}

// Whether this side types the password (it joins the other's network) and an SSID, or makes
// the password itself (it hosts).
function needPasswordAndSsid() {
  switch (osType) {
    case 'Linux': {
      // The side that does not make the network joins it, with the other side's password;
      // before a direction is chosen, only a peer that never lets this side host asks for it.
      const hosts = FACTS.hosts[selectedPeer];
      const joins = hosts !== undefined &&
        (isSet(selectedMode) ? !hosts[selectedMode] : !hosts.send && !hosts.receive);
      return { password: joins, ssid: false };
    }
    case 'Darwin':
      return { password: true, ssid: selectedPeer === 'android' };
    case 'Windows_NT':
      return { password: selectedPeer === 'windows' && selectedMode === 'send', ssid: false };
    default:
      window.alert('Error in shouldShowPasswordAndSsid()');
      return { password: false, ssid: false };
  }
}

// The selection's count and total size beside its paths: 50 files read better as "50 files,
// 94.20 MB" than as the two paths that fit in the box. The size is asked of the program, and an
// answer for a selection that has changed meanwhile is dropped.
let selectionAsked = null;
async function updateSelectionSummary() {
  const summary = $('selectionSummary');
  const files = selectedFiles;
  if (!isSet(files)) {
    selectionAsked = null;
    summary.hidden = true;
    return;
  }
  if (selectionAsked === files) return;
  selectionAsked = files;
  const count = `${files.length} ${files.length === 1 ? 'file' : 'files'}`;
  summary.textContent = count;
  summary.hidden = false;
  let bytes = null;
  try {
    bytes = await window.skyloom.totalSize(files);
  } catch {
    return;
  }
  if (selectionAsked !== files || typeof bytes !== 'number') return;
  summary.textContent = `${count}, ${transferStatus.formatBytes(bytes)}`;
}

function updateSelectionBox() {
  let text = SELECTION_HINT;
  if (isSet(selectedFiles)) {
    text = 'Selected Files:\n' + selectedFiles.map((file) => file + '\n').join('');
  } else if (isSet(selectedFolder)) {
    text = 'Selected Folder:\n' + selectedFolder;
  }
  $('selectionBox').textContent = text;
  updateSelectionSummary();
}

function checkStatus() {
  updateSelectionBox();
  const noMode = !isSet(selectedMode);
  // While a transfer runs (Start is hidden) every control stays disabled, drops included.
  const running = $('startButton').hidden;
  $('filesButton').disabled = noMode || running;
  $('folderButton').disabled = noMode || running;
  const need = needPasswordAndSsid();
  $('passwordBox').hidden = !need.password;
  $('ssidBox').hidden = !need.ssid;
  const ready = !noMode && isSet(selectedPeer) && (isSet(selectedFiles) || isSet(selectedFolder));
  $('startButton').disabled = !ready;
}

// The desktop folder as the place to receive into, or null after saying why it cannot be: a
// missing folder would only be found once the other device has connected.
async function usableDesktopFolder() {
  const desktop = await window.skyloom.desktopDir();
  if (!isSet(desktop)) {
    output('There is no desktop folder to receive into. Choose a folder with "Select Folder".');
    return null;
  }
  if (!await invoke('is_dir', { path: desktop })) {
    output(`The desktop folder ${desktop} does not exist. Choose a folder to receive into with "Select Folder".`);
    return null;
  }
  return desktop;
}

async function modeChange(mode) {
  const receiving = mode === 'receive';
  $('filesButton').hidden = receiving;
  $('folderButton').hidden = !receiving;
  if (mode !== selectedMode) {
    // Taken at once: a quicker click on the other mode must not be undone when this one's
    // question to the program is answered.
    selectedMode = mode;
    selectedFiles = null;
    selectedFolder = null;
    if (receiving) {
      const desktop = await usableDesktopFolder();
      if (selectedMode !== mode || isSet(selectedFolder)) return;
      selectedFolder = desktop;
    }
  }
  checkStatus();
}

function peerChange(peer) {
  selectedPeer = peer;
  checkStatus();
}

async function selectFiles() {
  const files = await window.skyloom.openFiles();
  if (files) selectedFiles = files;
  checkStatus();
}

async function selectFolder() {
  const folder = await window.skyloom.openFolder();
  if (folder) selectedFolder = folder;
  checkStatus();
}

// Answers that arrive after the user has switched to the other mode are dropped.
async function handleDrop(paths) {
  const mode = selectedMode;
  if (mode === 'send') {
    const files = await invoke('expand_files', { paths });
    if (selectedMode !== mode) return;
    selectedFiles = files;
  } else if (mode === 'receive') {
    if (paths.length !== 1) {
      output('Error: if receiving, must drop only one destination folder.');
      return;
    }
    const isDir = await invoke('is_dir', { path: paths[0] });
    if (selectedMode !== mode) return;
    if (isDir) {
      selectedFolder = paths[0];
    } else {
      output('Error: if receiving, must select folder as destination.');
    }
  } else {
    output('Error: must select whether sending or receiving before dropping files or folder.');
  }
  checkStatus();
}

// The symbol fills the logo box, with the quiet zone of four modules on every side that
// scanners need. Module edges fall on whole pixels, so none is blurred into its neighbours.
function makeQRCode(text) {
  const box = $('qrcode');
  const size = QR_BOX_PIXELS;
  const code = new QRCode(document.createElement('div'), {
    text,
    width: size,
    height: size,
    colorDark: '#000000',
    colorLight: '#ffffff',
    correctLevel: QRCode.CorrectLevel.H,
  });
  // The encoder's own symbol (qrcode.js is pinned in package-lock.json), drawn here with its
  // margin rather than edge to edge as the encoder draws it.
  const symbol = code._oQRCode;
  const count = symbol.getModuleCount();
  const module = size / (count + 2 * QR_QUIET_MODULES);
  const edge = (index) => Math.round((QR_QUIET_MODULES + index) * module);
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'QR code of the password');
  const context = canvas.getContext('2d');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, size, size);
  context.fillStyle = '#000000';
  for (let row = 0; row < count; ++row) {
    for (let column = 0; column < count; ++column) {
      if (symbol.isDark(row, column)) {
        context.fillRect(edge(column), edge(row), edge(column + 1) - edge(column), edge(row + 1) - edge(row));
      }
    }
  }
  box.replaceChildren(canvas);
  box.title = text;
}

// The password for this transfer, or null after telling the user why there is none.
async function obtainPassword(need) {
  if (need.password) {
    const password = $('passwordBox').value;
    if ([...password].length < 8) {
      output('Must enter password from the other device.');
      return null;
    }
    return password;
  }
  const password = await invoke('generate_password');
  showPassword(password);
  if (selectedPeer === 'ios' || selectedPeer === 'android') {
    output('\nStart the transfer on the other device and scan the QR code when prompted.');
    makeQRCode(password);
    $('qrCaption').hidden = false;
  } else {
    output(`Password: ${password}`);
    window.alert(`\nStart the transfer on the other device and enter this password when prompted:\n${password}`);
  }
  return password;
}

// While the transfer waits for the other device, the password it needs stays in sight beside
// the status line, large, with a way to copy it; it goes once the files move or the page is
// enabled again.
function showPassword(password) {
  $('passwordShown').textContent = password;
  $('passwordPanel').hidden = false;
}

function hidePassword() {
  $('passwordPanel').hidden = true;
  $('passwordShown').textContent = '';
}

async function copyPassword() {
  const text = $('passwordShown').textContent;
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Not offered to this page: copy the selected text instead.
  }
  const range = document.createRange();
  range.selectNodeContents($('passwordShown'));
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  document.execCommand('copy');
}

// The WiFi interface to use, or null after telling the user why there is none.
async function chooseInterface() {
  const interfaces = await invoke('get_wifi_interfaces');
  if (interfaces.length === 0) {
    output('No WiFi interfaces found. Skyloom only works over WiFi.');
    return null;
  }
  if (interfaces.length === 1) return interfaces[0];
  const question = 'Enter the number for which WiFi interface to use (e.g. "1" or "2"):\n' +
    interfaces.map((wifi, index) => `${index + 1}: ${wifi[0]}\n`).join('');
  const answer = window.prompt(question);
  const number = answer === null ? NaN : parseInt(answer, 10);
  if (!(number >= 1 && number <= interfaces.length)) {
    output('Invalid interface selected. Please enter just the number of the WiFi interface you ' +
      'would like to use, e.g. "1" or "3".');
    return null;
  }
  const chosen = interfaces[number - 1];
  output(`Using interface: ${chosen[0]}`);
  return chosen;
}

async function prepareAndStart() {
  const need = needPasswordAndSsid();
  const password = await obtainPassword(need);
  if (password === null) return;
  let ssid = null;
  if (need.ssid) {
    ssid = $('ssidBox').value;
    if (ssid === '') {
      output('Must enter SSID. It will be displayed once you start the transfer on the Android device.');
      hidePassword();
      return;
    }
  }
  const wifi = await chooseInterface();
  if (wifi === null) {
    hidePassword();
    return;
  }
  const receiveDir = selectedMode === 'receive' ? selectedFolder ?? null : null;
  if (!await checkMachine(wifi, !need.password, receiveDir, output)) {
    hidePassword();
    // What blocks the start, and its fix, are lines of the output box: a folded box would hide
    // why nothing happened.
    showDetails(true);
    return;
  }
  disableUi();
  transferStatus.onStart();
  await invoke('start_async', {
    mode: selectedMode,
    peer: selectedPeer,
    password,
    ssid,
    interface: wifi,
    fileList: selectedFiles ?? null,
    receiveDir: selectedFolder ?? null,
    // Only the page's tests set it ("8"), to keep a transfer to version 8 toward another Skyloom.
    ...(sessionStorage.getItem('protocol') ? { protocol: sessionStorage.getItem('protocol') } : {}),
    window: 'main',
  });
}

// A second press while the first is still asking its questions is ignored.
async function startTransfer() {
  if (starting) return;
  starting = true;
  try {
    await prepareAndStart();
  } finally {
    starting = false;
  }
}

async function cancelTransfer() {
  transferCancelled = true;
  transferStatus.onCancelPressed();
  output(await invoke('cancel_transfer'));
}

function disableUi() {
  showOpenFolder(null);
  $('startButton').hidden = true;
  $('cancelButton').hidden = false;
  for (const id of CONTROLS) $(id).disabled = true;
}

function enableUi() {
  $('startButton').hidden = false;
  $('cancelButton').hidden = true;
  for (const id of CONTROLS) $(id).disabled = false;
  $('qrcode').replaceChildren(logo);
  $('qrCaption').hidden = true;
  hidePassword();
}

function saveState() {
  const bar = $('progressBar');
  sessionStorage.setItem('pageState', JSON.stringify({
    selectedMode,
    selectedPeer,
    selectedFiles,
    selectedFolder,
    output: report.text,
    transferRunning: $('startButton').hidden,
    passwordBoxValue: $('passwordBox').value,
    ssidBoxValue: $('ssidBox').value,
    progressBarValue: bar.value,
    progressBarVisible: !bar.hidden,
    transferStatus: transferStatus.snapshot(),
    fileList: fileList.snapshot(),
    detailsShown: !$('outputBox').hidden,
  }));
}

function savedState() {
  try {
    const state = JSON.parse(sessionStorage.getItem('pageState'));
    return state !== null && typeof state === 'object' ? state : null;
  } catch {
    return null;
  }
}

function restoreState(state) {
  selectedMode = state.selectedMode;
  if (selectedMode === 'send' || selectedMode === 'receive') $(`${selectedMode}Button`).checked = true;
  selectedPeer = state.selectedPeer;
  if (PEERS.includes(selectedPeer)) $(`${selectedPeer}Button`).checked = true;
  $('passwordBox').value = state.passwordBoxValue ?? '';
  $('ssidBox').value = state.ssidBoxValue ?? '';
  selectedFiles = state.selectedFiles;
  selectedFolder = state.selectedFolder;
  $('outputBox').value = state.output ?? '';
  $('outputBox').scrollTop = $('outputBox').scrollHeight;
  $('progressBar').hidden = !state.progressBarVisible;
  $('progressBar').value = state.progressBarValue ?? 0;
  transferStatus.restore(state.transferStatus);
  fileList.restore(state.fileList);
  showDetails(state.detailsShown !== false);
  modeChange(selectedMode);
  if (state.transferRunning) disableUi();
}

// The lines go to the output box as they are; the bar is shown with the first file's data, and
// its value follows the whole transfer (status.js), not the one file that "updateProgressBar"
// speaks of.
function listenToProgram() {
  const bar = $('progressBar');
  const { listen } = window.skyloom;
  listen('outputMsg', (payload) => output(payload.message));
  listen('showProgressBar', () => { bar.hidden = false; });
  listen('enableUi', () => enableUi());
  listen(window.skyloom.fileDropEvent, (paths) => handleDrop(paths));
}

// The status and progress lines, the bar's value and the file list follow the program's facts.
function listenForStatus() {
  const { listen } = window.skyloom;
  transferStatus.attach($('statusLine'), $('progressLine'), $('progressBar'));
  listen('transferStage', (payload) => transferStatus.onStage(payload));
  listen('transferStarted', (payload) => transferStatus.onTransferStarted(payload));
  listen('fileStarted', (payload) => transferStatus.onFileStarted(payload));
  listen('fileProgress', (payload) => transferStatus.onFileProgress(payload));
  listen('fileEnded', (payload) => transferStatus.onFileEnded(payload));
  listen('transferEnded', (payload) => transferStatus.onTransferEnded(payload));
  listen('enableUi', () => transferStatus.onEnableUi());
  // Once the files move, the other device has the password.
  listen('transferStarted', () => hidePassword());
  fileList.attach($('fileList'), $('fileListSpace'), () => selectedFiles ?? []);
  keepOutputEndInView();
}

// The output box keeps every line; it folds away behind "Details".
function showDetails(shown) {
  $('outputBox').hidden = !shown;
  $('detailsButton').setAttribute('aria-expanded', String(shown));
  if (shown) $('outputBox').scrollTop = $('outputBox').scrollHeight;
}

// The status and progress lines take their height from the output box. When the status line
// changes, or either line shows, hides or changes height, the box is scrolled to its newest line
// again, as it is after every message; a progress line that only counts a stall leaves the box
// where the user has scrolled it.
function keepOutputEndInView() {
  const box = $('outputBox');
  const status = $('statusLine');
  const progress = $('progressLine');
  const heights = () => `${status.offsetHeight} ${progress.offsetHeight}`;
  let shown = heights();
  let statusChanged = false;
  let pending = false;
  const check = () => {
    pending = false;
    const now = heights();
    if (statusChanged || now !== shown) box.scrollTop = box.scrollHeight;
    statusChanged = false;
    shown = now;
  };
  const watch = (element, isStatus) => new MutationObserver(() => {
    if (isStatus) statusChanged = true;
    if (!pending) {
      pending = true;
      requestAnimationFrame(check);
    }
  }).observe(element, { childList: true, characterData: true, subtree: true, attributes: true });
  watch(status, true);
  watch(progress, false);
}

// Enter in a text box does what Start Transfer does, when it could be pressed.
function startOnEnter(event) {
  if (event.key !== 'Enter' || event.isComposing) return;
  event.preventDefault();
  const start = $('startButton');
  if (!start.hidden && !start.disabled) startTransfer();
}

function showAbout() {
  window.alert(ABOUT_TEXT);
}

function connectKeyboard() {
  $('passwordBox').addEventListener('keydown', startOnEnter);
  $('ssidBox').addEventListener('keydown', startOnEnter);
  $('aboutButton').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    // After the key's own handling, so the message box does not swallow its release.
    setTimeout(showAbout, 0);
  });
}

// What the desktop adds when a transfer ends: a notification while the window is in the
// background, and after a completed receive a way to the folder the files are in. Each
// transfer runs from one "enableUi" to the next; how it ended is the program's outcome.
const COMPLETE = 'Transfer complete';
let transferComplete = false;
let transferError = null;
let transferEndedWithoutOutcome = false;
let transferCancelled = false;

function showOpenFolder(folder) {
  const button = $('openFolderButton');
  button.hidden = folder === null;
  button.dataset.folder = folder ?? '';
  if (folder === null) {
    sessionStorage.removeItem('openFolder');
  } else {
    sessionStorage.setItem('openFolder', folder);
  }
}

function transferEnded() {
  const receivedInto = selectedMode === 'receive' && isSet(selectedFolder) ? selectedFolder : null;
  // After Cancel nothing needs saying: the user pressed it.
  if (transferComplete && !transferCancelled) {
    window.skyloom.notify(COMPLETE, receivedInto === null ? 'The files were sent.'
      : `The files are in ${receivedInto}`, receivedInto);
    if (receivedInto !== null) showOpenFolder(receivedInto);
  } else if ((transferError !== null || transferEndedWithoutOutcome) && !transferCancelled) {
    window.skyloom.notify('Transfer failed',
      transferError ?? 'The transfer ended before it was complete');
  }
  transferComplete = false;
  transferError = null;
  transferEndedWithoutOutcome = false;
  transferCancelled = false;
}

function followOutcome() {
  const { listen } = window.skyloom;
  listen('transferStarted', () => { transferEndedWithoutOutcome = true; });
  listen('transferStage', () => { transferEndedWithoutOutcome = true; });
  listen('transferEnded', (payload) => {
    transferEndedWithoutOutcome = false;
    transferComplete = payload.outcome === 'completed';
    if (payload.outcome === 'failed' || payload.outcome === 'incomplete') {
      transferError = String(payload.message);
    }
  });
  listen('enableUi', transferEnded);
  $('openFolderButton').addEventListener('click', async () => {
    const problem = await window.skyloom.showFolder($('openFolderButton').dataset.folder);
    if (problem !== null) output(problem);
  });
  const shown = sessionStorage.getItem('openFolder');
  if (shown !== null) showOpenFolder(shown);
}

function connectControls() {
  for (const mode of ['send', 'receive']) {
    $(`${mode}Button`).addEventListener('click', () => modeChange(mode));
  }
  for (const peer of PEERS) {
    $(`${peer}Button`).addEventListener('click', () => peerChange(peer));
  }
  $('filesButton').addEventListener('click', selectFiles);
  $('folderButton').addEventListener('click', selectFolder);
  $('startButton').addEventListener('click', startTransfer);
  $('cancelButton').addEventListener('click', cancelTransfer);
  $('copyPasswordButton').addEventListener('click', copyPassword);
  $('detailsButton').addEventListener('click', () => showDetails($('outputBox').hidden));
  window.addEventListener('pagehide', saveState);
}

window.addEventListener('DOMContentLoaded', async () => {
  logo = $('logo');
  setUpOutputBox();
  $('aboutButton').addEventListener('click', showAbout);
  osType = await window.skyloom.osType();
  if (osType === 'Darwin') {
    $('iosSelector').hidden = true;
    $('macSelector').hidden = true;
  }
  const ssidBox = $('ssidBox');
  ssidBox.addEventListener('focus', () => {
    if (ssidBox.value === '') ssidBox.value = 'AndroidShare_';
  });
  listenToProgram();
  listenForStatus();
  followOutcome();
  connectControls();
  connectKeyboard();
  checkStatus();
  const state = savedState();
  if (state !== null) restoreState(state);
  // Tells tests that the load sequence has run to its end.
  document.body.dataset.ready = 'true';
});
