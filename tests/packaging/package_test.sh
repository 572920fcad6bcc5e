#!/usr/bin/env bash
# Builds the Debian package from a build configured for /usr, lists its
# contents and dependencies, runs lintian (no errors allowed), checks that apt
# could install it here, and runs the tools from the unpacked package on a PNG
# and an SVG (so the decoder modules are found where they are installed).
#   package_test.sh SOURCE_DIR WORK_BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DGLYPHMINT_BUILD_TESTS=OFF -DGLYPHMINT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" > "$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
rm -f "$build_dir"/glyphmint_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/glyphmint_*.deb)

echo "== $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb" | awk '{print $6}' > "$work/contents"
cat "$work/contents"
for path in ./usr/bin/glyphmint ./usr/lib/glyphmint/glyphmint-svg.so \
            ./usr/share/man/man1/glyphmint.1.gz ./usr/share/doc/glyphmint/copyright \
            ./usr/include/glyphmint/emblemset/Emblemset.h; do
  grep -qxF "$path" "$work/contents" || { echo "package_test: $path missing" >&2; exit 1; }
done
grep -q 'libemblemset\.so\.0' "$work/contents"
# Dependencies are computed from the binaries.
dpkg-deb -f "$deb" Depends | grep -q 'libpng16-16'

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root' | tee "$work/lintian"
  if grep -q '^E:' "$work/lintian"; then
    echo "package_test: lintian found errors" >&2
    exit 1
  fi
fi

# apt would install it with what the archive has (a dry run: nothing changes).
if [ "$(id -u)" -eq 0 ]; then
  apt-get install -s "$deb" >"$work/apt" 2>&1 || { cat "$work/apt" >&2; exit 1; }
fi

dpkg-deb -x "$deb" "$work/root"
cd "$work"
cp "$source_dir/examples/logo.png" "$source_dir/examples/logo.svg" .
for input in logo.png logo.svg; do
  "$work/root/usr/bin/glyphmint" "$input" "out-$input" >/dev/null
  head -c 4 "out-$input.icns" | grep -q icns
  [ -s "._out-$input.icns" ]
done
# The SVG's 512 element is drawn from the vector, so the module was loaded.
"$work/root/usr/bin/glyphmint" --version | grep -qx 'glyphmint 0.1'
if [ -x "$work/root/usr/bin/emblem" ]; then
  "$work/root/usr/bin/emblem" --version >/dev/null
  "$work/root/usr/bin/emblem" make logo.svg made.icns
  head -c 4 made.icns | grep -q icns
fi
echo "package_test: the package builds, passes lintian and its tools run from it"
