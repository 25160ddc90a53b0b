// The editor's live preview in a real browser, against the real server: the
// pane follows typing with one request at a time, shows Markdown tables and
// fenced code styled by the site's stylesheet, and runs nothing the text
// holds; switching to HTML converts the text; a new article's address follows the title until the author edits
// it, a saved one's never does; a saved draft is marked in the list and
// opens in the draft preview.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh; the editor's screenshot lands in VELMORA_BROWSER_OUT.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { openDraftPreview, runBrowserTest, signIn, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль для превью 1';
const TITLE = 'Таблицы и код: проверка';
const SLUG = 'tablitsy-i-kod-proverka';
const TEXT = [
  '## Сравнение',
  '',
  '| Язык | Год |',
  '|------|----:|',
  '| C++  | 1985 |',
  '',
  '```cpp',
  'int main() { return 0; }',
  '```',
  '',
  '<script>window.top.document.body.dataset.pwned = "script";</script>',
  '<img src="/favicon.svg" alt="" onload="window.top.document.body.dataset.pwned = \'onload\'">',
  '',
].join('\n');

// Counts the preview requests and the most that were open at once.
function watchPreviewRequests(page) {
  const seen = { sent: 0, open: 0, mostOpen: 0 };
  const isPreview = (request) => new URL(request.url()).pathname === '/admin/preview';
  page.on('request', (request) => {
    if (!isPreview(request)) return;
    seen.sent += 1;
    seen.open += 1;
    seen.mostOpen = Math.max(seen.mostOpen, seen.open);
  });
  const done = (request) => {
    if (isPreview(request)) seen.open -= 1;
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return seen;
}

async function run(page, server, outDir) {
  const base = server.url;
  await signIn(page, base, USER, PASSWORD);
  const requests = watchPreviewRequests(page);

  step('a new article starts in Markdown; the address follows the title');
  await page.goto(`${base}/admin/article/add`);
  assert.ok(await page.getByLabel('Markdown').isChecked());
  await page.locator('#title').pressSequentially(TITLE);
  assert.equal(await page.inputValue('#url'), SLUG);

  step('typing fills the preview pane with the table and the code');
  const frame = page.frameLocator('#preview-frame');
  // The editor marks the frame once it shows the latest text.
  const settled = () => page.locator('#preview-frame[data-state=current]').waitFor();
  await page.locator('#text').pressSequentially(TEXT);
  await settled();
  await frame.locator('table td', { hasText: '1985' }).waitFor();
  await frame.locator('pre code.language-cpp', { hasText: 'int main()' }).waitFor();
  await frame.locator('h2#sravnenie').waitFor();
  assert.equal(requests.mostOpen, 1, 'one preview request at a time');
  assert.ok(requests.sent < TEXT.length, `typing is debounced: ${requests.sent} requests`);

  step('the pane is styled by the site stylesheet and runs nothing');
  const sheet = await frame.locator('link[rel=stylesheet]').getAttribute('href');
  assert.match(sheet, /\/css\/style\.css/);
  const cellPadding = await frame.locator('table td').first()
    .evaluate((cell) => getComputedStyle(cell).paddingLeft);
  assert.notEqual(cellPadding, '1px', 'the table has the theme\'s padding, not the browser\'s');
  assert.equal(await frame.locator('script').count(), 1, 'the script reached the pane');
  await frame.locator('img[src="/favicon.svg"]').waitFor();
  assert.equal(await page.evaluate(() => document.body.dataset.pwned), undefined,
    'nothing in the text ran with the author\'s page');
  await fs.promises.mkdir(outDir, { recursive: true });
  const shot = path.join(outDir, 'article-editor-preview.png');
  await page.screenshot({ path: shot, fullPage: true });
  step(`screenshot: ${shot}`);

  step('switching to HTML converts the text; switching back before an edit restores it');
  const before = requests.sent;
  await page.getByLabel('HTML', { exact: true }).check();
  await settled();
  const converted = await page.inputValue('#text');
  assert.match(converted, /<table>/);
  assert.doesNotMatch(converted, /\| Язык \| Год \|/, 'no Markdown is left to be published');
  await frame.locator('table td', { hasText: '1985' }).waitFor();
  assert.equal(requests.sent, before + 1, 'the conversion is the pane\'s one request');
  await page.getByLabel('Markdown').check();
  await settled();
  assert.equal(await page.inputValue('#text'), TEXT);
  await frame.locator('table').waitFor();

  step('an address the author typed stays put');
  await page.fill('#url', 'my-own-address');
  await page.locator('#title').press('End');
  await page.locator('#title').pressSequentially(' ещё');
  assert.equal(await page.inputValue('#url'), 'my-own-address');

  step('saved as a draft, the article is marked and opens in the draft preview');
  await page.fill('#image', '/images/demo/coroutines.svg');
  await page.fill('#publish_time', '2024-05-06');
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=save]')]);
  assert.equal(new URL(page.url()).pathname, '/admin');
  const { preview } = await openDraftPreview(page, TITLE);
  assert.equal(new URL(preview.url()).pathname, '/admin/article/preview/1');
  await preview.locator('.prose table td', { hasText: '1985' }).waitFor();
  assert.equal(await preview.locator('meta[name=robots]').getAttribute('content'), 'noindex');
  const draftShot = path.join(outDir, 'article-draft-preview.png');
  await preview.screenshot({ path: draftShot });
  step(`screenshot: ${draftShot}`);
  await preview.close();

  step('the editor of the saved article shows its Markdown source');
  await page.locator('tr', { hasText: TITLE }).getByRole('link', { name: 'Изменить' }).click();
  assert.ok(await page.getByLabel('Markdown').isChecked());
  assert.equal(await page.inputValue('#text'), TEXT.replace(/\n$/, '') + '\n');
  assert.equal(await page.inputValue('#url'), 'my-own-address');
  // A saved article keeps its address whatever its new title, even one
  // that is the title's own suggestion.
  await page.fill('#title', 'Таблицы');
  await page.fill('#url', 'tablitsy');
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=apply]')]);
  assert.equal(await page.inputValue('#url'), 'tablitsy');
  await page.locator('#title').press('End');
  await page.locator('#title').pressSequentially(' и код');
  assert.equal(await page.inputValue('#url'), 'tablitsy');
}

await runBrowserTest('editor preview', { username: USER, password: PASSWORD }, run);
