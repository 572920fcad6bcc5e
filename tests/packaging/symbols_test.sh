#!/usr/bin/env bash
# The shared library exports exactly what debian/libemblemset0.symbols lists:
# no symbol lost or changed (that would need a new SONAME) and none added
# without its entry (programs built against it must depend on the version
# that first had it). dpkg-gensymbols compares them at its strictest level,
# without building the package. Exits 77 (skipped) without dpkg-gensymbols.
#   symbols_test.sh SOURCE_DIR SHARED_LIBRARY
set -euo pipefail
source_dir=$1 library=$2
command -v dpkg-gensymbols >/dev/null || { echo "symbols_test: dpkg-gensymbols missing, skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/debian"
cp "$source_dir/debian/control" "$source_dir/debian/changelog" "$work/debian/"
# Checked as a version later than every listed one: a symbol that vanishes
# within the version that introduced it is not a loss to dpkg-gensymbols.
version=$(cd "$work" && dpkg-parsechangelog -S Version)
if ! (cd "$work" && dpkg-gensymbols -plibemblemset0 -v"${version%-*}+check" -e"$library" \
        -I"$source_dir/debian/libemblemset0.symbols" -O"$work/libemblemset0.symbols" -c4) \
     > "$work/report" 2>&1; then
  cat "$work/report" >&2
  echo "symbols_test: the library's exports differ from debian/libemblemset0.symbols" >&2
  exit 1
fi
echo "symbols_test: the library exports exactly the symbols debian/libemblemset0.symbols lists"
