# Cross build for 64-bit ARM Linux (the phone's instruction set) with Debian's
# g++-aarch64-linux-gnu, against the sysroot that scripts/arm64-sysroot makes.
# Libraries, headers and CMake packages come from the sysroot only; programs the build
# runs (protoc, javac, openssl) are the machine's own. The built programs run under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Read again by every try_compile, where the cache is not visible: hence the environment
# and the default beside this file rather than only a cache variable.
if(DEFINED ENV{EH_ARM64_SYSROOT})
  set(EH_ARM64_SYSROOT $ENV{EH_ARM64_SYSROOT})
elseif(NOT EH_ARM64_SYSROOT)
  get_filename_component(EH_ARM64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/arm64-sysroot/root ABSOLUTE)
endif()
if(NOT EXISTS ${EH_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu)
  message(FATAL_ERROR "No arm64 sysroot at ${EH_ARM64_SYSROOT}: run scripts/arm64-sysroot (make test-arm64 does)")
endif()

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT ${EH_ARM64_SYSROOT})
# A compiler launcher may rewrite the sysroot into a relative path (ccache's base_dir), and
# CMake then records the compiler's own include folders wrongly: named again as -isystem,
# they would come ahead of libstdc++'s headers. Name them once the compilers are known.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu-implicit.cmake)

set(CMAKE_FIND_ROOT_PATH ${EH_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${EH_ARM64_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${EH_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${EH_ARM64_SYSROOT}/usr/lib/pkgconfig:${EH_ARM64_SYSROOT}/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# ctest, gtest_discover_tests and every test that starts a built program go through this;
# -L makes qemu load the dynamic linker and the libraries from the sysroot.
find_program(EH_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${EH_QEMU_AARCH64} -L ${EH_ARM64_SYSROOT})
