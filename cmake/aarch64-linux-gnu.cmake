# Cross-building for aarch64 on a Debian amd64 machine: Debian's cross
# compiler, and the arm64 libraries that dpkg's multiarch puts beside the
# machine's own in /usr/lib/aarch64-linux-gnu (scripts/install-deps installs
# both). Header-only libraries and headers are shared between the two.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Tests built here run under qemu's user-mode emulator.
find_program(TALLYRIG_QEMU_AARCH64 qemu-aarch64-static)
if(TALLYRIG_QEMU_AARCH64)
    # -L: the cross toolchain's arm64 libc and libstdc++, for a dynamic build.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLYRIG_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
