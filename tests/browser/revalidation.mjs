// A reader opens the main page twice in Debian's chromium: the second time
// the browser asks whether its copy of the page is current and is told 304,
// and it asks nothing at all for the versioned stylesheet, which it may keep
// for a year. What crosses the wire is seen by a pass-through relay between
// the browser and the real server, which notes each request and its status.
//
// Run by ctest (tests/browser/CMakeLists.txt) with the environment of
// scripts/run-tests.sh.
import assert from 'node:assert/strict';
import http from 'node:http';

import { runBrowserTest, sql } from './velmora.mjs';

const TITLE = 'Заметка для проверки кэша браузера';

// Forwards every request to `target` as it came and records
// { method, path, status, encoding, conditional } for each.
async function startRelay(target) {
  const seen = [];
  const relay = http.createServer((request, response) => {
    const upstream = http.request({
      host: '127.0.0.1',
      port: target,
      method: request.method,
      path: request.url,
      headers: request.headers,
    }, (answer) => {
      seen.push({
        method: request.method,
        path: request.url,
        status: answer.statusCode,
        encoding: answer.headers['content-encoding'] ?? '',
        conditional: Boolean(request.headers['if-none-match']),
      });
      response.writeHead(answer.statusCode, answer.rawHeaders);
      answer.pipe(response);
    });
    upstream.on('error', (error) => response.destroy(error));
    request.pipe(upstream);
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  return { relay, seen, url: `http://127.0.0.1:${relay.address().port}` };
}

// The stylesheet's first read goes as it is while its compressed forms are
// made in the background: asks for it until they are there, as the readers
// before this one would have.
async function warmStylesheet(port) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const encoding = await new Promise((resolve, reject) => {
      http.get({
        host: '127.0.0.1', port, path: '/css/style.css', headers: { 'accept-encoding': 'br' },
      }, (answer) => {
        answer.resume();
        resolve(answer.headers['content-encoding'] ?? '');
      }).on('error', reject);
    });
    if (encoding === 'br') return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('the stylesheet never came compressed');
}

// The page's own checks run too (runBrowserTest): no script error, no
// missing static file, no error logged by the server.
async function openTwice(page, server) {
  sql(`INSERT INTO article (url, title, publish_time, text, preview_text, is_active)
       VALUES ('cache-check', '${TITLE}', now(), '<p>Текст</p>', 'Анонс', true)`);
  await warmStylesheet(server.port);
  const relay = await startRelay(server.port);
  try {
    await page.goto(`${relay.url}/`);
    assert.match(await page.textContent('body'), new RegExp(TITLE));
    const first = relay.seen.splice(0);
    const stylesheet = first.find((r) => r.path.startsWith('/css/style.css?v='));
    assert.ok(stylesheet, `the page links a versioned stylesheet: ${JSON.stringify(first)}`);
    assert.deepEqual(first.find((r) => r.path === '/'),
      { method: 'GET', path: '/', status: 200, encoding: 'br', conditional: false });
    assert.equal(stylesheet.status, 200);
    assert.equal(stylesheet.encoding, 'br');

    await page.goto(`${relay.url}/`);
    assert.match(await page.textContent('body'), new RegExp(TITLE), 'the kept copy is shown');
    const second = relay.seen.splice(0);
    assert.deepEqual(second.filter((r) => r.path === '/'),
      [{ method: 'GET', path: '/', status: 304, encoding: '', conditional: true }]);
    assert.deepEqual(second.filter((r) => r.path.startsWith('/css/style.css')), [],
      'no request for the versioned stylesheet');
  } finally {
    relay.relay.close();
  }
}

await runBrowserTest('revalidation', { username: 'author', password: 'revalidation-test-1' },
  openTwice);
