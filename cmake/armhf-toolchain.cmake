# Cross build for the target: 32-bit ARM Linux, hard-float (Debian's armhf).
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
# Libraries come from Debian's armhf packages (dpkg --add-architecture armhf); the
# tests run through qemu-arm, so ctest works as in a native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The armhf library packages bring Debian's armhf C library (libc6:armhf) with its
# loader in /lib, which qemu-arm finds without a prefix. The cross compiler's own copy
# in /usr/arm-linux-gnueabihf is for linking only: it is a different build of glibc, and
# a process that mixes the two (qemu-arm -L there) crashes in its first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC's note that the ARM calling convention changed in GCC 7.1 concerns only code
# built by older compilers, which nothing here links with.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Only the armhf libraries; build tools are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Boost is used for its headers only, which are the same on every architecture.
set(Boost_NO_BOOST_CMAKE ON)
# libyaml-cpp-dev cannot be installed for two architectures at once: its headers are
# shared, and the armhf runtime (libyaml-cpp0.7:armhf) is linked directly.
set(yaml-cpp_DIR ${CMAKE_CURRENT_LIST_DIR}/armhf-yaml-cpp)
