#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, ASan and UBSan into build-fuzz/ (or
# $FUZZ_BUILD_DIR) and runs them, every target at the same time.
#
#   scripts/fuzz.sh [--time SECONDS] [--jobs N] [--merge] [--build-only] [TARGET...]
#
#   --time SECONDS  how long each target runs (default 30: the smoke run of CI)
#   --jobs N        processes per target (libFuzzer's fork mode), for long runs
#   --merge         afterwards, add the inputs that reach new code to fuzz/corpus/<target>/
#   --build-only    only build
#   TARGET          e.g. url or game_json; all targets when none is named
#
# Each target starts from its seed corpus fuzz/corpus/<target>/ (and a dictionary of
# fuzz/dict/ where one fits); new inputs go to <build>/corpus/<target>/, logs
# to <build>/logs/<target>.log, and an input that crashes or breaks a property to
# <build>/artifacts/<target>/. Replay one with: <build>/fuzz/fuzz_<target> <file>.
# A long run, for example: scripts/fuzz.sh --time 3600 --jobs 4 --merge url
set -euo pipefail
cd "$(dirname "$0")/.."

time_s=30 jobs=1 merge=0 build_only=0 targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) time_s="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build="${FUZZ_BUILD_DIR:-build-fuzz}"
find_clang() {
  for v in "" -19 -18 -17 -16; do
    if command -v "clang++$v" >/dev/null 2>&1 && command -v "clang$v" >/dev/null 2>&1; then
      local major
      major="$("clang++$v" -dumpversion | cut -d. -f1)"
      if [ "$major" -ge 16 ]; then echo "$v"; return 0; fi
    fi
  done
  echo "scripts/fuzz.sh needs clang 16 or later (scripts/install-deps.sh installs it)" >&2
  return 1
}
suffix="$(find_clang)"
# -O1 with line tables: libFuzzer's usual trade of speed for quick builds and exact stacks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_C_COMPILER="clang$suffix" -DCMAKE_CXX_COMPILER="clang++$suffix" \
  -DTEVRASOL_FUZZ=ON -DTEVRASOL_BUILD_SHELL=OFF -DTEVRASOL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_all
[ "$build_only" = 1 ] && exit 0

if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do n="${f#fuzz/fuzz_}"; targets+=("${n%.cpp}"); done
fi

run_target() {
  local t="$1" exe="$build/fuzz/fuzz_$1" seeds="fuzz/corpus/$1" work="$build/corpus/$1"
  local art="$build/artifacts/$1" log="$build/logs/$1.log"
  [ -x "$exe" ] || { echo "no fuzz target $t" >&2; return 1; }
  mkdir -p "$seeds" "$work" "$art" "$(dirname "$log")"
  local opts=(-max_total_time="$time_s" -timeout=10 -rss_limit_mb=2048 -max_len=8192
              -print_final_stats=1 -artifact_prefix="$art/")
  case "$t" in
    url) opts+=(-dict=fuzz/dict/url.dict) ;;
    game_json|records|updater_manifest|discord_frames) opts+=(-dict=fuzz/dict/json.dict) ;;
  esac
  [ "$jobs" -gt 1 ] && opts+=(-fork="$jobs")
  # New inputs go to the first folder; the seed corpus is only read.
  if "$exe" "${opts[@]}" "$work" "$seeds" >"$log" 2>&1; then
    echo "fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs, no failure"
    if [ "$merge" = 1 ]; then
      "$exe" -merge=1 -max_len=8192 "$seeds" "$work" >>"$log" 2>&1
      echo "fuzz $t: seed corpus now $(find "$seeds" -type f | wc -l) inputs"
    fi
  else
    echo "fuzz $t: FAILED (log $log)" >&2
    grep -E -A25 'ERROR: |property failed|runtime error|deadly signal|Test unit written' "$log" | head -60 >&2 || tail -40 "$log" >&2
    return 1
  fi
}

pids=() names=()
for t in "${targets[@]}"; do
  run_target "$t" & pids+=($!) names+=("$t")
done
failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${time_s}s each without a failure"
