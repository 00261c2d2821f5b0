# Sourced by the shell tests. `check DESCRIPTION EXPECTED ACTUAL` says and counts each result;
# `checks_done` says the tally and fails when any check failed.
failures=0
passes=0
check() {
  if [ "$2" == "$3" ]; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAIL: $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}
checks_done() {
  echo "$passes passed, $failures failed"
  [ $failures -eq 0 ]
}
