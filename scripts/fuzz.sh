#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each one for a fixed number of
# executions, starting from its kept inputs in tests/fuzz/corpus/<target>.
#   ./scripts/fuzz.sh            short pass (CI): RUNS=50000 executions per target
#   ./scripts/fuzz.sh --long     long pass: RUNS=3000000 executions, at most 15 minutes each
#   RUNS=N MAX_TIME=S ./scripts/fuzz.sh [TARGET...]   any count, any targets
# A crashing input is written to build-fuzz/findings/<target>-crash-*; keep it in the corpus
# and as a test in tests/fuzz/regressions_test.cpp once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

ALL=(extract_rust model_reply update_reply version mountinfo page_request draft_guard)
long=0
targets=()
for arg in "$@"; do
  case $arg in
    --long) long=1 ;;
    -*) echo "usage: $0 [--long] [TARGET...]  (targets: ${ALL[*]})" >&2; exit 2 ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${ALL[@]}")
if [ $long = 1 ]; then
  RUNS=${RUNS:-3000000} MAX_TIME=${MAX_TIME:-900}
else
  RUNS=${RUNS:-50000} MAX_TIME=${MAX_TIME:-60}
fi

# Installs what is missing (clang and its runtimes among it), then builds with clang.
CC=clang CXX=clang++ BUILD_DIR=build-fuzz CMAKE_ARGS="-DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF" \
  ./scripts/setup.sh

mkdir -p build-fuzz/findings
passed=0 failed=0
for t in "${targets[@]}"; do
  fuzzer=build-fuzz/tests/fuzz/fuzz_$t
  [ -x "$fuzzer" ] || { echo "no fuzz target $t" >&2; failed=$((failed + 1)); continue; }
  # New inputs go to a scratch folder; the kept ones are only read.
  work=build-fuzz/corpus/$t
  mkdir -p "$work"
  log=build-fuzz/findings/$t.log
  echo "== fuzz_$t: $RUNS executions (at most ${MAX_TIME}s)"
  if "$fuzzer" -runs="$RUNS" -max_total_time="$MAX_TIME" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t-" \
      "$work" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "   $(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}') executions," \
      "$(grep -m1 'stat::peak_rss_mb' "$log" | awk '{print $2}') MB peak, no finding"
  else
    failed=$((failed + 1))
    echo "   FAILED: see $log"
    grep -E 'ERROR|SUMMARY|^[a-z_]+: ' "$log" | head -5 | sed 's/^/   /'
    ls build-fuzz/findings/"$t"-* 2>/dev/null | grep -v '\.log$' | sed 's/^/   input: /' || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
