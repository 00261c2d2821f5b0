#!/usr/bin/env bash
# The shipped executable: its start-up failure line, and its one window as the system sees it.
# Usage: app_window_test.sh PATH_TO_TARNWICK   (needs an X display: the test command gives one)
set -u
app=$1
. "$(dirname "$0")/../support/check.sh"
home=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$home"' EXIT

# Without a display: one line on standard error, status 1.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$app" 2>&1 >/dev/null); status=$?
check "exit status without a display" 1 "$status"
check "one line on stderr" 1 "$(printf '%s\n' "$err" | wc -l)"
check "start-up failure line" "Tarnwick could not start: " "${err:0:26}"

# The one option: a wrong value is refused like any failed start; --help says what there is.
err=$(HOME="$home" "$app" --rendering=gpu 2>&1 >/dev/null); status=$?
check "exit status for an unknown rendering" 1 "$status"
check "unknown rendering line" \
  'Tarnwick could not start: unknown rendering "gpu"; use --rendering=software or --rendering=hardware' "$err"
out=$(HOME="$home" "$app" --help 2>/dev/null); status=$?
check "exit status for --help" 0 "$status"
check "usage line" "Usage: tarnwick [--rendering=software|hardware]" "$(printf '%s\n' "$out" | head -1)"

# With a display: one window titled Tarnwick, 1040x760, minimum 760x560, with the icon.
HOME="$home" "$app" >/dev/null 2>&1 &
pid=$!
win=""
for _ in $(seq 150); do
  win=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null)
  [ -n "$win" ] && break
  sleep 0.1
done
check "exactly one visible window" 1 "$(printf '%s' "$win" | grep -c .)"
win=$(printf '%s' "$win" | head -1)
[ -n "$win" ] || { echo "FAIL: no window"; exit 1; }
geometry() { xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p'; }
check "size at creation" "1040x760" "$(geometry)"
check "title" '_NET_WM_NAME(UTF8_STRING) = "Tarnwick"' "$(xprop -id "$win" _NET_WM_NAME)"
check "class" 'WM_CLASS(STRING) = "tarnwick", "tarnwick"' "$(xprop -id "$win" WM_CLASS)"
check "minimum size hint" "program specified minimum size: 760 by 560" \
  "$(xprop -id "$win" WM_NORMAL_HINTS | grep -o 'program specified minimum size.*')"
check "no maximum size hint" "" "$(xprop -id "$win" WM_NORMAL_HINTS | grep -o 'maximum size.*')"
check "window icon" "yes" "$(xprop -id "$win" _NET_WM_ICON | head -c 200 | grep -q 'Icon (' && echo yes)"
xdotool windowsize "$win" 1300 900
for _ in $(seq 50); do [ "$(geometry)" == "1300x900" ] && break; sleep 0.1; done
check "grows without limit" "1300x900" "$(geometry)"
check "still running" "yes" "$(kill -0 $pid 2>/dev/null && echo yes)"

checks_done
