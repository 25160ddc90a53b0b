// Test support for the browser suite: the test database (reset and the
// author's account, through psql and velmora-admin) and the real server in a
// deployment folder laid out as the binary expects:
//   <folder>/cmd/app            working directory
//   <folder>/internal/templates the repository's templates (a link)
//   <folder>/web                the repository's static files (a link)
//   <folder>/.env               the settings
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the suites through \`make test\``);
  return value;
}

function database() {
  return {
    host: requiredEnv('VELMORA_TEST_PG_HOST'),
    port: requiredEnv('VELMORA_TEST_PG_PORT'),
    name: requiredEnv('VELMORA_TEST_PG_DB'),
    user: requiredEnv('VELMORA_TEST_PG_USER'),
    password: requiredEnv('VELMORA_TEST_PG_PASSWORD'),
  };
}

function run(command, args, { input = '', env = {} } = {}) {
  const result = spawnSync(command, args, {
    input,
    encoding: 'utf8',
    env: { ...process.env, ...env },
  });
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} exited ${result.status}: ${result.stderr}`);
  }
  return result.stdout;
}

// Runs SQL on the test database.
export function sql(statement) {
  const db = database();
  return run('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', db.host, '-p', db.port, '-U',
    db.user, '-d', db.name, '-At', '-c', statement], { env: { PGPASSWORD: db.password } });
}

// Stops every process of the test cluster (SIGSTOP), as a hung host leaves
// it: connections stay open and nothing answers. Returns the function that
// continues them (SIGCONT); call it however the test ends.
export function freezeCluster() {
  const pidFile = path.join(requiredEnv('VELMORA_TEST_PG_DATADIR'), 'postmaster.pid');
  const postmaster = Number(fs.readFileSync(pidFile, 'utf8').split('\n')[0]);
  const stopped = [];
  // The server first, so that it starts no process that would escape.
  process.kill(postmaster, 'SIGSTOP');
  stopped.push(postmaster);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const [, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(ppid) !== postmaster) continue;
    try {
      process.kill(Number(entry), 'SIGSTOP');
      stopped.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return () => {
    for (const pid of stopped) {
      try {
        process.kill(pid, 'SIGCONT');
      } catch {
        // Gone meanwhile.
      }
    }
  };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) return false;
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

export class VelmoraServer {
  // `settings` change single keys of the defaults below.
  constructor(settings = {}) {
    this.root = requiredEnv('VELMORA_ROOT');
    this.bin = requiredEnv('VELMORA_BIN');
    this.settings = settings;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-browser-'));
  }

  get envFile() { return path.join(this.folder, '.env'); }
  get url() { return `http://127.0.0.1:${this.port}`; }

  // Empties the tables and creates the author's account with `password`;
  // with `language`, the site's choice of language.
  resetDatabase(username, password, language) {
    sql('TRUNCATE article_tag, article, tag, "user", site_setting, page RESTART IDENTITY CASCADE');
    if (language) sql(`INSERT INTO site_setting (name, value) VALUES ('language', '${language}')`);
    run(path.join(this.bin, 'velmora-admin'), ['-config', this.envFile, 'create-user', username],
      { input: `${password}\n` });
  }

  async prepare() {
    this.port = await freePort();
    const db = database();
    const settings = {
      APP_PORT: String(this.port),
      DB_DRIVER: 'postgres',
      DB_HOST: db.host,
      DB_PORT: db.port,
      DB_NAME: db.name,
      DB_USER: db.user,
      DB_PASSWORD: db.password,
      DB_SSL_MODE: 'disable',
      DB_MAX_OPEN_CONNS: '10',
      DB_MAX_IDLE_CONNS: '5',
      CACHE_DEFAULT_EXPIRATION: '5m',
      CACHE_CLEANUP_INTERVAL: '1m',
      JWT_SECRET_KEY: 'browser-test-secret',
      JWT_LIFETIME: '1h',
      JWT_COOKIE: 'velmora_token',
      BASIC_AUTH_USER: 'metrics',
      BASIC_AUTH_PASSWORD: 'metrics-secret',
      LOGGER_STDOUT_ENABLED: 'true',
      LOGGER_STDOUT_LEVEL: 'INFO',
      LOGIN_RATE_LIMITER_MAX_REQUESTS: '100',
      LOGIN_RATE_LIMITER_EXPIRATION: '1m',
      // Uploads stay in the deployment, never in the repository's web folder.
      MEDIA_DIR: path.join(this.folder, 'media'),
      ...this.settings,
    };
    fs.mkdirSync(path.join(this.folder, 'cmd', 'app'), { recursive: true });
    fs.mkdirSync(path.join(this.folder, 'internal'));
    fs.symlinkSync(path.join(this.root, 'internal', 'templates'),
      path.join(this.folder, 'internal', 'templates'));
    fs.symlinkSync(path.join(this.root, 'web'), path.join(this.folder, 'web'));
    fs.writeFileSync(this.envFile,
      Object.entries(settings).map(([key, value]) => `${key}=${value}\n`).join(''));
  }

  async start() {
    this.log = fs.openSync(path.join(this.folder, 'server.log'), 'w');
    this.child = spawn(path.join(this.bin, 'velmora'), ['-config', this.envFile], {
      cwd: path.join(this.folder, 'cmd', 'app'),
      stdio: ['ignore', this.log, this.log],
    });
    if (!(await waitForPort(this.port, this.child, 15000))) {
      throw new Error(`the server did not listen on ${this.port}:\n${this.output()}`);
    }
  }

  // What the server wrote so far; empty before it started.
  output() {
    try {
      return fs.readFileSync(path.join(this.folder, 'server.log'), 'utf8');
    } catch {
      return '';
    }
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGKILL');
      await exited;
    }
    if (this.log !== undefined) fs.closeSync(this.log);
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium is not installed (scripts/install-deps.sh test installs it)');
  }
}

export function launchArgs() {
  const args = [
    '--disable-gpu',
    '--disable-dev-shm-usage',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-default-apps',
    '--disable-sync',
    '--disable-extensions',
    '--disable-features=Translate,MediaRouter,OptimizationHints',
    '--no-first-run',
    '--no-default-browser-check',
    '--metrics-recording-only',
    '--password-store=basic',
  ];
  // The sandbox needs user namespaces that root in a container lacks.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// Debian's chromium, headless, through playwright-core.
export async function launchChromium() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: launchArgs() });
}

export const ADMIN_POLICY = "default-src 'self'; img-src 'self' data: https:; frame-src https:; " +
  "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// What goes wrong on `page` without failing a step: script errors, content
// policy violations, missing static files, administration pages without
// their policy. The returned list fills as the page is used.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  // Chromium reports each blocked script, style or load as a console error.
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy/i.test(message.text())) {
      problems.push(`policy violation on ${page.url()}: ${message.text()}`);
    }
  });
  page.on('response', (response) => {
    const url = new URL(response.url());
    // Static files must all be there; pages may answer 404 on purpose.
    if (response.status() >= 400 && /\.(css|js|svg|png|ico|woff2?)$/.test(url.pathname)) {
      problems.push(`${response.status()} for ${url.pathname}`);
    }
    const policy = response.headers()['content-security-policy'];
    if (response.request().isNavigationRequest() && /^\/admin(\/|$)/.test(url.pathname) &&
        policy !== ADMIN_POLICY) {
      problems.push(`${url.pathname} carries the policy ${policy}`);
    }
  });
  return problems;
}

// Signs in through the sign-in page; the page then shows the article list.
export async function signIn(page, base, username, password) {
  await page.goto(`${base}/admin/login`);
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
}

// The site's language for a run: VELMORA_LANGUAGE ("en"), else none, which
// is Russian.
export const LANGUAGE = process.env.VELMORA_LANGUAGE || '';

// What the administration's pages say, in each language the site speaks.
export const TEXTS = {
  ru: {
    draft: 'Черновик',
    preview: 'Предпросмотр',
    draftBanner: 'Черновик: так статья будет выглядеть',
    edit: 'Изменить',
    upload: 'Загрузить',
    svgRefused: 'SVG не принимается',
    insertPicture: 'Вставить картинку',
    pictureInserted: 'Картинка вставлена',
    loginFailed: 'Неверное имя пользователя или пароль',
    articleNotSaved: 'Статья не сохранена',
    save: 'Сохранить',
    siteInvalid: 'Проверьте поля',
    htmlLang: 'ru',
  },
  en: {
    draft: 'Draft',
    preview: 'Preview',
    draftBanner: 'Draft: this is how the article will look',
    edit: 'Edit',
    upload: 'Upload',
    svgRefused: 'SVG is not accepted',
    insertPicture: 'Insert a picture',
    pictureInserted: 'Picture inserted',
    loginFailed: 'Wrong user name or password',
    articleNotSaved: 'The article is not saved',
    save: 'Save',
    siteInvalid: 'Check the fields',
    htmlLang: 'en',
  },
}[LANGUAGE || 'ru'];

// From the article list: the row of `title`, marked as a draft, and its
// draft preview opened in a new tab, banner shown.
export async function openDraftPreview(page, title) {
  const row = page.locator('tr', { hasText: title });
  await row.getByText(TEXTS.draft, { exact: true }).waitFor();
  const [preview] = await Promise.all([
    page.context().waitForEvent('page'),
    row.getByRole('link', { name: TEXTS.preview }).click(),
  ]);
  await preview.waitForLoadState();
  await preview.getByText(TEXTS.draftBanner).waitFor();
  return { row, preview };
}

export function step(text) {
  console.log(`• ${text}`);
}

// Runs the browser test `body(page, server, outDir)` against a fresh server
// and database with the author `username`/`password`, failing on any
// problem watchPage saw or any error the server logged but those matching
// one of `expectedErrors` (regular expressions), in a window of `viewport`.
export async function runBrowserTest(name, { username, password, expectedErrors = [],
  viewport = { width: 1280, height: 900 } }, body) {
  const outDir = process.env.VELMORA_BROWSER_OUT ??
    fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-browser-out-'));
  const server = new VelmoraServer();
  let browser;
  try {
    await server.prepare();
    server.resetDatabase(username, password, LANGUAGE);
    await server.start();
    browser = await launchChromium();
    const context = await browser.newContext({
      viewport,
      locale: LANGUAGE === 'en' ? 'en-US' : 'ru-RU',
    });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    const problems = watchPage(page);
    await body(page, server, outDir);
    if (problems.length > 0) throw new Error(`problems seen:\n${problems.join('\n')}`);
    const errors = server.output().split('\n').filter((line) => line.includes('"level":"ERROR"') &&
      !expectedErrors.some((expected) => expected.test(line)));
    if (errors.length > 0) throw new Error(`the server logged errors:\n${errors.join('\n')}`);
    console.log(`${name} passed`);
  } catch (error) {
    console.error(error);
    console.error(`server output:\n${server.output()}`);
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close();
    await server.stop();
  }
}
