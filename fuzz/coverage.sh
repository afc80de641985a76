#!/usr/bin/env bash
# Which lines of the codec a corpus reaches: builds the replay form of a fuzz
# target with clang's source coverage, runs every input of the named
# directories through it once and prints llvm-cov's report, one line per file.
#   fuzz/coverage.sh TARGET DIR... (e.g. fuzz/coverage.sh decode fuzz/corpus/decode)
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
shift
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B build-coverage -DCMAKE_BUILD_TYPE=Debug \
    -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_EXAMPLES=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build build-coverage -j "$(nproc)" --target "${target}_fuzz" >/dev/null
rm -f build-coverage/"$target".profraw
LLVM_PROFILE_FILE=build-coverage/"$target".profraw ./build-coverage/fuzz/"${target}_fuzz" "$@"
llvm-profdata merge -sparse build-coverage/"$target".profraw -o build-coverage/"$target".profdata
llvm-cov report ./build-coverage/fuzz/"${target}_fuzz" -instr-profile=build-coverage/"$target".profdata \
    "$PWD"/src
