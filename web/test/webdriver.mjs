// A headless Chromium driven through Debian's chromedriver (the W3C
// WebDriver protocol over HTTP, with Node's own fetch): what the browser
// tests need and no more, with no package from a registry. Chromium is
// started here, with its DevTools on a loopback port that chromedriver is
// given as an address, so that nothing needs the name localhost (a fresh
// root made by debootstrap has no hosts file).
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

// A program named by the setting `variable`, else the first of `names` on
// PATH; `hint` tells how to get it.
function programPath(variable, names, hint) {
  if (process.env[variable]) return process.env[variable];
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(folder, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error(`no ${names[0]} on PATH (${hint}, or set ${variable})`);
}

// The Chromium to drive: QUENDRIL_CHROMIUM, else chromium on PATH.
export const chromiumPath = () =>
  programPath('QUENDRIL_CHROMIUM', ['chromium', 'chromium-browser'], 'apt-get install chromium');
const driverPath = () => programPath('QUENDRIL_CHROMEDRIVER', ['chromedriver'], 'apt-get install chromium-driver');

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

// Starts `program` and waits until `ready()` holds; its errors tell why not.
async function start(program, programArgs, ready, what) {
  const child = spawn(program, programArgs, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors = (errors + chunk).slice(-4000); });
  child.on('error', (error) => { errors += String(error); });
  // The whole process group: Chromium's own processes too.
  const stop = () => {
    try {
      if (child.exitCode === null) process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  };
  for (let attempt = 0; ; ++attempt) {
    try {
      if (await ready()) return stop;
    } catch (error) {
      if (child.exitCode !== null || attempt > 400) {
        stop();
        throw new Error(`${what} did not start: ${errors || error.message}`);
      }
    }
    await sleep(50);
  }
}

export async function launch({ executablePath = chromiumPath(), args = [], profile }) {
  const devtools = await freePort();
  // Quiet: no GPU, and none of the connections of its own that a closed
  // network refuses.
  const chromeArgs = ['--headless=new', `--user-data-dir=${profile}`, `--remote-debugging-port=${devtools}`,
    '--remote-debugging-address=127.0.0.1', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', ...args];
  // Root cannot have Chromium's sandbox.
  if (process.getuid?.() === 0) chromeArgs.push('--no-sandbox');
  chromeArgs.push('about:blank');
  const stopBrowser = await start(executablePath, chromeArgs,
    async () => (await fetch(`http://127.0.0.1:${devtools}/json/version`)).ok, 'Chromium');
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  let stopDriver = () => {};
  const stop = () => { stopDriver(); stopBrowser(); };
  try {
    stopDriver = await start(driverPath(), [`--port=${port}`], async () => (await call(base, 'GET', '/status')).ready,
      'chromedriver');
    const session = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { browserName: 'chrome', 'goog:chromeOptions': { debuggerAddress: `127.0.0.1:${devtools}` } } },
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
