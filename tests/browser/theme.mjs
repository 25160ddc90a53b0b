// The public theme on a phone and in the dark, in Debian's chromium: nothing
// an article holds (a long word, a wide table, a long code line, an embedded
// frame) widens a 320 px screen; the administration list's buttons stay on a
// 390 px screen; the colour scheme follows the system's until the reader
// picks one with the header's switch, and that pick is remembered.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { runBrowserTest, signIn, sql, step } from './velmora.mjs';

const USER = 'author';
const PASSWORD = 'Пароль для проверки 1';
const LONG_WORD = 'Сверхдлинноесловобезединогопробела'.repeat(6);

const TEXT = `<p>${LONG_WORD}</p>
<p><a href="https://example.com/${'a'.repeat(120)}">https://example.com/${'a'.repeat(120)}</a></p>
<table><tr>${Array.from({ length: 16 }, (_, i) => `<th>Столбец ${i}</th>`).join('')}</tr>
<tr>${Array.from({ length: 16 }, (_, i) => `<td>значение ${i}</td>`).join('')}</tr></table>
<pre><code>${'const auto result = compute(first_argument, second_argument); '.repeat(4)}</code></pre>
<p>Код в строке: <code>${'std::vector<std::string>::iterator'.repeat(3)}</code></p>
<iframe src="/favicon.svg" width="800" height="450" title="Встроенный кадр"></iframe>`;

// What does not fit a phone's width: how far the page reaches past the
// viewport's right edge; text that runs out of its own box (clipped where an
// ancestor hides overflow, so the page's width alone would not show it);
// links and buttons not wholly on the screen; table cells squeezed to
// fragments of words. Wide tables and code scroll in their own boxes.
async function overflow(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const name = (el) => `${el.tagName.toLowerCase()}.${el.className}`;
    const scrolls = (el) => el.closest('pre, table');
    const all = [...document.querySelectorAll('body *')].filter((el) => el.getClientRects().length);
    const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim());
    const runsOut = all.filter((el) => !scrolls(el) && ownText(el) &&
      getComputedStyle(el).textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1 &&
      getComputedStyle(el).display !== 'inline');
    const offScreen = all.filter((el) => el.matches('a, button') && !scrolls(el) &&
      (el.getBoundingClientRect().right > width + 0.5 || el.getBoundingClientRect().left < -0.5));
    const squeezed = all.filter((el) => el.matches('th, td') &&
      el.getBoundingClientRect().height > 3 * parseFloat(getComputedStyle(el).lineHeight));
    return {
      excess: document.documentElement.scrollWidth - width,
      problems: [
        ...runsOut.map((el) => `text runs out of ${name(el)}`),
        ...offScreen.map((el) => `${name(el)} off the screen`),
        ...squeezed.map((el) => `${name(el)} squeezed`),
      ].slice(0, 8),
    };
  });
}

function background(page) {
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

// Whether a computed colour is a dark one (by its luminance).
function isDark(rgb) {
  const [r, g, b] = rgb.match(/\d+/g).map(Number);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b < 100;
}

async function run(page, server, outDir) {
  const base = server.url;
  fs.mkdirSync(outDir, { recursive: true });
  sql(`INSERT INTO tag (tag, url) VALUES ('${LONG_WORD}', 'long');
       INSERT INTO article (url, title, publish_time, preview_text, text, is_active) VALUES
         ('wide', '${LONG_WORD}', '2024-05-01', '${LONG_WORD}', '${TEXT.replace(/'/g, "''")}', true);
       INSERT INTO article_tag VALUES (1, 1)`);

  await page.setViewportSize({ width: 320, height: 640 });
  for (const target of ['/', '/article/wide', '/tag/long', '/no-such-page']) {
    step(`${target} at 320 px`);
    await page.goto(`${base}${target}`);
    const { excess, problems } = await overflow(page);
    assert.ok(excess <= 0, `${target} is ${excess} px wider than the screen`);
    assert.deepEqual(problems, [], `${target} at 320 px`);
  }
  await page.goto(`${base}/article/wide`);
  await page.screenshot({ path: path.join(outDir, 'theme-article-320.png') });
  step('the wide table and the code scroll inside their own boxes');
  for (const selector of ['.prose table', '.prose pre']) {
    const box = await page.goto(`${base}/article/wide`).then(() =>
      page.locator(selector).evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth })));
    assert.ok(box.scroll > box.client, `${selector} should be wider than its box and scroll`);
  }

  step('the scheme follows the system until the reader picks one');
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.goto(`${base}/`);
  const toggle = page.locator('.theme-switch');
  await toggle.waitFor({ state: 'visible' });
  assert.equal(isDark(await background(page)), false, 'light system, no pick: light');
  assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(isDark(await background(page)), true, 'dark system, no pick: dark');
  // The script hears of the system's change a moment later.
  await page.locator('.theme-switch[aria-pressed="true"]').waitFor();

  step('a pick of light in a dark system is remembered across pages and visits');
  await toggle.click();
  assert.equal(isDark(await background(page)), false, 'the switch turns the page light');
  await page.screenshot({ path: path.join(outDir, 'theme-main-light.png') });
  assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
  for (const target of ['/', '/article/wide', '/tag/long']) {
    await page.goto(`${base}${target}`);
    assert.equal(isDark(await background(page)), false, `${target} keeps the pick of light`);
  }
  const again = await page.context().newPage();
  await again.emulateMedia({ colorScheme: 'dark' });
  await again.goto(`${base}/article/wide`);
  assert.equal(isDark(await background(again)), false, 'a new tab keeps the pick');
  await again.close();

  step('a pick of dark in a light system is remembered too');
  await page.emulateMedia({ colorScheme: 'light' });
  await toggle.click();
  assert.equal(isDark(await background(page)), true);
  await page.reload();
  assert.equal(isDark(await background(page)), true, 'the pick of dark survives a reload');
  await page.screenshot({ path: path.join(outDir, 'theme-main-dark.png') });

  step("the administration list's buttons at 390 px");
  sql(`INSERT INTO article (url, title, publish_time, text, is_active) VALUES
         ('draft-with-a-long-address-${'x'.repeat(40)}', 'Черновик с длинным заголовком статьи',
          '2024-05-02', '<p>Текст</p>', false)`);
  await signIn(page, base, USER, PASSWORD);
  await page.setViewportSize({ width: 390, height: 800 });
  await page.goto(`${base}/admin`);
  const clipped = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    return [...document.querySelectorAll('.table__actions .button')].filter((button) => {
      const box = button.getBoundingClientRect();
      let clip = width;
      for (let el = button.parentElement; el; el = el.parentElement) {
        if (getComputedStyle(el).overflowX !== 'visible') {
          clip = Math.min(clip, el.getBoundingClientRect().right);
        }
      }
      return box.right > clip + 0.5;
    }).map((button) => button.textContent.trim());
  });
  assert.deepEqual(clipped, [], `buttons cut off at 390 px: ${clipped.join(', ')}`);
}

runBrowserTest('theme', { username: USER, password: PASSWORD }, run);
