#!/usr/bin/env bash
# Builds the Debian source and binary packages from a copy of the tree with
# dpkg-buildpackage, checks them with lintian (nothing may be reported that is
# not overridden with a reason), checks what each package holds and needs, then
# uses them as a Debian system would:
#   - in a clean Debian root when GLYPHMINT_CLEAN_ROOT names one (a minbase
#     tree, e.g. from debootstrap; root only, and apt must reach the archive):
#     apt installs the packages, the tool converts an SVG, shared and static
#     consumers are built through pkg-config and CMake, the manual pages are
#     rendered, and purging the packages leaves the root as it was;
#   - else in a prefix where the packages are unpacked, the same without apt.
# Exits 77 (skipped) without the packaging tools.
#   package_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd) work_dir=$2
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || { echo "package_test: $tool missing, skipped"; exit 77; }
done
fail() { echo "package_test: $*" >&2; exit 1; }

rm -rf "$work_dir"
mkdir -p "$work_dir/src/glyphmint-0.1"
work=$(cd "$work_dir" && pwd)
tree=$work/src/glyphmint-0.1
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$tree")
else
  (cd "$source_dir" && tar --exclude=./build -cf - .) | tar -xf - -C "$tree"
fi

# The source package and the binary packages, as Debian builds them.
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=4" dpkg-buildpackage -us -uc > "$work/build.log" 2>&1) \
  || { tail -40 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
changes=$(ls "$work"/src/glyphmint_*_amd64.changes 2>/dev/null || ls "$work"/src/glyphmint_*.changes)
debs=("$work"/src/glyphmint_*.deb "$work"/src/libemblemset0_*.deb "$work"/src/libemblemset-dev_*.deb)

lintian --pedantic -I -E --tag-display-limit 0 "$changes" 2>&1 | grep -v '^running with root' \
  > "$work/lintian" || true
if [ -s "$work/lintian" ]; then
  cat "$work/lintian" >&2
  fail "lintian reports tags that are not overridden"
fi

# What each package holds. (Listings and pages go to files before grep -q
# reads them: an early exit of grep would fail the pipeline under pipefail.)
contents() {
  local list=$work/contents-$(basename "$1")
  [ -f "$list" ] || dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|' > "$list"
  cat "$list"
}
expect() {
  local deb=$1; shift
  for pattern in "$@"; do
    contents "$deb" > "$work/listing"
    grep -qE "^$pattern$" "$work/listing" || fail "$(basename "$deb") lacks $pattern"
  done
}
refuse() {
  local deb=$1; shift
  for pattern in "$@"; do
    contents "$deb" > "$work/listing"
    if grep -qE "^$pattern$" "$work/listing"; then fail "$(basename "$deb") holds $pattern"; fi
  done
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect "${debs[0]}" /usr/bin/glyphmint /usr/bin/emblem /usr/share/man/man1/emblem.1.gz \
  /usr/share/doc/glyphmint/copyright
refuse "${debs[0]}" '.*\.so.*' '.*\.a' '/usr/include/.*'
expect "${debs[1]}" "/usr/lib/$multiarch/libemblemset.so.0.1.0" '/usr/lib/glyphmint/glyphmint-svg.so' \
  /usr/share/doc/libemblemset0/copyright
refuse "${debs[1]}" '/usr/bin/.*' '.*\.a' '/usr/include/.*' "/usr/lib/$multiarch/libemblemset.so"
expect "${debs[2]}" /usr/include/glyphmint/emblemset/Emblemset.h "/usr/lib/$multiarch/libemblemset.a" \
  "/usr/lib/$multiarch/libemblemset.so" "/usr/lib/$multiarch/pkgconfig/emblemset.pc" \
  "/usr/lib/$multiarch/cmake/glyphmint/glyphmintConfig.cmake" /usr/share/man/man3/emblemset.3.gz
# Dependencies: computed from the binaries, and for -dev what static linking needs.
depends() { dpkg-deb -f "$1" Depends; }
[[ "$(depends "${debs[1]}")" == *librsvg2-2* ]] || fail "libemblemset0 does not depend on librsvg2-2"
[[ "$(depends "${debs[0]}")" == *"libemblemset0 (= "* ]] || fail "glyphmint does not depend on its modules"
for dev in libpng-dev libjpeg-dev liblcms2-dev libwebp-dev libtiff-dev libgif-dev libdeflate-dev zlib1g-dev; do
  [[ ", $(depends "${debs[2]}"), " == *", $dev"[,\ ]* ]] || fail "libemblemset-dev does not depend on $dev"
done
# ldconfig runs through the trigger only.
dpkg-deb -e "${debs[1]}" "$work/control"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "no ldconfig trigger"
if grep -qs ldconfig "$work/control/postinst" "$work/control/postrm"; then fail "a maintainer script calls ldconfig"; fi

# The consumers: the README's example through pkg-config and CMake, shared
# and static. $1 is the root the packages are in ("" for the system).
cat > "$work/consumer.sh" <<'CONSUMER'
set -euo pipefail
root=$1 out=$2 example=$3
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH=$root/usr/lib/$(gcc -print-multiarch)/pkgconfig
cflags=$(pkg-config --cflags emblemset | sed "s/ *$//")
[ "$cflags" = "-I$root/usr/include/glyphmint" ] || { echo "pkg-config --cflags gives $cflags" >&2; exit 1; }
mkdir -p "$out"
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Werror "$example" -o "$out/shared" $(pkg-config --cflags --libs emblemset)
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Werror "$example" -o "$out/static" $(pkg-config --cflags emblemset) \
  -Wl,-Bstatic -lemblemset -Wl,-Bdynamic $(pkg-config --libs-only-L emblemset) \
  $(pkg-config --static --libs-only-l emblemset | sed 's/-lemblemset//')
mkdir -p "$out/cmake"
cp "$example" "$out/cmake/example.cpp"
cat > "$out/cmake/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(glyphmint 0.1 REQUIRED)
add_executable(cmake_shared example.cpp)
target_link_libraries(cmake_shared PRIVATE glyphmint::emblemset)
add_executable(cmake_static example.cpp)
target_link_libraries(cmake_static PRIVATE glyphmint::emblemset_static)
CMAKE
cmake -S "$out/cmake" -B "$out/cmake/build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$out/cmake/build" >/dev/null
CONSUMER
awk '/^```cpp$/ {on = 1; next} /^```$/ && on {exit} on' "$source_dir/README.md" > "$work/example.cpp"

if [ -n "${GLYPHMINT_CLEAN_ROOT:-}" ] && [ "$(id -u)" -eq 0 ]; then
  root=$work/root
  cp -a "$GLYPHMINT_CLEAN_ROOT" "$root"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  trap 'umount "$root/dev" "$root/proc" 2>/dev/null || true' EXIT
  in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
  mkdir -p "$root/work"
  cp "${debs[@]}" "$work/example.cpp" "$work/consumer.sh" "$source_dir/examples/logo.svg" \
    "$source_dir/examples/logo.png" "$root/work/"
  in_root apt-get update -qq >/dev/null
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    g++ cmake make pkg-config man-db bsdextrautils >"$work/apt-tools.log" 2>&1 \
    || { tail "$work/apt-tools.log" >&2; fail "the consumers' tools do not install"; }
  snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./work -o -path ./tmp \
      -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
      -o -path ./root \) -prune -o -print | sort)
  }
  snapshot > "$work/before"
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    /work/"$(basename "${debs[0]}")" /work/"$(basename "${debs[1]}")" \
    /work/"$(basename "${debs[2]}")" >"$work/apt.log" 2>&1 \
    || { tail "$work/apt.log" >&2; fail "apt does not install the packages"; }
  in_root sh -c 'cd /work && glyphmint logo.svg >/dev/null && head -c 4 logo.icns | grep -q icns && [ -s ._logo.icns ]' \
    || fail "the installed glyphmint does not convert an SVG"
  in_root bash /work/consumer.sh "" /work/consumers /work/example.cpp || fail "the consumers do not build"
  for program in shared static cmake/build/cmake_shared cmake/build/cmake_static; do
    in_root sh -c "rm -rf /work/run && mkdir -p /work/run/MyApp.app && cp /work/logo.svg /work/run/ && cd /work/run && /work/consumers/$program" \
      || fail "the consumer $program fails on the installed system"
  done
  for page in man1/glyphmint.1.gz man1/emblem.1.gz man3/emblemset.3.gz; do
    in_root sh -c "man --warnings -l /usr/share/man/$page 2>/work/warnings | col -b > /work/page && [ ! -s /work/warnings ] && grep -q '^SEE ALSO' /work/page" \
      || fail "$page does not render in full"
  done
  in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq glyphmint libemblemset0 libemblemset-dev >/dev/null 2>&1
  in_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -qq >/dev/null 2>&1
  snapshot > "$work/after"
  if ! diff "$work/before" "$work/after" > "$work/left"; then
    cat "$work/left" >&2
    fail "removing the packages does not leave the root as it was"
  fi
  # The copied root goes once nothing of the host is mounted in it.
  umount "$root/dev" "$root/proc"
  trap - EXIT
  if ! mountpoint -q "$root/dev" && ! mountpoint -q "$root/proc"; then rm -rf "$root"; fi
  echo "package_test: built, lintian clean, installed in a clean root, used and removed without a trace"
else
  root=$work/unpacked
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
  (cd "$work" && cp "$source_dir/examples/logo.svg" . && "$root/usr/bin/glyphmint" logo.svg >/dev/null \
    && head -c 4 logo.icns | grep -q icns) || fail "the unpacked glyphmint does not convert an SVG"
  bash "$work/consumer.sh" "$root" "$work/consumers" "$work/example.cpp" || fail "the consumers do not build"
  libdir=$root/usr/lib/$multiarch
  for program in shared static cmake/build/cmake_shared cmake/build/cmake_static; do
    run=$(mktemp -d "$work/run.XXXX")
    mkdir "$run/MyApp.app"
    # A static program looks for the modules where the packages install them,
    # which is not this prefix: it is given a PNG.
    case "$program" in
      *static) cp "$source_dir/examples/logo.png" "$run/logo.svg" ;;
      *) cp "$source_dir/examples/logo.svg" "$run/" ;;
    esac
    (cd "$run" && LD_LIBRARY_PATH="$libdir" "$work/consumers/$program") \
      || fail "the consumer $program fails on the unpacked packages"
  done
  for page in "$root"/usr/share/man/man*/*.gz; do
    man --warnings -l "$page" 2> "$work/warnings" | col -b > "$work/page"
    [ ! -s "$work/warnings" ] || fail "$(basename "$page") renders with warnings"
    grep -q '^SEE ALSO' "$work/page" || fail "$(basename "$page") does not render in full"
  done
  echo "package_test: built, lintian clean, and used unpacked in a prefix (no clean root given)"
fi
