// The committed annotation file (docs/emberhost-api.lua) declares everything the start-up
// chain hands the scripts beyond the bindings: the globals of both environments, the
// functions the host calls on MainValue, and those of the module "protobuf.c".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "ChainFixture.h"
#include "script/lua/LuaEnv.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
using testing::Records;

std::string ReadAnnotations() {
  std::ifstream in(std::string(EH_SOURCE_ROOT) + "/docs/emberhost-api.lua");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names the file declares at the start of a line: "name = " (tables, values) and
// "function <prefix>name(" (functions; prefix "" for globals).
std::set<std::string> Declared(const std::string& text, const std::string& prefix) {
  std::set<std::string> out;
  const std::regex line(prefix.empty() ? R"(^(?:function ([A-Za-z_]\w*)\(|([A-Za-z_]\w*) = ))"
                                       : "^function " + prefix + R"((\w+)\()",
                        std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  return out;
}

// Every record "<tag>:<name>" the scripts made, by name.
std::set<std::string> Recorded(const std::string& tag) {
  std::set<std::string> out;
  for (const std::string& r : Records())
    if (r.rfind(tag + ":", 0) == 0) out.insert(r.substr(tag.size() + 1));
  return out;
}

TEST_F(ChainTest, AnnotationsDeclareWhatTheStartUpChainGivesScripts) {
  std::set<std::string> plain;  // the globals of an environment outside the chain
  {
    script::LuaEnv env;
    env.DoString("for k in pairs(_G) do TestRecord('plain:' .. k) end", "plain");
    plain = Recorded("plain");
  }
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive(
      {Module("Hotfix.LuaHotfixMain",
              "for k in pairs(_G) do TestRecord('G:' .. k) end\nhotfix:Complete({})\n"),
       Module("LuaMain", R"(
         -- Every function the host asks MainValue for is recorded by name.
         MainValue = setmetatable({}, {__index = function(_, k)
           TestRecord("hook:" .. k)
           return function() end
         end})
         for k in pairs(_G) do TestRecord("G:" .. k) end
         for k in pairs(require "protobuf.c") do TestRecord("pb:" .. k) end
       )")});
  ASSERT_TRUE(BootToApp());
  engine_->PressBackKey();
  engine_->Step(0.25);
  engine_->SendApplicationPause(true);
  engine_->SendApplicationQuit();
  App::Instance->SetEnabled(false);
  engine_->Destroy(App::Instance->Owner());
  engine_->Step(0.25);

  const std::string text = ReadAnnotations();
  ASSERT_FALSE(text.empty());
  struct Case {
    const char* name;
    std::set<std::string> given;
    std::string prefix;  // how the file declares them
  };
  std::set<std::string> globals;
  for (const std::string& g : Recorded("G"))
    if (!plain.count(g)) globals.insert(g);
  const Case cases[] = {
      {"globals of the hotfix and main environments", globals, ""},
      {"functions the host calls on MainValue", Recorded("hook"), "MainValue:"},
      {"functions of protobuf.c", Recorded("pb"), "protobuf_c\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.given.empty());
    const std::set<std::string> declared = Declared(text, c.prefix);
    for (const std::string& name : c.given) EXPECT_TRUE(declared.count(name)) << name;
  }
  EXPECT_THAT(globals, ::testing::IsSupersetOf({"hotfix", "hotfixAppName", "hotfixParam",
                                                "GetProtoFile", "MainValue"}));
}

}  // namespace
}  // namespace eh::boot
