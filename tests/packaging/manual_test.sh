#!/usr/bin/env bash
# The manual page says what --help says: every command's --help and the window's (after its
# usage lines, which the synopsis shows in full) appear in the rendered page word for word, and
# man reads the page without a warning. Usage: manual_test.sh TARNWICK MANUAL_PAGE
set -u
tarnwick=$1
page=$2
. "$(dirname "$0")/../support/check.sh"
export LC_ALL=C  # hyphens and quotes as ASCII, as --help prints them

# Words one to a line: the page is filled and indented, --help is broken at fixed columns.
words() { tr -s ' \n\t' '\n\n\n'; }
rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
check "man reads the page without a warning" "" "$rendered"
text=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null | col -b | words)
# Whether the words of $1 appear in the page in the same order, as one run.
in_page() {
  python3 - "$1" "$text" <<'PY'
import sys
help_words, page_words = sys.argv[1].split(), sys.argv[2].split()
n = len(help_words)
print("yes" if any(page_words[i:i + n] == help_words for i in range(len(page_words) - n + 1))
      else "no: " + " ".join(help_words[:12]) + " ...")
PY
}
# --help without what the page shows as markup: "Usage: " and the backticks of bold.
help_of() { "$tarnwick" "$@" | sed 's/^Usage: //; s/`//g'; }
for command in translate project "project plan" "project work" "project merge" \
  "project slurm" "project status"; do
  # shellcheck disable=SC2086  # the command's words
  check "tarnwick $command --help is in the page" yes "$(in_page "$(help_of $command --help)")"
done
window=$(help_of --help | sed '1,/^$/d')
check "the window's --help is in the page" yes "$(in_page "$window")"
check "tarnwick help is the window's --help" "$("$tarnwick" --help)" "$("$tarnwick" help)"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
  check "section $section" 1 "$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b | grep -c "^$section\$")"
done
check "whatis entry" "tarnwick - translate legacy C, C++, COBOL, Go and Python into Rust that compiles" \
  "$(lexgrog "$page" 2>&1 | sed 's/^[^:]*: "//; s/"$//')"
# A needed option is shown bare, an optional one in brackets, in the synopsis as in --help.
synopsis=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')
check "work's synopsis" 1 \
  "$(grep -c 'tarnwick project work DIR --shard I/N \[--lease SECONDS\] \[--hosted\]$' <<<"$synopsis")"
checks_done
