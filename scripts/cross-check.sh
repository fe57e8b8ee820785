#!/usr/bin/env bash
# Compiles every translation unit of src/ and shell/core with the mingw-w64 cross compiler
# (syntax only) and prints a table. The portable code must hold no POSIX call: each one sits
# behind a seam whose sides live in shell/core/platform/posix/ (left out here) and
# shell/core/platform/win32/ (compiled like the rest). Third-party headers come from the system's include
# folder (after mingw's own), so a library header that does not build for Windows shows up as
# "third-party", not as a fault of ours.
#
# The embedding assembler files (config/icons.S.in, and the build's assets.S when there is one)
# go through the mingw-w64 assembler.
#
# scripts/cross-check-pending.txt names the files whose platform calls are still waiting for
# their seam: their failures are shown as "pending" and do not fail the check; a pending
# file that compiles fails it until its name is taken off the list.
#
# mingw-w64 has some POSIX headers of its own (unistd.h, fcntl.h, dirent.h, sys/stat.h), so a
# compile alone does not prove src/ free of them: every file under src/ is also searched for
# an #include of a POSIX or Windows header, and each one found is listed and fails the check.
#
# Exit status: 1 when a file fails for any reason other than a third-party header, or a file
# under src/ includes a platform header.
# Usage: scripts/cross-check.sh [-v] [file.cpp ...]   (-v prints the compiler's output of failures)
set -uo pipefail
cd "$(dirname "$0")/.."

# The posix thread model gives std::thread and std::mutex (through winpthreads), as every
# current Windows tool chain does.
CXX="${CROSS_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "cross-check: $CXX not found (Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 2
fi
verbose=0
if [ "${1:-}" = "-v" ]; then verbose=1; shift; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The generated build settings, with placeholder values.
mkdir -p "$work/gen/config"
sed -e 's/@PROJECT_VERSION@/0.0.0/' -e 's/@[A-Z_]*@/x/g' config/build_settings.hpp.in \
  >"$work/gen/config/build_settings.hpp"

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find shell/core src -name '*.cpp' | LC_ALL=C sort)
fi

# Libraries whose headers may fail to build for Windows from Linux's include folder.
third_party_re='^(curl/|sodium|spdlog/|fmt/|nlohmann/|unicode/|brotli/|gtest/|gmock/|benchmark/|glib|gio/|gtk/|webkit)'

check_one() {
  local src="$1" out="$2"
  "$CXX" -std=c++2b -fsyntax-only -w -fmax-errors=20 -DSPDLOG_FMT_EXTERNAL -DSPDLOG_COMPILED_LIB \
    -I. -I"$work/gen" -idirafter /usr/include -idirafter /usr/include/x86_64-linux-gnu \
    "$src" >"$out" 2>&1
}

# Prints "<kind>\t<detail>" for a compiler log: kind is ok, third-party or posix.
classify() {
  local src="$1" log="$2" status="$3"
  if [ "$status" -eq 0 ]; then printf 'ok\t\n'; return; fi
  local first
  first="$(grep -m1 -E '(fatal )?error:' "$log")"
  local loc="${first%%: *}"
  local file="${loc%%:*}"
  case "$file" in
    /usr/include/*|/usr/lib/*|/usr/share/mingw-w64/*|/usr/x86_64-w64-mingw32/*)
      # The error sits in a header: find the line of our code that pulled it in.
      local inc
      inc="$(awk -v target="$first" '
          /^In file included from |^                 from / { chain[n++] = $0; next }
          $0 == target { exit }
          /: (fatal )?error:|: note:|: warning:/ { n = 0 }
        END { for (i = 0; i < n; i++) { line = chain[i]; sub(/^In file included from /, "", line);
                sub(/^ +from /, "", line); sub(/[:,]+$/, "", line);
                if (line !~ /^\//) { print line; exit } } }' "$log")"
      local header=""
      if [ -n "$inc" ]; then
        local ifile="${inc%%:*}" iline="${inc#*:}"; iline="${iline%%:*}"
        header="$(sed -n "${iline}p" "$ifile" 2>/dev/null | sed -n 's/.*#include *[<"]\([^>"]*\)[>"].*/\1/p')"
        if [[ "$header" =~ $third_party_re ]]; then
          printf 'third-party\t%s (%s)\n' "$header" "$inc"
        else
          printf 'posix\t#include <%s> (%s)\n' "$header" "$inc"
        fi
      else
        printf 'posix\t%s\n' "${first#*error: }"
      fi
      ;;
    *)
      local msg="${first#*error: }"
      if [[ "$msg" =~ ^([^:]+):\ No\ such\ file ]]; then
        local h="${BASH_REMATCH[1]}"
        if [[ "$h" =~ $third_party_re ]]; then
          printf 'third-party\t%s (%s)\n' "$h" "$loc"; return
        fi
        printf 'posix\t#include <%s> (%s)\n' "$h" "$loc"; return
      fi
      # Every error of our own code: the names it could not find are the platform calls.
      local calls
      calls="$(grep -E "^$src:[0-9]+:[0-9]+: error:" "$log" \
        | sed -n -E "s/.*error: '([^']+)' (was not declared|is not a member|has not been declared).*/\1/p;s/.*error: '([^']+)' does not name a type.*/\1/p;s/.*error: (aggregate|variable) '([^']+)' .*/\2/p" \
        | awk '!seen[$0]++' | head -8 | paste -sd, - | sed 's/,/, /g')"
      printf 'posix\t%s: %s\n' "$loc" "${calls:-$msg}"
      ;;
  esac
}

export -f check_one
export CXX work
for f in "${files[@]}"; do
  printf '%s\n' "$f"
done | xargs -P "${CROSS_JOBS:-$(nproc)}" -I{} bash -c \
  'f="{}"; log="$work/$(echo "$f" | tr / _).log"; check_one "$f" "$log"; echo $? >"$log.rc"'

pending_list=()
if [ -f scripts/cross-check-pending.txt ]; then
  mapfile -t pending_list < <(grep -v '^\s*\(#\|$\)' scripts/cross-check-pending.txt)
fi
is_pending() {
  local p
  for p in "${pending_list[@]}"; do [ "$p" = "$1" ] && return 0; done
  return 1
}

ok=0; third=0; posix=0; pending=0; stale=0
printf '%-44s %-12s %s\n' "translation unit" "result" "detail"
printf '%-44s %-12s %s\n' "----------------" "------" "------"
for f in "${files[@]}"; do
  case "$f" in
    */posix/*)
      printf '%-44s %-12s %s\n' "$f" "skipped" "Linux side of a seam"
      continue;;
  esac
  log="$work/$(echo "$f" | tr / _).log"
  IFS=$'\t' read -r kind detail < <(classify "$f" "$log" "$(cat "$log.rc")")
  if is_pending "$f"; then
    if [ "$kind" = posix ]; then
      kind=pending; pending=$((pending + 1))
    elif [ "$kind" = ok ]; then
      kind=ok; detail="compiles now: take it off scripts/cross-check-pending.txt"; stale=$((stale + 1))
    fi
  fi
  case "$kind" in
    ok) ok=$((ok + 1));;
    pending) ;;
    third-party) third=$((third + 1));;
    *) posix=$((posix + 1));;
  esac
  printf '%-44s %-12s %s\n' "$f" "$kind" "$detail"
  if [ "$verbose" -eq 1 ] && [ "$kind" != ok ]; then sed 's/^/    /' "$log" | head -40; fi
done

# The embedded icons and web assets: their assembler text must suit the COFF assembler too.
AS="${CROSS_AS:-x86_64-w64-mingw32-as}"
asm_failed=0
sed "s|@ICON_DIR@|$PWD/config/logo/png|g" config/icons.S.in >"$work/icons.S"
asm_files=("$work/icons.S")
assets="${BUILD_DIR:-build}/config/assets/assets.S"
if [ -f "$assets" ]; then asm_files+=("$assets"); fi
for a in "${asm_files[@]}"; do
  name="$a"; [ "$a" = "$work/icons.S" ] && name="config/icons.S.in"
  if "$AS" "$a" -o "$work/asm.o" 2>"$work/asm.log"; then
    printf '%-44s %-12s %s\n' "$name" "ok" "$AS"
  else
    asm_failed=$((asm_failed + 1))
    printf '%-44s %-12s %s\n' "$name" "asm" "$(head -2 "$work/asm.log" | tr '\n' ' ')"
  fi
done

# The program layer includes no platform header at all.
posix_headers='unistd|fcntl|dirent|poll|pthread|dlfcn|netdb|pwd|grp|termios|spawn|sched|semaphore|syslog|glob|fnmatch|libgen|signal|strings|utime|wordexp|ifaddrs|mqueue|aio|(sys|netinet|arpa|linux)/[a-z0-9_/]+'
windows_headers='windows|winsock2?|ws2tcpip|win[a-z0-9_]+|io|direct|process|shlobj|shellapi|shlwapi|aclapi|sddl|userenv|knownfolders|objbase|combaseapi|tlhelp32|psapi|dbghelp|iphlpapi|bcrypt|accctrl|lmcons|versionhelpers|ntdef|ntstatus'
mapfile -t header_hits < <(grep -rnEi --include='*.cpp' --include='*.hpp' --include='*.h' \
  "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($posix_headers|$windows_headers)\.h>" src | LC_ALL=C sort)
echo
for hit in "${header_hits[@]}"; do
  printf '%-44s %-12s %s\n' "${hit%%:*}" "header" "$(echo "${hit#*:}" | sed -E 's/^([0-9]+):[[:space:]]*/line \1: /')"
done
if [ "${#header_hits[@]}" -eq 0 ]; then
  echo "no file under src/ includes a POSIX or Windows header"
else
  echo "${#header_hits[@]} include(s) of a POSIX or Windows header under src/ (listed above)"
fi

echo
echo "compiled: $ok   third-party header only: $third   platform calls outside a seam: $posix (pending: $pending)   platform headers under src/: ${#header_hits[@]}   assembler failures: $asm_failed"
[ "$posix" -eq 0 ] && [ "$asm_failed" -eq 0 ] && [ "$stale" -eq 0 ] && [ "${#header_hits[@]}" -eq 0 ]
