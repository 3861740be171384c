// CoreHelper as scripts see it, through a real environment.
#include <gmock/gmock.h>

#include "emberhost/Version.h"
#include "engine/Object.h"
#include "engine/lua/EngineBinding.h"
#include "script/lua/LuaEnv.h"
#include "tests/util/UtilFixture.h"
#include "util/lua/UtilBinding.h"

namespace eh::util::testing {
namespace {

// Runs Lua snippets in a real script environment and checks what they return, and what they leave
// on disk, against values worked out in C++. The fixture registers the engine and util bindings,
// then builds the environment; a test hands paths or objects to the script as globals, and the
// script's result comes back as a C++ string or bool. Health is an empty component that the scene
// test looks up by name.
class Health : public engine::Component {
  EH_COMPONENT(Health)
};

class CoreHelperLuaTest : public UtilTest {
 protected:
  void SetUp() override {
    UtilTest::SetUp();
    script::RegisterEngineBindings();
    RegisterUtilBindings();
    env_ = std::make_unique<script::LuaEnv>();
  }
  void TearDown() override {
    // The environment goes first, so whatever its globals still hold is released before the base
    // fixture's teardown runs.
    env_.reset();
    UtilTest::TearDown();
  }
  std::unique_ptr<script::LuaEnv> env_;
};

TEST_F(CoreHelperLuaTest, BytesCrossAsStringsWithZeroBytes) {
  const std::string file = Data("blob.bin");
  // The explicit length keeps all five bytes; built from the bare literal, the string would end at
  // the first zero and hold just "a".
  Put(file, std::string("a\0b\0\xff", 5));
  env_->SetGlobal("path", file);
  EXPECT_EQ(env_->Eval<std::string>(R"(
    local s = CoreHelper.ReadBytesToFile(path)
    return #s .. ":" .. s:byte(2) .. ":" .. s:byte(5))"),
            "5:0:255");

  env_->SetGlobal("out", Data("out/copy.bin"));
  // In the raw literal the \0 reaches Lua as an escape, so Lua makes the zero byte and the file
  // must hold three bytes.
  env_->DoString(R"(CoreHelper.WriteBytesToFile(out, "x\0y"))");
  EXPECT_EQ(Get(Data("out/copy.bin")), std::string("x\0y", 3));
  EXPECT_EQ(env_->Eval<std::string>(R"(return CoreHelper.MD5Buf(""))"),
            "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(CoreHelperLuaTest, HostErrorsArePcallCatchableWithTheHostText) {
  Put(Data("src.txt"), "s");
  Put(Data("dst.txt"), "d");
  env_->SetGlobal("src", Data("src.txt"));
  env_->SetGlobal("dst", Data("dst.txt"));
  // The match is on the whole message, so the binding may not add a script name or line prefix to
  // the host's text.
  EXPECT_EQ(env_->Eval<std::string>(R"(
    local ok, err = pcall(CoreHelper.CopyFile, src, dst)
    return tostring(ok) .. "|" .. err)"),
            "false|CopyFile: the destination '" + Data("dst.txt") + "' already exists");
  EXPECT_EQ(Get(Data("dst.txt")), "d");
}

// The binding hands the host the whole Lua string, so a NUL byte in a path reaches the
// check and the call fails instead of acting on the file named by the text before it.
TEST_F(CoreHelperLuaTest, PathsWithANulByteFailFromScripts) {
  Put(Data("dir/victim"), "old");
  env_->SetGlobal("dir", Data("dir"));
  // Each "name=false:true" means the call raised an error and its text mentions the NUL byte.
  // GetFileMD5 and FileExist run outside pcall because they answer nil and false instead of
  // raising.
  EXPECT_EQ(env_->Eval<std::string>(R"(
    local cut = dir .. "/victim\0.txt"
    local out = {}
    local function try(name, ...)
      local ok, err = pcall(CoreHelper[name], ...)
      local said = err and err:find("NUL byte", 1, true) ~= nil
      out[#out + 1] = name .. "=" .. tostring(ok) .. ":" .. tostring(said)
    end
    try("WriteBytesToFile", cut, "new")
    try("WriteStringToFile", cut, "new")
    try("ReadBytesToFile", cut)
    try("DeleteFile", cut)
    try("MoveFile", cut, dir .. "/moved")
    try("CopyFile", cut, dir .. "/copy")
    out[#out + 1] = "GetFileMD5=" .. tostring(CoreHelper.GetFileMD5(cut))
    out[#out + 1] = "FileExist=" .. tostring(CoreHelper.FileExist(cut))
    return table.concat(out, " "))"),
            "WriteBytesToFile=false:true WriteStringToFile=false:true ReadBytesToFile=false:true "
            "DeleteFile=false:true MoveFile=false:true CopyFile=false:true GetFileMD5=nil "
            "FileExist=false");
  EXPECT_EQ(Get(Data("dir/victim")), "old");
  EXPECT_FALSE(fs::exists(Data("dir/moved")));
  EXPECT_FALSE(fs::exists(Data("dir/copy")));
}

TEST_F(CoreHelperLuaTest, ReadOnlyPropertiesAndNullableResults) {
  // The clock stands 15,000,000 ticks after the Unix epoch and the script must read 1500, so
  // 10,000 ticks make one unit of CurrentUnixTime, a millisecond.
  CoreHelper::SetClock(std::make_shared<FixedClock>(kTicksAtUnixEpoch + 15000000));
  EXPECT_EQ(env_->Eval<std::string>(R"(
    return table.concat({CoreHelper.Version, CoreHelper.platform, CoreHelper.hotfix_language,
                         CoreHelper.DeviceModel, CoreHelper.CurrentUnixTime}, ","))"),
            std::string(kVersion) + ",android,en,Pixel Test,1500");
  EXPECT_EQ(env_->Eval<std::string>(R"(
    local ok = pcall(function() CoreHelper.Version = "2" end)
    return tostring(ok) .. "," .. CoreHelper.Version)"),
            std::string("false,") + kVersion);
  EXPECT_TRUE(env_->Eval<bool>(R"(
    return CoreHelper.GetFileMD5("/no/such/file") == nil
       and CoreHelper.ResourcesLoadText("missing") == nil
       and CoreHelper.GetPlayerPrefsString("never") == ""
       and CoreHelper.RegexMatch(nil, "a") == false)"));
}

TEST_F(CoreHelperLuaTest, SceneObjectsAndBothGetComponentForms) {
  auto obj = engine_->CreateSceneObjectPtr("hero");
  obj->AddComponent<Health>();
  engine_->Step(0.02);
  env_->SetGlobal("obj", obj);
  // IsNull answers true for a live object and false for nil, so scripts must read it as "still
  // there".
  EXPECT_TRUE(env_->Eval<bool>(R"(
    return CoreHelper.IsNull(obj)
       and CoreHelper.GetComponent(obj, "Health") ~= nil
       and CoreHelper.GetComponent(obj.Transform, "Health") ~= nil
       and CoreHelper.GetComponent(obj, "Missing") == nil
       and not CoreHelper.IsNull(nil))"));
  // The script's global still refers to the object, yet the answer turns false at once, without
  // another engine step.
  engine_->Destroy(*obj);
  EXPECT_FALSE(env_->Eval<bool>("return CoreHelper.IsNull(obj)"));
}

}  // namespace
}  // namespace eh::util::testing
