// The editor as a writer uses it, in a real browser at a laptop's 1366 px:
// the text keeps at least 60% of the width with the preview beside, below
// or hidden, and the choice is remembered; the toolbar and Ctrl+B, Ctrl+I,
// Ctrl+K mark the selection up in Markdown or HTML and Ctrl+Z takes it
// back; a picture goes in on its own line with the alternative text asked
// for; the words and the reading time are counted; a video frame shows in
// the preview; the address hint shows on new articles only; the tag form
// suggests its address from the name.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh; the editor's screenshots land in VELMORA_BROWSER_OUT.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { runBrowserTest, signIn, sql, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль для редактора 1';
const WIDTH = 1366;

// Sets the text to `before` with `selected` selected after it, runs `act`,
// and gives the text and its selection.
async function markUp(page, { format, selected, act }) {
  await page.getByLabel(format === 'html' ? 'HTML' : 'Markdown', { exact: true }).check();
  await page.locator('#preview-frame[data-state=current]').waitFor();
  await page.fill('#text', 'Начало ' + selected);
  await page.locator('#text').evaluate((text, length) =>
    text.setSelectionRange(text.value.length - length, text.value.length), selected.length);
  await act();
  return page.locator('#text').evaluate((text) =>
    ({ value: text.value, selected: text.value.slice(text.selectionStart, text.selectionEnd) }));
}

const key = (combo) => (page) => page.locator('#text').press(combo);
const button = (name) => (page) => page.getByRole('button', { name, exact: true }).click();

const MARKUP = [
  // name, format, selected, act, text after, selected after
  ['Ctrl+B', 'markdown', 'слово', key('Control+b'), 'Начало **слово**', 'слово'],
  ['Ctrl+I', 'markdown', 'слово', key('Control+i'), 'Начало *слово*', 'слово'],
  ['Ctrl+K', 'markdown', 'слово', key('Control+k'), 'Начало [слово](https://)', 'https://'],
  ['Ctrl+B in HTML', 'html', 'слово', key('Control+b'), 'Начало <strong>слово</strong>', 'слово'],
  ['Ctrl+K in HTML', 'html', 'слово', key('Control+k'), 'Начало <a href="https://">слово</a>',
    'https://'],
  ['heading', 'markdown', 'слово', button('Заголовок'), '## Начало слово', 'Начало слово'],
  ['list', 'markdown', 'слово', button('Список'), '- Начало слово', '- Начало слово'],
  ['quote', 'markdown', 'слово', button('Цитата'), '> Начало слово', '> Начало слово'],
  ['inline code', 'markdown', 'слово', button('Код'), 'Начало `слово`', 'слово'],
  ['code block', 'markdown', 'a\nb', button('Код'), 'Начало \n```\na\nb\n```', '```\na\nb\n```'],
  ['heading in HTML', 'html', 'слово', button('Заголовок'), 'Начало <h2>слово</h2>', 'слово'],
  ['quote in HTML', 'html', 'слово', button('Цитата'), 'Начало <blockquote>слово</blockquote>',
    'слово'],
  ['code in HTML is shown, not read', 'html', '<b>', button('Код'), 'Начало <code>&lt;b&gt;</code>',
    '&lt;b&gt;'],
  ['code block in HTML', 'html', 'a <\nb', button('Код'),
    'Начало \n<pre><code>a &lt;\nb</code></pre>', '<pre><code>a &lt;\nb</code></pre>'],
];

async function layout(page, base, outDir) {
  step('the text keeps at least 60% of 1366 px wherever the preview is');
  await page.goto(`${base}/admin/article/add`);
  await page.fill('#text', '## Раздел\n\nТекст статьи.');
  await page.locator('#text').dispatchEvent('input');
  for (const [place, label] of [['beside', 'Справа'], ['below', 'Снизу'], ['hidden', 'Скрыт']]) {
    await page.getByRole('button', { name: label, exact: true }).click();
    assert.equal(await page.getByRole('button', { name: label, exact: true })
      .getAttribute('aria-pressed'), 'true');
    await page.locator('#preview-frame[data-state=current]').waitFor({ state: 'attached' });
    const text = await page.locator('#text').boundingBox();
    step(`${place}: the text is ${Math.round(text.width)} px of ${WIDTH}`);
    assert.ok(text.width >= 0.6 * WIDTH, `${place}: the text is ${text.width} px wide`);
    const preview = page.locator('#preview-frame');
    if (place === 'hidden') {
      assert.equal(await preview.isVisible(), false);
      continue;
    }
    const pane = await preview.boundingBox();
    if (place === 'beside') assert.ok(pane.x >= text.x + text.width, 'the preview is beside');
    else assert.ok(pane.y >= text.y + text.height, 'the preview is below');
    await fs.promises.mkdir(outDir, { recursive: true });
    const shot = path.join(outDir, `article-editor-${place}.png`);
    await page.screenshot({ path: shot });
    step(`screenshot: ${shot}`);
  }
  step('the choice is remembered');
  await page.getByRole('button', { name: 'Справа', exact: true }).click();
  await page.reload();
  assert.equal(await page.locator('form.editor').getAttribute('data-preview'), 'beside');
}

async function toolbar(page) {
  step('the toolbar and the shortcuts mark the selection up');
  for (const [name, format, selected, act, text, selectedAfter] of MARKUP) {
    const got = await markUp(page, { format, selected, act: () => act(page) });
    assert.deepEqual(got, { value: text, selected: selectedAfter }, name);
  }
  step('the toolbar is one tab stop, walked with the arrows');
  await page.locator('#text').focus();
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Заголовок');
  for (const [keys, name] of [['ArrowRight', 'Жирный (Ctrl+B)'], ['End', 'Картинка'],
    ['ArrowRight', 'Заголовок'], ['ArrowLeft', 'Картинка'], ['Home', 'Заголовок']]) {
    await page.keyboard.press(keys);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
      name, keys);
  }

  step('Ctrl+Z takes a mark-up back');
  await page.getByLabel('Markdown').check();
  await page.fill('#text', 'слово');
  await page.locator('#text').evaluate((text) => text.select());
  await page.locator('#text').press('Control+b');
  assert.equal(await page.inputValue('#text'), '**слово**');
  await page.locator('#text').press('Control+z');
  assert.equal(await page.inputValue('#text'), 'слово');
}

// How the page's questions are answered: leaving asks (what the test typed
// is unsaved), and the answer is to go; a prompt goes to `answers.prompt`.
const answers = { prompt: null };

async function picture(page, outDir) {
  step('a picture goes in on its own line and its alternative text is asked for');
  await page.fill('#text', 'Перед картинкой и после');
  await page.locator('#text').evaluate((text) => text.setSelectionRange(15, 15));
  const file = path.join(outDir, 'tool-picture.png');
  await fs.promises.mkdir(outDir, { recursive: true });
  const png = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 30;
    canvas.height = 20;
    canvas.getContext('2d').fillRect(0, 0, 30, 20);
    return canvas.toDataURL('image/png').split(',')[1];
  });
  fs.writeFileSync(file, Buffer.from(png, 'base64'));
  const asked = [];
  answers.prompt = (dialog) => {
    asked.push(dialog.type());
    dialog.accept('Чёрный [прямоугольник]');
  };
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
    page.getByRole('button', { name: 'Картинка', exact: true }).click()]);
  await chooser.setFiles(file);
  await page.locator('#text-upload-status', { hasText: 'Картинка вставлена' }).waitFor();
  assert.deepEqual(asked, ['prompt']);
  assert.match(await page.inputValue('#text'),
    /^Перед картинкой\n!\[Чёрный \\\[прямоугольник\\\]\]\(\/uploads\/\d{4}\/\d{2}\/[0-9a-f]{16}\.png\)\n и после$/);
  await page.frameLocator('#preview-frame').locator('img[alt="Чёрный [прямоугольник]"]').waitFor();
}

async function counts(page) {
  step('the words and the reading time are counted, marks and addresses left out');
  const cases = [
    ['', '0 слов · чтение около 1 минуты'],
    ['Одно', '1 слово · чтение около 1 минуты'],
    ['**Два** [слова](https://example.com/очень-длинный-адрес)', '2 слова · чтение около 1 минуты'],
    ['<p>пять слов в <em>разметке</em> HTML</p>', '5 слов · чтение около 1 минуты'],
    [Array(900).fill('слово').join(' '), '900 слов · чтение около 5 минут'],
  ];
  for (const [text, expected] of cases) {
    await page.fill('#text', text);
    assert.equal(await page.locator('#text-count').textContent(), expected, text.slice(0, 40));
  }
}

async function video(page) {
  step('a video frame from the usual hosts shows in the preview');
  await page.getByLabel('HTML', { exact: true }).check();
  await page.fill('#text', '<p>Видео:</p>\n<iframe src="https://www.youtube-nocookie.com/embed/' +
    'dQw4w9WgXcQ" title="Видео" width="560" height="315"></iframe>');
  await page.locator('#preview-frame[data-state=current]').waitFor();
  await page.frameLocator('#preview-frame').locator('iframe[title="Видео"]')
    .waitFor({ state: 'attached' });
  // A frame the policy refused shows as a policy violation, which fails the test.
  await page.waitForTimeout(500);
}

async function hints(page, base) {
  step('the address hint shows on new articles only');
  await page.goto(`${base}/admin/article/add`);
  await page.getByText('Есть несохранённая версия').waitFor();
  await page.getByRole('button', { name: 'Удалить её' }).click();
  assert.equal(await page.locator('#url-hint').count(), 1);
  sql(`INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES
    ('saved', 'Сохранённая', '2024-05-01', '<p>Текст</p>', true, '/images/demo/coroutines.svg')`);
  await page.goto(`${base}/admin/article/edit/1`);
  assert.equal(await page.locator('#url-hint').count(), 0);

  step('the tag form suggests its address from the name, on new tags only');
  await page.goto(`${base}/admin/tag/add`);
  await page.locator('#tag').pressSequentially('Базы данных');
  assert.equal(await page.inputValue('#url'), 'bazy-dannyh');
  await page.fill('#url', 'db');
  await page.locator('#tag').pressSequentially('!');
  assert.equal(await page.inputValue('#url'), 'db');
  await Promise.all([page.waitForURL('**/admin/tag'), page.click('main button[type=submit]')]);
  await page.getByText(/Сохранено в \d\d:\d\d/).waitFor();
  await page.goto(`${base}/admin/tag/edit/1`);
  await page.fill('#tag', 'Другое имя');
  await page.locator('#tag').dispatchEvent('input');
  assert.equal(await page.inputValue('#url'), 'db');
}

async function run(page, server, outDir) {
  const base = server.url;
  page.on('dialog', (dialog) => {
    if (dialog.type() === 'prompt' && answers.prompt) answers.prompt(dialog);
    else dialog.accept();
  });
  await signIn(page, base, USER, PASSWORD);
  await layout(page, base, outDir);
  await toolbar(page);
  await picture(page, outDir);
  await counts(page);
  await video(page);
  await hints(page, base);
}

await runBrowserTest('editor tools', {
  username: USER,
  password: PASSWORD,
  viewport: { width: WIDTH, height: 768 },
}, run);
