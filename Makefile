# Convenience front end over CMake.
#   make demo   build, compress the bundled sample image and decode it back
#   make check  build and run every test: default, sanitizer, plain-kernel and cross builds
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo check test test-asan test-scalar test-cross clean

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

# The suite built by Debian's cross compilers and run under qemu-user: s390x
# (big-endian) and 64-bit ARM, on the plain kernels. GoogleTest is built from
# its Debian sources with the same compiler first.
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

check: test test-asan test-scalar test-cross

clean:
	rm -rf build build-asan build-scalar build-cross-* out
