// An About page written as an author would, in a real browser against the
// real server: reached from the administration's header, written in the
// article's editor with its live preview and address suggestion, saved as a
// draft that readers do not see, then published at its own address in the
// site's layout.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh; the screenshots land in VELMORA_BROWSER_OUT.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { runBrowserTest, signIn, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль для страниц 1';
const TEXT = '## Кто пишет\n\nПрограммист, **пишу** о базах данных.\n';

async function run(page, server, outDir) {
  const base = server.url;
  await signIn(page, base, USER, PASSWORD);

  step('the header leads to the pages, which start empty');
  await page.getByRole('link', { name: 'Страницы' }).click();
  assert.equal(new URL(page.url()).pathname, '/admin/page');
  await page.getByText('Страниц ещё нет').waitFor();
  await page.getByRole('link', { name: 'Добавить страницу' }).first().click();

  step('the article editor: Markdown first, the address from the title, the live preview');
  assert.ok(await page.getByLabel('Markdown').isChecked());
  await page.locator('#title').pressSequentially('Обо мне');
  assert.equal(await page.inputValue('#url'), 'obo-mne');
  await page.locator('#text').pressSequentially(TEXT);
  await page.locator('#preview-frame[data-state=current]').waitFor();
  const frame = page.frameLocator('#preview-frame');
  await frame.locator('h2', { hasText: 'Кто пишет' }).waitFor();
  await frame.locator('strong', { hasText: 'пишу' }).waitFor();
  await page.getByRole('button', { name: 'Вставить картинку' }).waitFor();
  await fs.promises.mkdir(outDir, { recursive: true });
  const editorShot = path.join(outDir, 'page-editor.png');
  await page.screenshot({ path: editorShot, fullPage: true });
  step(`screenshot: ${editorShot}`);

  step('saved as a draft, it is marked and readers do not see it');
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=save]')]);
  assert.equal(new URL(page.url()).pathname, '/admin/page');
  const row = page.locator('tr', { hasText: 'Обо мне' });
  await row.getByText('Черновик', { exact: true }).waitFor();
  const reader = await page.context().newPage();
  assert.equal((await reader.goto(`${base}/obo-mne`)).status(), 404);

  step('published, it answers at its own address in the site layout');
  await row.getByRole('link', { name: 'Изменить' }).click();
  assert.equal(await page.inputValue('#text'), TEXT);
  await page.locator('.switch', { hasText: 'Опубликована' }).click();
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=save]')]);
  const answer = await reader.goto(`${base}/obo-mne`);
  assert.equal(answer.status(), 200);
  assert.equal(await reader.title(), 'Обо мне — Заметки разработчика');
  await reader.locator('.prose h2', { hasText: 'Кто пишет' }).waitFor();
  await reader.locator('.site-header').waitFor();
  const pageShot = path.join(outDir, 'about-page.png');
  await reader.screenshot({ path: pageShot, fullPage: true });
  step(`screenshot: ${pageShot}`);
  await reader.close();
}

await runBrowserTest('page flow', { username: USER, password: PASSWORD }, run);
