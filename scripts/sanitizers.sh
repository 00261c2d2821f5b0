#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan) and
# runs every test there, windows in Xvfb; then builds the tests that use threads with
# ThreadSanitizer (build-tsan) and runs them. Exits non-zero when any test or report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# Installs what is missing, then configures and builds everything instrumented.
BUILD_DIR=build-asan CMAKE_ARGS="-DTARNWICK_SANITIZE=address,undefined" ./scripts/setup.sh

. scripts/test-env.sh

# Leak checking is on for every test program, and each ends through exit(), where the check
# runs: the core's tests, one process per case, and the window tests. (The application itself
# ends with _exit(), so its runs in the end-to-end suite are not checked.) Leaks are forgiven only
# where the allocation was made inside these libraries, which are not instrumented and keep
# caches for the life of the process, each for the reason beside it. Never our own code.
cat > build-asan/lsan.supp <<'SUPP'
# fontconfig: its configuration and font cache, built on first use and never given back.
leak:libfontconfig.so
# JavaScriptCore: the virtual machine and heap behind the web view's script values, which
# live until the process ends.
leak:libjavascriptcoregtk-6.0.so
SUPP
# Every report also goes to a file, so none is lost: not one from a child process, nor one
# from a window test's first try (below).
reports=$ROOT/build-asan/reports
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$ROOT/build-asan/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
XVFB=(xvfb-run -a -s "-screen 0 1920x1200x24")

# The names of the tests the last ctest run in build folder $1 failed, on one line.
failed_tests() {
  tr '\n' ' ' < "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || echo "(no list)"
}

# Instrumented, the tests with servers, timeouts and cancellations run two to three times
# slower than the plain suite they already passed in; one whose waits ran out gets a second try.
# A sanitizer report fails the run all the same, from the first try or the second.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test but the window tests"
failed=()
(cd build-asan && "${XVFB[@]}" ctest --output-on-failure -j2 -LE gui --repeat until-pass:2) || failed+=("ASan, not the window tests: $(failed_tests build-asan)")
# The software GL driver is unloaded before the leak check runs, and what its own globals still
# point to then reads as leaked. Kept loaded for the window tests, it is scanned as it should be.
GUI_ENV=()
gl_driver=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n 1 || true)
if [ -n "$gl_driver" ]; then
  GUI_ENV=(env LD_PRELOAD="$gl_driver" ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0")
fi
# The window tests wait for a real web view and the end-to-end suite types into a real window:
# a second try for them too.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the window tests"
(cd build-asan && "${GUI_ENV[@]}" "${XVFB[@]}" ctest --output-on-failure -j2 -L gui --repeat until-pass:2) || failed+=("ASan, the window tests: $(failed_tests build-asan)")
if [ -n "$(ls -A "$reports")" ]; then
  echo "Sanitizer reports:"
  for f in "$reports"/*; do echo "--- $f"; head -n 60 "$f"; done
  failed+=("ASan/UBSan reports: $(cd "$reports" && echo *)")
fi

# ThreadSanitizer: the command runner's workers, the process runner, the drive watcher, the update
# check on a worker, the translation tests with their servers, the fault tests. The window tests are
# left out: GLib, GTK and WebKit are not instrumented, so TSan cannot see their locks and
# queues and reports their own hand-offs between threads as races by the hundred.
# The project run's workers and the sharded run's workers and claims are in too. libclang, which
# reads a project's files in the reading program, is not instrumented either: races TSan reports
# with libclang's or LLVM's code on a stack are left to it (the suppressions below), never ours.
TSAN_TARGETS=(app_tests platform_tests behaviour_tests usb_tests update_tests translate_tests fault_tests
              project_run_tests project_run_child project_shard_tests)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=thread
cmake --build build-tsan -j2 --target "${TSAN_TARGETS[@]}"
cat > build-tsan/suppressions.txt <<'SUPP'
# libclang and the LLVM beneath it: their own threads and locks, which TSan cannot see.
race:libclang-14.so
race:libLLVM-14.so
# cpp-httplib: the tests' scripted model servers, not part of Tarnwick, and not instrumented.
race:libcpp-httplib.so
SUPP
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$ROOT/build-tsan/tsan:suppressions=$ROOT/build-tsan/suppressions.txt"
# Reports of an earlier run (tsan.PID); the suppressions are named apart so as not to be one.
rm -f build-tsan/tsan.*
echo "== ThreadSanitizer: ${TSAN_TARGETS[*]}"
# Only the programs built above: the others stand in ctest as *_NOT_BUILT, the window tests
# carry the label gui, and the packaging tests read the application, its manual page and its
# completion, none of them built here.
(cd build-tsan && ctest --output-on-failure -j2 -LE gui -E '_NOT_BUILT$|^packaging') || failed+=("TSan: $(failed_tests build-tsan)")
if ls build-tsan/tsan.* >/dev/null 2>&1; then
  echo "ThreadSanitizer reports:"
  for f in build-tsan/tsan.*; do echo "--- $f"; head -n 60 "$f"; done
  failed+=("TSan reports: $(cd build-tsan && echo tsan.*)")
fi

# What failed, once more at the end, where a reader of only the last lines sees it.
if [ ${#failed[@]} -gt 0 ]; then
  echo "== Failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
