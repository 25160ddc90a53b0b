// Lighthouse (performance, accessibility, best practices, SEO) on the main,
// article and tag pages of the shipped theme, in the light and the dark
// scheme, against Debian's chromium: every category must score 100. The
// failure names each audit that cost points.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh; `node tests/lighthouse/audit.mjs` under that
// environment prints the same table.
import assert from 'node:assert/strict';

import * as chromeLauncher from 'chrome-launcher';
import lighthouse from 'lighthouse';
import puppeteer from 'puppeteer-core';

import { VelmoraServer, chromiumPath, launchArgs, sql, step } from '../browser/velmora.mjs';

const CATEGORIES = ['performance', 'accessibility', 'best-practices', 'seo'];
const PAGES = ['/', '/article/lighthouse-1', '/tag/audits'];
const PERFORMANCE_TRIES = 3;
// The system scheme the browser reports (Blink's dark is 0); the theme
// follows it.
const SCHEMES = { light: [], dark: ['--blink-settings=preferredColorScheme=0'] };

function seed() {
  const covers = ['coroutines', 'css-grid', 'flame-graph', 'isolation-levels', 'smart-pointers'];
  const rows = covers.map((cover, i) => `('lighthouse-${i + 1}', 'Статья номер ${i + 1}',
    '2024-05-0${i + 1}', 'Короткий пересказ статьи номер ${i + 1}.',
    '<p>Текст статьи ${i + 1}.</p><h2>Раздел</h2><p>Ещё абзац с <a href="/">ссылкой на главную</a>.</p>',
    true, '/images/demo/${cover}.svg', 'проверка, статья', 'Описание статьи номер ${i + 1}')`);
  sql(`TRUNCATE article_tag, article, tag RESTART IDENTITY CASCADE;
       INSERT INTO tag (tag, url) VALUES ('Аудиты', 'audits');
       INSERT INTO article (url, title, publish_time, preview_text, text, is_active, image,
                            meta_keywords, meta_desc) VALUES ${rows.join(',\n')};
       INSERT INTO article_tag SELECT id, 1 FROM article`);
}

// The scores of one page, the audits below full marks in the categories that
// lost points, and the scheme the audited page was shown in (asked of that
// page once audited, so the dark audits are known to see the dark palette).
async function audit(port, url) {
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}` });
  let result;
  let scheme;
  try {
    const page = await browser.newPage();
    result = await lighthouse(url, {
      port,
      output: 'json',
      logLevel: 'error',
      onlyCategories: CATEGORIES,
    }, undefined, page);
    scheme = await page.evaluate(() => document.documentElement.dataset.scheme);
    await page.close();
  } finally {
    await browser.disconnect();
  }
  const { categories, audits } = result.lhr;
  const scores = Object.fromEntries(CATEGORIES.map((id) => [id, Math.round(categories[id].score * 100)]));
  const lost = [];
  for (const id of CATEGORIES) {
    if (scores[id] === 100) continue;
    for (const ref of categories[id].auditRefs) {
      const a = audits[ref.id];
      if (ref.weight > 0 && a.score !== null && a.score < 1) {
        // What the audit found, so that a rare failure says why.
        const items = (a.details?.items ?? []).slice(0, 3).map((item) => JSON.stringify(item));
        lost.push([`${id}: ${a.id} (${a.score}) ${a.displayValue ?? ''}`.trim(), ...items]
          .join('\n    '));
      }
    }
  }
  return { scores, lost, scheme };
}

async function main() {
  const server = new VelmoraServer();
  const failures = [];
  try {
    await server.prepare();
    seed();
    await server.start();
    for (const [scheme, flags] of Object.entries(SCHEMES)) {
      const chrome = await chromeLauncher.launch({
        chromePath: chromiumPath(),
        chromeFlags: ['--headless=new', ...launchArgs(), ...flags],
      });
      try {
        for (const path of PAGES) {
          // Performance is measured on a shared machine: a page that lost
          // points there alone is audited again, up to PERFORMANCE_TRIES in
          // all. A real regression (a blocking resource, a layout shift)
          // loses them every time; the other categories get one try.
          for (let attempt = 1; ; attempt++) {
            const { scores, lost, scheme: shown } = await audit(chrome.port, `${server.url}${path}`);
            assert.equal(shown, scheme, `${path} was audited in the ${shown} scheme`);
            step(`${scheme} ${path}: ${CATEGORIES.map((id) => `${id} ${scores[id]}`).join(', ')}`);
            const onlyPerformance = lost.every((line) => line.startsWith('performance:'));
            if (lost.length > 0 && onlyPerformance && attempt < PERFORMANCE_TRIES) continue;
            for (const line of lost) failures.push(`${scheme} ${path}: ${line}`);
            break;
          }
        }
      } finally {
        await chrome.kill();
      }
    }
    if (failures.length > 0) throw new Error(`below 100:\n${failures.join('\n')}`);
    console.log('lighthouse passed');
  } catch (error) {
    console.error(error);
    console.error(`server output:\n${server.output()}`);
    process.exitCode = 1;
  } finally {
    await server.stop();
  }
}

await main();
