// Nothing the author types is lost, in a real browser against the real
// server and database: a closed tab's text is offered when the editor opens
// again; leaving with unsaved changes asks first; a save that meets an
// ended session (signed out in another tab, or the password changed in
// another browser) keeps the text until the author signs in, here or in a
// new tab, and saves again; a save whose COMMIT the database never answers
// says so and then shows what was stored; any other failed save keeps the
// form and says what failed; every save says "Сохранено" with the time;
// without JavaScript the form posts as it always did.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh.
import assert from 'node:assert/strict';

import { freezeCluster, runBrowserTest, signIn, sql, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль для черновиков 1';
const NEW_PASSWORD = 'Новый пароль для черновиков 2';

// Fills the fields a new article needs, and a tag.
async function writeArticle(page, { title, text }) {
  await page.fill('#title', title);
  await page.locator('#title').dispatchEvent('input');
  await page.fill('#text', text);
  await page.locator('#text').dispatchEvent('input');
  await page.fill('#image', '/images/demo/coroutines.svg');
  await page.fill('#publish_time', '2024-05-06');
  await page.locator('label.checklist__item', { hasText: 'Заметки' }).click();
}

function storedArticle(url) {
  return sql(`SELECT title || '|' || text FROM article WHERE url = '${url}'`).trim();
}

async function keptAfterClosedTab(page) {
  step('a closed tab\'s text is offered when the editor opens again');
  const context = page.context();
  const first = await context.newPage();
  await first.goto(`${new URL(page.url()).origin}/admin/article/add`);
  await writeArticle(first, { title: 'Забытая вкладка', text: 'Абзац, который нельзя терять.' });
  await first.close(); // no question asked: as a crash would end it

  const again = await context.newPage();
  await again.goto(`${new URL(page.url()).origin}/admin/article/add`);
  assert.equal(await again.inputValue('#title'), '', 'the page itself opens empty');
  await again.getByText('Есть несохранённая версия').waitFor();
  await again.getByRole('button', { name: 'Восстановить' }).click();
  assert.equal(await again.inputValue('#title'), 'Забытая вкладка');
  assert.equal(await again.inputValue('#url'), 'zabytaya-vkladka');
  assert.equal(await again.inputValue('#text'), 'Абзац, который нельзя терять.');
  assert.equal(await again.inputValue('#image'), '/images/demo/coroutines.svg');
  assert.equal(await again.inputValue('#publish_time'), '2024-05-06');
  assert.ok(await again.locator('label.checklist__item', { hasText: 'Заметки' })
    .locator('input').isChecked());
  await again.locator('#preview-frame[data-state=current]').waitFor();
  await again.frameLocator('#preview-frame').getByText('Абзац, который нельзя терять.').waitFor();

  step('a restored text saves like any other, and the kept version goes');
  await Promise.all([again.waitForNavigation(), again.click('button[name=action][value=save]')]);
  assert.equal(new URL(again.url()).pathname, '/admin');
  await again.getByText(/Сохранено в \d\d:\d\d/).waitFor();
  assert.equal(storedArticle('zabytaya-vkladka'), 'Забытая вкладка|<p>Абзац, который нельзя терять.</p>');
  await again.goto(`${new URL(page.url()).origin}/admin/article/add`);
  assert.equal(await again.getByText('Есть несохранённая версия').count(), 0);
  await again.close();
}

async function leavingAsks(page, base) {
  step('leaving with unsaved changes asks first; an unchanged page does not');
  await page.goto(`${base}/admin/article/edit/1`);
  const asked = [];
  const answer = { accept: false };
  const onDialog = (dialog) => {
    asked.push(dialog.type());
    if (answer.accept) dialog.accept();
    else dialog.dismiss();
  };
  page.on('dialog', onDialog);
  await page.getByRole('link', { name: 'Все статьи' }).click();
  await page.waitForURL('**/admin');
  assert.deepEqual(asked, [], 'an unchanged editor lets the author go');

  await page.goto(`${base}/admin/article/edit/1`);
  await page.locator('#title').press('End');
  await page.locator('#title').pressSequentially(' (правка)');
  await page.getByRole('link', { name: 'Все статьи' }).click();
  await page.waitForTimeout(500);
  assert.deepEqual(asked, ['beforeunload']);
  assert.match(new URL(page.url()).pathname, /\/admin\/article\/edit\/1$/, 'staying was chosen');
  assert.equal(await page.inputValue('#title'), 'Забытая вкладка (правка)');
  answer.accept = true;
  await Promise.all([page.waitForURL('**/admin'),
    page.getByRole('link', { name: 'Все статьи' }).click()]);
  assert.deepEqual(asked, ['beforeunload', 'beforeunload']);
  page.off('dialog', onDialog);
}

async function signedOutElsewhere(page, base) {
  step('signed out in another tab between typing and saving: signing in here saves');
  await page.goto(`${base}/admin/article/add`);
  await writeArticle(page, { title: 'После выхода', text: 'Текст, набранный до выхода.' });
  const other = await page.context().newPage();
  await other.goto(`${base}/admin/logout`);
  assert.equal(new URL(other.url()).pathname, '/admin/login');
  await other.close();

  await page.click('button[name=action][value=save]');
  await page.getByText('Сеанс закончился').waitFor();
  assert.equal(new URL(page.url()).pathname, '/admin/article/add');
  assert.equal(await page.inputValue('#text'), 'Текст, набранный до выхода.');
  assert.equal(storedArticle('posle-vyhoda'), '', 'nothing was stored');

  await page.fill('#resume-username', USER);
  await page.fill('#resume-password', 'не тот пароль');
  await page.getByRole('button', { name: 'Войти и сохранить' }).click();
  await page.getByText('Неверное имя пользователя или пароль').waitFor();
  await page.fill('#resume-password', PASSWORD);
  await Promise.all([page.waitForURL('**/admin'),
    page.getByRole('button', { name: 'Войти и сохранить' }).click()]);
  await page.getByText(/Сохранено в \d\d:\d\d/).waitFor();
  assert.equal(storedArticle('posle-vyhoda'), 'После выхода|<p>Текст, набранный до выхода.</p>');
}

async function passwordChangedElsewhere(page, base, browser) {
  step('the password changed in another browser: signing in in a new tab, then saving here');
  const id = sql("SELECT id FROM article WHERE url = 'posle-vyhoda'").trim();
  await page.goto(`${base}/admin/article/edit/${id}`);
  await page.fill('#text', 'Правка, набранная до смены пароля.');
  await page.locator('#text').dispatchEvent('input');

  const elsewhere = await browser.newContext({ locale: 'ru-RU' });
  const there = await elsewhere.newPage();
  await signIn(there, base, USER, PASSWORD);
  await there.goto(`${base}/admin/user/change-password`);
  await there.fill('#old_password', 'не тот пароль');
  await there.fill('#new_password', NEW_PASSWORD);
  await Promise.all([there.waitForNavigation(), there.click('main button[type=submit]')]);
  await there.locator('#old_password-error').waitFor();
  assert.equal(await there.getByText('Сохранено').count(), 0, 'a refused change says nothing saved');
  await there.fill('#old_password', PASSWORD);
  await there.fill('#new_password', NEW_PASSWORD);
  await Promise.all([there.waitForURL('**/admin'), there.click('main button[type=submit]')]);
  step('the password change says so too');
  await there.getByText(/Пароль изменён\. Сохранено в \d\d:\d\d/).waitFor();
  await elsewhere.close();

  await page.click('button[name=action][value=apply]');
  await page.getByText('Сеанс закончился').waitFor();
  const [tab] = await Promise.all([page.context().waitForEvent('page'),
    page.getByRole('link', { name: /войти в новой вкладке/ }).click()]);
  await tab.waitForLoadState();
  await tab.fill('#username', USER);
  await tab.fill('#password', NEW_PASSWORD);
  await Promise.all([tab.waitForURL('**/admin'), tab.click('button[type=submit]')]);
  await tab.close();

  step('"Применить" keeps the editor and says "Сохранено"');
  assert.equal(await page.inputValue('#text'), 'Правка, набранная до смены пароля.');
  await Promise.all([page.waitForNavigation(), page.click('button[name=action][value=apply]')]);
  assert.equal(new URL(page.url()).pathname, `/admin/article/edit/${id}`);
  await page.getByText(/Сохранено в \d\d:\d\d/).waitFor();
  assert.equal(await page.inputValue('#text'), 'Правка, набранная до смены пароля.');
  assert.equal(storedArticle('posle-vyhoda'),
    'После выхода|<p>Правка, набранная до смены пароля.</p>');
  return id;
}

async function failedSave(page, base) {
  step('a save that fails keeps the form and says what failed');
  const id = sql(`INSERT INTO article (url, title, publish_time, text, is_active, image)
    VALUES ('skoro-udalyat', 'Скоро удалят', '2024-05-01', '<p>Было</p>', false,
    '/images/demo/coroutines.svg') RETURNING id`).trim();
  await page.goto(`${base}/admin/article/edit/${id}`);
  await page.fill('#text', 'Правка статьи, которую удалили.');
  await page.locator('#text').dispatchEvent('input');
  sql(`DELETE FROM article WHERE id = ${id}`);
  await page.click('button[name=action][value=save]');
  await page.getByText('Не сохранено: этой записи больше нет').waitFor();
  assert.equal(new URL(page.url()).pathname, `/admin/article/edit/${id}`);
  assert.equal(await page.inputValue('#text'), 'Правка статьи, которую удалили.');
}

// A COMMIT that takes a while (a deferred trigger sleeps in it) is caught by
// a freeze of the whole cluster: the server's wait for the answer ends, and
// the write is stored once the cluster goes on. On the edit page the stored
// article is read from the page itself; a new one is found in the list by
// its address.
async function unknownOutcome(page, base, { name, event, address, url, fill }) {
  step(`${name}: a COMMIT that goes unanswered says so, then shows what is stored`);
  sql(`CREATE FUNCTION velmora_test_slow_commit() RETURNS trigger LANGUAGE plpgsql AS
         $$ BEGIN PERFORM pg_sleep(2); RETURN NULL; END $$;
       CREATE CONSTRAINT TRIGGER slow_commit AFTER ${event} ON article
         DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION velmora_test_slow_commit()`);
  let thaw = null;
  try {
    await page.goto(`${base}${address}`);
    await fill(page);
    await page.click('button[name=action][value=save]');
    for (let tries = 0; ; ++tries) {
      const committing = sql("SELECT count(*) FROM pg_stat_activity WHERE query = 'COMMIT' " +
        "AND state = 'active' AND pid <> pg_backend_pid()").trim();
      if (committing === '1') break;
      assert.ok(tries < 100, 'the save reached its COMMIT');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    thaw = freezeCluster();
    await page.getByText('неизвестно, сохранена ли статья').waitFor({ timeout: 40000 });
    assert.equal(new URL(page.url()).pathname, address);
    const typed = await page.inputValue('#text');
    thaw();
    thaw = null;
    await page.getByText('ваши изменения сохранены').waitFor({ timeout: 30000 });
    assert.equal(await page.inputValue('#text'), typed, 'the text stays in the editor');
    assert.equal(storedArticle(url).split('|')[1], `<p>${typed}</p>`);
  } finally {
    if (thaw) thaw();
    sql(`DROP TRIGGER IF EXISTS slow_commit ON article;
         DROP FUNCTION IF EXISTS velmora_test_slow_commit()`);
  }
}

async function withoutScript(browser, base) {
  step('with JavaScript off the form posts the ordinary way, as before');
  const context = await browser.newContext({ javaScriptEnabled: false, locale: 'ru-RU' });
  try {
    const page = await context.newPage();
    await signIn(page, base, USER, NEW_PASSWORD);
    await page.goto(`${base}/admin/article/add`);
    await page.fill('#title', 'Без сценариев');
    await page.fill('#url', 'bez-stsenariev');
    await page.fill('#text', 'Текст без сценариев.');
    await page.fill('#image', '/images/demo/coroutines.svg');
    await page.fill('#publish_time', '2024-05-07');
    await Promise.all([page.waitForURL('**/admin'), page.click('button[name=action][value=save]')]);
    assert.equal(storedArticle('bez-stsenariev'), 'Без сценариев|<p>Текст без сценариев.</p>');
  } finally {
    await context.close();
  }
}

async function run(page, server) {
  const base = server.url;
  sql("INSERT INTO tag (tag, url) VALUES ('Заметки', 'notes')");
  await signIn(page, base, USER, PASSWORD);
  await keptAfterClosedTab(page);
  await leavingAsks(page, base);
  await signedOutElsewhere(page, base);
  const id = await passwordChangedElsewhere(page, base, page.context().browser());
  await failedSave(page, base);
  await unknownOutcome(page, base, {
    name: 'an edit',
    event: 'UPDATE',
    address: `/admin/article/edit/${id}`,
    url: 'posle-vyhoda',
    fill: async (editor) => {
      await editor.fill('#text', 'Правка, которую база сохранила молча.');
      await editor.locator('#text').dispatchEvent('input');
    },
  });
  await unknownOutcome(page, base, {
    name: 'a new article',
    event: 'INSERT',
    address: '/admin/article/add',
    url: 'molcha',
    fill: async (editor) => {
      // The add page offers what this test typed there before: not taken.
      await writeArticle(editor, { title: 'Молча', text: 'Новая статья, сохранённая молча.' });
    },
  });
  await page.getByRole('link', { name: 'Открыть сохранённое' }).click();
  assert.equal(await page.inputValue('#title'), 'Молча');
  await withoutScript(page.context().browser(), base);
}

await runBrowserTest('nothing typed is lost', {
  username: USER,
  password: PASSWORD,
  // The unanswered save is logged, and so is the connection it cost.
  expectedErrors: [/outcome unknown/, /database unreachable/],
}, run);
