// The development update host: serves a folder over HTTPS.
//   node tools/dev-updates/serve.mjs --dir <folder> --cert <server.pem> --key <server.key>
//        [--port 47802] [--prefix /desktop] [--chunk-delay-ms N]
// <prefix>/<name> answers the file <folder>/<name>. With --chunk-delay-ms, bodies go out in
// 64 KiB pieces that far apart, so a client's download progress can be watched.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    dir: { type: 'string' },
    cert: { type: 'string' },
    key: { type: 'string' },
    port: { type: 'string', default: '47802' },
    host: { type: 'string', default: '127.0.0.1' },
    prefix: { type: 'string', default: '/desktop' },
    'chunk-delay-ms': { type: 'string', default: '0' },
  },
});
if (!values.dir || !values.cert || !values.key) {
  console.error('usage: serve.mjs --dir FOLDER --cert server.pem --key server.key [--port N]');
  process.exit(2);
}
const root = path.resolve(values.dir);
const prefix = values.prefix.replace(/\/$/, '');
const delay = Number(values['chunk-delay-ms']);

const server = https.createServer({ cert: fs.readFileSync(values.cert), key: fs.readFileSync(values.key) }, (req, res) => {
  const url = new URL(req.url, 'https://host');
  const name = url.pathname.startsWith(`${prefix}/`) ? decodeURIComponent(url.pathname.slice(prefix.length + 1)) : '';
  // One level of plain file names only.
  if (!name || name.includes('/') || name.includes('\\') || name.startsWith('.') || name.includes('\0')) {
    res.writeHead(404).end();
    return;
  }
  const file = path.join(root, name);
  let body;
  try {
    body = fs.readFileSync(file);
  } catch {
    res.writeHead(404).end();
    return;
  }
  const type = name.endsWith('.json') ? 'application/json' : 'application/octet-stream';
  res.writeHead(200, { 'content-type': type, 'content-length': body.length, 'cache-control': 'no-cache' });
  if (req.method === 'HEAD') return res.end();
  if (!delay) return res.end(body);
  let offset = 0;
  const next = () => {
    if (res.destroyed) return;
    const end = Math.min(offset + 65536, body.length);
    res.write(body.subarray(offset, end));
    offset = end;
    if (offset < body.length) setTimeout(next, delay);
    else res.end();
  };
  next();
});
server.listen(Number(values.port), values.host, () => {
  console.log(`update host on https://${values.host}:${server.address().port}${prefix}/`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
