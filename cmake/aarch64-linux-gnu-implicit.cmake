# Included by project() under the arm64 toolchain: the sysroot's system folders, which the
# compiler searches by itself, so CMake never adds them to a command line.
foreach(lang C CXX)
  list(APPEND CMAKE_${lang}_IMPLICIT_INCLUDE_DIRECTORIES
       ${CMAKE_SYSROOT}/usr/include/aarch64-linux-gnu ${CMAKE_SYSROOT}/usr/include)
  list(APPEND CMAKE_${lang}_IMPLICIT_LINK_DIRECTORIES
       ${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu ${CMAKE_SYSROOT}/lib/aarch64-linux-gnu)
endforeach()
