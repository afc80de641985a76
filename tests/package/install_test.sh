#!/usr/bin/env bash
# Installs TOVRA into scratch prefixes, one per install component, and uses it the
# way a user would:
#   - the components: "library" (the library, public headers only, CMake package, .pc
#     file, and no program), "tools" (bin/tovra, bin/tovra-encoder, bin/tovra-decoder,
#     their manual pages, file(1)'s magic entry and ImageMagick's delegates for tovra,
#     nothing else), "plugins" (the gdk-pixbuf loader, its thumbnailer and desktop
#     entries, the MIME entry, the Qt plugin); together, a whole install;
#   - a shared library exports the public C and C++ names and nothing else;
#   - the installed tools, alone in their prefix, compress and restore the bundled sample;
#   - examples/roundtrip.cpp, examples/server_decode.cpp (streaming, session, limits,
#     strided rows, overlap) and the C99 examples/roundtrip.c built against the
#     installed package through find_package(tovra) and through pkg-config, and run.
# Both library kinds are covered: the given build is installed as it is, and a
# second build of the other kind (static or shared) is made for the purpose.
#
#   tests/package/install_test.sh <build dir> [C++ compiler] [C compiler]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: install_test.sh <build dir> [C++ compiler]}" && pwd)
cxx=${2:-c++}
cc=${3:-cc}
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d /tmp/tovra-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

passed=0
fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok: $*"; passed=$((passed + 1)); }

cache_value() {  # cache_value <build dir> <variable>
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n 1
}
is_on() { case "${1^^}" in ON|1|TRUE|YES|Y) return 0 ;; *) return 1 ;; esac; }

# The library's directory below a prefix (lib, or lib/<multiarch> for /usr).
library_dir() { dirname "$(find "$1" -path '*/pkgconfig/tovra.pc' | head -n 1)" | xargs dirname; }

# The files below a prefix, one a line, sorted.
files_below() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }

check_library_layout() {  # check_library_layout <prefix> <static|shared>
    local prefix=$1 kind=$2 lib
    lib=$(library_dir "$prefix")
    [ -f "$prefix/include/tovra/tovra.hpp" ] || fail "$kind library component lacks tovra.hpp"
    [ -f "$lib/cmake/tovra/tovraConfig.cmake" ] || fail "$kind install lacks the CMake package"
    [ -f "$lib/cmake/tovra/tovraConfigVersion.cmake" ] || fail "$kind install lacks the package version"
    if [ "$kind" = shared ]; then
        [ -e "$lib/libtovra.so" ] || fail "shared install lacks libtovra.so"
        [ ! -e "$lib/libtovra.a" ] || fail "shared install also holds libtovra.a"
    else
        [ -f "$lib/libtovra.a" ] || fail "static install lacks libtovra.a"
        [ ! -e "$lib/libtovra.so" ] || fail "static install also holds libtovra.so"
    fi
    # Only the public headers are installed: no internal header under include/.
    local headers
    headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
    [ "$headers" = "./tovra/export.h ./tovra/tovra.h ./tovra/tovra.hpp ./tovra/version.h " ] ||
        fail "$kind install has other headers: $headers"
    # No program and no manual page: those are the tools' component.
    local others
    others=$(files_below "$prefix" | grep -v -e '^include/' -e "^${lib#"$prefix"/}/" || true)
    [ -z "$others" ] || fail "$kind library component installs more: $others"
    ok "$kind library component layout"
}

check_tools_layout() {  # check_tools_layout <prefix> <kind>: the programs, their pages, hosts' entries
    local prefix=$1 kind=$2 expected
    expected="bin/tovra-decoder bin/tovra-encoder"
    [ -z "$with_cli" ] || expected="bin/tovra $expected share/ImageMagick-6/delegates.xml"
    expected="$expected share/man/man1/tovra-decoder.1 share/man/man1/tovra-encoder.1"
    [ -z "$with_cli" ] || expected="$expected share/man/man1/tovra.1"
    expected="$expected share/tovra/magic/tovra"
    [ "$(files_below "$prefix" | tr '\n' ' ')" = "$expected " ] ||
        fail "$kind tools component holds $(files_below "$prefix" | tr '\n' ' '), not $expected"
    ok "$kind tools component layout"
}

check_plugins_layout() {  # check_plugins_layout <prefix>: the plugins this build made
    local prefix=$1 expected=() found
    [ -z "$with_gdk_pixbuf" ] ||
        expected+=("$with_gdk_pixbuf/libpixbufloader-tovra.so" share/thumbnailers/tovra.thumbnailer
                   share/applications/tovra-image-viewer.desktop)
    [ -z "$with_qt" ] || expected+=("$with_qt/imageformats/libqtovra.so")
    expected+=(share/mime/packages/tovra.xml)
    found=$(files_below "$prefix")
    [ "$found" = "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" ] ||
        fail "plugins component holds $(echo $found), not ${expected[*]}"
    ok "plugins component layout"
}

check_exports() {  # check_exports <prefix>: the shared library's names are the public ones
    local lib exported
    lib=$(library_dir "$1")
    exported=$(nm -D --defined-only -C "$lib/libtovra.so" | sed -E 's/^[0-9a-f]* *[A-Za-z] //' |
               LC_ALL=C sort)
    if [ "$exported" != "$(cat "$source_dir/tests/package/exported_symbols.txt")" ]; then
        diff <(echo "$exported") "$source_dir/tests/package/exported_symbols.txt" >&2 || true
        fail "libtovra.so exports other names than tests/package/exported_symbols.txt (< exported)"
    fi
    ok "shared library exports only the public names"
}

check_tools() {  # check_tools <prefix> <kind>: the installed tools restore the sample exactly
    local prefix=$1 kind=$2
    env -u LD_LIBRARY_PATH "$prefix/bin/tovra-encoder" "$source_dir/samples/chelsea_451x300.ppm" \
        "$work/$kind.tvr" || fail "installed $kind encoder"
    env -u LD_LIBRARY_PATH "$prefix/bin/tovra-decoder" "$work/$kind.tvr" "$work/$kind.ppm" ||
        fail "installed $kind decoder"
    cmp -s "$source_dir/samples/chelsea_451x300.ppm" "$work/$kind.ppm" ||
        fail "installed $kind tools do not restore the sample"
    if [ -n "$with_cli" ]; then
        env -u LD_LIBRARY_PATH "$prefix/bin/tovra" decode -q --format pnm -o "$work/$kind-cli.ppm" \
            "$work/$kind.tvr" || fail "installed $kind tovra"
        cmp -s "$source_dir/samples/chelsea_451x300.ppm" "$work/$kind-cli.ppm" ||
            fail "installed $kind tovra does not restore the sample"
    fi
    ok "installed $kind tools round-trip the sample"
}

check_links_as() {  # check_links_as <program> <kind>: dynamic use of libtovra only when shared
    if readelf -d "$1" | grep -q 'NEEDED.*libtovra'; then
        [ "$2" = shared ] || fail "$1 needs libtovra.so, but the library is static"
    else
        [ "$2" = static ] || fail "$1 does not use the shared libtovra"
    fi
}

check_find_package() {  # check_find_package <prefix> <kind>
    local prefix=$1 kind=$2
    local dir=$work/$kind-cmake found
    cmake -S "$source_dir/examples" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "$kind: configuring the example with find_package"; }
    found=$(cache_value "$dir" tovra_DIR)
    case "$found" in "$prefix"/*) ;; *) fail "$kind: find_package took $found" ;; esac
    cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "$kind: building the example with find_package"; }
    for program in roundtrip server_decode roundtrip_c; do
        check_links_as "$dir/$program" "$kind"
        env -u LD_LIBRARY_PATH "$dir/$program" || fail "$kind: the find_package example $program"
    done
    ok "$kind: C++ and C examples built with find_package(tovra) run"
}

check_c_only_project() {  # check_c_only_project <prefix> <kind>: a project without C++ enabled
    local prefix=$1 kind=$2
    local dir=$work/$kind-c-only
    mkdir -p "$dir/src"
    cat >"$dir/src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(c_only LANGUAGES C)
find_package(tovra 0.7 REQUIRED CONFIG)
add_executable(roundtrip_c "$source_dir/examples/roundtrip.c")
target_link_libraries(roundtrip_c PRIVATE tovra::tovra)
EOF
    { cmake -S "$dir/src" -B "$dir/build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF && cmake --build "$dir/build"; } >"$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "$kind: a C-only CMake project linking tovra::tovra"; }
    env -u LD_LIBRARY_PATH "$dir/build/roundtrip_c" >/dev/null || fail "$kind: the C-only project"
    ok "$kind: a C-only CMake project links and runs the C example"
}

check_pkg_config() {  # check_pkg_config <prefix> <kind>
    local prefix=$1 kind=$2
    local lib flags program=$work/$kind-pc-roundtrip
    command -v pkg-config >/dev/null || fail "pkg-config is not installed"
    lib=$(library_dir "$prefix")
    # Only this prefix is searched, never a tovra.pc installed on the machine.
    flags=$(PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs tovra) ||
        fail "$kind: pkg-config does not know tovra"
    # shellcheck disable=SC2086  # the flags are separate words
    "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Wconversion -Werror \
        "$source_dir/examples/roundtrip.cpp" $flags -Wl,-rpath,"$lib" -o "$program" ||
        fail "$kind: building the example with pkg-config ($flags)"
    check_links_as "$program" "$kind"
    env -u LD_LIBRARY_PATH "$program" || fail "$kind: the pkg-config example"
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Wconversion -Werror \
        "$source_dir/examples/server_decode.cpp" $flags -Wl,-rpath,"$lib" -o "$program-server" ||
        fail "$kind: building the server example with pkg-config"
    env -u LD_LIBRARY_PATH "$program-server" >/dev/null || fail "$kind: the pkg-config server example"
    # The C example, compiled and linked by the C compiler alone.
    # shellcheck disable=SC2086
    "$cc" -std=c99 -Wall -Wextra -pedantic -Werror "$source_dir/examples/roundtrip.c" $flags \
        -Wl,-rpath,"$lib" -o "$program-c" || fail "$kind: building the C example with pkg-config"
    check_links_as "$program-c" "$kind"
    env -u LD_LIBRARY_PATH "$program-c" || fail "$kind: the pkg-config C example"
    ok "$kind: C++ and C examples built with pkg-config run"
}

# install_component <build dir> <prefix> [component]: no component, every one.
install_component() {
    local log=$2.log
    cmake --install "$1" --prefix "$2" ${3:+--component "$3"} >"$log" 2>&1 ||
        { cat "$log"; fail "installing ${3:-everything} from $1"; }
}

check_build() {  # check_build <build dir> <kind>: each component, then the whole install
    local build=$1 kind=$2 component union
    for component in library tools $with_plugins; do
        install_component "$build" "$work/$kind-$component" $component
    done
    check_library_layout "$work/$kind-library" "$kind"
    check_tools_layout "$work/$kind-tools" "$kind"
    [ -z "$with_plugins" ] || check_plugins_layout "$work/$kind-plugins"
    install_component "$build" "$work/$kind-all"
    union=$(for component in library tools $with_plugins; do files_below "$work/$kind-$component"; done |
            LC_ALL=C sort)
    [ "$(files_below "$work/$kind-all")" = "$union" ] ||
        { diff <(files_below "$work/$kind-all") <(echo "$union") >&2 || true;
          fail "$kind: a whole install is not its components together (< whole)"; }
    ok "$kind: a whole install is its components together"

    [ "$kind" = static ] || check_exports "$work/$kind-library"
    check_tools "$work/$kind-tools" "$kind"
    check_find_package "$work/$kind-library" "$kind"
    check_c_only_project "$work/$kind-library" "$kind"
    check_pkg_config "$work/$kind-library" "$kind"
}

# The tovra command is installed when the build has it (it needs libspng and CLI11).
with_cli=; [ -x "$build_dir/tovra" ] && with_cli=tovra_cli
# The plugins are installed when the build has them, each below its toolkit's
# folder as the build was configured (relative to the prefix).
with_gdk_pixbuf=; with_qt=; with_plugins=
if [ -f "$build_dir/plugins/gdk-pixbuf/libpixbufloader-tovra.so" ]; then
    with_gdk_pixbuf=$(cache_value "$build_dir" TOVRA_GDK_PIXBUF_MODULEDIR)
    with_plugins=plugins
fi
if [ -f "$build_dir/plugins/qt/imageformats/libqtovra.so" ]; then
    with_qt=$(cache_value "$build_dir" TOVRA_QT_PLUGIN_DIR)
    with_plugins=plugins
fi

# 1. The given build, installed as it stands.
if is_on "$(cache_value "$build_dir" BUILD_SHARED_LIBS)"; then given=shared other=static; else given=static other=shared; fi
check_build "$build_dir" "$given"

# 2. The other kind of library, from a build of its own, without the plugins.
other_build=$work/build-$other
shared_flag=OFF; [ "$other" = shared ] && shared_flag=ON
werror=$(cache_value "$build_dir" TOVRA_WERROR)
cmake -S "$source_dir" -B "$other_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_COMPILER="$cc" \
    -DBUILD_SHARED_LIBS=$shared_flag -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_EXAMPLES=OFF \
    -DTOVRA_BUILD_PLUGINS=OFF \
    -DTOVRA_WERROR="${werror:-OFF}" >"$other_build.log" 2>&1 ||
    { cat "$other_build.log"; fail "configuring the $other build"; }
cmake --build "$other_build" -j "$jobs" --target tovra encoder decoder $with_cli \
    >>"$other_build.log" 2>&1 ||
    { cat "$other_build.log"; fail "building the $other library"; }
with_plugins=
check_build "$other_build" "$other"

echo "package: $passed passed, 0 failed"
