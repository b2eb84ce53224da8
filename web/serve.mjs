// A static file server for trying the page and the service worker on this
// machine: node web/serve.mjs [port] [folder], by default port 8000 and the
// web/ folder, on localhost only (a secure context, as service workers need).
// Answers GET and HEAD with the file, 404 for what is not there.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.wasm': 'application/wasm', '.gif': 'image/gif', '.qnd': 'application/octet-stream',
};

export function serve(root, port = 0) {
  const top = path.resolve(root);
  const server = http.createServer((request, response) => {
    const wanted = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    let file = path.join(top, wanted);
    if (file !== top && !file.startsWith(top + path.sep)) file = null;
    if (file && fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!file || !fs.existsSync(file) || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    const body = fs.readFileSync(file);
    response.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Content-Length': body.length,
      'Cache-Control': 'no-cache',
    });
    response.end(request.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [port = '8000', root = path.dirname(fileURLToPath(import.meta.url))] = process.argv.slice(2);
  const server = await serve(root, Number(port));
  console.log(`serving ${root} at http://localhost:${server.address().port}/`);
}
