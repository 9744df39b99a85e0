// Stand-in page until the real one lands: shows what the program sends, and what is dropped.
'use strict';

function output(text) {
  const box = document.getElementById('outputBox');
  box.value += '\n' + text;
  box.scrollTop = box.scrollHeight;
}

window.addEventListener('DOMContentLoaded', async () => {
  const bar = document.getElementById('progressBar');
  window.skyloom.listen('outputMsg', (payload) => output(payload.message));
  window.skyloom.listen('showProgressBar', () => { bar.hidden = false; });
  window.skyloom.listen('updateProgressBar', (payload) => { bar.value = payload.value; });
  window.skyloom.listen(window.skyloom.fileDropEvent, (paths) => {
    document.getElementById('selectionBox').textContent =
        'Selected Files:\n' + paths.map((path) => path + '\n').join('');
  });
  output(`Running on ${await window.skyloom.osType()}`);
});
