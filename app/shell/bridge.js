// Connects the page to the program. Runs before the page's own scripts, in every load.
(() => {
  'use strict';
  const port = window.webkit.messageHandlers.skyloom;
  const listeners = new Map();

  // Calls a program command; the Promise resolves with its JSON result or rejects with its
  // error text.
  const invoke = (command, args) =>
    port.postMessage({ command, args: args === undefined ? {} : args });

  // Runs handler(payload) for every event of that name until the returned function is called.
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  };

  const deliver = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const deepFreeze = (value) => {
    if (value && typeof value === 'object') {
      for (const inner of Object.values(value)) deepFreeze(inner);
      Object.freeze(value);
    }
    return value;
  };

  Object.defineProperty(window, '__skyloomDeliver', { value: deliver });
  Object.defineProperty(window, 'skyloom', {
    value: Object.freeze({
      invoke,
      listen,
      // The event that carries the paths of files and folders dropped on the window.
      fileDropEvent: 'fileDrop',
      osType: () => invoke('shell:os_type'),
      desktopDir: () => invoke('shell:desktop_dir'),
      openFiles: () => invoke('shell:open_files'),
      openFolder: () => invoke('shell:open_folder'),
      notify: (title, body, folder = null) => invoke('shell:notify', { title, body, folder }),
      showFolder: (path) => invoke('shell:show_folder', { path }),
      // The bytes of the files named (folders and paths that cannot be looked at add nothing).
      totalSize: (paths) => invoke('shell:total_size', { paths }),
      // The program's version, the peers, and who makes the network: one source for both.
      facts: deepFreeze(window.__skyloomFacts),
    }),
  });
})();
