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
find_package(Protobuf REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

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
