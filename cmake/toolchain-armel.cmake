# Cross build for Debian armel (ARMv5TE, soft-float ABI), the Debian port that runs on the
# ARMv6 boards (Pi Zero, Zero W, Pi 1: ARM1176JZF-S), where armhf (ARMv7) does not: Debian's
# armel cross toolchain against the armel root of scripts/deps-armel, and qemu-arm emulating
# the Pi Zero's own core to run what is built.
#
#   cmake -S . -B build/armel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armel.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# The libraries and headers live in a root of their own (Debian's security archive has no
# armel, so multiarch armel packages cannot match the build machine's libc6 version).
set(QN_ARMEL_ROOT /usr/local/lib/qn-armel-root CACHE PATH "armel root of scripts/deps-armel")
set(CMAKE_SYSROOT ${QN_ARMEL_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)  # build tools (dbusxx-xml2cpp) are the build machine's
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QN_ARMEL_ROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QN_ARMEL_ROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${QN_ARMEL_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every armel program built here runs as it would on a Pi Zero: qemu-arm told the ARM1176 core,
# so an instruction newer than ARMv6 stops it with SIGILL; its loader and libraries come from
# the root (-L, which matches them: one libc, one loader).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm -cpu arm1176 -L ${QN_ARMEL_ROOT})

# armel copies of the system tools (gpioinfo, i2cget, ...) that tests start under the
# simulator, unpacked by scripts/deps-armel: the armel simulator loads only into armel programs.
set(QN_CROSS_TOOLS_DIR /usr/local/lib/qn-armel-tools/bin CACHE PATH
    "armel copies of the system tools that tests start under the simulator")

# Everything here is built by one compiler: GCC's notes on the 7.1 change of ARM parameter
# passing are about mixing objects of older compilers.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The build machine's pkg-config, reading only the root's .pc files (above); a Debian package
# build names <triplet>-pkg-config, which Debian 12 has for no armel root of this kind.
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "pkg-config for the armel root" FORCE)
