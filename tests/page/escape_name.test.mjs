// The page escapes a peer's names exactly as the command-line client does: both read the table of
// cases in tests/invisible_names.json. The page's own scripts run here as the webview runs them,
// one after another in one global scope: the table made at build time, then status.js.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const here = new URL('.', import.meta.url);
const table = process.env.SKYLOOM_INVISIBLE_JS;
assert.ok(table, 'SKYLOOM_INVISIBLE_JS names the generated table');

function loadPage() {
  const context = vm.createContext({});
  vm.runInContext(readFileSync(table, 'utf8'), context, { filename: table });
  const status = new URL('../../page/status.js', here);
  vm.runInContext(`${readFileSync(status, 'utf8')}\nglobalThis.transferStatus = transferStatus;`,
    context, { filename: status.pathname });
  return context.transferStatus;
}

test('names are escaped as the shared table of cases says', () => {
  const { escapeName } = loadPage();
  const { cases } = JSON.parse(readFileSync(new URL('../invisible_names.json', here), 'utf8'));
  assert.ok(cases.length > 10);
  for (const { name, shown } of cases) assert.equal(escapeName(name), shown, JSON.stringify(name));
});
