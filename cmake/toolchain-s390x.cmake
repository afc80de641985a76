# IBM Z, big-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TOVRA_CROSS_TRIPLE s390x-linux-gnu)
set(TOVRA_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
