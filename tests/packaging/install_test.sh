#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the README's C++
# example twice against it, once through find_package(glyphmint) and once
# through pkg-config, and runs both on an SVG (so the decoder modules are found
# where they were installed) and a PNG.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

# The example as the README shows it: the first C++ block.
mkdir -p "$work/consumer"
awk '/^```cpp$/ {on = 1; next} /^```$/ && on {exit} on' "$source_dir/README.md" \
  > "$work/consumer/example.cpp"
grep -q 'emblemsetWithThumbnailsOfImage' "$work/consumer/example.cpp"

cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(glyphmint 0.1 REQUIRED)
add_executable(example example.cpp)
target_link_libraries(example PRIVATE glyphmint::emblemset)
add_executable(example_static example.cpp)
target_link_libraries(example_static PRIVATE glyphmint::emblemset_static)
CMAKE
cmake -S "$work/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig"
mkdir -p "$work/pc-build"
# shellcheck disable=SC2046
g++ -std=c++20 "$work/consumer/example.cpp" -o "$work/pc-build/example" \
  $(pkg-config --cflags --libs emblemset)
# shellcheck disable=SC2046
g++ -std=c++20 -static-libstdc++ "$work/consumer/example.cpp" -o "$work/pc-build/example_static" \
  $(pkg-config --cflags emblemset) -Wl,-Bstatic -lemblemset -Wl,-Bdynamic \
  $(pkg-config --libs-only-L emblemset) $(pkg-config --static --libs-only-l emblemset | sed 's/-lemblemset//')

libdir=$(dirname "$(find "$prefix" -name 'libemblemset.so.0' | head -n 1)")
readelf -d "$libdir/libemblemset.so.0" | grep -q 'SONAME.*\[libemblemset.so.0\]'
if ldd "$work/pc-build/example_static" | grep -q libemblemset; then
  echo "install_test: the static example links the shared library" >&2
  exit 1
fi

# The shared library finds the decoder modules from its own folder; a static
# program only where the build's own prefix puts them (not this temporary
# one), so the static ones are given a PNG under the example's name.
for program in "$work/cmake-build/example" "$work/cmake-build/example_static" \
               "$work/pc-build/example" "$work/pc-build/example_static"; do
  run=$(mktemp -d "$work/run.XXXX")
  case "$program" in
    *_static) cp "$source_dir/examples/logo.png" "$run/logo.svg" ;;
    *) cp "$source_dir/examples/logo.svg" "$run/" ;;
  esac
  mkdir "$run/MyApp.app"
  status=0
  (cd "$run" && LD_LIBRARY_PATH="$libdir" "$program") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "install_test: $program gave status $status" >&2
    exit 1
  fi
  # The folder icon's data is in the sidecar of its (empty) icon file.
  for f in logo.icns ._logo.icns ._MyApp.app; do
    if [ ! -s "$run/$f" ]; then
      echo "install_test: $program did not make $f" >&2
      exit 1
    fi
  done
  if ! compgen -G "$run/MyApp.app/._Icon*" >/dev/null; then
    echo "install_test: $program did not give the folder its icon" >&2
    exit 1
  fi
  head -c 4 "$run/logo.icns" | grep -q icns
done
echo "install_test: find_package and pkg-config consumers, shared and static, made their icons"
