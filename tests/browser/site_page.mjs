// The site page in a real browser, against the real server, templates and
// database: the author names the blog, uploads a logo through the file
// chooser, adds a menu link and moves it to the top, saves, and finds all of
// it on the public pages; then empties the page again and the blog shows its
// built-in name and links.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { runBrowserTest, signIn, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль сайта 1';
const UPLOADED = /^\/uploads\/\d{4}\/\d{2}\/[0-9a-f]{16}\.png$/;

// A square PNG drawn and encoded by the browser itself.
async function drawLogo(page, file) {
  const dataUrl = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 256;
    canvas.height = 256;
    const g = canvas.getContext('2d');
    g.fillStyle = '#b45309';
    g.fillRect(0, 0, 256, 256);
    g.fillStyle = '#fff';
    g.font = 'bold 160px sans-serif';
    g.fillText('К', 70, 190);
    return canvas.toDataURL('image/png');
  });
  fs.writeFileSync(file, Buffer.from(dataUrl.split(',')[1], 'base64'));
}

async function navLinks(page) {
  return page.locator('.site-nav__link').evaluateAll((links) =>
    links.map((a) => `${a.textContent} ${a.getAttribute('href')}`));
}

async function save(page) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Сохранить' }).click()]);
}

async function run(page, server, outDir) {
  const base = server.url;
  fs.mkdirSync(outDir, { recursive: true });
  await signIn(page, base, USER, PASSWORD);

  step('the header leads to the site page, which shows the built-in menu');
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Сайт', exact: true }).click()]);
  assert.equal(new URL(page.url()).pathname, '/admin/site');
  assert.equal(await page.inputValue('#menu_label_1'), 'Главная');
  assert.equal(await page.inputValue('#menu_target_2'), '/#articles');
  await page.goto(`${base}/`);
  const builtIn = await navLinks(page);
  const builtInName = await page.locator('.brand__name').textContent();
  await page.goto(`${base}/admin/site`);

  step('naming the blog, uploading a logo and adding a link moved to the top');
  await page.fill('#name', 'Кухня Анны');
  await page.fill('#intro', 'Рецепты **на каждый день**');
  await page.fill('#footer', 'Пишу сама');
  const logoFile = path.join(outDir, 'site-logo.png');
  await drawLogo(page, logoFile);
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.locator('[data-cover-upload=logo] [data-upload-button]').click(),
  ]);
  await chooser.setFiles(logoFile);
  await page.locator('#logo-upload-status', { hasText: 'Логотип загружен: 256×256' }).waitFor();
  const logo = await page.inputValue('#logo');
  assert.match(logo, UPLOADED);
  await page.fill('#menu_label_3', 'О блоге');
  await page.selectOption('#menu_kind_3', 'page');
  await page.fill('#menu_target_3', '/about');
  await page.getByRole('button', { name: 'Выше: ссылка 3' }).click();
  await page.getByRole('button', { name: 'Выше: ссылка 2' }).click();
  assert.equal(await page.inputValue('#menu_label_1'), 'О блоге');
  assert.equal(await page.inputValue('#menu_kind_2'), 'url');
  await save(page);
  await page.getByText('Настройки сохранены').waitFor();
  await page.screenshot({ path: path.join(outDir, 'site-page.png'), fullPage: true });

  step('every public page shows the name, the logo, the intro and the menu in order');
  await page.goto(`${base}/`);
  assert.equal(await page.title(), 'Кухня Анны');
  assert.equal(await page.locator('.brand__name').textContent(), 'Кухня Анны');
  assert.equal(await page.locator('.brand__mark').getAttribute('src'), logo);
  await page.locator('.hero__lead strong', { hasText: 'на каждый день' }).waitFor();
  assert.deepEqual(await navLinks(page), ['О блоге /about', ...builtIn]);
  await page.locator('.site-footer__note', { hasText: 'Пишу сама' }).waitFor();
  await page.goto(`${base}/no/such/page`);
  assert.equal(await page.locator('.brand__name').textContent(), 'Кухня Анны');

  step('a refused link keeps what was typed and says why');
  await page.goto(`${base}/admin/site`);
  await page.fill('#menu_target_1', 'about');
  await save(page);
  await page.getByText('Адрес страницы начинается с «/»').waitFor();
  assert.equal(await page.inputValue('#name'), 'Кухня Анны');

  step('emptying the page gives back the built-in name and links');
  await page.goto(`${base}/admin/site`);
  for (const field of ['#name', '#intro', '#footer', '#logo']) await page.fill(field, '');
  await page.fill('#menu_label_1', '');
  await page.fill('#menu_target_1', '');
  await save(page);
  await page.goto(`${base}/`);
  assert.equal(await page.locator('.brand__name').textContent(), builtInName);
  assert.deepEqual(await navLinks(page), builtIn);
}

await runBrowserTest('site page', { username: USER, password: PASSWORD }, run);
