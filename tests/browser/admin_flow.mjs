// The author's day in a real browser, against the real server, templates and
// database: sign in, add a tag, write an article with it, find it on the
// public pages, move it to another address, delete it, change the password,
// sign out and in again. The administration runs under its strict content
// policy: every page must carry it and the browser must report no violation.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh. VELMORA_BROWSER_OUT names the folder for the
// screenshot of the article editor (default: a temporary folder).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { runBrowserTest, signIn as signInAs, step } from './velmora.mjs';

const USER = 'author';
const FIRST_PASSWORD = 'Первый пароль 1';
const SECOND_PASSWORD = 'second-Pa55';
const TAG = { name: 'Браузеры', url: 'browsers' };
const ARTICLE = {
  title: 'Проверка в настоящем браузере',
  url: 'browser-check',
  movedUrl: 'browser-check-moved',
  preview: 'Анонс статьи, написанной роботом.',
  text: '<p>Эту статью написал тест, который водит <strong>chromium</strong>.</p>',
  image: '/images/demo/coroutines.svg',
  date: '2024-05-06',
  shownDate: '6 мая 2024',
};

async function signIn(page, base, password) {
  await signInAs(page, base, USER, password);
}

async function submit(page, selector = 'main form button[type=submit]') {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

// A full-page picture of each administration page, to compare by eye when
// its templates or styles change.
async function screenshot(page, outDir, name) {
  fs.mkdirSync(outDir, { recursive: true });
  const shot = path.join(outDir, `${name}.png`);
  await page.screenshot({ path: shot, fullPage: true });
  step(`screenshot: ${shot}`);
}

async function run(page, base, outDir) {
  step('the administration sends a stranger to the sign-in page');
  await page.goto(`${base}/admin`);
  assert.equal(new URL(page.url()).pathname, '/admin/login');
  await screenshot(page, outDir, 'login');

  step('signing in opens the article list');
  await signIn(page, base, FIRST_PASSWORD);
  assert.equal(new URL(page.url()).pathname, '/admin');
  await page.getByRole('heading', { name: 'Статьи' }).waitFor();
  await screenshot(page, outDir, 'article-list-empty');

  step('adding a tag');
  await page.getByRole('link', { name: 'Теги', exact: true }).click();
  await page.getByRole('link', { name: 'Добавить тег' }).first().click();
  await page.fill('#tag', TAG.name);
  await page.fill('#url', TAG.url);
  await submit(page);
  assert.equal(new URL(page.url()).pathname, '/admin/tag');
  await page.getByRole('link', { name: TAG.name }).waitFor();
  await screenshot(page, outDir, 'tag-list');

  step('writing an article with that tag');
  await page.getByRole('link', { name: 'Статьи', exact: true }).click();
  await page.getByRole('link', { name: 'Добавить статью' }).first().click();
  await page.fill('#title', ARTICLE.title);
  await page.fill('#url', ARTICLE.url);
  await page.fill('#text', ARTICLE.text);
  await page.fill('#preview_text', ARTICLE.preview);
  await page.fill('#image', ARTICLE.image);
  await page.fill('#publish_time', ARTICLE.date);
  await page.getByText('Опубликована').click();
  await page.getByLabel(TAG.name).check();
  assert.ok(await page.locator('input[name=is_active]').isChecked());
  await screenshot(page, outDir, 'article-editor');
  await submit(page, 'button[name=action][value=save]');
  assert.equal(new URL(page.url()).pathname, '/admin');
  await page.getByRole('link', { name: ARTICLE.title }).waitFor();
  await screenshot(page, outDir, 'article-list');

  step('the article is on the main page, the tag page and its own page');
  await page.goto(`${base}/`);
  await page.getByRole('link', { name: ARTICLE.title }).waitFor();
  await page.goto(`${base}/tag/${TAG.url}`);
  await page.getByRole('link', { name: ARTICLE.title }).waitFor();
  const articlePage = await page.goto(`${base}/article/${ARTICLE.url}`);
  assert.equal(articlePage.status(), 200);
  await page.getByText('Эту статью написал тест').waitFor();
  await page.getByText(ARTICLE.shownDate).first().waitFor();
  assert.ok(await page.getByRole('link', { name: TAG.name }).count() > 0, 'the tag is shown');

  step('moving the article to another address');
  await page.goto(`${base}/admin`);
  await page.getByRole('link', { name: ARTICLE.title }).click();
  assert.equal(await page.inputValue('#title'), ARTICLE.title);
  assert.ok(await page.getByLabel(TAG.name).isChecked(), 'the tag stays ticked');
  await page.fill('#url', ARTICLE.movedUrl);
  await submit(page, 'button[name=action][value=apply]');
  assert.equal(await page.inputValue('#url'), ARTICLE.movedUrl, '"apply" stays on the editor');
  await page.locator('img.cover-preview').waitFor();
  assert.ok(await page.locator('img.cover-preview').evaluate((img) => img.naturalWidth > 0),
    'the cover preview loads');
  await screenshot(page, outDir, 'article-editor-saved');
  const old = await page.goto(`${base}/article/${ARTICLE.url}`);
  assert.equal(old.status(), 404);
  await page.getByText('Страница не найдена').first().waitFor();
  const moved = await page.goto(`${base}/article/${ARTICLE.movedUrl}`);
  assert.equal(moved.status(), 200);

  step('deleting the article');
  await page.goto(`${base}/admin`);
  const row = page.locator('tr', { hasText: ARTICLE.title });
  await row.getByRole('link', { name: 'Удалить' }).click();
  await page.getByText(`Удалить статью «${ARTICLE.title}»?`).waitFor();
  await screenshot(page, outDir, 'article-delete');
  await submit(page, 'button.button--danger');
  assert.equal(new URL(page.url()).pathname, '/admin');
  assert.equal(await page.getByRole('link', { name: ARTICLE.title }).count(), 0);
  const gone = await page.goto(`${base}/article/${ARTICLE.movedUrl}`);
  assert.equal(gone.status(), 404);

  step('changing the password keeps the author signed in');
  await page.goto(`${base}/admin`);
  await page.getByRole('link', { name: 'Сменить пароль' }).click();
  await screenshot(page, outDir, 'change-password');
  await page.fill('#old_password', FIRST_PASSWORD);
  await page.fill('#new_password', SECOND_PASSWORD);
  await submit(page);
  assert.equal(new URL(page.url()).pathname, '/admin');

  step('signing out');
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Выйти' }).click()]);
  assert.equal(new URL(page.url()).pathname, '/admin/login');
  await page.goto(`${base}/admin`);
  assert.equal(new URL(page.url()).pathname, '/admin/login');

  step('the old password no longer signs in, the new one does');
  await signIn(page, base, FIRST_PASSWORD);
  await page.getByText('Неверное имя пользователя или пароль').waitFor();
  await signIn(page, base, SECOND_PASSWORD);
  assert.equal(new URL(page.url()).pathname, '/admin');
}

await runBrowserTest('admin flow', { username: USER, password: FIRST_PASSWORD },
  (page, server, outDir) => run(page, server.url, outDir));
