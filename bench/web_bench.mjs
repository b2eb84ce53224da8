// The npm package in Node against the native library, each on one thread,
// over the same GIF files: compression to 2.0 and restoring, in memory, the
// fastest of R runs of the whole folder each.
//
//   node bench/web_bench.mjs [FOLDER] [--repeat R] [--native PATH] [--package DIR] [--browser]
//
// FOLDER defaults to the shared corpus's valid/ beside the checkout; the
// native side is build/bench/bench/web_native (cmake --preset bench), the
// package build/wasm/web/package (cmake --preset wasm). --browser adds the
// package's restoring in a headless Chromium's page (web/dist, as the
// service worker runs it), through web/node_modules' playwright-core.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : fallback;
};
const repeat = Number(option('--repeat', '5'));
const native = option('--native', path.join(sourceDir, 'build/bench/bench/web_native'));
const packageDir = option('--package', path.join(sourceDir, 'build/wasm/web/package'));
const inBrowser = args.includes('--browser');
if (inBrowser) args.splice(args.indexOf('--browser'), 1);
const folder = args[0] ?? path.join(sourceDir, '../shared/corpus/valid');

const names = fs.readdirSync(folder).filter((name) => name.endsWith('.gif')).sort().map((name) => path.join(folder, name));
const { load } = await import(path.join(packageDir, 'index.mjs'));
const q = await load();

const samples = [];
for (const name of names) {
  const gif = new Uint8Array(fs.readFileSync(name));
  try {
    samples.push({ gif, qnd: q.compress(gif) });
  } catch {
    // Refused files are left out of both sides.
  }
}
const fastest = (call) => {
  let best = Infinity;
  for (let run = 0; run < repeat; run++) {
    const start = process.hrtime.bigint();
    call();
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return best;
};
const wasm = {
  compress_s: fastest(() => samples.forEach((s) => q.compress(s.gif))),
  restore_s: fastest(() => samples.forEach((s) => q.decompress(s.qnd))),
};
const measured = JSON.parse(execFileSync(native, [String(repeat), ...names], { encoding: 'utf8' }));
if (measured.files !== samples.length) throw new Error(`the native side kept ${measured.files} files, the package ${samples.length}`);
const mb = measured.gif_bytes / 1e6;

console.log(`${samples.length} GIF files, ${mb.toFixed(2)} MB, from ${folder}; fastest of ${repeat} runs, one thread each`);
console.log('\n| mode | native library s | MB/s | Node package s | MB/s | package / native |\n|---|---:|---:|---:|---:|---:|');
for (const [mode, key] of [['compress to 2.0', 'compress_s'], ['restore', 'restore_s']]) {
  console.log(`| ${mode} | ${measured[key].toFixed(3)} | ${(mb / measured[key]).toFixed(2)} | ${wasm[key].toFixed(3)} | ` +
    `${(mb / wasm[key]).toFixed(2)} | ${(wasm[key] / measured[key]).toFixed(2)} |`);
}

// The same restoring in a page of a headless Chromium: the fastest of R runs.
async function browserRestore() {
  const { launch } = await import(path.join(sourceDir, 'web/test/webdriver.mjs'));
  const { serve } = await import(path.join(sourceDir, 'web/serve.mjs'));
  const server = await serve(sourceDir);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quendril-bench-'));
  const browser = await launch({ profile });
  try {
    const page = await browser.newPage();
    await page.goto(`http://localhost:${server.address().port}/web/index.html`);
    const qnds = samples.map((s) => Buffer.from(s.qnd).toString('base64'));
    return await page.evaluate(async ([encoded, runs]) => {
      const { load } = await import('/web/dist/quendril.js');
      const browserQ = await load();
      const files = encoded.map((b) => Uint8Array.from(atob(b), (c) => c.charCodeAt(0)));
      let best = Infinity;
      for (let run = 0; run < runs; run++) {
        const start = performance.now();
        for (const file of files) browserQ.decompress(file);
        best = Math.min(best, (performance.now() - start) / 1000);
      }
      return best;
    }, [qnds, repeat]);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

if (inBrowser) {
  const seconds = await browserRestore();
  console.log(`| restore, Chromium page | | | ${seconds.toFixed(3)} | ${(mb / seconds).toFixed(2)} | ` +
    `${(seconds / measured.restore_s).toFixed(2)} |`);
  console.log(`\nrestoring in the browser: ${((seconds * 1000) / mb).toFixed(1)} ms per MB of GIF`);
}
