// Signed script updates and precompiled modules in the real script environments: which
// archive an environment takes when the package names a key, what a refused update
// leaves behind, when precompiled modules load, and installs cut short at any point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>

#include "ChainFixture.h"
#include "boot/MainValue.h"
#include "engine/ArchiveSignature.h"
#include "script/LuaMain.h"
#include "script/lua/Precompiled.h"
#include "tests/common/ArchiveTamper.h"
#include "util/CoreHelper.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Records;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A real chunk of Lua 5.3 (`luac5.3 -s` of "return 1\n").
const std::string kLua53Chunk(
    "\x1b\x4c\x75\x61\x53\x00\x19\x93\x0d\x0a\x1a\x0a\x04\x08\x04\x08\x08\x78\x56\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x28\x77\x40\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x01\x02\x03\x00\x00\x00\x01\x00\x00\x00\x26\x00\x00\x01\x26\x00\x80\x00\x01\x00\x00\x00"
    "\x13\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    97);

class SignedUpdateTest : public ChainTest {
 protected:
  static void SetUpTestSuite() {
    key_ = std::make_unique<engine::ArchiveSigningKey>(engine::ArchiveSigningKey::Generate());
    other_ = std::make_unique<engine::ArchiveSigningKey>(engine::ArchiveSigningKey::Generate());
  }
  static void TearDownTestSuite() {
    key_.reset();
    other_.reset();
  }
  void SetUp() override {
    ChainTest::SetUp();
    util::CoreHelper::SetWriteFaultHook(nullptr);
  }

  // The package names the key its updates are signed with.
  void ConfigureKey() { Write(root_ / "pkg/resources/scriptkey.pub", key_->PublicPem()); }
  fs::path UpdateArchive() const { return UpdateDir() / "assets" / "luacode.assetpk"; }
  fs::path PackagedArchive() const { return AssetsDir() / "luacode.assetpk"; }
  void WriteSignedUpdate(Modules m, const engine::ArchiveSigningKey* signer = key_.get()) {
    engine::WriteArchive(UpdateArchive(), std::move(m), signer);
  }
  static Modules MainOnly(const std::string& label) {
    return {Module("LuaMain", "TestRecord('" + label + "') MainValue = {}")};
  }
  // Hotfix and main modules that record where they came from.
  static Modules Scripts(const std::string& label) {
    return {
        Module("Hotfix.LuaHotfixMain", "TestRecord('hotfix:" + label + "') hotfix:Complete(nil)"),
        Module("LuaMain", "TestRecord('main:" + label + "')\n" + RecordingMain())};
  }

  // Starts a main environment on a host object, steps until its start routine has ended
  // (an error in it is logged), and disposes of it.
  void StartMain(bool editor = false) {
    MakeEngine(editor);
    auto& host = engine_->CreateSceneObject("host").AddComponent<testing::RoutineHost>();
    script::LuaMain m(MainValue::Paths());
    bool done = false;
    host.StartRoutine([](script::LuaMain& env, bool& flag) -> engine::Routine {
      try {
        co_await env.InitLuaEnv(nullptr, nullptr);
      } catch (const std::exception& e) {
        engine::Log::Error(e.what());
      }
      flag = true;
    }(m, done));
    ASSERT_TRUE(StepUntil([&] { return done; }, 300));
    m.Dispose();
  }

  static inline std::unique_ptr<engine::ArchiveSigningKey> key_, other_;
};

TEST_F(SignedUpdateTest, SignedUpdateLoads) {
  ConfigureKey();
  WritePackagedArchive(MainOnly("packaged"));
  WriteSignedUpdate(MainOnly("update"));
  StartMain();
  EXPECT_THAT(Records(), ElementsAre("update"));
  EXPECT_TRUE(log_->Contains("Load LuaCode AssetBundle = " + UpdateArchive().string()));
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Warning).empty());
}

// Every update that does not verify is handled as an archive that cannot be loaded: the
// two error lines, the packaged archive, and the update removed for a fresh install.
TEST_F(SignedUpdateTest, UpdatesThatDoNotVerifyFallBackToThePackagedArchive) {
  using eh::testing::EntryBytes;
  using eh::testing::PutEntry;
  using eh::testing::RemoveEntry;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // writes the update archive at the path
    std::string reason;  // the second error line, after "Refused archive P: "
  };
  auto signedUpdate = [this](const fs::path&) { WriteSignedUpdate(MainOnly("update")); };
  auto then = [=](std::function<void(const fs::path&)> tamper) {
    return [=](const fs::path& p) {
      signedUpdate(p);
      tamper(p);
    };
  };
  std::vector<Case> cases = {
      {"unsigned", [this](const fs::path&) { WriteUpdateArchive(MainOnly("update")); },
       "it is not signed"},
      {"wrong key",
       [this](const fs::path&) { WriteSignedUpdate(MainOnly("update"), other_.get()); },
       "it is signed with another key (" + other_->Id().substr(0, 16) +
           "), not with the package's key (" + key_->Id().substr(0, 16) + ")"},
      {"entry removed",
       then([](const fs::path& p) { RemoveEntry(p, "Assets/LuaCode/LuaMain.bytes"); }),
       "entry Assets/LuaCode/LuaMain.bytes of its signed manifest is missing"},
      {"entry added",
       then([](const fs::path& p) { PutEntry(p, "Assets/LuaCode/Evil.bytes", "x = 1"); }),
       "entry Assets/LuaCode/Evil.bytes is not listed in its signed manifest"},
      {"another archive's manifest", then([this](const fs::path& p) {
         const fs::path other = root_ / "other.assetpk";
         engine::WriteArchive(other, MainOnly("other"), key_.get());
         const std::string m = EntryBytes(other, engine::kArchiveManifestEntry);
         const std::string s = EntryBytes(other, engine::kArchiveSignatureEntry);
         PutEntry(p, engine::kArchiveManifestEntry, m);
         PutEntry(p, engine::kArchiveSignatureEntry, s);
       }),
       "entry Assets/LuaCode/LuaMain.bytes differs from its signed manifest"},
      {"manifest truncated", then([](const fs::path& p) {
         const std::string m = EntryBytes(p, engine::kArchiveManifestEntry);
         const std::string cut = m.substr(0, m.size() - 20);
         PutEntry(p, engine::kArchiveManifestEntry, cut);
       }),
       "its signature does not verify with the package's key"},
  };
  // A flipped byte in each entry of a signed update, its manifest and signature included.
  {
    TearDown();
    SetUp();
    WriteSignedUpdate(MainOnly("update"));
    for (const auto& span : eh::testing::StoredSpans(eh::testing::ReadFileBytes(UpdateArchive()))) {
      const bool content = span.name.rfind("Assets/", 0) == 0;
      cases.push_back({"flipped byte in " + span.name, then([span](const fs::path& p) {
                         std::string bytes = eh::testing::ReadFileBytes(p);
                         bytes[span.offset + span.size / 2] ^= 0x10;
                         eh::testing::WriteFileBytes(p, bytes);
                       }),
                       content ? "entry " + span.name + " differs from its signed manifest" : ""});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ConfigureKey();
    WritePackagedArchive(MainOnly("packaged"));
    c.make(UpdateArchive());
    Write(UpdateDir() / "version.txt", "9 9");
    StartMain();
    EXPECT_THAT(Records(), ElementsAre("packaged"));
    const std::string path = UpdateArchive().string();
    const auto errors = log_->Texts(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0], "Load AssetBundle " + path + " Error");
    EXPECT_THAT(errors[1], StartsWith("Refused archive " + path + ": " + c.reason));
    EXPECT_THAT(errors[2], StartsWith("Removed the broken script update " + path));
    EXPECT_FALSE(fs::exists(UpdateArchive()));
    EXPECT_FALSE(fs::exists(UpdateDir() / "version.txt"));
  }
}

// Development packages name no key: archives load as they always did, and one warning in
// the whole run (both hotfix passes and the main script) says updates are not verified.
TEST_F(SignedUpdateTest, WithoutAKeyUpdatesLoadUncheckedAfterOneWarning) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "2 1");
  WritePackagedArchive(Scripts("packaged"));
  Modules update = Scripts("update");
  update[0].bytes = "TestRecord('hotfix:update') hotfix:Complete({runHotfix = true})";
  WriteUpdateArchive(update);
  ASSERT_TRUE(BootToApp());
  EXPECT_EQ(RecordCount("hotfix:update"), 2);
  EXPECT_EQ(RecordCount("main:update"), 1);
  EXPECT_THAT(
      log_->Texts(engine::LogLevel::Warning),
      ElementsAre("The package has no script signing key (resource scriptkey): script updates "
                  "are not verified"));
}

TEST_F(SignedUpdateTest, EditorRunLoadsUnsignedUpdatesAsBefore) {
  ConfigureKey();
  WritePackagedArchive(MainOnly("packaged"));
  WriteUpdateArchive(MainOnly("update"));
  StartMain(/*editor=*/true);
  EXPECT_THAT(Records(), ElementsAre("update"));
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Warning).empty());
}

// A key resource that holds no key fails closed: no update is trusted.
TEST_F(SignedUpdateTest, UnusableKeyRefusesEveryUpdate) {
  Write(root_ / "pkg/resources/scriptkey.pub",
        "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  WritePackagedArchive(MainOnly("packaged"));
  WriteSignedUpdate(MainOnly("update"));
  StartMain();
  EXPECT_THAT(Records(), ElementsAre("packaged"));
  const auto errors = log_->Texts(engine::LogLevel::Error);
  ASSERT_GE(errors.size(), 3u);
  EXPECT_THAT(errors[0],
              StartsWith("The package's script signing key (resource scriptkey) cannot be used: "));
  EXPECT_THAT(errors[0], HasSubstr("; script updates are refused"));
  EXPECT_EQ(errors[2], "Refused archive " + UpdateArchive().string() +
                           ": there is no usable key to check its signature");
}

// Precompiled modules load only from an archive whose signature verified, and only when
// this host's Lua made them; the error names the module.
TEST_F(SignedUpdateTest, PrecompiledModulesLoadOnlyFromVerifiedArchives) {
  const std::string compiled =
      script::PrecompileChunk("TestRecord('precompiled') MainValue = {}", "=LuaMain");
  enum Where { SignedUpdate, UnsignedUpdate, SignedPackaged, UnsignedPackaged };
  struct Case {
    const char* name;
    bool key, editor;
    Where where;
    std::string chunk;
    std::string error;  // empty: the module runs; "@" stands for the archive's path
  } cases[] = {
      {"signed update", true, false, SignedUpdate, compiled, ""},
      {"signed packaged archive", true, false, SignedPackaged, compiled, ""},
      {"unsigned packaged archive", true, false, UnsignedPackaged, compiled,
       "module 'LuaMain' is precompiled, and the archive @ has no verified signature: precompiled "
       "chunks load only from a signed archive whose signature verified"},
      {"unsigned update in the editor", true, true, UnsignedUpdate, compiled,
       "module 'LuaMain' is precompiled, and the archive @ has no verified signature"},
      {"signed archive without a key to check it", false, false, SignedPackaged, compiled,
       "module 'LuaMain' is precompiled, and the archive @ has no verified signature"},
      {"chunk of Lua 5.3 in a signed update", true, false, SignedUpdate, kLua53Chunk,
       "module 'LuaMain' cannot be loaded: it was precompiled for Lua 5.3, and this host runs Lua "
       "5.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.key) ConfigureKey();
    const Modules m = {Module("LuaMain", c.chunk)};
    switch (c.where) {
      case SignedUpdate:
        WriteSignedUpdate(m);
        break;
      case UnsignedUpdate:
        WriteUpdateArchive(m);
        break;
      case SignedPackaged:
        engine::WriteArchive(PackagedArchive(), m, key_.get());
        break;
      case UnsignedPackaged:
        WritePackagedArchive(m);
        break;
    }
    StartMain(c.editor);
    if (c.error.empty()) {
      EXPECT_THAT(Records(), ElementsAre("precompiled"));
      EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
    } else {
      std::string error = c.error;
      if (const size_t at = error.find('@'); at != std::string::npos)
        error.replace(at, 1,
                      (c.where == UnsignedUpdate ? UpdateArchive() : PackagedArchive()).string());
      EXPECT_THAT(Records(), ::testing::IsEmpty());
      EXPECT_TRUE(log_->ContainsSubstring(error)) << ::testing::PrintToString(log_->Texts());
    }
  }
}

// The boot's view of an update install, killed at every step of its replacing writes
// (archive, then version file, as the demo's hotfix scripts install): each state boots
// to the main script, from the update installed before or from the new one, and so does
// the boot after it.
TEST_F(SignedUpdateTest, InstallKilledAtAnyPointStillBoots) {
  std::mt19937 rng(7);
  std::string blob(200000, '\0');  // several write chunks
  for (auto& ch : blob) ch = static_cast<char>(rng());
  Modules next = Scripts("next");
  next[1].bytes = script::PrecompileChunk(next[1].bytes, "=LuaMain");
  next.push_back({"proto.bytes", blob});
  const fs::path built = root_ / "next.assetpk";
  engine::WriteArchive(built, next, key_.get());
  const std::string nextArchive = eh::testing::ReadFileBytes(built);

  for (int killAt = 0;; ++killAt) {
    SCOPED_TRACE("killed before write step " + std::to_string(killAt));
    TearDown();
    SetUp();
    ConfigureKey();
    Write(AssetsDir() / "version.txt", "1 1");
    WritePackagedArchive(Scripts("packaged"));
    WriteSignedUpdate(Scripts("installed"));
    Write(UpdateDir() / "version.txt", "2 1");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int step = 0;
      util::CoreHelper::SetWriteFaultHook([&](util::WriteStep, const fs::path&, size_t) {
        if (step++ == killAt) ::_exit(0);
        return std::error_code{};
      });
      util::CoreHelper::WriteBytesToFile(UpdateArchive().string(), nextArchive);
      util::CoreHelper::WriteStringToFile((UpdateDir() / "version.txt").string(), "3 1\n");
      ::_exit(1);  // the install finished before the step to be killed at
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool finished = WEXITSTATUS(status) == 1;

    for (int boot = 1; boot <= 2; ++boot) {
      SCOPED_TRACE("boot " + std::to_string(boot));
      Records().clear();
      log_->Clear();
      ASSERT_TRUE(BootToApp());
      const int fromNext = RecordCount("main:next"), fromInstalled = RecordCount("main:installed");
      EXPECT_EQ(fromNext + fromInstalled, 1);
      if (finished) {
        EXPECT_EQ(fromNext, 1);
      }
      EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty())
          << ::testing::PrintToString(log_->Texts());
      engine_.reset();
      Main::ResetForTests();
      net::Loom::ResetForTests();
    }
    if (finished) break;
  }
}

// The same install written in place and cut at any length (a writer without the
// replacing write, or a disk that filled up): a cut archive is refused like any archive
// that cannot be loaded, the packaged scripts run, and the next boot is clean.
TEST_F(SignedUpdateTest, InstallCutAtAnyLengthStillBoots) {
  engine::WriteArchive(root_ / "next.assetpk", Scripts("next"), key_.get());
  const std::string nextArchive = eh::testing::ReadFileBytes(root_ / "next.assetpk");
  std::vector<size_t> cuts;
  for (size_t n = 0; n < nextArchive.size(); n += nextArchive.size() / 24) cuts.push_back(n);
  for (size_t n = nextArchive.size() - 40; n <= nextArchive.size(); ++n) cuts.push_back(n);
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(nextArchive.size()));
    TearDown();
    SetUp();
    ConfigureKey();
    Write(AssetsDir() / "version.txt", "1 1");
    WritePackagedArchive(Scripts("packaged"));
    Write(UpdateDir() / "version.txt", "3 1");
    Write(UpdateArchive(), nextArchive.substr(0, cut));
    const bool whole = cut == nextArchive.size();
    for (int boot = 1; boot <= 2; ++boot) {
      SCOPED_TRACE("boot " + std::to_string(boot));
      Records().clear();
      log_->Clear();
      ASSERT_TRUE(BootToApp());
      EXPECT_EQ(RecordCount(whole ? "main:next" : "main:packaged"), 1);
      if (whole || boot == 2) {
        EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
      }
      engine_.reset();
      Main::ResetForTests();
      net::Loom::ResetForTests();
    }
  }
}

}  // namespace
}  // namespace eh::boot
