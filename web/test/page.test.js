// The page in Debian's chromium, headless, opened from file://: a cipher
// text, a damaged one and a plain file, each download checked byte for byte
// against the native tools, and from a static server on the loopback files
// past the whole-file limit, streamed into a chosen file; no request may
// leave the page and no error reach its console. Screenshots go to
// DNC_SCREENSHOTS.
//
// DNC_WEB_DIR names the assembled page, DNC_NATIVE_DIR the native tools,
// CHROMIUM the browser (default: chromium on PATH).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { basename, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

const webDir = resolve(process.env.DNC_WEB_DIR);
const nativeDir = resolve(process.env.DNC_NATIVE_DIR);
const shots = resolve(process.env.DNC_SCREENSHOTS ?? 'screenshots');
const chromium = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

const scratch = mkdtempSync(join(tmpdir(), 'dnc-page-'));
const downloads = join(scratch, 'downloads');
let browser;
let page;
const requests = [];
const errors = [];

function tool(name, args, options = {}) {
  const r = spawnSync(join(nativeDir, name), args, { cwd: scratch, ...options });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

// A text of lines of words, about size bytes.
function letterText(size) {
  const words = 'dear reader this is a letter of some length with words and lines'.split(' ');
  let s = '';
  for (let i = 0; s.length < size; ++i) s += words[(i * 7) % words.length] + ((i % 11) === 10 ? '\n' : ' ');
  return `${s}\n`;
}

before(async () => {
  mkdirSync(downloads);
  mkdirSync(shots, { recursive: true });
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${join(scratch, 'profile')}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: chromium, headless: false, args, defaultViewport: { width: 1000, height: 900 },
  });
  page = await browser.newPage();
  page.on('request', (r) => requests.push(r.url()));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('workercreated', (w) => w.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); }));
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(pathToFileURL(join(webDir, 'index.html')).href);
});

after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// Opens a file through the file input.
async function upload(path) {
  const input = await page.$('#file');
  await input.uploadFile(path);
}

async function status(pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('status').textContent),
    { timeout: 60000 }, pattern.source);
  return page.$eval('#status', (e) => e.textContent);
}

// Clicks the download link in the element of id and returns its name and bytes.
async function download(id) {
  const name = await page.$eval(`#${id} a`, (a) => a.download);
  rmSync(join(downloads, name), { force: true });
  await page.click(`#${id} a`);
  for (let i = 0; i < 600; ++i) {
    const done = readdirSync(downloads).includes(name);
    if (done) return { name, bytes: readFileSync(join(downloads, name)) };
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${name} was not downloaded`);
}

test('a cipher text is described, and its text offered as the native dnc-decrypt gives it', async () => {
  writeFileSync(join(scratch, 'letter.txt'), letterText(6000));
  assert.equal(tool('dnc-encrypt', ['letter.txt', '0x1f']).status, 0);
  await upload(join(scratch, 'letter.dnc'));
  assert.match(await status(/well-formed/), /letter\.dnc is a well-formed cipher text/);
  const info = await page.$$eval('#info dt, #info dd', (e) => e.map((x) => x.textContent));
  const native = tool('dnc', ['--info', 'letter.dnc']).stdout.toString();
  const length = /text length: ([^(\n]*)/.exec(native)[1].trim();
  assert.ok(info[9].startsWith(length), `${info[9]}, and dnc --info says ${length}`);
  info[9] = length;
  assert.deepEqual(info, [
    'Marker', `this tool's, "dnc-format1"`, 'Key', '31 (0x1f)', 'Line ends', 'LF',
    'Tokens', /tokens: (\d+)/.exec(native)[1], 'Text length', length, 'Well-formed', 'yes']);
  const preview = await page.$eval('#preview', (e) => e.textContent);
  assert.ok(letterText(6000).startsWith(preview) && preview.length === 4096);
  const { name, bytes } = await download('save-text');
  assert.equal(name, 'letter.txt');
  assert.deepEqual(bytes, tool('dnc-decrypt', ['letter.dnc']).stdout);
  await page.screenshot({ path: join(shots, 'cipher.png'), fullPage: true });
});

test('a damaged file is salvaged with the fill byte, its faults listed as dnc-decrypt lists them', async () => {
  const good = readFileSync(join(scratch, 'letter.dnc'));
  const bad = Buffer.from(good);
  bad[200] = 0x47;                      // 'G' in a token
  bad.copyWithin(700, 0, 3);            // another token overwritten
  const damaged = Buffer.concat([bad.subarray(0, 1500), bad.subarray(1520)]);
  writeFileSync(join(scratch, 'damaged.dnc'), damaged);
  await upload(join(scratch, 'damaged.dnc'));
  assert.match(await status(/damaged/), /damaged\.dnc is a damaged cipher text: line \d+, column \d+/);
  await page.$eval('#fill', (e) => { e.value = ''; });
  await page.type('#fill', '#');
  await page.click('#salvage');
  await status(/Salvaged/);
  const rows = await page.$$eval('#faults tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  const native = tool('dnc-decrypt', ['--salvage', '--fill', '#', 'damaged.dnc']);
  const told = native.stderr.split('\n').filter((l) => l.startsWith('dnc-decrypt: error: '))
    .map((l) => /line (\d+), column (\d+)(?: \(token (\d+)\))?: (.*)$/.exec(l).slice(1).map((x) => x ?? ''));
  assert.ok(told.length >= 2);
  assert.deepEqual(rows, told);
  const { name, bytes } = await download('save-salvaged');
  assert.equal(name, 'damaged.salvaged.txt');
  assert.deepEqual(bytes, native.stdout);
  await page.screenshot({ path: join(shots, 'damaged.png'), fullPage: true });
});

// Drops a file made in the page from bytes, as a person drops one.
async function drop(name, bytes) {
  await page.evaluate((fileName, data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], fileName));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, [...bytes]);
}

test('another file dropped on the page is encrypted into the file that dnc-encrypt writes', async () => {
  const text = Buffer.from('Notes for later.\nSome bytes: \u00e9\u00e8 \u2603\n\x00\x01 and the end  ');
  writeFileSync(join(scratch, 'notes.txt'), text);
  await drop('notes.txt', text);
  await status(/can be encrypted/);
  // A key that dnc -k refuses, then one that it takes.
  await page.$eval('#key', (e) => { e.value = ''; });
  await page.type('#key', '12abc');
  await page.click('#encrypt-form button');
  assert.match(await status(/not a key/), /'12abc' is not a key/);
  assert.equal(await page.$eval('#key', (e) => e.getAttribute('aria-invalid')), 'true');
  await page.$eval('#key', (e) => { e.value = ''; });
  await page.type('#key', '-0x7fffffff');
  await page.click('#encrypt-form button');
  await status(/Encrypted/);
  const { name, bytes } = await download('save-cipher');
  assert.equal(name, 'notes.dnc');
  assert.equal(tool('dnc-encrypt', ['notes.txt', '-0x7fffffff']).status, 0);
  assert.deepEqual(bytes, readFileSync(join(scratch, 'notes.dnc')));
  await page.screenshot({ path: join(shots, 'encrypt.png'), fullPage: true });

  // The first dot of the name, unless it starts the name.
  for (const [file, expected] of [['report.final.txt', 'report.dnc'], ['.profile', '.profile.dnc'], ['README', 'README.dnc']]) {
    await drop(file, Buffer.from('x\n'));
    await status(new RegExp(`${file.replace('.', '\\.')} is not a cipher text`));
    await page.click('#encrypt-form button');
    await status(/Encrypted/);
    assert.equal(await page.$eval('#save-cipher a', (a) => a.download), expected);
  }
});

test("at a phone's width the page still reads", async () => {
  await page.setViewport({ width: 390, height: 844 });
  await upload(join(scratch, 'letter.dnc'));
  await status(/well-formed/);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(wide <= 390, `the page is ${wide} pixels wide`);
  await page.screenshot({ path: join(shots, 'phone.png'), fullPage: true });
});

// The page from a static server on the loopback, where the origin has a
// private file system: showSaveFilePicker answered with a file there, as a
// person would answer it, for files too large to be read whole.
test('from a static server, files past the whole-file limit stream into the chosen file', async () => {
  const server = createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname.slice(1) || 'index.html';
    const types = { html: 'text/html', css: 'text/css', js: 'text/javascript' };
    try {
      const body = readFileSync(join(webDir, basename(name)));
      response.writeHead(200, { 'Content-Type': types[name.split('.').pop()] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const served = await browser.newPage();
  const seen = [];
  served.on('request', (r) => seen.push(r.url()));
  served.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  served.on('pageerror', (e) => errors.push(String(e)));
  try {
    await served.evaluateOnNewDocument(() => {
      window.showSaveFilePicker = async ({ suggestedName }) =>
        (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
    });
    await served.goto(`${origin}/index.html`);
    const wait = (pattern) => served.waitForFunction((source) =>
      new RegExp(source).test(document.getElementById('status').textContent),
    { timeout: 120000 }, pattern.source);
    // The SHA-256 of a file in the page's private file system.
    const digest = (name) => served.evaluate(async (fileName) => {
      const file = await (await (await navigator.storage.getDirectory()).getFileHandle(fileName)).getFile();
      const hash = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
      return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
    }, name);
    const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

    // 56 MiB of text, 140 MiB of cipher text.
    // Padded at its end, which the text saved must not keep.
    let big = Buffer.from(letterText(56 * 2 ** 20));
    if ((11 + big.length) % 3 === 0) big = Buffer.concat([big, Buffer.from('\n')]);
    writeFileSync(join(scratch, 'big.txt'), big);
    assert.equal(tool('dnc-encrypt', ['big.txt', '77']).status, 0);
    await (await served.$('#file')).uploadFile(join(scratch, 'big.dnc'));
    await wait(/well-formed/);
    const info = await served.$$eval('#info dd', (e) => e.map((x) => x.textContent));
    const native = tool('dnc', ['--info', 'big.dnc']).stdout.toString();
    assert.equal(info[1], '77 (0x4d)');
    assert.equal(info[3], /tokens: (\d+)/.exec(native)[1]);
    assert.ok(info[4].startsWith(/text length: ([^(\n]*)/.exec(native)[1].trim()));
    await served.click('#save-text button');
    await wait(/Saved/);
    assert.equal(await digest('big.txt'), sha(tool('dnc-decrypt', ['big.dnc'], { maxBuffer: 2 ** 30 }).stdout));

    // 130 MiB of text.
    writeFileSync(join(scratch, 'long.txt'), Buffer.concat([big, big, Buffer.from(letterText(18 * 2 ** 20))]));
    await (await served.$('#file')).uploadFile(join(scratch, 'long.txt'));
    await wait(/can be encrypted/);
    await served.click('#encrypt-form button');
    await served.waitForSelector('#save-cipher button');
    await served.click('#save-cipher button');
    await wait(/Saved/);
    tool('dnc-encrypt', ['long.txt']);
    assert.equal(await digest('long.dnc'), sha(readFileSync(join(scratch, 'long.dnc'))));
  } finally {
    await served.close();
    server.close();
  }
  assert.deepEqual(seen.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('blob:')), []);
});

test('no request left the page and no error reached its console', () => {
  const outside = requests.filter((u) => !u.startsWith(pathToFileURL(webDir).href) && !u.startsWith('blob:'));
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
});
