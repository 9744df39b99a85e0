// The status line, the progress line, the bar and the file list: what the transfer is doing, in
// plain words, and how far the whole of it has got. Everything here follows the program's facts
// (the stage, the transfer's start, each file's start, bytes and end, the outcome); the lines of
// the output box are for reading, never read back.
'use strict';

const transferStatus = (() => {
  // Below this the figures jump about too much to be worth showing as a speed.
  const MIN_SPEED_SPAN_MS = 400;
  // Speed is taken over the last few seconds, so it follows changes without flickering.
  const SPEED_WINDOW_MS = 3000;
  // A transfer whose bytes have not moved for this long is shown as stalled.
  const STALL_MS = 5000;
  const TICK_MS = 1000;

  const hex = (value, digits) => value.toString(16).padStart(digits, '0');

  // Characters that are not seen themselves or change how the rest of a name is shown: the
  // table made at build time from the Unicode Character Database (deps/invisible_ranges.js),
  // the same one the command-line client decides from.
  function isInvisible(code) {
    let low = 0;
    let high = invisibleRanges.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (invisibleRanges[middle][1] < code) low = middle + 1;
      else high = middle;
    }
    return low < invisibleRanges.length && invisibleRanges[low][0] <= code;
  }

  // A name as it can be shown outside the output box without misleading, escaped as the
  // command-line client escapes it: control characters as \xNN, other invisible ones as
  // \uNNNN (\u{NNNNN} beyond U+FFFF).
  function escapeName(text) {
    let shown = '';
    for (const character of text) {
      const code = character.codePointAt(0);
      if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
        shown += `\\x${hex(code, 2)}`;
      } else if (isInvisible(code)) {
        shown += code <= 0xffff ? `\\u${hex(code, 4)}` : `\\u{${code.toString(16)}}`;
      } else {
        shown += character;
      }
    }
    return shown;
  }

  function formatBytes(bytes) {
    if (bytes < 1e3) return `${Math.round(bytes)} bytes`;
    for (const [unit, scale] of [['GB', 1e9], ['MB', 1e6], ['KB', 1e3]]) {
      if (bytes >= scale) return `${(bytes / scale).toFixed(2)} ${unit}`;
    }
    return `${bytes} bytes`;
  }

  function formatDuration(seconds) {
    const whole = Math.max(1, Math.round(seconds));
    if (whole < 60) return `${whole} s`;
    const minutes = Math.floor(whole / 60);
    if (minutes < 60) return `${minutes} min ${whole % 60} s`;
    return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
  }

  // The summary the program gives at the end, made here the same way for a cancel, which the
  // program does not summarise: "50 files, 97.8 MB in 10 s · 3 skipped · 1 incomplete".
  function summaryOf(totals) {
    const size = (bytes) => {
      if (bytes < 1000) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
      let value = bytes / 1000;
      let unit = 0;
      const units = ['kB', 'MB', 'GB', 'TB'];
      while (value >= 999.95 && unit + 1 < units.length) {
        value /= 1000;
        unit += 1;
      }
      return `${value.toFixed(1)} ${units[unit]}`;
    };
    const time = (seconds) => {
      if (seconds < 10) return `${seconds.toFixed(1)} s`;
      const whole = Math.round(seconds);
      if (whole < 60) return `${whole} s`;
      if (whole < 3600) return `${Math.floor(whole / 60)} min ${whole % 60} s`;
      return `${Math.floor(whole / 3600)} h ${Math.floor(whole / 60) % 60} min`;
    };
    let text = totals.done === totals.files ? '' : `${totals.done} of `;
    text += `${totals.files} ${totals.files === 1 ? 'file' : 'files'}, `;
    text += `${size(totals.bytes)} in ${time(Math.max(0, totals.seconds))}`;
    if (totals.skipped) text += ` · ${totals.skipped} skipped`;
    if (totals.incomplete) text += ` · ${totals.incomplete} incomplete`;
    return text;
  }

  const now = () => performance.now();

  const STAGES = {
    makingHotspot: 'Making the hotspot…',
    joiningHotspot: 'Joining the other device’s hotspot…',
    waiting: 'Waiting for the other device…',
    connected: 'Connected to the other device',
  };

  // kind: "idle" before any transfer; "running"; then "success", "failure" or "cancelled".
  // The figures describe the whole transfer: `ended` counts the bytes of files that ended, each
  // at its size (so a skipped file counts whole toward the share), `moved` the bytes that
  // crossed, for the speed.
  const fresh = () => ({
    kind: 'idle',
    phase: '',
    role: null,
    files: null,
    total: null,
    ended: 0,
    moved: 0,
    done: 0,
    skipped: 0,
    incomplete: 0,
    fileIndex: null,
    fileName: null,
    fileBytes: 0,
    fileSize: 0,
    startedAt: null,
    summary: null,
    cancelling: false,
  });

  let state = fresh();
  // Moments and byte counts of the transfer, newest last; not saved across a reload.
  let samples = [];
  let lastMove = 0;
  let ticker = null;
  let elements = null;
  // Who else follows the files (the file list).
  const fileListeners = [];

  const ended = () => state.kind === 'success' || state.kind === 'failure' || state.kind === 'cancelled';
  const bytesDone = () => state.ended + Math.min(state.fileBytes, state.fileSize);

  // The bar's share: of the bytes where the total is known (a sender), else of the files, each
  // file's own bytes counting within its place. Null before the transfer's start.
  function share() {
    if (state.files === null) return null;
    if (state.total !== null) {
      return state.total === 0 ? 100 : Math.min(100, Math.floor(bytesDone() * 100 / state.total));
    }
    if (state.files === 0) return 100;
    const current = state.fileSize > 0 ? Math.min(1, state.fileBytes / state.fileSize) : 0;
    const inFile = state.fileIndex !== null && state.done < state.fileIndex ? current : 0;
    return Math.min(100, Math.floor((state.done + inFile) * 100 / state.files));
  }

  function fileLabel() {
    const verb = state.role === 'receive' ? 'Receiving' : 'Sending';
    return `${verb} ${state.fileIndex} of ${state.files}: ${state.fileName}`;
  }

  function speed() {
    if (samples.length < 2) return null;
    const first = samples[0];
    const last = samples[samples.length - 1];
    const span = last.time - first.time;
    if (span < MIN_SPEED_SPAN_MS) return null;
    return (last.bytes - first.bytes) / (span / 1000);
  }

  function progressText() {
    if (state.summary !== null) return state.summary;
    if (state.files === null) return '';
    const parts = [];
    const done = bytesDone();
    if (state.total !== null) {
      parts.push(`${share()} %`);
      parts.push(`${formatBytes(done)} of ${formatBytes(state.total)}`);
    } else {
      parts.push(formatBytes(done));
    }
    if (!ended()) {
      const idle = now() - lastMove;
      const perSecond = speed();
      if (state.startedAt !== null && idle >= STALL_MS) {
        parts.push(`no data for ${Math.floor(idle / 1000)} s`);
      } else if (perSecond !== null) {
        parts.push(`${formatBytes(perSecond)}/s`);
        if (perSecond > 0 && state.total !== null) {
          parts.push(`${formatDuration((state.total - done) / perSecond)} left`);
        }
      }
    }
    if (state.fileIndex !== null) parts.push(`file ${state.fileIndex} of ${state.files}`);
    return parts.join(' · ');
  }

  function render() {
    if (elements === null) return;
    const { statusLine, progressLine, bar } = elements;
    const text = escapeName(state.phase);
    // Rewritten only when it changes: it is a live region, and each change is announced.
    if (statusLine.textContent !== text) statusLine.textContent = text;
    if (statusLine.dataset.outcome !== state.kind) statusLine.dataset.outcome = state.kind;
    const progress = progressText();
    if (progressLine.textContent !== progress) progressLine.textContent = progress;
    if (progressLine.hidden !== (progress === '')) progressLine.hidden = progress === '';
    const value = share();
    if (value !== null && bar.value !== value) bar.value = value;
    if (bar.dataset.outcome !== state.kind) bar.dataset.outcome = state.kind;
  }

  let renderQueued = false;

  // The program's events come in batches of hundreds, each batch one task: the lines are drawn
  // once, when the whole batch has been read, which is also the first moment anything (an
  // observer, the next frame) could see them.
  function renderSoon() {
    if (renderQueued) return;
    renderQueued = true;
    queueMicrotask(() => {
      renderQueued = false;
      render();
    });
  }

  function stopTicking() {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
  }

  // While data should be flowing, the line is redrawn every second, so a stall shows.
  function startTicking() {
    if (ticker === null) ticker = setInterval(render, TICK_MS);
  }

  function settle(kind, phase, summary) {
    state.kind = kind;
    state.phase = phase;
    state.summary = summary;
    stopTicking();
    renderSoon();
  }

  function tellFiles(event, payload) {
    for (const listener of fileListeners) listener(event, payload);
  }

  // A new transfer: everything about the last one is forgotten.
  function begin(phase) {
    stopTicking();
    state = fresh();
    samples = [];
    state.kind = 'running';
    state.phase = phase;
    tellFiles('reset', null);
  }

  function onStage(payload) {
    const phase = STAGES[payload?.stage];
    if (phase === undefined) return;
    if (payload.stage === 'makingHotspot' || payload.stage === 'joiningHotspot' || ended()) {
      begin(phase);
    } else {
      state.kind = 'running';
      state.phase = phase;
    }
    renderSoon();
  }

  function onTransferStarted(payload) {
    if (ended() || typeof payload?.files !== 'number') return;
    Object.assign(state, {
      kind: 'running',
      role: payload.role === 'receive' ? 'receive' : 'send',
      files: payload.files,
      total: typeof payload.totalBytes === 'number' ? payload.totalBytes : null,
      startedAt: now(),
    });
    lastMove = now();
    samples = [{ time: lastMove, bytes: 0 }];
    startTicking();
    tellFiles('started', payload);
    renderSoon();
  }

  // Where a file's bytes start: an earlier transfer left that many, and only the rest crosses.
  function resumedFrom(payload) {
    const from = payload?.resumedFrom;
    return typeof from === 'number' && from > 0 && from <= payload.size ? from : 0;
  }

  function onFileStarted(payload) {
    if (ended() || typeof payload?.index !== 'number') return;
    Object.assign(state, {
      fileIndex: payload.index,
      files: payload.count,
      fileName: String(payload.name),
      fileBytes: resumedFrom(payload),
      fileSize: payload.size,
    });
    state.phase = fileLabel();
    if (state.fileBytes > 0) {
      state.phase += ` (resumed at ${Math.floor((state.fileBytes * 100) / payload.size)} %)`;
    }
    tellFiles('file', payload);
    renderSoon();
  }

  function addMoved(bytes) {
    state.moved += bytes;
    const time = now();
    lastMove = time;
    samples.push({ time, bytes: state.moved });
    while (samples.length > 2 && time - samples[1].time >= SPEED_WINDOW_MS) samples.shift();
  }

  function onFileProgress(payload) {
    if (ended() || payload?.index !== state.fileIndex) return;
    addMoved(Math.max(0, payload.bytes - state.fileBytes));
    state.fileBytes = payload.bytes;
    tellFiles('progress', payload);
    renderSoon();
  }

  function onFileEnded(payload) {
    if (ended() || typeof payload?.index !== 'number') return;
    const failed = payload.result === 'failed';
    state.ended += failed ? Math.min(payload.bytes, payload.size) : payload.size;
    if (payload.index === state.fileIndex) state.fileBytes = 0;
    state.fileSize = 0;
    if (!failed) state.done += 1;
    if (payload.result === 'skipped') {
      state.skipped += 1;
      state.phase = `${fileLabel()} (already there, skipped)`;
    }
    if (payload.result === 'incomplete') state.incomplete += 1;
    tellFiles('ended', payload);
    renderSoon();
  }

  function totalsSoFar() {
    return {
      files: state.files ?? 0,
      done: state.done,
      bytes: state.moved,
      skipped: state.skipped,
      incomplete: state.incomplete,
      seconds: state.startedAt === null ? 0 : (now() - state.startedAt) / 1000,
    };
  }

  // How the transfer ended, as the program decided: the one place a failure is told from a
  // success. A failure names its cause, the error the program gave.
  function onTransferEnded(payload) {
    if (ended() || typeof payload?.outcome !== 'string') return;
    const summary = typeof payload.summary === 'string' ? payload.summary : null;
    switch (payload.outcome) {
      case 'completed':
        settle('success', 'Transfer complete', summary);
        break;
      case 'incomplete':
        settle('failure', String(payload.message), summary);
        break;
      case 'cancelled':
        settle('cancelled', 'Cancelled', summary);
        break;
      default: {
        const cause = payload.error?.message ?? payload.message;
        settle('failure', `Transfer failed: ${cause}`, summary);
      }
    }
    tellFiles('outcome', payload);
  }

  // The start button was pressed and the page now waits for the program.
  function onStart() {
    begin('Starting…');
    render();
  }

  function onCancelPressed() {
    if (!ended()) state.cancelling = true;
  }

  // The page is enabled again: whatever has not ended by now was cancelled (the user pressed
  // Cancel) or stopped without an outcome.
  function onEnableUi() {
    if (state.kind === 'running') {
      const summary = state.files === null ? null : summaryOf(totalsSoFar());
      if (state.cancelling) {
        settle('cancelled', 'Cancelled', summary);
      } else {
        settle('failure', 'Transfer failed: the transfer ended before it was complete', summary);
      }
      tellFiles('stopped', null);
    }
    state.cancelling = false;
    render();
  }

  function onFiles(listener) {
    fileListeners.push(listener);
  }

  function snapshot() {
    return { ...state };
  }

  // After a reload: the saved state. The speed is unknown until the next figures arrive.
  function restore(saved) {
    state = { ...fresh(), ...(saved && typeof saved === 'object' ? saved : {}) };
    samples = [];
    lastMove = now();
    if (state.startedAt !== null) state.startedAt = now();
    if (!ended() && state.files !== null) startTicking();
    render();
  }

  function attach(statusLine, progressLine, bar) {
    elements = { statusLine, progressLine, bar };
    render();
  }

  return {
    attach,
    onStage,
    onTransferStarted,
    onFileStarted,
    onFileProgress,
    onFileEnded,
    onTransferEnded,
    onStart,
    onCancelPressed,
    onEnableUi,
    onFiles,
    snapshot,
    restore,
    escapeName,
    formatBytes,
  };
})();
