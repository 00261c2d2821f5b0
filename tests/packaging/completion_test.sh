#!/usr/bin/env bash
# The bash completion, run by bash-completion as an interactive shell runs it: the commands,
# each command's own options, translate's files by extension, folders for a project and for an
# option whose value is a folder. Usage: completion_test.sh COMPLETION_SCRIPT
set -u
script=$(realpath "$1")
. "$(dirname "$0")/../support/check.sh"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir -p src/lib out
touch a.c B.COB main.go notes.txt compile_commands.json src/x.c src/compile_commands.json

# What completes the line of words given, the last one under the cursor: sorted, on one line.
# The words are split as bash splits them ("--out=DIR" is "--out" "=" "DIR"). Without a
# terminal, the interactive shell's complaint that it has no job control is left out.
completions() {
  LC_ALL=C bash --norc --noprofile -i -c '
    . /usr/share/bash-completion/bash_completion
    . "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _tarnwick tarnwick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort -u | paste -sd " "' "$script" "$@" 2>&1 |
    grep -v -e '^bash: cannot set terminal process group' -e '^bash: no job control'
}

while IFS='|' read -r what line expected; do
  # shellcheck disable=SC2086  # the line's words
  eval "words=($line)"
  check "$what" "$expected" "$(completions "${words[@]}")"
done <<'CASES'
the commands and the window's options|tarnwick ''|--help --rendering=hardware --rendering=software help project translate
a command by its start|tarnwick pr|project
translate: source files by extension, and folders|tarnwick translate ''|B.COB a.c main.go out src
translate's options|tarnwick translate --|--help --hosted --local --model
project: its commands, folders and compile_commands.json|tarnwick project ''|compile_commands.json merge out plan slurm src status work
project: inside a folder|tarnwick project src/|src/compile_commands.json src/lib
project's options|tarnwick project --|--budget --force --help --hosted --jobs --leave-out --local --model --out
--out takes a folder|tarnwick project src --out ''|out src
--out=, split as bash splits it|tarnwick project src --out = o|out
a value that is not a file completes to nothing|tarnwick project src --jobs ''|
a plan takes no --jobs|tarnwick project plan src --j|
a worker's options|tarnwick project work out --|--help --hosted --lease --shard
a worker's DIR|tarnwick project work ''|out src
status: a folder|tarnwick project status o|out
help: the commands it tells of|tarnwick help ''|project translate
CASES
checks_done
