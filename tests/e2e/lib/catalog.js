// The program's library and the development catalogue, as the end-to-end tests set them up.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeSwf } from '../../../tools/dev-catalog/generate.mjs';
import { waitFor } from './app.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const devCatalog = path.resolve(here, '../../../tools/dev-catalog');
// The build's site origin (TEVRASOL_SITE_ORIGIN): the catalogue the UI asks.
export const CATALOG_PORT = 47801;

// Settings of a user who finished the setup earlier, so the app opens on the library.
export function settingsFor(libraryDir) {
  return {
    setupComplete: true,
    libraryDir,
    autoUpdate: false,
    discordEnabled: false,
    lastSeenVersion: '0.2.0',
  };
}

// A game folder as an earlier import would have left it, holding `movie` (an SWF's bytes).
export function writeGameFolder(libraryDir, id, title, movie) {
  const folder = path.join(libraryDir, id);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'game.swf'), movie);
  const meta = {
    id, source: 'local', title, slug: null, description: null, category: null, players: 1, cover: null,
    thumbnailUrl: null, fileUrl: null, favorite: false, size: movie.length, addedAt: 1760000000,
  };
  fs.writeFileSync(path.join(folder, 'game.json'), JSON.stringify(meta, null, 2));
  return folder;
}

// A game folder with a development movie of the colours `palette`.
export function writeGame(libraryDir, id, { title, palette }) {
  return writeGameFolder(libraryDir, id, title, makeSwf({ slug: id, palette }));
}

// Whether the catalogue port is free; another program there would answer the app instead.
export function portFree(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

// Starts the development catalogue on the build's origin; null when the port is taken.
// `extra` are more options of the server; `requests` collects its request lines when it logs them.
export async function startCatalog(t, delayMs, extra = [], requests = []) {
  if (!(await portFree(CATALOG_PORT))) return null;
  const child = spawn(process.execPath, [path.join(devCatalog, 'server.mjs'), '--port', String(CATALOG_PORT),
    '--delay-ms', String(delayMs), ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => requests.push(...String(d).split('\n').filter((line) => /^[A-Z]+ \//.test(line))));
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  });
  const up = await waitFor('the development catalogue', async () => {
    if (child.exitCode !== null) {
      // Another program took the port between the check and the start.
      if (/EADDRINUSE/.test(output)) return 'taken';
      throw new Error(`the catalogue server ended: ${output}`);
    }
    return (await fetch(`http://127.0.0.1:${CATALOG_PORT}/api/v1/categories`)).ok && 'up';
  }, { timeout: 10000 });
  return up === 'up' ? child : null;
}
