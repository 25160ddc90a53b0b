// An automated accessibility audit (axe-core) of every administration page
// in a real browser, the editor with its filled preview pane, a refused
// form and a refused site page, the offer of a kept version, a save that
// met an ended session and the note of a save included: each must pass with
// no violation.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh, in Russian and (VELMORA_LANGUAGE=en) in English.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';

import { TEXTS, runBrowserTest, signIn, sql, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль для проверки 1';
const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8');

// The violations axe finds on the page as it is now, one line each.
async function violations(page) {
  // Evaluated by the browser's debugger protocol, which the page's content
  // policy does not govern: the administration allows no inline script.
  await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) =>
      `${v.id} (${v.impact}): ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

async function audit(page, name, failures) {
  step(`auditing ${name}`);
  for (const line of await violations(page)) failures.push(`${name}: ${line}`);
}

async function run(page, server) {
  const base = server.url;
  const failures = [];

  await page.goto(`${base}/admin/login`);
  await audit(page, 'the sign-in page', failures);
  await page.fill('#username', USER);
  await page.fill('#password', 'wrong password');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  await page.getByText(TEXTS.loginFailed).waitFor();
  await audit(page, 'the refused sign-in', failures);

  await page.goto(`${base}/admin`);
  assert.equal(new URL(page.url()).pathname, '/admin/login');
  await signIn(page, base, USER, PASSWORD);
  await audit(page, 'the empty article list', failures);

  sql(`INSERT INTO tag (tag, url) VALUES ('Доступность', 'a11y');
       INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES
         ('published', 'Опубликованная', '2024-05-01', '<p>Текст</p>', true, '/images/demo/coroutines.svg'),
         ('draft', 'Черновая', '2024-05-02', '<h2>Раздел</h2><p>Текст</p>', false, '/images/demo/coroutines.svg');
       INSERT INTO article_tag VALUES (1, 1);
       INSERT INTO page (url, title, text, markdown, is_active) VALUES
         ('about', 'Обо мне', '<p>Текст</p>', 'Текст', true),
         ('contacts', 'Контакты', '<p>Почта</p>', NULL, false)`);
  // Two saves of the draft, so that it has kept versions to list and compare.
  sql(`UPDATE article SET text = '<h2>Раздел</h2><p>Текст</p><p>Ещё абзац</p>' WHERE id = 2;
       UPDATE article SET title = 'Черновая, вторая версия' WHERE id = 2`);
  const pages = [
    ['the article list with a draft', '/admin'],
    ['the article editor', '/admin/article/edit/2'],
    ['the article deletion', '/admin/article/delete/1'],
    ['the tag list', '/admin/tag'],
    ['the new tag form', '/admin/tag/add'],
    ['the tag editor', '/admin/tag/edit/1'],
    ['the tag deletion', '/admin/tag/delete/1'],
    ['the password change', '/admin/user/change-password'],
    ['the draft preview', '/admin/article/preview/2'],
    ['the site page', '/admin/site'],
    ['the page list with a draft', '/admin/page'],
    ['the new page form', '/admin/page/add'],
    ['the page editor', '/admin/page/edit/1'],
    ['the page deletion', '/admin/page/delete/2'],
  ];
  for (const [name, target] of pages) {
    await page.goto(`${base}${target}`);
    await audit(page, name, failures);
  }
  const versions = sql(`SELECT id FROM article_revision WHERE article_id = 2 ORDER BY id`)
    .trim().split('\n');
  assert.equal(versions.length, 2);
  for (const [name, target] of [
    ['the versions of an article', '/admin/article/revisions/2'],
    ['a version against the one before it', `/admin/article/revisions/2/${versions[1]}`],
    ['a version against the article now', `/admin/article/revisions/2/${versions[0]}?compare=current`],
  ]) {
    const response = await page.goto(`${base}${target}`);
    assert.equal(response.status(), 200, target);
    await audit(page, name, failures);
  }

  await page.goto(`${base}/admin/article/add`);
  await page.locator('#text').pressSequentially('| a | b |\n|---|---|\n| 1 | 2 |\n');
  // The pane is filled once the editor marks it current; the audit needs
  // the table there, not painted.
  await page.locator('#preview-frame[data-state=current]').waitFor();
  await page.frameLocator('#preview-frame').locator('table').waitFor({ state: 'attached' });
  await audit(page, 'the new article with its preview', failures);
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=save]')]);
  await page.getByText(TEXTS.articleNotSaved).waitFor();
  await audit(page, 'the refused article form', failures);

  await page.goto(`${base}/admin/site`);
  await page.fill('#articles_per_page', 'сто');
  await page.fill('#menu_target_1', 'nowhere');
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: TEXTS.save }).click()]);
  await page.getByText(TEXTS.siteInvalid).waitFor();
  await audit(page, 'the refused site page', failures);
  // Leaving the refused form asks: the answer is to go.
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(`${base}/admin/article/add`);
  await page.getByText('Есть несохранённая версия').waitFor();
  await audit(page, 'the offer of a kept version', failures);
  await page.getByRole('button', { name: 'Восстановить' }).click();
  await page.fill('#title', 'Таблица');
  await page.fill('#image', '/images/demo/coroutines.svg');
  await page.fill('#publish_time', '2024-05-03');
  await page.context().clearCookies();
  await page.click('button[name=action][value=save]');
  await page.getByText('Сеанс закончился').waitFor();
  await audit(page, 'the save that met an ended session', failures);
  await page.fill('#resume-username', USER);
  await page.fill('#resume-password', PASSWORD);
  await Promise.all([page.waitForURL('**/admin'),
    page.getByRole('button', { name: 'Войти и сохранить' }).click()]);
  await page.getByText(/Сохранено в/).waitFor();
  await audit(page, 'the list after a save', failures);

  assert.deepEqual(failures, []);
}

await runBrowserTest('accessibility audit', { username: USER, password: PASSWORD }, run);
