#!/bin/sh
# The binary interface of the shared library against its baseline in the
# tree, ABI_DIR/SONAME.abi (libdnc.so.2.abi for libdnc.so.2), with Debian's
# abigail-tools. The C interface is compiled with debug information in every
# build, and the baseline holds only the types that the public headers
# declare, so the library of any compiler and build type compares with it.
#
#   abi_test.sh LIBRARY ABI_DIR HEADERS_DIR           check
#   abi_test.sh LIBRARY ABI_DIR HEADERS_DIR --update  write the baseline
#
# Fails on every difference. A function or structure changed or removed
# breaks the callers of the soname: it needs a new soname (DNC_SOVERSION in
# cmake/capi.cmake) and so a new baseline. Functions added break nobody:
# the baseline is brought up to date. --update writes a new soname's
# baseline, or the same soname's when functions were only added.
# Exits 77 (skipped) where abidiff is missing.
set -u
lib=$1
dir=$2
headers=$3
if ! command -v abidiff >/dev/null || ! command -v abidw >/dev/null; then
  echo "abi_test: abidiff and abidw not found (abigail-tools); skipped"
  exit 77
fi
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
if [ -z "$soname" ]; then
  echo "abi_test: $lib has no soname" >&2
  exit 1
fi
baseline="$dir/$soname.abi"
update="sh $0 $lib $dir $headers --update"

rc=0
report=""
if [ -e "$baseline" ]; then
  report=$(abidiff --headers-dir2 "$headers" --drop-private-types \
    "$baseline" "$lib" 2>&1)
  rc=$?
fi
# Only additions: nothing removed or changed, no variable either.
only_added() {
  printf '%s\n' "$report" | grep -q \
    '^Functions changes summary: 0 Removed, 0 Changed' &&
    printf '%s\n' "$report" | grep -q \
      '^Variables changes summary: 0 Removed, 0 Changed, 0 Added'
}

if [ "${4-}" = --update ]; then
  if [ "$rc" -ne 0 ] && ! only_added; then
    printf '%s\n' "$report"
    echo "abi_test: this change breaks callers of $soname: raise" \
      "DNC_SOVERSION in cmake/capi.cmake first" >&2
    exit 1
  fi
  abidw --headers-dir "$headers" --drop-private-types --no-corpus-path \
    --no-comp-dir-path --short-locs --no-elf-needed --drop-undefined-syms \
    --exported-interfaces-only --type-id-style hash "$lib" |
    sed "s|path='[^']*/src/capi/|path='src/capi/|" >"$baseline"
  echo "abi_test: wrote $baseline"
  exit 0
fi

if [ ! -e "$baseline" ]; then
  echo "abi_test: no baseline for $soname in $dir; for a new soname, write" \
    "it with: $update" >&2
  exit 1
fi
if [ "$rc" -eq 0 ]; then
  echo "abi_test: $soname is its baseline"
  exit 0
fi
printf '%s\n' "$report"
if [ $((rc & 4)) -eq 0 ]; then
  echo "abi_test: abidiff failed (status $rc)" >&2
elif only_added; then
  echo "abi_test: the interface of $soname grew; bring the baseline up to" \
    "date with: $update" >&2
else
  echo "abi_test: the binary interface changed in a way that breaks callers" \
    "of $soname: raise DNC_SOVERSION in cmake/capi.cmake, then write the" \
    "new baseline with: $update" >&2
fi
exit 1
