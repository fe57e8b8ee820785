#!/usr/bin/env bash
# The installed program, for real: run.sh [BUILD_DIR]
# 1. Builds the Debian package in BUILD_DIR (cpack) and checks what it installs: the launcher
#    entry (desktop-file-validate), the AppStream file (appstreamcli validate --no-net) and the
#    package (lintian; an error fails, warnings are printed).
# 2. Installs it with apt-get (needs root, as CI runs), starts /usr/bin/tevrasol once under the
#    end-to-end harness (tests/e2e/tests/installed.test.js), purges the package and checks that
#    no file of it is left while the user's data stays.
# 3. Installs into a temporary HOME's ~/.local with `cmake --install` and starts that copy once.
# A system that already has the package installed is left alone: the script stops.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

for tool in cpack dpkg-deb dpkg-shlibdeps fakeroot lintian desktop-file-validate appstreamcli xdg-open xdg-mime xdotool; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
if dpkg-query -W -f='${Status}' tevrasol 2>/dev/null | grep -q "installed"; then
  echo "package: tevrasol is already installed on this system; not touching it" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tevrasol-package-XXXXXX")"
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq tevrasol >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "package: building"
cmake --build "$build_dir" --target tevrasol tevrasol_web_extension tevrasol_install_docs
rm -rf "$build_dir/package"
(cd "$build_dir" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
version="$(sed -n 's/^project(tevrasol VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
deb="$build_dir/package/tevrasol_${version}_amd64.deb"
[ -f "$deb" ] || { echo "package: $deb was not made" >&2; ls "$build_dir/package" >&2; exit 1; }
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "package: checking"
dpkg-deb -x "$deb" "$work/stage"
desktop-file-validate "$work"/stage/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/stage/usr/share/metainfo/*.metainfo.xml
lintian --fail-on error --display-level ">=warning" "$deb" | tee "$work/lintian.txt"
echo "package: lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

echo "package: installing"
installed_here=1
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >"$work/apt.log" || { cat "$work/apt.log"; exit 1; }
dpkg-query -L tevrasol >"$work/files.txt"
user="$work/user-system"
mkdir -p "$user"
TEVRASOL_INSTALLED=/usr/bin/tevrasol TEVRASOL_INSTALLED_HOME="$user" \
  "$root/tests/e2e/run.sh" "$build_dir" --test-name-pattern='^installed program'

echo "package: purging"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq tevrasol >"$work/apt.log" || { cat "$work/apt.log"; exit 1; }
installed_here=0
left=0
while IFS= read -r f; do
  # Folders the package shares with others (/usr, /usr/share/...) stay; its files and its own
  # folders do not.
  if [ -e "$f" ] && { [ ! -d "$f" ] || [[ "$f" == */tevrasol ]]; }; then
    echo "package: left after purge: $f" >&2
    left=1
  fi
done <"$work/files.txt"
[ "$left" = 0 ]
# Debian removes nothing of a user's own: the data the program wrote stays.
[ -f "$user/.local/share/com.pandrelt.tevrasol/logs/tevrasol.log" ] || { echo "package: the user's data is gone" >&2; exit 1; }

echo "package: per-user install"
home="$work/user-local"
mkdir -p "$home"
cmake --install "$build_dir" --prefix "$home/.local" >"$work/install.log"
desktop-file-validate "$home"/.local/share/applications/*.desktop
TEVRASOL_INSTALLED="$home/.local/bin/tevrasol" TEVRASOL_INSTALLED_HOME="$home" \
  "$root/tests/e2e/run.sh" "$build_dir" --test-name-pattern='^installed program'
echo "package: all checks passed"
