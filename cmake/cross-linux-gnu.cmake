# Shared part of the cross toolchain files: Debian's cross compiler for
# TOVRA_CROSS_TRIPLE, its libraries under /usr/TRIPLE, and qemu-user to run
# what is built (tests and their discovery go through the emulator).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TOVRA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOVRA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TOVRA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TOVRA_QEMU_ARCH} -L /usr/${TOVRA_CROSS_TRIPLE})
