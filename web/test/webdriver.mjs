// A headless Chromium driven through Debian's chromedriver (the W3C
// WebDriver protocol over HTTP, with Node's own fetch): what the browser
// tests need and no more, with no package from a registry.
//
//   const browser = await launch({ executablePath, args, profile });
//   const page = await browser.newPage();
//   await page.goto(url); await page.evaluate((x) => ..., x);
//   await page.waitForFunction((x) => ..., x, { timeout });
//   await page.textContent(selector); await page.setInputFiles(selector, file);
//   await page.close(); await browser.close();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// chromedriver: QUENDRIL_CHROMEDRIVER, else chromedriver on PATH.
function driverPath() {
  if (process.env.QUENDRIL_CHROMEDRIVER) return process.env.QUENDRIL_CHROMEDRIVER;
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, 'chromedriver');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no chromedriver on PATH (apt-get install chromium-driver, or set QUENDRIL_CHROMEDRIVER)');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function call(base, method, route, body) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${route}: ${answer.value?.message ?? response.status}`);
  return answer.value;
}

// Runs `fn(arg)` in the page, awaiting what it gives; its value comes back
// as JSON, and an error in the page comes back as an error here.
function script(fn) {
  return `const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (${fn.toString()})(arguments[0])).then(
  (value) => done({ value: value === undefined ? null : value }),
  (error) => done({ error: String((error && error.stack) || error) }));`;
}

export async function launch({ executablePath, args = [], profile }) {
  const port = await freePort();
  const driver = spawn(driverPath(), [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'] });
  let driverErrors = '';
  driver.stderr.on('data', (chunk) => { driverErrors += chunk; });
  const base = `http://127.0.0.1:${port}`;
  const stop = () => { if (driver.exitCode === null) driver.kill(); };
  try {
    for (let attempt = 0; ; ++attempt) {
      try {
        if ((await call(base, 'GET', '/status')).ready) break;
      } catch (error) {
        if (driver.exitCode !== null || attempt > 200) throw new Error(`chromedriver did not start: ${driverErrors || error.message}`);
      }
      await sleep(50);
    }
    const chromeArgs = ['--headless=new', `--user-data-dir=${profile}`, ...args];
    // Root cannot have Chromium's sandbox.
    if (process.getuid?.() === 0) chromeArgs.push('--no-sandbox');
    const session = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { browserName: 'chrome', 'goog:chromeOptions': { binary: executablePath, args: chromeArgs } } },
    });
    const at = `/session/${session.sessionId}`;
    await call(base, 'POST', `${at}/timeouts`, { script: 120000, pageLoad: 60000 });
    return makeBrowser(base, at, stop);
  } catch (error) {
    stop();
    throw error;
  }
}

function makeBrowser(base, at, stop) {
  const evaluate = async (fn, arg) => {
    const result = await call(base, 'POST', `${at}/execute/async`, { script: script(fn), args: [arg ?? null] });
    if (result.error !== undefined) throw new Error(`in the page: ${result.error}`);
    return result.value;
  };
  const page = {
    goto: (url) => call(base, 'POST', `${at}/url`, { url }),
    evaluate,
    async waitForFunction(fn, arg, { timeout = 30000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const value = await evaluate(fn, arg);
        if (value) return value;
        if (Date.now() > end) throw new Error(`waited ${timeout} ms for ${fn.toString().slice(0, 80)}`);
        await sleep(50);
      }
    },
    textContent: (selector) => evaluate((s) => document.querySelector(s)?.textContent ?? null, selector),
    // As a file chosen in the dialog: the input's files, then its change event.
    setInputFiles: (selector, { name, mimeType, buffer }) =>
      evaluate(([s, fileName, type, base64]) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], fileName, { type }));
        const input = document.querySelector(s);
        input.files = transfer.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }, [selector, name, mimeType, Buffer.from(buffer).toString('base64')]),
    // One tab serves every page in turn; the profile, and the service
    // worker registered in it, stay.
    close: () => call(base, 'POST', `${at}/url`, { url: 'about:blank' }),
  };
  return {
    newPage: async () => page,
    async close() {
      try {
        await call(base, 'DELETE', at);
      } finally {
        stop();
      }
    },
  };
}
