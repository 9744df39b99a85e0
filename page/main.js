// Stand-in page: shows what the program sends and keeps a record of it for the shell's tests.
'use strict';

const received = [];
window.received = received;

function output(text) {
  const box = document.getElementById('outputBox');
  box.value += '\n' + text;
  box.scrollTop = box.scrollHeight;
}

function listenAll() {
  const record = (event, react) =>
    window.skyloom.listen(event, (payload) => {
      received.push({ event, payload });
      react(payload);
    });
  const bar = () => document.getElementById('progressBar');
  record('outputMsg', (payload) => output(payload.message));
  record('showProgressBar', () => { bar().hidden = false; });
  record('updateProgressBar', (payload) => { bar().value = payload.value; });
  record('enableUi', () => {});
  record(window.skyloom.fileDropEvent, (paths) => {
    document.getElementById('selectionBox').textContent =
        'Selected Files:\n' + paths.map((path) => path + '\n').join('');
  });
}

window.addEventListener('DOMContentLoaded', async () => {
  listenAll();
  document.body.dataset.osType = await window.skyloom.osType();
  document.body.dataset.ready = 'true';
});
