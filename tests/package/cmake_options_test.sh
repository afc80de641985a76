#!/usr/bin/env bash
# The build's options as another project meets them:
#   subproject  a project that add_subdirectory()s TOVRA gets the codec library and
#               nothing else (no tools, tests, examples, plugins or fuzz targets), and
#               a program of its own links tovra::tovra and runs;
#   sanitize    TOVRA_SANITIZE takes "", address, thread and ON (address); any other
#               value stops configuring with a message naming the values it takes.
#
#   tests/package/cmake_options_test.sh subproject|sanitize [C++ compiler] [C compiler]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:?usage: cmake_options_test.sh subproject|sanitize [C++ compiler] [C compiler]}
cxx=${2:-c++}
cc=${3:-cc}
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d /tmp/tovra-cmake-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

subproject() {
    mkdir "$work/consumer"
    cat >"$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES C CXX)
add_subdirectory("$source_dir" tovra)
add_executable(consumer_roundtrip "$source_dir/examples/roundtrip.cpp")
target_link_libraries(consumer_roundtrip PRIVATE tovra::tovra)
CMAKE
    cmake -S "$work/consumer" -B "$work/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >"$work/log" 2>&1 ||
        { cat "$work/log"; fail "configuring a project that adds TOVRA as a subdirectory"; }
    local option
    for option in TOVRA_BUILD_TOOLS TOVRA_BUILD_TESTS TOVRA_BUILD_EXAMPLES TOVRA_BUILD_PLUGINS \
                  TOVRA_TEST_PYTHON; do
        grep -q "^$option:BOOL=OFF$" "$work/build/CMakeCache.txt" ||
            fail "$option is not OFF in a project that adds TOVRA: $(grep "^$option:" "$work/build/CMakeCache.txt")"
    done
    cmake --build "$work/build" -j "$jobs" >>"$work/log" 2>&1 ||
        { cat "$work/log"; fail "building the project that adds TOVRA"; }
    # What the build made: the library and the consumer's program, no other program.
    local programs
    programs=$(find "$work/build" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print |
               sed "s|^$work/build/||" | sort | tr '\n' ' ')
    [ "$programs" = "consumer_roundtrip " ] || fail "the build made other programs: $programs"
    [ -f "$work/build/tovra/src/libtovra.a" ] || fail "the build made no libtovra.a"
    "$work/build/consumer_roundtrip" || fail "the consumer's program"
    echo "ok: a project adding TOVRA builds the library alone and links it"
}

# configure <name> <TOVRA_SANITIZE value>: configures the library alone.
configure() {
    cmake -S "$source_dir" -B "$work/$1" -G "Unix Makefiles" -DCMAKE_CXX_COMPILER="$cxx" \
        -DTOVRA_BUILD_TOOLS=OFF -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_EXAMPLES=OFF \
        -DTOVRA_BUILD_PLUGINS=OFF "-DTOVRA_SANITIZE=$2" >"$work/$1.log" 2>&1
}

sanitize() {
    local value expected flags
    for value in "" address thread ON OFF; do
        case "$value" in address|ON) expected=address ;; thread) expected=thread ;; *) expected= ;; esac
        configure "case-${value:-empty}" "$value" ||
            { cat "$work/case-${value:-empty}.log"; fail "TOVRA_SANITIZE=$value is refused"; }
        flags=$(cat "$work/case-${value:-empty}/src/CMakeFiles/tovra.dir/flags.make")
        if [ -n "$expected" ]; then
            grep -q -- "-fsanitize=$expected" <<<"$flags" ||
                fail "TOVRA_SANITIZE=$value does not build with -fsanitize=$expected"
        else
            ! grep -q -- "-fsanitize" <<<"$flags" || fail "TOVRA_SANITIZE=$value builds with a sanitizer"
        fi
    done
    ! configure unknown memory || fail "TOVRA_SANITIZE=memory is taken"
    grep -q "TOVRA_SANITIZE=memory is not known: use address" "$work/unknown.log" ||
        { cat "$work/unknown.log"; fail "TOVRA_SANITIZE=memory stops without naming the values"; }
    echo "ok: TOVRA_SANITIZE takes its values and refuses others by name"
}

case "$mode" in
    subproject) subproject ;;
    sanitize) sanitize ;;
    *) fail "unknown mode $mode" ;;
esac
