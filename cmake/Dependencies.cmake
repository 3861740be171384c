# All third-party packages, found once. Installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(LibLZMA REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(glm REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(SDL2 REQUIRED)
# Header-only and heavy: only app's command files include it.
find_package(CLI11 REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)

# Asio is header-only and slow to compile: only .cpp files under net/ include it.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(eh_asio INTERFACE)
target_include_directories(eh_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(eh_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(eh_asio INTERFACE Threads::Threads)

if(EH_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(EH_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# EH_PLATFORM chooses the target the host is built for:
#   android-sim  the Android code paths, running on the desktop against an embedded JVM
#                and the device simulator's Java classes (the default)
#   standalone   no Java at all: the platform facade gives its neutral answers
set(EH_PLATFORM "android-sim" CACHE STRING "Build target of the platform layer: android-sim or standalone")
set_property(CACHE EH_PLATFORM PROPERTY STRINGS android-sim standalone)
if(NOT EH_PLATFORM MATCHES "^(android-sim|standalone)$")
  message(FATAL_ERROR "EH_PLATFORM must be android-sim or standalone, not ${EH_PLATFORM}")
endif()
if(EH_PLATFORM STREQUAL "android-sim")
  # The Debian default JDK, even when another one is installed beside it.
  if(EXISTS /usr/lib/jvm/default-java AND NOT DEFINED CACHE{JAVA_HOME})
    set(JAVA_HOME /usr/lib/jvm/default-java CACHE PATH "The JDK the Java bridge builds and runs against")
  endif()
  set(ENV{JAVA_HOME} ${JAVA_HOME})
  find_package(Java 17 REQUIRED COMPONENTS Development)
  # Only JNI::JVM is linked; the default components would demand AWT too.
  find_package(JNI REQUIRED COMPONENTS JVM)
  include(UseJava)
  set(CMAKE_JAVA_COMPILE_FLAGS -Xlint:all -Werror --release 17)
endif()
