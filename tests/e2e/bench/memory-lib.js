// Memory of a process tree read from /proc: PSS and USS per process, and where a process's
// memory lies (anonymous heap, the web engine's libraries, the GL stack, other files).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone
    }
  }
  const out = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    out.push(p);
    stack.push(...(children.get(p) ?? []));
  }
  return out;
}

// Groups of mappings by their file; the rest is anonymous memory (heap, JIT, GL buffers).
const GROUPS = [
  ['webkit', /libwebkit|libjavascriptcore|WebKit(Web|Network)Process/],
  ['gl', /libLLVM|dri|libgallium|libEGL|libGL|libglapi|libgbm|libvulkan|swiftshader|libvk_/],
  ['chromium', /\/chromium\//],
  ['gtk', /libgtk|libgdk|libglib|libgio|libgobject|libcairo|libpango|libharfbuzz|libfreetype|libfontconfig|libicu|libskia/],
  ['fonts', /\.(ttf|otf|ttc|pcf)(\.gz)?$|fontconfig.*cache/],
];

function groupOf(name) {
  if (!name || name.startsWith('[') || name.startsWith('/memfd:') || name.startsWith('/dev/shm') ||
    name.startsWith('/SYSV') || name === '/dev/zero (deleted)') return 'anon';
  for (const [group, re] of GROUPS) if (re.test(name)) return group;
  return 'other files';
}

// One process: PSS, USS (private clean + dirty), RSS in KiB, and PSS by group.
export function processMemory(pid) {
  const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  const smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const row = { pid, name, pss: 0, uss: 0, rss: 0, groups: {} };
  let group = 'anon';
  for (const line of smaps.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      group = groupOf(head[1].trim());
      continue;
    }
    const field = /^(\w+):\s+(\d+) kB/.exec(line);
    if (!field) continue;
    const kb = Number(field[2]);
    if (field[1] === 'Pss') {
      row.pss += kb;
      row.groups[group] = (row.groups[group] ?? 0) + kb;
    } else if (field[1] === 'Private_Clean' || field[1] === 'Private_Dirty') row.uss += kb;
    else if (field[1] === 'Rss') row.rss += kb;
  }
  return row;
}

export function treeMemory(pid) {
  const rows = [];
  for (const p of descendants(pid)) {
    try {
      rows.push(processMemory(p));
    } catch {
      // gone
    }
  }
  const total = rows.reduce((a, r) => ({ pss: a.pss + r.pss, uss: a.uss + r.uss, rss: a.rss + r.rss }),
    { pss: 0, uss: 0, rss: 0 });
  return { rows, total };
}

// CPU time (user + system) each process of a tree has used so far, in ms, by process name;
// a name shared by several processes (the web processes) adds up.
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim() || 100);
export function treeCpu(pid) {
  const byName = {};
  for (const p of descendants(pid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      byName[name] = (byName[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) * TICK_MS;
    } catch {
      // gone
    }
  }
  return byName;
}

// What each process name used between two readings of treeCpu.
export function cpuBetween(before, after) {
  const out = {};
  for (const [name, ms] of Object.entries(after)) out[name] = ms - (before[name] ?? 0);
  return out;
}

export const mib = (kb) => (kb / 1024).toFixed(1);

export function describe(sample) {
  const per = sample.rows.filter((r) => r.pss > 1024).map((r) => {
    const groups = Object.entries(r.groups).filter(([, kb]) => kb >= 1024).sort((a, b) => b[1] - a[1])
      .map(([g, kb]) => `${g} ${mib(kb)}`).join(', ');
    return `    ${r.name.padEnd(16)} PSS ${mib(r.pss).padStart(6)}  USS ${mib(r.uss).padStart(6)}  (${groups})`;
  });
  return [`  total PSS ${mib(sample.total.pss)} MiB, USS ${mib(sample.total.uss)} MiB`, ...per].join('\n');
}

export function visibleWindow(name) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', name], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

export async function waitWindow(name, timeout = 60000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (visibleWindow(name)) return Date.now();
    await sleep(20);
  }
  throw new Error(`no window named ${name} within ${timeout} ms`);
}

// Ends a started process group politely, then for good.
export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    child.kill('SIGTERM');
  }
  if (await Promise.race([exited.then(() => true), sleep(5000).then(() => false)])) return;
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    child.kill('SIGKILL');
  }
  await exited;
}

export function start(command, args, env) {
  return spawn(command, args, { env, stdio: 'ignore', detached: true });
}

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.wasm': 'application/wasm', '.woff2': 'font/woff2', '.map': 'application/json',
};

// Serves a built UI folder on a loopback port, every unknown path answering the page.
export function serveFolder(root) {
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent((req.url ?? '/').split('?')[0]);
    let file = path.join(root, rel);
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      rel = '/index.html';
      file = path.join(root, rel);
    }
    res.setHeader('Content-Type', TYPES[path.extname(file)] ?? 'application/octet-stream');
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
