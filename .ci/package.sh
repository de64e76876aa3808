#!/usr/bin/env bash
# Checks what a user of an installed dnc gets: installs the build into a
# staging prefix, moves it (the install must be relocatable), builds and runs
# consumer programs against it (C++ with the static library, C with the
# shared and the static one) with find_package(dnc) and with pkg-config,
# lints the man pages and the zsh completion, builds the tools without
# GoogleTest, installs the Python package both ways the README says and
# runs its example, and builds, lists and lints the .deb.
#
# Usage: .ci/package.sh [BUILD_DIR]   (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

tools=(dnc dnc-encrypt dnc-decrypt)

echo "== man pages"
for page in doc/man/*.1; do
  lint=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
  [[ -z "$lint" ]] || fail "groff warns on $page: $lint"
  lint=$(mandoc -T lint -W style "$page" 2>&1) || fail "mandoc: $lint"
  [[ -z "$lint" ]] || fail "mandoc warns on $page: $lint"
done

echo "== completion"
bash -n completions/dnc.bash || fail "bash cannot read completions/dnc.bash"
if command -v zsh >/dev/null; then
  zsh -n completions/_dnc || fail "zsh cannot read completions/_dnc"
fi

echo "== the tools without GoogleTest"
cmake -S . -B "$work/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DDNC_BUILD_BENCH=OFF -DDNC_WERROR=ON >"$work/no-gtest.log" ||
  fail "configuring without GoogleTest failed: $(cat "$work/no-gtest.log")"
grep -q "GoogleTest not found: the tests are off" "$work/no-gtest.log" ||
  fail "configuring without GoogleTest does not say that the tests are off"
cmake --build "$work/no-gtest" -j"$(nproc)" --target dnc dnc-encrypt \
  dnc-decrypt >/dev/null || fail "the tools do not build without GoogleTest"
[[ ! -e "$work/no-gtest/tests" ]] || fail "tests configured without GoogleTest"

echo "== install into a staging prefix"
cmake --install "$build" --prefix "$work/stage" >/dev/null
mv "$work/stage" "$work/moved"
prefix="$work/moved"
libdir=$(cd "$prefix" && dirname "$(find . -name libdnc.a -printf '%P\n')")
expected=(
  "$libdir/libdnc.a"
  "$libdir/libdnc.so"
  "$libdir/libdnc.so.2"
  "$libdir/libdnc.so.1.0.0"
  "$libdir/cmake/dnc/dncConfig.cmake"
  "$libdir/cmake/dnc/dncConfigVersion.cmake"
  "$libdir/cmake/dnc/dncTargets.cmake"
  "$libdir/pkgconfig/dnc.pc"
  share/doc/dnc/copyright
  share/doc/dnc/changelog.gz
  share/zsh/vendor-completions/_dnc
)
for header in include/dnc/*.h; do expected+=("$header"); done
for tool in "${tools[@]}"; do
  expected+=("bin/$tool" "share/man/man1/$tool.1.gz"
    "share/bash-completion/completions/$tool")
done
for file in "${expected[@]}"; do
  [[ -e "$prefix/$file" ]] || fail "not installed: $file"
done
# The installed headers must include nothing but each other.
for header in "$prefix"/include/dnc/*.h; do
  for inc in $(sed -n 's/^#include "\(.*\)"/\1/p' "$header"); do
    [[ -e "$prefix/include/$inc" ]] ||
      fail "$(basename "$header") includes $inc, which is not installed"
  done
done

echo "== consumer through find_package(dnc)"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
"$work/consumer/capi_consumer"
needs_shared() {
  readelf -d "$1" | grep -q 'NEEDED.*\[libdnc\.so\.2\]' ||
    fail "$1 does not use libdnc.so.2"
}
needs_shared "$work/consumer/capi_consumer"

echo "== consumer through pkg-config"
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs dnc)
[[ "$flags" == *"$prefix"* ]] || fail "dnc.pc does not point into the prefix: $flags"
# shellcheck disable=SC2086
"${CXX:-c++}" -std=c++17 -o "$work/consumer-pc" tests/consumer/consumer.cc $flags
"$work/consumer-pc"
# The C interface from C: static with the same flags, shared as the README
# says.
# shellcheck disable=SC2086
"${CC:-cc}" -std=c99 -o "$work/capi-static-pc" tests/consumer/capi_consumer.c $flags
"$work/capi-static-pc"
! readelf -d "$work/capi-static-pc" | grep -q 'libdnc\.so' ||
  fail "pkg-config --libs dnc links the shared library"
pc_libdir=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=libdir dnc)
# shellcheck disable=SC2046
"${CC:-cc}" -std=c99 -o "$work/capi-shared-pc" tests/consumer/capi_consumer.c \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags dnc) \
  -L"$pc_libdir" -ldnc -Wl,-rpath,"$pc_libdir"
"$work/capi-shared-pc"
needs_shared "$work/capi-shared-pc"

echo "== the README's C example, as written"
sed -n '/^## The C interface/,/^## /p' README.md |
  sed -n '/^```c$/,/^```$/p' | sed '1d;$d' >"$work/hello.c"
[[ -s "$work/hello.c" ]] || fail "README.md has no C example under 'The C interface'"
# shellcheck disable=SC2046
"${CC:-cc}" -std=c99 -Wall -Wextra -Werror -o "$work/hello" "$work/hello.c" \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags dnc) \
  -L"$pc_libdir" -ldnc -Wl,-rpath,"$pc_libdir"
[[ "$("$work/hello")" == hello ]] || fail "the README's C example does not say hello"

echo "== the Python package, installed as the README says"
# In a copy of the tracked files, as a fresh clone has them, with the
# distribution's python3 first; HOME and the user's site folder in $work.
python_ok() {
  /usr/bin/python3 -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'
}
if [[ ! -x /usr/bin/python3 ]] || ! python_ok; then
  echo "  skipped: no /usr/bin/python3 with its headers (python3-dev)"
else
  clone="$work/clone"
  mkdir -p "$clone" "$work/home"
  git ls-files -z | xargs -0 cp --parents -t "$clone"
  sed -n '/^## The Python package/,/^## /p' README.md |
    sed -n '/^```python$/,/^```$/p' | sed '1d;$d' >"$work/example.py"
  [[ -s "$work/example.py" ]] || fail "README.md has no Python example"
  for install in 'PIP_BREAK_SYSTEM_PACKAGES=1 python3 -m pip install' \
    'python3 -m venv --system-site-packages'; do
    command=$(grep -m1 "^    $install" README.md | sed 's/^    //')
    [[ -n "$command" ]] || fail "README.md has no command '$install ...'"
    (cd "$clone" && HOME="$work/home" PYTHONUSERBASE="$work/user" \
      PATH="/usr/bin:$PATH" bash -c "$command" >"$work/pip.log" 2>&1) ||
      fail "'$command' failed: $(tail -n 30 "$work/pip.log")"
  done
  for python in /usr/bin/python3 "$work/home/dnc-env/bin/python3"; do
    run=$(mktemp -d "$work/run.XXXXXX")
    out=$(cd "$run" && PYTHONUSERBASE="$work/user" "$python" "$work/example.py") ||
      fail "the README's Python example fails with $python"
    [[ "$(head -n 1 <<<"$out")" == 31 ]] ||
      fail "the README's Python example prints other lines: $out"
    where=$(cd "$run" && PYTHONUSERBASE="$work/user" "$python" -c \
      'import dnc, os; print(os.path.dirname(dnc.__file__))')
    [[ -e "$where/libdnc.so.2" && "$where" == "$work"/* ]] ||
      fail "$python imports dnc from $where"
  done
fi

echo "== .deb"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb')
[[ -n "$deb" ]] || fail "cpack made no .deb"
dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Section\):/  &/p'
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
echo "$listing" | grep -v '/$' | sed 's/^/  /'
for file in "${expected[@]}"; do
  debfile="./usr/${file/#$libdir/lib}"
  grep -qxF "$debfile" <<<"$listing" || fail "not in the .deb: $debfile"
done
# Debian's checker: no error, and its warnings shown.
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges') || true
[[ -n "$lint" ]] && echo "$lint" | sed 's/^/  /'
! grep -q '^E:' <<<"$lint" || fail "lintian finds errors in the .deb"
echo "package.sh: ok"
