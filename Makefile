# Convenience front end over CMake.
#   make demo   install what the build and tovra need, build, compress the bundled sample
#               image with tovra and decode it back; no test libraries
#   make check  install what every test needs, then build and run every test: default,
#               sanitizer, plain-kernel, thread-sanitizer and cross (s390x, ARM64 under
#               qemu-user) builds, and the sources' layout against .clang-format
#   make check-quick   one Release build and its tests, without the package, Python and
#               cross checks: a few minutes on one core, for the edit-build-test loop
#   make check-format  the tracked C and C++ sources against .clang-format
#   make web    install emscripten, then build the WebAssembly decoder and the viewer page
#               into build-web/
#   make install-deps DEPS=GROUP   install one group of tools/install-deps (default: check)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The test targets need every test's dependency (GoogleTest, and libspng and CLI11 for tovra).
TEST_FLAGS = -DTOVRA_REQUIRE_TESTS=ON
DEMO = samples/chelsea_451x300

.PHONY: all build web demo check check-quick check-format install-deps test test-asan test-scalar test-tsan test-cross clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

DEPS ?= check
install-deps:
	tools/install-deps $(DEPS)

web:
	tools/install-deps web
	emcmake cmake -S web -B build-web -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON
	cmake --build build-web -j $(JOBS)

demo:
	tools/install-deps demo
	$(MAKE) build
	mkdir -p out
	./build/tovra encode -f -v -d out $(DEMO).ppm
	./build/tovra decode -f -v -d out out/chelsea_451x300.tvr
	./build/tovra decode -f --format pnm -o out/chelsea_451x300.ppm out/chelsea_451x300.tvr
	./build/tovra encode -f -o out/from_png.tvr out/chelsea_451x300.png
	cmp out/chelsea_451x300.tvr out/from_png.tvr
	./build/tovra info out/chelsea_451x300.tvr | tail -n 1
	cmp $(DEMO).ppm out/chelsea_451x300.ppm
	@ls -l $(DEMO).ppm out/chelsea_451x300.*

test:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVRA_SANITIZE=address -DTOVRA_WERROR=ON $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The whole suite once more with the vector kernels switched off.
test-scalar:
	cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DTOVRA_FORCE_SCALAR=ON -DTOVRA_WERROR=ON $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-scalar -j $(JOBS)
	ctest --test-dir build-scalar --output-on-failure -j $(JOBS)

# The tests that run the coder or the tools on several threads (check the list with
# ctest -N -R against a build): the parallel coder and its kept blocks, the
# canonical decode, the C and C++ entry points at several thread counts, the
# four-thread format rules, the fuzz regressions, the signal-safe output files,
# and tovra's batches, PNG deflating, progress line, signals and races.
TSAN_TESTS = 'ParallelCoder|CanonicalDecode|StripPipeline|KeptBlocks|CInterface|PixelLimit|StridedDecode|ThreadLimit|FormatRules|FuzzRegressions|FilesSignals|TovraFiles|TovraInputs|TovraProgress|TovraSignals|TovraRaces'

# The threaded tests under ThreadSanitizer (only the test programs are built), with
# tovra's batches of files on several threads.
test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_SANITIZE=thread -DTOVRA_WERROR=ON $(TEST_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target tovra_tests tovra_cli_tests
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R $(TSAN_TESTS)

# The suite built by Debian's cross compilers and run under qemu-user: s390x
# (big-endian) and 64-bit ARM, on the plain kernels. GoogleTest is built from
# its Debian sources with the same compiler first. The tovra command is not
# built there: its libraries (libspng, CLI11) have no cross packages here.
CROSS_ARCHS ?= s390x aarch64
GTEST_SOURCE ?= /usr/src/googletest

test-cross: $(CROSS_ARCHS:%=test-cross-%)

test-cross-%:
	cmake -S $(GTEST_SOURCE) -B build-cross-$*/googletest -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$*.cmake -DBUILD_GMOCK=OFF \
	    -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX=$(CURDIR)/build-cross-$*/googletest-install
	cmake --build build-cross-$*/googletest -j $(JOBS) --target install
	cmake -S . -B build-cross-$* -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$*.cmake \
	    -DGTest_DIR=$(CURDIR)/build-cross-$*/googletest-install/lib/cmake/GTest $(CMAKE_FLAGS)
	cmake --build build-cross-$* -j $(JOBS)
	ctest --test-dir build-cross-$* --output-on-failure -j $(JOBS)

check:
	tools/install-deps check
	$(MAKE) check-format test test-asan test-scalar test-tsan test-cross

check-quick: check-format
	cmake -S . -B build-quick -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON -DTOVRA_TEST_PYTHON=OFF $(CMAKE_FLAGS)
	cmake --build build-quick -j $(JOBS)
	ctest --test-dir build-quick --output-on-failure -j $(JOBS) -E '^package_install_and_use$$'

check-format:
	git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' '*.inc' | xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf build build-quick build-asan build-scalar build-tsan build-cross-* out
