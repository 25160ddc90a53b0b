// The author's whole new flow in a real browser, against the real server:
// write Markdown with a table and fenced code and see both in the preview
// pane, while a script in the text runs nowhere; upload a cover through the
// file chooser and a picture into the text by button, paste and drop; save
// a draft, open its preview, publish, and find the article with its cover on
// the public site.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh, once with the site in Russian and once, with
// VELMORA_LANGUAGE=en, in English; the editor's screenshot lands in
// VELMORA_BROWSER_OUT.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { LANGUAGE, TEXTS, openDraftPreview, runBrowserTest, signIn, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль автора 42';
const TITLE = 'Картинки, таблицы и код';
const SLUG = 'kartinki-tablitsy-i-kod';
const TEXT = [
  'Замеры на **двух** машинах.',
  '',
  '| Машина | Запросов в секунду |',
  '|--------|-------------------:|',
  '| ноутбук | 41 200 |',
  '| сервер | 187 500 |',
  '',
  '```cpp',
  'co_await socket.async_read_some(buffer, use_awaitable);',
  '```',
  '',
  '<script>window.top.document.body.dataset.ran = "yes";</script>',
  '',
].join('\n');
const UPLOADED = /^\/uploads\/\d{4}\/\d{2}\/[0-9a-f]{16}\.png$/;

// A 1200×630 PNG drawn and encoded by the browser itself.
async function drawCover(page, file) {
  const dataUrl = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 1200;
    canvas.height = 630;
    const g = canvas.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 1200, 630);
    sky.addColorStop(0, '#4338ca');
    sky.addColorStop(1, '#0ea5e9');
    g.fillStyle = sky;
    g.fillRect(0, 0, 1200, 630);
    g.fillStyle = 'rgba(255,255,255,0.9)';
    g.font = 'bold 72px sans-serif';
    g.fillText('co_await', 90, 340);
    return canvas.toDataURL('image/png');
  });
  fs.writeFileSync(file, Buffer.from(dataUrl.split(',')[1], 'base64'));
}

// A small PNG as a File inside the page, then `kind` ("paste" or "drop")
// delivered to the text area as the browser would.
async function deliverPicture(page, kind) {
  await page.evaluate(async (eventKind) => {
    const canvas = document.createElement('canvas');
    canvas.width = 40;
    canvas.height = 20;
    const g = canvas.getContext('2d');
    g.fillStyle = eventKind === 'paste' ? '#16a34a' : '#dc2626';
    g.fillRect(0, 0, 40, 20);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const transfer = new DataTransfer();
    transfer.items.add(new File([blob], `${eventKind}.png`, { type: 'image/png' }));
    const text = document.getElementById('text');
    text.focus();
    text.setSelectionRange(text.value.length, text.value.length);
    const event = eventKind === 'paste'
      ? new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true })
      : new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
    text.dispatchEvent(event);
  }, kind);
}

// The answer to the preview request for `format` (and `text`, when given).
function previewOf(page, format, text) {
  return page.waitForResponse((response) => {
    if (new URL(response.url()).pathname !== '/admin/preview') return false;
    const sent = new URLSearchParams(response.request().postData() || '');
    return sent.get('format') === format && (text === undefined || sent.get('text') === text);
  });
}

// Opens the file chooser with the button named `name` and gives it `file`.
async function choose(page, name, file) {
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.getByRole('button', { name, exact: true }).click(),
  ]);
  await chooser.setFiles(file);
}

async function run(page, server, outDir) {
  const base = server.url;
  await fs.promises.mkdir(outDir, { recursive: true });
  await signIn(page, base, USER, PASSWORD);

  step('Markdown with a table and fenced code shows in the preview pane');
  await page.goto(`${base}/admin/article/add`);
  assert.ok(await page.getByLabel('Markdown').isChecked());
  await page.locator('#title').pressSequentially(TITLE);
  assert.equal(await page.inputValue('#url'), SLUG);
  await page.fill('#text', TEXT);
  await page.locator('#text').dispatchEvent('input');
  const pane = page.frameLocator('#preview-frame');
  await pane.locator('table td', { hasText: '187 500' }).waitFor();
  await pane.locator('pre code.language-cpp', { hasText: 'co_await' }).waitFor();

  step('the script in the text runs neither in the pane nor in the page');
  assert.equal(await pane.locator('script').count(), 1, 'the script is in the pane');
  assert.equal(await page.evaluate(() => document.body.dataset.ran), undefined);
  assert.equal(await page.locator('#preview-frame').getAttribute('sandbox'), '');

  step('an SVG cover is refused in the server\'s words and changes nothing');
  const svg = path.join(outDir, 'cover.svg');
  fs.writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
  await choose(page, TEXTS.upload, svg);
  await page.locator('#image-upload-status', { hasText: TEXTS.svgRefused }).waitFor();
  assert.equal(await page.inputValue('#image'), '');

  step('a cover uploaded through the file chooser fills the field and shows');
  const coverFile = path.join(outDir, 'cover.png');
  await drawCover(page, coverFile);
  await choose(page, TEXTS.upload, coverFile);
  await page.locator('#image-upload-status', { hasText: '1200×630' }).waitFor();
  const cover = await page.inputValue('#image');
  assert.match(cover, UPLOADED);
  const shown = page.locator(`img.cover-preview[src="${cover}"]`);
  await shown.waitFor();
  await page.waitForFunction((src) => {
    const img = document.querySelector(`img.cover-preview[src="${src}"]`);
    return img && img.complete && img.naturalWidth === 1200;
  }, cover);
  const served = await page.request.get(`${base}${cover}`);
  assert.equal(served.status(), 200);
  assert.equal(served.headers()['content-type'], 'image/png');
  assert.equal(served.headers()['cache-control'], 'public, max-age=31536000, immutable');
  // Kept re-encoded without its metadata: a PNG still, which the preview
  // above showed 1200 pixels wide.
  const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual(Buffer.from(await served.body()).subarray(0, 8), PNG_SIGNATURE);

  step('the text takes pictures by its button, by paste and by drop, at the cursor');
  await page.locator('#text').evaluate((text) => text.setSelectionRange(0, 0));
  await choose(page, TEXTS.insertPicture, coverFile);
  await page.locator('#text-upload-status', { hasText: TEXTS.pictureInserted }).waitFor();
  assert.ok((await page.inputValue('#text')).startsWith(`![](${cover})\nЗамеры`),
    'the same bytes give the cover\'s address, on a line of its own where the cursor was');
  for (const kind of ['paste', 'drop']) {
    const before = await page.inputValue('#text');
    await deliverPicture(page, kind);
    await page.waitForFunction((old) => document.getElementById('text').value !== old, before);
    const inserted = (await page.inputValue('#text')).slice(before.length);
    assert.match(inserted, /^\n?!\[\]\(\/uploads\/\d{4}\/\d{2}\/[0-9a-f]{16}\.png\)$/, kind);
  }
  await pane.locator(`img[src="${cover}"]`).waitFor();

  step('in HTML the picture goes in as an <img>');
  const markdownText = await page.inputValue('#text');
  await page.getByLabel('HTML', { exact: true }).check();
  await page.locator('#preview-frame[data-state=current]').waitFor();
  const before = await page.inputValue('#text');
  assert.match(before, /<table>/, 'the Markdown became the HTML it stands for');
  await deliverPicture(page, 'paste');
  await page.waitForFunction((old) => document.getElementById('text').value !== old, before);
  assert.match((await page.inputValue('#text')).slice(before.length),
    /^\n?<img src="\/uploads\/\d{4}\/\d{2}\/[0-9a-f]{16}\.png" alt="">$/);
  await Promise.all([previewOf(page, 'markdown'), page.getByLabel('Markdown').check()]);
  const finalText = markdownText;
  await Promise.all([previewOf(page, 'markdown', finalText), page.fill('#text', finalText)]);

  step('the pane settles on the final text, pictures loaded, for the screenshot');
  const paneFrame = page.frames().find((frame) => frame.url() === 'about:srcdoc');
  await paneFrame.waitForFunction((count) => document.readyState === 'complete' &&
    document.querySelector('table') !== null && document.images.length === count &&
    Array.from(document.images).every((img) => img.complete && img.naturalWidth > 0),
  (finalText.match(/!\[\]/g) || []).length);
  await page.evaluate(() => window.scrollTo(0, 0));
  const shot = path.join(outDir, `author-flow-editor${LANGUAGE ? `-${LANGUAGE}` : ''}.png`);
  await page.screenshot({ path: shot, fullPage: true });
  step(`screenshot: ${shot}`);

  step('saved as a draft, it opens in the draft preview with its cover');
  await page.fill('#publish_time', '2024-05-06');
  assert.equal(await page.locator('input[name=is_active]').isChecked(), false);
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=save]')]);
  const { row, preview } = await openDraftPreview(page, TITLE);
  await preview.locator(`figure img[src="${cover}"]`).waitFor();
  await preview.locator('table td', { hasText: '187 500' }).waitFor();
  await preview.close();
  assert.equal((await page.request.get(`${base}/article/${SLUG}`)).status(), 404,
    'a draft is not on the public site');

  step('published, the article is on the public site with its cover');
  await row.getByRole('link', { name: TEXTS.edit }).click();
  await page.locator('label.switch').click();
  assert.ok(await page.locator('input[name=is_active]').isChecked());
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=save]')]);
  await page.goto(`${base}/`);
  const card = page.locator('article', { hasText: TITLE }).first();
  await card.locator(`img[src="${cover}"]`).waitFor();
  await page.goto(`${base}/article/${SLUG}`);
  assert.equal(await page.getAttribute('html', 'lang'), TEXTS.htmlLang);
  await page.locator(`figure img[src="${cover}"]`).waitFor();
  await page.locator('table td', { hasText: '187 500' }).waitFor();
  // The browser loads one of the cover's WebP forms rather than the original.
  await page.waitForFunction((src) => {
    const img = document.querySelector(`figure img[src="${src}"]`);
    return img && img.complete && img.naturalWidth > 0 && /-\d+x\d+\.webp$/.test(img.currentSrc);
  }, cover);
}

await runBrowserTest('author flow', { username: USER, password: PASSWORD }, run);
