// The list of the transfer's files: each one's name (escaped as the status line escapes it),
// size and state (waiting, its running percent, done, skipped, incomplete, failed). A transfer
// may hold 20,000 files, so the list keeps them as data and lays out only the rows in sight,
// once per frame, whatever the number of events that changed them.
'use strict';

const fileList = (() => {
  const STATE_TEXT = {
    sent: 'done',
    received: 'done',
    skipped: 'skipped',
    incomplete: 'incomplete',
    failed: 'failed',
  };

  let entries = [];
  let current = null;
  // Follows the current file until the user scrolls elsewhere.
  let following = true;
  let frame = 0;
  let rowHeight = 0;
  let lastScroll = 0;
  let elements = null;
  // The list starts hidden (index.html), as for no files.
  let drawnCount = 0;
  const pool = [];
  let names = () => [];

  function entry(index) {
    while (entries.length < index) entries.push({ name: '', size: null, state: 'waiting', percent: 0 });
    return entries[index - 1];
  }

  function stateText(item) {
    if (item.state === 'running') {
      return item.resumedAt == null
        ? `${item.percent} %`
        : `${item.percent} % (resumed at ${item.resumedAt} %)`;
    }
    return item.state;
  }

  function schedule() {
    if (elements !== null && !frame) frame = requestAnimationFrame(draw);
  }

  function row(slot) {
    while (pool.length <= slot) {
      const element = document.createElement('div');
      element.className = 'fileRow';
      element.setAttribute('role', 'listitem');
      for (const part of ['fileName', 'fileSize', 'fileState']) {
        const span = document.createElement('span');
        span.className = part;
        element.append(span);
      }
      elements.space.append(element);
      pool.push(element);
    }
    return pool[slot];
  }

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function draw() {
    frame = 0;
    const { list, space } = elements;
    // Shown or hidden only when the number of files changes, not at every frame.
    if (entries.length !== drawnCount) {
      list.hidden = entries.length === 0;
      drawnCount = entries.length;
    }
    if (entries.length === 0) return;
    if (rowHeight === 0) {
      rowHeight = row(0).getBoundingClientRect().height || 20;
    }
    const height = `${entries.length * rowHeight}px`;
    if (space.style.height !== height) space.style.height = height;
    if (following && current !== null) {
      const top = (current - 1) * rowHeight;
      if (top < list.scrollTop || top + rowHeight > list.scrollTop + list.clientHeight) {
        list.scrollTop = Math.max(0, top - list.clientHeight / 2);
      }
      lastScroll = list.scrollTop;
    }
    const first = Math.max(0, Math.floor(list.scrollTop / rowHeight));
    const count = Math.min(entries.length - first, Math.ceil(list.clientHeight / rowHeight) + 1);
    for (let slot = 0; slot < pool.length || slot < count; ++slot) {
      const element = row(slot);
      if (slot >= count) {
        element.hidden = true;
        continue;
      }
      const index = first + slot;
      const item = entries[index];
      element.hidden = false;
      element.style.top = `${index * rowHeight}px`;
      element.dataset.index = String(index + 1);
      element.dataset.state = item.state === 'running' ? 'running' : item.state;
      const [name, size, state] = element.children;
      setText(name, item.name === '' ? '…' : transferStatus.escapeName(item.name));
      setText(size, item.size === null ? '' : transferStatus.formatBytes(item.size));
      setText(state, stateText(item));
    }
  }

  function onFiles(event, payload) {
    switch (event) {
      case 'reset':
        entries = [];
        current = null;
        following = true;
        break;
      case 'started': {
        // The sender's page knows the names in the order they go; a receiver learns each name
        // as its file starts.
        const known = payload.role === 'send' ? names() : [];
        entries = [];
        for (let i = 0; i < payload.files; ++i) {
          const path = known[i] ?? '';
          entries.push({ name: path.split('/').pop(), size: null, state: 'waiting', percent: 0 });
        }
        break;
      }
      case 'file': {
        const item = entry(payload.index);
        item.name = String(payload.name);
        item.size = payload.size;
        item.state = 'running';
        const from = typeof payload.resumedFrom === 'number' ? payload.resumedFrom : 0;
        item.percent = payload.size > 0 ? Math.floor((from * 100) / payload.size) : 0;
        item.resumedAt = from > 0 ? item.percent : null;
        current = payload.index;
        break;
      }
      case 'progress': {
        const item = entry(payload.index);
        item.percent = payload.size > 0 ? Math.floor(payload.bytes * 100 / payload.size) : 100;
        break;
      }
      case 'ended': {
        const item = entry(payload.index);
        if (payload.name) item.name = String(payload.name);
        item.size = payload.size;
        item.state = STATE_TEXT[payload.result] ?? 'failed';
        break;
      }
      case 'stopped':
        // Cancelled or stopped in the middle of a file: that file did not arrive.
        if (current !== null && entries[current - 1]?.state === 'running') {
          entries[current - 1].state = 'failed';
        }
        break;
      default:
        return;
    }
    schedule();
  }

  function snapshot() {
    return { entries, current };
  }

  function restore(saved) {
    if (saved && Array.isArray(saved.entries)) {
      entries = saved.entries;
      current = saved.current ?? null;
    }
    schedule();
  }

  // `selectedNames` gives the paths being sent, in their order.
  function attach(list, space, selectedNames) {
    elements = { list, space };
    names = selectedNames;
    list.addEventListener('scroll', () => {
      if (list.scrollTop === lastScroll) return;
      // The user scrolled: follow again only once the current file is back in sight.
      const top = current === null ? 0 : (current - 1) * rowHeight;
      following = top >= list.scrollTop && top + rowHeight <= list.scrollTop + list.clientHeight;
      lastScroll = list.scrollTop;
      schedule();
    });
    transferStatus.onFiles(onFiles);
    schedule();
  }

  // For tests and the saved state: every entry, not only the rows in sight.
  function states() {
    return entries.map((item) => ({ name: item.name, size: item.size, state: stateText(item) }));
  }

  return { attach, snapshot, restore, states };
})();
