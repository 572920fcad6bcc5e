#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a program using
# the library would, with nothing of the source tree:
#   - every installed header compiles on its own;
#   - the shared library exports only what the installed headers declare;
#   - the README's C++ example (warnings as errors) and a program calling every
#     public operation are built through find_package(glyphmint) and through
#     pkg-config, shared and static, and run on an SVG (shared: the decoder
#     modules are found where they were installed) or a PNG (static).
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
include_dir=$prefix/include/glyphmint
libdir=$(dirname "$(find "$prefix" -name 'libemblemset.so.0' | head -n 1)")

# Each installed header on its own, with nothing but the installed headers.
find "$include_dir" -name '*.h' | sort > "$work/headers"
[ -s "$work/headers" ] || fail "no header installed"
while read -r header; do
  echo "#include \"${header#"$include_dir"/}\"" > "$work/one.cpp"
  g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I "$include_dir" "$work/one.cpp" 2> "$work/one.log" \
    || fail "${header#"$include_dir"/} does not compile on its own: $(head -3 "$work/one.log")"
done < "$work/headers"

# Every exported name is declared in the installed headers: each part of its
# qualified name (namespace, class, function) is a word there.
cat $(cat "$work/headers") > "$work/all-headers"
nm -DC --defined-only "$libdir/libemblemset.so.0" | cut -d' ' -f3- > "$work/exported"
[ -s "$work/exported" ] || fail "the shared library exports nothing"
while read -r symbol; do
  name=${symbol#typeinfo name for }
  name=${name#typeinfo for }
  name=${name#vtable for }
  name=${name%%(*}
  case "$name" in glyphmint::*) ;; *) fail "exported outside the library's namespace: $symbol" ;; esac
  IFS=: read -r -a parts <<< "${name//::/:}"
  for part in "${parts[@]}"; do
    part=${part#\~}
    [ -n "$part" ] || continue
    grep -qw -- "$part" "$work/all-headers" || fail "exported but not in the installed headers: $symbol"
  done
done < "$work/exported"

# The README's example: the first C++ block.
mkdir -p "$work/consumer"
awk '/^```cpp$/ {on = 1; next} /^```$/ && on {exit} on' "$source_dir/README.md" \
  > "$work/consumer/example.cpp"
grep -q 'emblemsetWithThumbnailsOfImage' "$work/consumer/example.cpp"
cp "$source_dir/tests/packaging/consumer.cpp" "$work/consumer/"

cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(glyphmint 0.1 REQUIRED)
add_compile_options(-Wall -Wextra -Werror)
foreach(program example consumer)
  add_executable(${program} ${program}.cpp)
  target_link_libraries(${program} PRIVATE glyphmint::emblemset)
  add_executable(${program}_static ${program}.cpp)
  target_link_libraries(${program}_static PRIVATE glyphmint::emblemset_static)
endforeach()
CMAKE
cmake -S "$work/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig"
mkdir -p "$work/pc-build"
for program in example consumer; do
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra -Werror "$work/consumer/$program.cpp" -o "$work/pc-build/$program" \
    $(pkg-config --cflags --libs emblemset)
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra -Werror -static-libstdc++ "$work/consumer/$program.cpp" \
    -o "$work/pc-build/${program}_static" $(pkg-config --cflags emblemset) \
    -Wl,-Bstatic -lemblemset -Wl,-Bdynamic \
    $(pkg-config --libs-only-L emblemset) $(pkg-config --static --libs-only-l emblemset | sed 's/-lemblemset//')
done

grep -q 'SONAME.*\[libemblemset.so.0\]' <<< "$(readelf -d "$libdir/libemblemset.so.0")"
for program in "$work"/{cmake-build,pc-build}/*_static; do
  if grep -q libemblemset <<< "$(ldd "$program")"; then
    fail "the static $(basename "$program") links the shared library"
  fi
done

# The shared library finds the decoder modules from its own folder; a static
# program only where the build's own prefix puts them (not this temporary
# one), so the static ones are given a PNG under the example's name.
for build in cmake-build pc-build; do
  for program in "$work/$build"/{example,example_static,consumer,consumer_static}; do
    run=$(mktemp -d "$work/run.XXXX")
    case "$program" in
      *_static) cp "$source_dir/examples/logo.png" "$run/logo.svg" ;;
      *) cp "$source_dir/examples/logo.svg" "$run/" ;;
    esac
    cp "$source_dir/examples/logo.png" "$run/picture.png"
    mkdir "$run/MyApp.app"
    status=0
    case "$program" in
      */example*) (cd "$run" && LD_LIBRARY_PATH="$libdir" "$program") || status=$? ;;
      *) (cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$run" \
            LD_LIBRARY_PATH="$libdir" "$program" logo.svg picture.png) || status=$? ;;
    esac
    [ "$status" -eq 0 ] || fail "$build/$(basename "$program") gave status $status"
    # The folder icon's data is in the sidecar of its (empty) icon file.
    for f in logo.icns ._logo.icns ._MyApp.app; do
      [ -s "$run/$f" ] || fail "$build/$(basename "$program") did not make $f"
    done
    compgen -G "$run/MyApp.app/._Icon*" >/dev/null \
      || fail "$build/$(basename "$program") did not give the folder its icon"
    head -c 4 "$run/logo.icns" | grep -q icns
  done
done
echo "install_test: the installed headers and exports are the public API; consumers through find_package and pkg-config, shared and static, called every operation"
