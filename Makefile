# Convenience front end over CMake.
#   make demo   build, compress the bundled sample image and decode it back
#   make check  build and run every test: default, sanitizer and plain-kernel builds
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo check test test-asan test-scalar test-tsan clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

demo: build
	mkdir -p out
	./build/encoder samples/chelsea_451x300.ppm out/chelsea_451x300.tvr
	./build/decoder out/chelsea_451x300.tvr out/chelsea_451x300.ppm
	cmp samples/chelsea_451x300.ppm out/chelsea_451x300.ppm
	@ls -l samples/chelsea_451x300.ppm out/chelsea_451x300.tvr

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVRA_SANITIZE=ON -DTOVRA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The whole suite once more with the vector kernels switched off.
test-scalar:
	cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DTOVRA_FORCE_SCALAR=ON -DTOVRA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-scalar -j $(JOBS)
	ctest --test-dir build-scalar --output-on-failure -j $(JOBS)

# The threaded tests under ThreadSanitizer (only the test program is built).
test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_SANITIZE=thread -DTOVRA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target tovra_tests
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R 'ParallelCoder|Threads'

check: test test-asan test-scalar test-tsan

clean:
	rm -rf build build-asan build-scalar build-tsan out
