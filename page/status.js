// The status line and the progress line: what the transfer is doing, in plain words, and how
// far the current file has got. Both are read from the messages and progress values the program
// already sends to the output box and the bar; nothing here asks the program for more.
'use strict';

const transferStatus = (() => {
  // Below this the figures jump about too much to be worth showing as a speed.
  const MIN_SPEED_SPAN_MS = 400;
  // Speed is taken over the last few seconds, so it follows changes without flickering.
  const SPEED_WINDOW_MS = 3000;
  // A file that has not moved for this long is shown as stalled rather than as running; longer
  // when its whole percents come slowly (a large file on a slow link).
  const STALL_MS = 5000;
  const STALL_STEPS = 3;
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

  // The program's failure lines nest their causes ("Error connecting to peer: Error joining
  // hotspot: Error: ..."); the last one is what the user can act on.
  function innermostError(message) {
    let cause = message;
    for (;;) {
      const match = /^Error\b[^:]*: /.exec(cause);
      if (!match || match[0].length === cause.length) return cause;
      cause = cause.slice(match[0].length);
    }
  }

  // Sizes as the program writes them: "532 bytes", "12.00KB", "3.50MB", "1.20GB".
  function parseSize(text) {
    const match = /^(\d+(?:\.\d+)?) ?(bytes|KB|MB|GB)$/.exec(text.trim());
    if (!match) return null;
    const scale = { bytes: 1, KB: 1e3, MB: 1e6, GB: 1e9 }[match[2]];
    return Math.round(Number(match[1]) * scale);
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

  const now = () => performance.now();

  // kind: "idle" before any transfer; "running"; "problem" after a failure line while the
  // transfer has not ended (a listener may go on waiting); then "success", "failure" or
  // "cancelled". The file fields describe the file in hand.
  const fresh = () => ({
    kind: 'idle',
    phase: '',
    direction: null,
    fileIndex: null,
    fileCount: null,
    fileName: null,
    fileSize: null,
    percent: null,
    skipped: false,
    dataStarted: false,
    lastProblem: null,
    lastMessage: null,
    cancelling: false,
  });

  let state = fresh();
  // Moments and byte counts of the current file, newest last; not saved across a reload.
  let samples = [];
  let lastMove = 0;
  // Where the file's figures were when its pace was last measured from scratch, and that pace.
  let paceFrom = { time: 0, percent: 0 };
  let msPerPercent = 0;
  let ticker = null;
  let elements = null;

  const ended = () => state.kind === 'success' || state.kind === 'failure' || state.kind === 'cancelled';
  const bytesDone = () =>
    (state.fileSize === null || state.percent === null ? null : Math.round(state.fileSize * state.percent / 100));

  function fileLabel() {
    const name = state.fileName === null ? '' : `: ${state.fileName}`;
    const verb = state.direction === 'receive' ? 'Receiving' : 'Sending';
    return `${verb} ${state.fileIndex} of ${state.fileCount}${name}`;
  }

  const stallLimit = () => Math.max(STALL_MS, STALL_STEPS * msPerPercent);

  function speed() {
    if (samples.length < 2) return null;
    const first = samples[0];
    const last = samples[samples.length - 1];
    const span = last.time - first.time;
    if (span < MIN_SPEED_SPAN_MS) return null;
    return (last.bytes - first.bytes) / (span / 1000);
  }

  function progressText() {
    if (state.fileIndex === null) return '';
    const parts = [];
    if (state.skipped) {
      parts.push('already there, skipped');
    } else if (state.percent !== null) {
      parts.push(`${state.percent} %`);
      const done = bytesDone();
      if (done !== null) parts.push(`${formatBytes(done)} of ${formatBytes(state.fileSize)}`);
      if (!ended() && state.dataStarted && state.percent < 100) {
        const idle = now() - lastMove;
        const perSecond = speed();
        if (idle >= stallLimit()) {
          parts.push(`no data for ${Math.floor(idle / 1000)} s`);
        } else if (perSecond !== null) {
          parts.push(`${formatBytes(perSecond)}/s`);
          if (perSecond > 0 && done !== null) {
            parts.push(`${formatDuration((state.fileSize - done) / perSecond)} left`);
          }
        }
      }
    }
    parts.push(`file ${state.fileIndex} of ${state.fileCount}`);
    return parts.join(' · ');
  }

  function render() {
    if (elements === null) return;
    const { statusLine, progressLine } = elements;
    const text = escapeName(state.phase);
    // Rewritten only when it changes: it is a live region, and each change is announced.
    if (statusLine.textContent !== text) statusLine.textContent = text;
    const outcome = state.kind === 'problem' ? 'failure' : state.kind;
    if (statusLine.dataset.outcome !== outcome) statusLine.dataset.outcome = outcome;
    const progress = progressText();
    if (progressLine.textContent !== progress) progressLine.textContent = progress;
    if (progressLine.hidden !== (progress === '')) progressLine.hidden = progress === '';
  }

  let renderQueued = false;

  // The program's events come in batches of hundreds, each batch one task: the two lines are
  // drawn once, when the whole batch has been read, which is also the first moment anything
  // (an observer, the next frame) could see them.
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

  function settle(kind, phase) {
    state.kind = kind;
    state.phase = phase;
    stopTicking();
  }

  function failureText(cause) {
    return `Transfer failed: ${cause}`;
  }

  function beginFile(direction, index, count, name) {
    Object.assign(state, {
      kind: 'running',
      direction,
      fileIndex: index,
      fileCount: count,
      fileName: name,
      fileSize: null,
      percent: null,
      skipped: false,
      dataStarted: false,
    });
    samples = [];
    stopTicking();
    state.phase = fileLabel();
  }

  // A new transfer: everything about the last one is forgotten.
  function begin(phase) {
    stopTicking();
    state = fresh();
    samples = [];
    state.kind = 'running';
    state.phase = phase;
  }

  // [the line's fixed start, its pattern, what it does]: the start is checked first, so a line
  // is matched against at most the one or two patterns it could fit.
  const PHASES = [
    ['Starting hotspot ', /^Starting hotspot /, () => begin('Making the hotspot…')],
    ['Joining hotspot ', /^Joining hotspot /, () => begin('Joining the other device’s hotspot…')],
    ['Waiting for connection', /^Waiting for connection/,
      () => { state.kind = 'running'; state.phase = 'Waiting for the other device…'; }],
    ['Connection accepted', /^Connection accepted$/,
      () => { state.kind = 'running'; state.phase = 'Connected to the other device'; }],
    ['Sending file ', /^Sending file (\d+) of (\d+)\. Filename: ([^]*)$/,
      (m) => beginFile('send', Number(m[1]), Number(m[2]), m[3])],
    ['Receiving file ', /^Receiving file (\d+) of (\d+)\.$/,
      (m) => beginFile('receive', Number(m[1]), Number(m[2]), null)],
    ['Filename: ', /^Filename: ([^]*)$/, (m) => {
      if (state.direction !== 'receive' || state.fileIndex === null) return;
      state.fileName = m[1];
      state.phase = fileLabel();
    }],
    ['File size: ', /^File size: (.*)$/, (m) => {
      if (state.fileIndex !== null) state.fileSize = parseSize(m[1]);
    }],
    ['Recipient already', /^Recipient already has this file, skipping\.$/, () => {
      if (state.fileIndex === null) return;
      state.skipped = true;
      state.phase = `${fileLabel()} (already there, skipped)`;
    }],
    ['Transfer complete', /^Transfer complete$/, () => settle('success', 'Transfer complete')],
    // Every file crossed, but not every one whole: the line says which, in its own words.
    ['Transfer incomplete: ', /^Transfer incomplete: /, (m, message) => settle('failure', message)],
    ['Error', /^Error\b/, (m, message) => {
      // The first failure is the cause; those of the clean-up that follows it are not.
      if (state.kind === 'problem') return;
      state.lastProblem = innermostError(message);
      state.kind = 'problem';
      state.phase = failureText(state.lastProblem);
      stopTicking();
    }],
  ];

  // Lines that report a step that went well; any other unknown line may be why a transfer that
  // ends without "Transfer complete" ended.
  const ROUTINE = /^(=*|Sending took .*|Receiving took .*|Speed: .*|Received file .*)$/;

  // One line of the program's messages.
  function onMessage(message) {
    if (typeof message !== 'string') return;
    const starts = message.startsWith('Starting hotspot ') || message.startsWith('Joining hotspot ');
    // Once a transfer has ended, only the start of the next one changes what is shown: clean-up
    // notes after "Transfer complete" do not undo it.
    if (ended() && !starts) return;
    let known = false;
    for (const [start, pattern, action] of PHASES) {
      const match = message.startsWith(start) ? pattern.exec(message) : null;
      if (match) {
        action(match, message);
        known = true;
        break;
      }
    }
    if (!known && !ROUTINE.test(message)) state.lastMessage = message;
    renderSoon();
  }

  // The bar is shown at the start of each file's data.
  function onShowProgress() {
    if (ended()) return;
    state.dataStarted = true;
    state.percent = state.percent ?? 0;
    lastMove = now();
    samples = [{ time: lastMove, bytes: bytesDone() ?? 0 }];
    paceFrom = { time: lastMove, percent: state.percent };
    msPerPercent = 0;
    startTicking();
    renderSoon();
  }

  function onProgress(value) {
    if (ended() || typeof value !== 'number') return;
    const percent = Math.max(0, Math.min(100, Math.round(value)));
    const time = now();
    // Every report is a sign of life, even one that does not move the whole percent.
    const stalled = time - lastMove >= stallLimit();
    lastMove = time;
    if (percent === state.percent) {
      // Only a stall shown so far needs a redraw.
      if (stalled) renderSoon();
      return;
    }
    state.percent = percent;
    // After a stall the pace and speed are measured afresh: an average over the pause would
    // promise far too long a wait. Until a pace is known, the wait is the pace.
    if (stalled && msPerPercent > 0) {
      samples = [];
      paceFrom = { time, percent };
    } else if (percent > paceFrom.percent) {
      msPerPercent = (time - paceFrom.time) / (percent - paceFrom.percent);
    }
    const bytes = bytesDone();
    if (bytes !== null) {
      samples.push({ time, bytes });
      while (samples.length > 2 && time - samples[1].time >= SPEED_WINDOW_MS) samples.shift();
    }
    if (percent >= 100) stopTicking();
    renderSoon();
  }

  // The start button was pressed and the page now waits for the program.
  function onStart() {
    begin('Starting…');
    render();
  }

  function onCancelPressed() {
    if (!ended()) state.cancelling = true;
  }

  function cancelled() {
    settle('cancelled', 'Cancelled');
  }

  // The answer of the cancel command; the page may already have been enabled by then.
  function onCancelReply(reply) {
    if (typeof reply === 'string' && reply.startsWith('Transfer cancelled') && state.cancelling &&
        state.kind !== 'success' && state.kind !== 'failure') {
      cancelled();
    }
    state.cancelling = false;
    render();
  }

  // The page is enabled again: whatever has not ended by now has failed or was cancelled.
  function onEnableUi() {
    if (state.kind === 'running' || state.kind === 'problem') {
      if (state.cancelling) {
        cancelled();
      } else {
        const cause = state.lastProblem ?? state.lastMessage ?? 'the transfer ended before it was complete';
        settle('failure', failureText(cause));
      }
    }
    render();
  }

  function snapshot() {
    return { ...state };
  }

  // After a reload: the saved state, with the bar's saved value as the current file's share so
  // that the two agree. The speed is unknown until the next figures arrive.
  function restore(saved, barValue) {
    state = { ...fresh(), ...(saved && typeof saved === 'object' ? saved : {}) };
    samples = [];
    if (state.dataStarted && typeof barValue === 'number') state.percent = barValue;
    lastMove = now();
    paceFrom = { time: lastMove, percent: state.percent ?? 0 };
    msPerPercent = 0;
    if (!ended() && state.dataStarted && (state.percent ?? 0) < 100) startTicking();
    render();
  }

  function attach(statusLine, progressLine) {
    elements = { statusLine, progressLine };
    render();
  }

  return {
    attach,
    onMessage,
    onShowProgress,
    onProgress,
    onStart,
    onCancelPressed,
    onCancelReply,
    onEnableUi,
    snapshot,
    restore,
    escapeName,
    innermostError,
  };
})();
