// The program's tray menu as a tray host reaches it: gdbus calls on the session bus.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
export const menuPath = '/org/ayatana/NotificationItem/main/Menu';

export function gdbus(dest, objectPath, method, ...args) {
  return run('gdbus', ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args],
    { timeout: 10000 }).then((r) => r.stdout);
}

// The program's unique name on the session bus, found by its process id.
export async function busName(pid) {
  const names = (await gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames'))
    .match(/':[0-9.]+'/g) ?? [];
  for (const quoted of names) {
    const name = quoted.slice(1, -1);
    try {
      const out = await gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
      if (Number(out.match(/uint32 (\d+)/)?.[1]) === pid) return name;
    } catch {
      // the name went away
    }
  }
  return null;
}

// The visible items of the exported tray menu, as a host reads them: {id, label, enabled}
// or {separator: true}. Labels are decoded from the dbusmenu mnemonic form ("__" is "_").
export async function trayMenu(name) {
  const text = await gdbus(name, menuPath, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const items = [];
  for (const m of text.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const props = m[2];
    if (/'visible': <false>/.test(props)) continue;
    if (/'type': <'separator'>/.test(props)) {
      items.push({ separator: true });
      continue;
    }
    const label = props.match(/'label': <(['"])(.*?)\1>/);
    items.push({
      id: Number(m[1]),
      label: label ? label[2].replace(/_(_?)/g, '$1') : '',
      enabled: !/'enabled': <false>/.test(props),
    });
  }
  return items;
}

export async function click(name, item) {
  await gdbus(name, menuPath, 'com.canonical.dbusmenu.Event', String(item.id), 'clicked', '<0>', '0');
}

// A host opening the menu: it asks the menu to prepare, then reports it opened.
export async function openMenu(name) {
  await gdbus(name, menuPath, 'com.canonical.dbusmenu.AboutToShow', '0');
  await gdbus(name, menuPath, 'com.canonical.dbusmenu.Event', '0', 'opened', '<0>', '0');
}
