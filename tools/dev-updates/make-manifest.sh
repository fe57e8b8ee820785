#!/usr/bin/env bash
# Prepares a development update: copies an executable into a folder, signs it with the test
# key (its trusted comment names the version) and writes latest.json beside it.
#   tools/dev-updates/make-manifest.sh <executable> <version> <base-url> <out-folder> [notes]
# Serve <out-folder> over HTTPS so that <base-url>/latest.json is the build's manifest URL
# (TEVRASOL_UPDATE_MANIFEST_URL); the updater refuses plain http.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe="$1" version="$2" base="${3%/}" out="$4" notes="${5:-}"
sign="${DEV_UPDATE_SIGN:-$here/../../build/tools/dev_update_sign}"
arch="$(uname -m)"
mkdir -p "$out"
cp "$exe" "$out/tevrasol-$version"
sig="$("$sign" sign "$here/test-key.sec" "$out/tevrasol-$version" "$version" | base64 -w0)"
node -e '
const [version, url, signature, notes, platform] = process.argv.slice(1);
const manifest = { version, notes: notes || undefined, pub_date: new Date().toISOString(),
  platforms: { [platform]: { url, signature } } };
process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
' "$version" "$base/tevrasol-$version" "$sig" "$notes" "linux-$arch" > "$out/latest.json"
echo "wrote $out/latest.json"
