# Cross build for 32-bit ARM hard-float (Debian armhf): Debian's crossbuild toolchain, the
# armhf multiarch libraries beside the build machine's, and qemu-arm to run what is built.
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Code generation is Debian armhf's default (ARMv7-A, Thumb-2, VFPv3-D16); the ARMv6 check
# (cmake/QnArmv6Check.cmake) compiles the project's code for the Pi Zero and Pi 1 as well.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Multiarch layout, no sysroot: headers in /usr/include (and /usr/include/arm-linux-gnueabihf),
# libraries and CMake packages in /usr/lib/arm-linux-gnueabihf, which CMAKE_LIBRARY_ARCHITECTURE
# puts first. pkg-config's armhf personality reads only the armhf .pc files.
set(PKG_CONFIG_EXECUTABLE /usr/bin/arm-linux-gnueabihf-pkg-config CACHE FILEPATH
    "pkg-config for the armhf libraries")

# Programs built here run under plain qemu-arm: no -L and no QEMU_LD_PREFIX, so the guest
# uses the multiarch loader /lib/ld-linux-armhf.so.3 that matches the multiarch libc
# (the cross toolchain's own loader does not, and crashes in pthread_create).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm)

# armhf copies of the system tools (gpioinfo, i2cget, ...) that tests start under the
# simulator, unpacked by scripts/deps-armhf: the armhf simulator loads only into armhf programs.
set(QN_CROSS_TOOLS_DIR /usr/local/lib/qn-armhf-tools/bin CACHE PATH
    "armhf copies of the system tools that tests start under the simulator")
