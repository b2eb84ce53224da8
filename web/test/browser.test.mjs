// The page, the package in a browser's main thread and the service worker,
// in Debian's Chromium driven headless against a local static server. Where
// the browser cannot start the test fails with the reason.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { serve } from '../serve.mjs';
import { programMessage, runProgram, sourceDir, tempDir, webDir } from './support.mjs';
import { launch } from './webdriver.mjs';

const read = (name) => new Uint8Array(fs.readFileSync(path.join(sourceDir, name)));
const rings = read('samples/rings.gif');
const photo = read('tests/data/photo8.gif');
const animation = read('tests/data/animation.gif');

let server;
let browser;
let base;
let profile;

before(async () => {
  if (!fs.existsSync(path.join(webDir, 'dist/quendril.js'))) throw new Error('no web/dist: build the wasm preset first');
  server = await serve(sourceDir);
  // The loopback address itself, a secure context as localhost is, and
  // found without a hosts file.
  base = `http://127.0.0.1:${server.address().port}`;
  profile = tempDir('chromium');
  try {
    browser = await launch({ profile });
  } catch (error) {
    throw new Error(`Chromium cannot start: ${error.message}`);
  }
});

after(async () => {
  await browser?.close();
  server?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

const bytesOf = (base64) => new Uint8Array(Buffer.from(base64, 'base64'));
const sameBytes = (actual, expected, what) =>
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: ${actual.length} bytes, the program's ${expected.length}`);

// Drops files ({name: bytes}) on the page's drop zone, as a drag from the
// desktop does: one drop event whose DataTransfer holds the files.
async function dropFiles(page, files) {
  const list = Object.entries(files).map(([name, bytes]) => [name, Buffer.from(bytes).toString('base64')]);
  await page.evaluate((entries) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of entries) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name, { type: 'image/gif' }));
    }
    const zone = document.getElementById('drop');
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, list);
}

// Waits until every row of the page is done or refused, then gives for each
// file its state, its text, and the bytes behind its download link.
async function results(page, count) {
  await page.waitForFunction((n) => {
    const rows = [...document.querySelectorAll('#files li')];
    return rows.length === n && rows.every((row) => row.dataset.state !== 'working');
  }, count, { timeout: 60000 });
  return page.evaluate(async () => {
    const found = {};
    for (const row of document.querySelectorAll('#files li')) {
      const name = row.firstChild.textContent.trim();
      const link = row.querySelector('a');
      let base64 = null;
      if (link) {
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        base64 = btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
      }
      const image = row.querySelector('img');
      found[name] = { state: row.dataset.state, text: row.querySelector('span').textContent, base64,
        download: link?.download, imageWidth: image ? image.naturalWidth : null };
    }
    return found;
  });
}

test('the page compresses dropped GIFs to the program\'s bytes and shows a refusal in the program\'s words', async () => {
  const cut = rings.subarray(0, 20000);
  const program = runProgram([], { 'rings.gif': rings, 'photo8.gif': photo }, '.qnd').outputs;
  const page = await browser.newPage();
  await page.goto(`${base}/web/index.html`);
  const workers = await page.evaluate(() => navigator.hardwareConcurrency);
  assert.equal(await page.textContent('#pool'), `${workers} workers`);
  await dropFiles(page, { 'rings.gif': rings, 'photo8.gif': photo, 'cut.gif': cut });
  const found = await results(page, 3);
  for (const name of ['rings.gif', 'photo8.gif']) {
    assert.equal(found[name].state, 'done', found[name].text);
    assert.equal(found[name].download, name.replace('.gif', '.qnd'));
    sameBytes(bytesOf(found[name].base64), program[name], name);
    const saved = ((1 - program[name].length / (name === 'rings.gif' ? rings : photo).length) * 100).toFixed(1);
    assert.match(found[name].text, new RegExp(`${saved} % saved`));
  }
  assert.equal(found['cut.gif'].state, 'refused');
  assert.equal(found['cut.gif'].text, programMessage([], 'cut.gif', cut));
  await page.close();
});

test('the page restores a chosen QND to the program\'s GIF and shows it', async () => {
  const qnd = runProgram(['-1.1'], { 'animation.gif': animation }, '.qnd').outputs['animation.gif'];
  const restored = runProgram(['-D'], { 'animation.qnd': qnd }, '.gif').outputs['animation.qnd'];
  const page = await browser.newPage();
  await page.goto(`${base}/web/index.html`);
  await page.setInputFiles('#choose', { name: 'animation.qnd', mimeType: 'application/octet-stream', buffer: Buffer.from(qnd) });
  const found = await results(page, 1);
  assert.equal(found['animation.qnd'].state, 'done', found['animation.qnd'].text);
  assert.equal(found['animation.qnd'].download, 'animation.gif');
  sameBytes(bytesOf(found['animation.qnd'].base64), restored, 'animation.qnd restored');
  await page.waitForFunction(() => document.querySelector('#files img')?.complete);
  assert.equal(await page.evaluate(() => document.querySelector('#files img').naturalWidth), animation[6] | (animation[7] << 8));
  await page.close();
});

test('the package runs in the page\'s main thread with the program\'s bytes', async () => {
  const program = runProgram([], { 'rings.gif': rings }, '.qnd').outputs['rings.gif'];
  const page = await browser.newPage();
  await page.goto(`${base}/web/index.html`);
  const made = await page.evaluate(async (base64) => {
    const { load } = await import('/web/dist/quendril.js');
    const q = await load();
    const gif = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const qnd = q.compress(gif);
    return { qnd: btoa(Array.from(qnd, (b) => String.fromCharCode(b)).join('')), back: q.verify(gif, q.decompress(qnd)) };
  }, Buffer.from(rings).toString('base64'));
  sameBytes(bytesOf(made.qnd), program, 'rings.gif in the main thread');
  assert.equal(made.back, true);
  await page.close();
});

test('the service worker serves an <img> from a QND file with the original\'s pixels', async () => {
  // The demo's QND is the program's file of the sample, and the server has
  // no GIF beside it: only the service worker can answer for one.
  sameBytes(read('web/pics/rings.qnd'), runProgram([], { 'rings.gif': rings }, '.qnd').outputs['rings.gif'], 'web/pics/rings.qnd');
  assert.equal((await fetch(`${base}/web/pics/rings.gif`)).status, 404);
  const restored = runProgram(['-D'], { 'rings.qnd': read('web/pics/rings.qnd') }, '.gif').outputs['rings.qnd'];

  const page = await browser.newPage();
  await page.goto(`${base}/web/sw-demo.html`);
  await page.waitForFunction(() => document.body.dataset.state, null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'shown', await page.textContent('#state'));
  const seen = await page.evaluate(async () => {
    const pixels = async (image) => {
      await image.decode();
      const canvas = new OffscreenCanvas(image.naturalWidth, image.naturalHeight);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data);
    };
    const original = new Image();
    original.src = '/samples/rings.gif';
    const served = await pixels(document.getElementById('picture'));
    const expected = await pixels(original);
    const response = await fetch('pics/rings.gif');
    const body = new Uint8Array(await response.arrayBuffer());
    return {
      same: served.length === expected.length && served.every((value, i) => value === expected[i]),
      opaque: served.some((value, i) => i % 4 === 3 && value !== 0),
      pixels: served.length / 4,
      type: response.headers.get('Content-Type'),
      body: btoa(Array.from(body, (b) => String.fromCharCode(b)).join('')),
    };
  });
  assert.equal(seen.pixels, (rings[6] | (rings[7] << 8)) * (rings[8] | (rings[9] << 8)));
  assert.ok(seen.opaque, 'the image drew something');
  assert.ok(seen.same, 'the served image\'s pixels equal the original\'s first frame');
  assert.equal(seen.type, 'image/gif');
  sameBytes(bytesOf(seen.body), restored, 'the served GIF');
  await page.close();
});
