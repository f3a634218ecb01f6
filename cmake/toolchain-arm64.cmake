# SPDX-License-Identifier: MIT
# arm64 with Debian's cross compiler; the libraries are the arm64 packages
# of the multiarch installation (scripts/bootstrap --ci adds them). The
# programs run under qemu-user, which finds the arm64 loader and libraries
# where multiarch put them (no -L: pointing it at the cross compiler's own
# libc mixes two builds of glibc, and every fork in the guest hangs).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
