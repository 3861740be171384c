#include "engine/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using eh::engine::DynamicLibrary;

// What a caller sees when a library opened at first use is missing or lacks a symbol: the
// error must name what is missing, since it surfaces far from the link line.
TEST(DynamicLibraryTest, MissingLibrariesAndSymbolsAreNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    const char* symbol;  // null: only open
    const char* says;    // null: no error
  } cases[] = {
      {"present library and symbol", {"libm.so.6"}, "cos", nullptr},
      {"first name missing, second found", {"libeh-nowhere.so.9", "libm.so.6"}, "cos", nullptr},
      {"missing library", {"libeh-nowhere.so.9"}, nullptr, "cannot load libeh-nowhere.so.9"},
      {"every name is listed",
       {"libeh-a.so.1", "libeh-b.so.2"},
       nullptr,
       "libeh-a.so.1 or libeh-b.so.2"},
      {"missing symbol",
       {"libm.so.6"},
       "eh_no_such_function",
       "libm.so.6 has no eh_no_such_function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DynamicLibrary lib(c.names);
      if (c.symbol) {
        double (*f)(double) = nullptr;
        lib.Bind(f, c.symbol);
        ASSERT_NE(f, nullptr);
        EXPECT_DOUBLE_EQ(f(0.0), 1.0);
      }
      EXPECT_EQ(c.says, nullptr) << "no error";
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.says, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
