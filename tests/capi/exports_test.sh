#!/bin/sh
# The shared library exports the functions that dnc.h declares, and nothing
# else: no symbol of the C++ library or of the standard library's templates.
#
# Usage: exports_test.sh LIBRARY HEADER
set -eu
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
declared=$(sed -n 's/^DNC_EXPORT [^(]*[ *]\(dnc_[a-z0-9_]*\)(.*/\1/p' "$header" |
  sort)
if [ -z "$declared" ]; then
  echo "exports_test: no DNC_EXPORT declaration found in $header" >&2
  exit 1
fi
if [ "$exported" != "$declared" ]; then
  echo "exports_test: $lib exports other symbols than $header declares:" >&2
  printf '%s\n' "$exported" >"${TMPDIR:-/tmp}/exported.$$"
  printf '%s\n' "$declared" | diff -u - "${TMPDIR:-/tmp}/exported.$$" |
    sed 1,2d >&2 || true
  rm -f "${TMPDIR:-/tmp}/exported.$$"
  exit 1
fi
echo "exports_test: $(printf '%s\n' "$exported" | wc -l) symbols, all dnc_"
