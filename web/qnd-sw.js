// A service worker that serves GIFs from QND files: a same-origin GET of
// some/x.gif that the server answers with 404 is answered instead with the
// GIF restored from some/x.qnd, as image/gif. Every other request goes to
// the network untouched. Registered as a module worker:
//   navigator.serviceWorker.register('/qnd-sw.js', { type: 'module' })
import { load } from './dist/quendril.js';

let quendril = null;

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin || !url.pathname.endsWith('.gif')) return;
  event.respondWith(gifOrQnd(event.request, url));
});

async function gifOrQnd(request, url) {
  const answer = await fetch(request);
  if (answer.status !== 404) return answer;
  const qndUrl = new URL(url);
  qndUrl.pathname = url.pathname.replace(/\.gif$/, '.qnd');
  const stored = await fetch(qndUrl, { credentials: 'same-origin' });
  if (!stored.ok) return answer;
  try {
    quendril ??= load();
    const gif = (await quendril).decompress(new Uint8Array(await stored.arrayBuffer()));
    const headers = { 'Content-Type': 'image/gif', 'Content-Length': String(gif.length) };
    const caching = stored.headers.get('Cache-Control');
    if (caching) headers['Cache-Control'] = caching;
    return new Response(gif, { status: 200, headers });
  } catch (error) {
    return new Response(`${qndUrl.pathname}: ${error.message}\n`, {
      status: 500, headers: { 'Content-Type': 'text/plain; charset=utf-8' },
    });
  }
}
