#!/usr/bin/env bash
# Checks the bash completion of the three tools: each case is a command
# line being typed and the words that completion offers, in a folder with
# a cipher text, a text and a folder.
#
# Usage: tests/completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch letter.dnc notes.txt
mkdir sub

failures=0
# expect "COMMAND LINE (the last word is being completed)" "OFFERED WORDS"
expect() {
  local line=$1 want=$2 got
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')" \
    "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [[ $got != "$want" ]]; then
    echo "completing '$line': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect "dnc " "letter.dnc notes.txt sub/"
expect "dnc -d " "letter.dnc sub/"
expect "dnc --check " "letter.dnc sub/"
expect "dnc --info -k 5 " "letter.dnc sub/"
expect "dnc -d -o " "letter.dnc notes.txt sub/"
expect "dnc -k " ""
expect "dnc --ke" "--keep-padding --key"
expect "dnc --in" "--info"
expect "dnc-decrypt " "letter.dnc sub/"
expect "dnc-decrypt -o " "letter.dnc notes.txt sub/"
expect "dnc-decrypt --ch" "--check"
expect "dnc-decrypt --sal" "--salvage"
expect "dnc -d --salvage --fill " ""
expect "dnc-decrypt --max" "--max-faults"
expect "dnc -d --salvage --max-faults " ""
expect "dnc -d --f" "--fill --force"
expect "dnc notes.txt " "letter.dnc notes.txt sub/"
expect "dnc -d letter.dnc " "letter.dnc sub/"
expect "dnc -r " "letter.dnc notes.txt sub/"
expect "dnc --su" "--suffix"
expect "dnc --suffix " ""
expect "dnc --rec" "--recursive"
expect "dnc --pro" "--progress"
expect "dnc --no" "--no-progress"
expect "dnc-decrypt --pro" ""
expect "dnc-encrypt " "letter.dnc notes.txt sub/"
expect "dnc-encrypt n" "notes.txt"
expect "dnc-encrypt notes.txt " ""
if ((failures == 0)); then
  echo "completion: all cases pass"
  exit 0
fi
exit 1
