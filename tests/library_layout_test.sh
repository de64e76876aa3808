#!/usr/bin/env bash
# The line between the library and the tools: libdnc.a defines none of the
# tools' symbols, the tools' code (src/io, src/text, src/tool) reaches the
# library only through its public headers (dnc/...), and the library's code
# includes nothing of the tools'.
#
# Usage: library_layout_test.sh NM LIBDNC_A SRC_DIR
set -uo pipefail
nm=$1
library=$2
src=$3
failed=0
fail() {
  echo "library_layout: $*" >&2
  failed=1
}

if ! defined=$("$nm" -C --defined-only "$library"); then
  echo "library_layout: $nm cannot list $library" >&2
  exit 1
fi
# A listing without the library's own symbols would prove nothing.
grep -q 'dnc::parseKey(' <<<"$defined" ||
  fail "$library does not define dnc::parseKey: not the library?"

for name in BoundedString escapeControls readKey parseStrictKey signedKeyText \
  infoLines Messages runFileJob; do
  found=$(grep -E "dnc::$name\b" <<<"$defined" | head -n 3)
  [[ -z "$found" ]] && continue
  fail "$library defines the tools' $name:"$'\n'"$found"
done

# Each #include "..." of a folder against the folders that it may include
# (support/ is the tests' shared data, tests/support).
check_includes() {
  local folder=$1 allowed=$2 file inc
  for file in "$src/$folder"/*; do
    while read -r inc; do
      [[ " $allowed " == *" ${inc%%/*}/ "* ]] ||
        fail "${file#"$src"/} includes $inc"
    done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$file")
  done
}
for folder in io text tool; do
  check_includes "$folder" "dnc/ io/ text/ tool/ support/"
done
for folder in base capi cipher decode key stream; do
  check_includes "$folder" "dnc/ base/ capi/ cipher/ decode/ key/ stream/ support/"
done

exit "$failed"
