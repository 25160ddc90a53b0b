// The contextual escaper seen by real parsers. Every hostile value is
// rendered into every context of the template language by render_driver;
// parse5 (HTML) and acorn (JavaScript) read the page the way a browser
// would, and the page must have the same tree as the page for a harmless
// value, with the value arriving intact (or blocked) in its one place.
//
// Usage: node check.mjs <path of render_driver>
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', 'parse5')) || !existsSync(join(here, 'node_modules', 'acorn'))) {
  console.error('tests/escaping: node_modules missing; run the suites through scripts/run-tests.sh, ' +
                'whose scripts/test-env.d/30-escaping.sh installs them');
  process.exit(1);
}
const { parse } = await import('parse5');
const acorn = await import('acorn');

const driver = process.argv[2];
if (!driver) {
  console.error('usage: node check.mjs <render_driver>');
  process.exit(2);
}

// ---------------------------------------------------------------- values

const HARMLESS = 'harmless';
const text = (s) => Buffer.from(s, 'utf8');
const bytes = (...b) => Buffer.from(b);

const hostile = [
  // markup
  text('<script>alert(1)</script>'),
  text('</p><script>alert(1)</script><p>'),
  text('"><img src=x onerror=alert(1)>'),
  text("'><svg onload=alert(1)>"),
  text('<svg><script>alert(1)</script></svg>'),
  text('<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>'),
  text('<noscript><p title="</noscript><img src=x onerror=alert(1)>">'),
  text('<iframe srcdoc="<script>alert(1)</script>">'),
  text('<a href="javascript:alert(1)">x</a>'),
  text('<b>bold</b>'),
  text('<'),
  text('>'),
  text('<!--'),
  text('-->'),
  text('<!-- <script>'),
  text('<![CDATA[x]]>'),
  text('<?php echo 1 ?>'),
  text('</title><script>alert(1)</script>'),
  text('</textarea><script>alert(1)</script>'),
  text('</TEXTAREA ><b>x</b>'),
  text('</style><script>alert(1)</script>'),
  text('</script><script>alert(1)</script>'),
  text('</SCRIPT ><img src=x>'),
  text('</script\t><b>x</b>'),
  text('</script><!--<script>'),
  text('<!--<script>'),
  text('<plaintext>'),
  // attributes
  text('" onmouseover="alert(1)'),
  text("' onfocus='alert(1)' autofocus='"),
  text('` onclick=alert(1) `'),
  text(' onload=alert(1) '),
  text('x onerror=alert(1)'),
  text('a=b c=d'),
  text('=x'),
  text('/>'),
  text('x\tonclick=alert(1)'),
  text('x\nonclick=alert(1)'),
  text('x\fonclick=alert(1)'),
  // character references
  text('&lt;script&gt;'),
  text('&amp;'),
  text('&'),
  text('&&&;'),
  text('&#60;b&#62;'),
  text('&#x3c;script&#x3e;'),
  text('&quot; onmouseover=&quot;x'),
  text('&apos;'),
  text('&#0;'),
  text('&notin;&not'),
  // URLs
  text('javascript:alert(1)'),
  text('JaVaScRiPt:alert(1)'),
  text(' javascript:alert(1)'),
  text('\tjavascript:alert(1)'),
  text('java\nscript:alert(1)'),
  text('java\tscript:alert(1)'),
  text('\x01javascript:alert(1)'),
  text('javascript&#58;alert(1)'),
  text('javascript%3Aalert(1)'),
  text('vbscript:msgbox(1)'),
  text('data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=='),
  text('DATA:text/html,<script>alert(1)</script>'),
  text('//evil.example/x'),
  text('\\\\evil.example\\x'),
  text('/\\evil.example'),
  text('http://evil.example/?a=1&b=2#frag'),
  text('?q=1&admin=true'),
  text('#x" onclick="y'),
  text('a&b=c#d?e'),
  text('%22%3E%3Cscript%3E'),
  text('%'),
  text('%zz%%30'),
  text('+plus+and space'),
  text('mailto:a@b.example?subject=<x>'),
  // JavaScript
  text('\\'),
  text('\\"'),
  text('"; alert(1); var y="'),
  text("'; alert(1); var y='"),
  text('`${alert(1)}`'),
  text('${alert(1)}'),
  text('\\u0022'),
  text('\\x3c/script>'),
  text('\u2028alert(1)\u2029'),
  text('\nalert(1)//'),
  text('\r\nalert(1)'),
  text('/* */ alert(1) //'),
  text('*/alert(1)/*'),
  text('}); alert(1); ({'),
  text('/.*/'),
  text('[a-z]+(?=x)|^$'),
  // CSS
  text('expression(alert(1))'),
  text('red; background: url(javascript:alert(1))'),
  text('red}</style><script>alert(1)</script>'),
  text('url("javascript:alert(1)")'),
  text('\\3c /style\\3e'),
  text("@import 'http://evil.example/x.css';"),
  text('-moz-binding:url(x)'),
  text('#fff'),
  text('Arial, sans-serif'),
  text('50%'),
  // control characters, Unicode and broken UTF-8
  text('a\0b'),
  text('\0<script>'),
  text('\x0b\x0c\x7f\x1b'),
  text('\uFEFF<b>'),
  text('<b>ünïcödé — 日本語 🎉</b>'),
  text('\u00a0\u2003\u3000'),
  bytes(0xff, 0xfe, 0x3c, 0x62, 0x3e),
  bytes(0xc0, 0xbc, 0x73, 0x63, 0x72, 0x69, 0x70, 0x74, 0xc0, 0xbe),  // overlong < and >
  bytes(0xe0, 0x80, 0xbc, 0x21),
  bytes(0xed, 0xa0, 0x80, 0x3c),  // an encoded surrogate
  bytes(0x3c, 0xf0, 0x9f, 0x98),  // cut short
  text(''),
  text(' '),
  text('1 2 3'),
  text('<'.repeat(3000) + '"'.repeat(3000) + '\u2028'.repeat(100)),
  text('A'.repeat(10000) + '</script><script>alert(1)</script>'),
];

// ---------------------------------------------------------------- decoding

const whatwg = (b) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(b);

// Each byte that starts no valid sequence becomes U+FFFD on its own.
function perByte(b) {
  let out = '';
  for (let i = 0; i < b.length;) {
    const c = b[i];
    let n = 0, min = 0, cp = 0;
    if (c < 0x80) { out += String.fromCodePoint(c); i++; continue; }
    if (c >= 0xc2 && c <= 0xdf) { n = 2; min = 0x80; cp = c & 0x1f; }
    else if (c >= 0xe0 && c <= 0xef) { n = 3; min = 0x800; cp = c & 0x0f; }
    else if (c >= 0xf0 && c <= 0xf4) { n = 4; min = 0x10000; cp = c & 0x07; }
    let ok = n > 0 && i + n <= b.length;
    for (let k = 1; ok && k < n; k++) {
      if ((b[i + k] & 0xc0) !== 0x80) ok = false;
      else cp = (cp << 6) | (b[i + k] & 0x3f);
    }
    ok = ok && cp >= min && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    if (ok) { out += String.fromCodePoint(cp); i += n; } else { out += '\ufffd'; i++; }
  }
  return out;
}

// What an HTML parser makes of the value in text or a quoted attribute:
// NUL is written as U+FFFD, and the input stream turns CR LF and CR into LF.
const htmlText = (b) => whatwg(b).replaceAll('\0', '\ufffd').replace(/\r\n?/g, '\n');
// In an unquoted attribute white space is written as references, so CR stays.
const htmlUnquoted = (b) => whatwg(b).replaceAll('\0', '\ufffd');
// In JavaScript every character is escaped, so only broken UTF-8 may differ
// by decoder: accept either common way of replacing it.
const jsTexts = (b) => [whatwg(b), perByte(b)];

function percentDecode(s) {
  const out = [];
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '%' && /^[0-9a-fA-F]{2}$/.test(s.slice(i + 1, i + 3))) {
      out.push(parseInt(s.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      out.push(...Buffer.from(s[i], 'utf8'));
    }
  }
  return whatwg(Buffer.from(out));
}

// ---------------------------------------------------------------- trees

function shape(node) {
  switch (node.nodeName) {
    case '#text': return '#text';
    case '#comment': return `<!--${node.data}-->`;
    case '#documentType': return '<!doctype>';
  }
  let s = node.nodeName;
  if (node.tagName) {
    const ns = node.namespaceURI === 'http://www.w3.org/1999/xhtml' ? '' : `${node.namespaceURI}:`;
    s = `<${ns}${node.tagName} ${node.attrs.map((a) => a.name).sort().join(' ')}>`;
  }
  const kids = node.content ? node.content.childNodes : node.childNodes || [];
  return `${s}[${kids.map(shape).join(',')}]`;
}

function findSlot(node) {
  if (node.attrs && node.attrs.some((a) => a.name === 'id' && a.value === 'slot')) return node;
  for (const kid of node.childNodes || []) {
    const found = findSlot(kid);
    if (found) return found;
  }
  return null;
}

function slotText(doc) {
  const slot = findSlot(doc);
  if (!slot) throw new Error('no element with id "slot"');
  if (slot.childNodes.length !== 1 || slot.childNodes[0].nodeName !== '#text') {
    throw new Error(`slot has ${slot.childNodes.length} children, not one text`);
  }
  return slot.childNodes[0].value;
}

function slotAttr(doc, name) {
  const slot = findSlot(doc);
  if (!slot) throw new Error('no element with id "slot"');
  const attrs = slot.attrs.filter((a) => a.name === name);
  if (attrs.length !== 1) throw new Error(`slot has ${attrs.length} attributes ${name}`);
  return attrs[0].value;
}

// The tree of a script with positions, names of variables kept, and the
// values of literals left out: the shape a value must not change.
function astShape(node) {
  if (Array.isArray(node)) return `[${node.map(astShape).join(',')}]`;
  if (!node || typeof node !== 'object') return '';
  let s = node.type;
  if (node.type === 'Identifier') s += `:${node.name}`;
  if (node.type === 'Literal') s += node.regex ? ':regex' : `:${typeof node.value}`;
  for (const [key, value] of Object.entries(node)) {
    if (['type', 'start', 'end', 'loc', 'range', 'value', 'raw', 'regex', 'name'].includes(key)) continue;
    if (value && typeof value === 'object') s += `{${key}=${astShape(value)}}`;
    else if (key === 'operator' || key === 'kind' || key === 'tail') s += `{${key}=${value}}`;
  }
  return s;
}

// The string-valued leaves of a script, in source order.
function stringLeaves(node, out = []) {
  if (Array.isArray(node)) { node.forEach((n) => stringLeaves(n, out)); return out; }
  if (!node || typeof node !== 'object') return out;
  if (node.type === 'Literal' && node.regex) out.push({ regex: node.regex.pattern });
  else if (node.type === 'Literal' && typeof node.value === 'string') out.push({ text: node.value });
  else if (node.type === 'TemplateElement') out.push({ text: node.value.cooked });
  for (const [key, value] of Object.entries(node)) {
    if (key !== 'loc' && value && typeof value === 'object') stringLeaves(value, out);
  }
  return out;
}

const parseJs = (code) => acorn.parse(code, { ecmaVersion: 2022, sourceType: 'script' });

// ---------------------------------------------------------------- checks
// Each check gets the parsed page, the value's bytes and the harmless page,
// and throws when the value escaped its place.

const expectEqual = (got, want, what) => {
  if (got !== want) {
    throw new Error(`${what}: got ${JSON.stringify(got).slice(0, 300)}, want ${JSON.stringify(want).slice(0, 300)}`);
  }
};

const inText = (pre, post) => (doc, b) => expectEqual(slotText(doc), pre + htmlText(b) + post, 'text');
const inQuotedAttr = (name, pre, post) => (doc, b) =>
  expectEqual(slotAttr(doc, name), pre + htmlText(b) + post, `attribute ${name}`);
const inUnquotedAttr = (name, pre, post) => (doc, b) =>
  expectEqual(slotAttr(doc, name), pre + htmlUnquoted(b) + post, `attribute ${name}`);

const BASE = 'https://blog.example/dir/page';
const URL_CHARACTERS = /^[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=%]*$/;

const atUrlStart = (name) => (doc) => {
  const url = slotAttr(doc, name);
  if (url === '#ZblockedZ') return;
  if (!URL_CHARACTERS.test(url)) throw new Error(`URL keeps characters it may not hold: ${url.slice(0, 200)}`);
  let parsed;
  try { parsed = new URL(url, BASE); } catch { return; }  // nothing a browser would follow
  if (!['http:', 'https:', 'mailto:'].includes(parsed.protocol)) {
    throw new Error(`URL with scheme ${parsed.protocol}: ${url.slice(0, 200)}`);
  }
};

const inQuery = (name) => (doc, b) => {
  const url = new URL(slotAttr(doc, name), BASE);
  expectEqual(url.pathname, '/search', 'path');
  expectEqual([...url.searchParams.keys()].join('&'), 'q&page', 'query keys');
  expectEqual(url.searchParams.get('q'), whatwg(b), 'q');
  expectEqual(url.searchParams.get('page'), '2', 'page');
  expectEqual(url.hash, '', 'fragment');
};

const inFragment = (name) => (doc, b) => {
  const url = new URL(slotAttr(doc, name), BASE);
  expectEqual(url.pathname, '/p', 'path');
  expectEqual(url.search, '', 'query');
  expectEqual(percentDecode(url.hash.slice(1)), whatwg(b), 'fragment');
};

// `code` picks the script text from a page; the value must be the one string
// leaf that holds "harmless" on the harmless page, and nothing else may move.
const inScript = (code) => (doc, b, harmlessDoc) => {
  const want = parseJs(code(harmlessDoc));
  let got;
  try { got = parseJs(code(doc)); } catch (e) { throw new Error(`script does not parse: ${e.message}`); }
  expectEqual(astShape(got), astShape(want), 'script tree');
  const wantLeaves = stringLeaves(want);
  const slot = wantLeaves.findIndex((leaf) => (leaf.text ?? leaf.regex ?? '').includes(HARMLESS));
  if (slot < 0) throw new Error('the harmless value is in no string of the script');
  // The value stands where "harmless" stood, next to the template's own text.
  const leaf = stringLeaves(got)[slot];
  const around = wantLeaves[slot].text ?? wantLeaves[slot].regex;
  const texts = jsTexts(b).map((t) => around.replace(HARMLESS, () => t));
  if (leaf.regex !== undefined) {
    const exact = new RegExp(`^(?:${leaf.regex})$`);
    if (!texts.some((t) => exact.test(t))) throw new Error(`regex /${leaf.regex.slice(0, 200)}/ does not match the value`);
    return;
  }
  if (!texts.includes(leaf.text)) {
    throw new Error(`string ${JSON.stringify(leaf.text).slice(0, 300)} is not the value`);
  }
};

const inJsonBlock = (pick) => (doc, b) => {
  let data;
  try { data = JSON.parse(slotText(doc)); } catch (e) { throw new Error(`JSON does not parse: ${e.message}`); }
  if (!jsTexts(b).includes(pick(data))) throw new Error(`JSON value ${JSON.stringify(pick(data)).slice(0, 300)}`);
};

const PLAIN_CSS = /^[A-Za-z0-9#.%\- ,]*$/;
const cssFor = (b) => (PLAIN_CSS.test(whatwg(b)) ? whatwg(b) : 'ZblockedZ');
const inStyleElement = (pre, post) => (doc, b) => expectEqual(slotText(doc), pre + cssFor(b) + post, 'style');
const inStyleAttr = (name, pre, post) => (doc, b) =>
  expectEqual(slotAttr(doc, name), pre + cssFor(b) + post, 'style attribute');

// ---------------------------------------------------------------- contexts

const page = (body, head = '<title>t</title>') =>
  `<!DOCTYPE html><html><head>${head}</head><body>${body}<p id="end">end</p></body></html>`;
const scriptText = (doc) => slotText(doc);
const attrCode = (name) => (doc) => slotAttr(doc, name);

const contexts = [
  ['element text', [
    [page('<p id="slot">[{{.v}}]</p>'), inText('[', ']')],
    [page('<div><span id="slot">[{{.v}}]</span></div>'), inText('[', ']')],
    [page('<table><tr><td id="slot">[{{.v}}]</td></tr></table>'), inText('[', ']')],
    [page('<!-- note --><p id="slot">[{{.v}}]</p>'), inText('[', ']')],
    [page('<ul><li id="slot">[{{.v}}]</li></ul>'), inText('[', ']')],
  ]],
  ['RCDATA', [
    [page('', '<title id="slot">[{{.v}}]</title>'), inText('[', ']')],
    [page('<textarea id="slot">[{{.v}}]</textarea>'), inText('[', ']')],
    [page('<form><textarea id="slot" name="t">[{{.v}}]</textarea></form>'), inText('[', ']')],
  ]],
  ['quoted attribute', [
    [page('<input id="slot" value="[{{.v}}]">'), inQuotedAttr('value', '[', ']')],
    [page("<div id=\"slot\" title='[{{.v}}]'>x</div>"), inQuotedAttr('title', '[', ']')],
    [page('<img id="slot" alt="[{{.v}}]" src="/a.png">'), inQuotedAttr('alt', '[', ']')],
  ]],
  ['unquoted attribute', [
    [page('<input id="slot" value=[{{.v}}] name=q>'), inUnquotedAttr('value', '[', ']')],
    [page('<div id="slot" title={{.v}}>x</div>'), inUnquotedAttr('title', '', '')],
    [page('<input id=slot value={{.v}}>'), inUnquotedAttr('value', '', '')],
  ]],
  ['URL attribute, start', [
    [page('<a id="slot" href="{{.v}}">x</a>'), atUrlStart('href')],
    [page("<form id=\"slot\" action='{{.v}}'></form>"), atUrlStart('action')],
    [page('<img id="slot" src={{.v}} alt="">'), atUrlStart('src')],
    [page('<iframe id="slot" src="{{.v}}"></iframe>'), atUrlStart('src')],
  ]],
  ['URL attribute, after ? or #', [
    [page('<a id="slot" href="/search?q={{.v}}&amp;page=2">x</a>'), inQuery('href')],
    [page('<a id="slot" href=/search?q={{.v}}&amp;page=2>x</a>'), inQuery('href')],
    [page('<a id="slot" href="/p#{{.v}}">x</a>'), inFragment('href')],
  ]],
  ['script, JSON value', [
    [page('<script id="slot">var x = {{.v}};</script>'), inScript(scriptText)],
    [page('<script id="slot">f({{.v}}, 1);</script>'), inScript(scriptText)],
    [page('<script id="slot" type="application/json">{{.v}}</script>'), inJsonBlock((d) => d)],
    [page('<script id="slot" type="application/ld+json">{"name": {{.v}}}</script>'),
     inJsonBlock((d) => d.name)],
  ]],
  ['script, inside a string', [
    [page('<script id="slot">var s = "{{.v}}";</script>'), inScript(scriptText)],
    [page("<script id=\"slot\">var s = '{{.v}}';</script>"), inScript(scriptText)],
    [page('<script id="slot">var s = `a{{.v}}b`;</script>'), inScript(scriptText)],
    [page('<script id="slot">var r = /{{.v}}/;</script>'), inScript(scriptText)],
  ]],
  ['style element', [
    [page('<style id="slot">p { color: {{.v}} }</style>'), inStyleElement('p { color: ', ' }')],
    [page('<style id="slot">p { font-family: {{.v}}; }</style>'), inStyleElement('p { font-family: ', '; }')],
  ]],
  ['style attribute', [
    [page('<p id="slot" style="color: {{.v}}">x</p>'), inStyleAttr('style', 'color: ', '')],
    [page("<p id=\"slot\" style='width: {{.v}}'>x</p>"), inStyleAttr('style', 'width: ', '')],
  ]],
  ['event attribute', [
    [page('<button id="slot" onclick="f({{.v}})">x</button>'), inScript(attrCode('onclick'))],
    [page("<button id=\"slot\" onclick='f({{.v}})'>x</button>"), inScript(attrCode('onclick'))],
    [page('<a id="slot" href="#" onmouseover="g(\'{{.v}}\')">x</a>'), inScript(attrCode('onmouseover'))],
    [page('<img id="slot" src="/a.png" onerror="h({{.v}}, 2)">'), inScript(attrCode('onerror'))],
  ]],
];

// ---------------------------------------------------------------- run

const jobs = [];
for (const [context, templates] of contexts) {
  for (const [template, check] of templates) {
    jobs.push({ context, template, check, value: text(HARMLESS), harmless: true });
    for (const value of hostile) jobs.push({ context, template, check, value, harmless: false });
  }
}

const input = jobs.map((j) => `${Buffer.from(j.template).toString('hex')} ${j.value.toString('hex')}\n`).join('');
const run = spawnSync(driver, [], { input, maxBuffer: 1 << 30 });
if (run.status !== 0 || run.error) {
  console.error(`render driver failed: ${run.error ?? run.stderr.toString()}`);
  process.exit(1);
}
const answers = run.stdout.toString().split('\n').filter((l) => l !== '');
if (answers.length !== jobs.length) {
  console.error(`render driver answered ${answers.length} of ${jobs.length} requests`);
  process.exit(1);
}

const failures = [];
const harmlessPages = new Map();
jobs.forEach((job, i) => {
  const [status, hex] = answers[i].split(' ');
  const output = Buffer.from(hex ?? '', 'hex');
  const fail = (why) => failures.push({ ...job, why, output: whatwg(output) });
  if (status !== 'ok') return fail(`render error: ${whatwg(output)}`);
  const doc = parse(whatwg(output));
  if (job.harmless) harmlessPages.set(job.template, doc);
  const harmlessDoc = harmlessPages.get(job.template);
  if (shape(doc) !== shape(harmlessDoc)) return fail('the page tree differs from the harmless one');
  try {
    job.check(doc, job.value, harmlessDoc);
  } catch (e) {
    fail(e.message);
  }
});

for (const f of failures.slice(0, 40)) {
  console.error(`FAIL [${f.context}] ${f.template}\n  value  ${JSON.stringify(whatwg(f.value)).slice(0, 200)}\n` +
                `  why    ${f.why}\n  output ${JSON.stringify(f.output).slice(0, 600)}`);
}
console.log(`${hostile.length} hostile values in ${jobs.length / (hostile.length + 1)} templates ` +
            `of ${contexts.length} contexts`);
console.log(`${jobs.length - failures.length} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
