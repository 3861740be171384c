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

  // The package names the key its updates are signed with, and its identity.
  void ConfigureKey() {
    Write(root_ / "pkg/resources/scriptkey.pub", key_->PublicPem());
    Write(root_ / "pkg/resources/packageid.txt", std::string(kPackageId) + "\n");
  }
  fs::path UpdateArchive() const { return UpdateDir() / "assets" / "luacode.assetpk"; }
  fs::path PackagedArchive() const { return AssetsDir() / "luacode.assetpk"; }
  fs::path HighestRunFile() const { return root_ / "data" / MainValue::HighestRunFileName; }
  static constexpr const char* kPackageId = "com.example.game";
  // A release of this package: version "minor major".
  static engine::ArchiveRelease Release(const std::string& version,
                                        const std::string& packageId = kPackageId) {
    return {engine::ArchiveVersion::Parse(version), packageId};
  }
  void WriteSignedUpdate(Modules m, const engine::ArchiveSigningKey* signer = key_.get(),
                         const engine::ArchiveRelease& release = Release("2 1")) {
    engine::WriteArchive(UpdateArchive(), std::move(m), signer, release);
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
  engine::WriteArchive(built, next, key_.get(), Release("3 1"));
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
  engine::WriteArchive(root_ / "next.assetpk", Scripts("next"), key_.get(), Release("3 1"));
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

// With a key, a signed update runs only when it was signed for this package and is no
// older than the packaged scripts nor than the newest update this data folder has run;
// anything else is a broken update: the two error lines, removed, packaged scripts run.
TEST_F(SignedUpdateTest, UpdatesThatWouldRollBackOrCrossPackagesAreRefused) {
  struct Case {
    std::string name;
    std::string packaged;    // the package's version.txt; empty: none
    std::string highestRun;  // the data folder's record; empty: none
    engine::ArchiveRelease release;
    bool packageId = true;  // the package names its identity
    std::string reason;     // empty: the update runs
    std::string highestAfter;
  } cases[] = {
      {"newer than the package", "1 1", "", Release("2 1"), true, "", "2 1"},
      {"the package's own version", "3 2", "", Release("3 2"), true, "", "3 2"},
      {"newer than what ran", "1 1", "4 1", Release("1 2"), true, "", "1 2"},
      {"the version that ran", "1 1", "4 1", Release("4 1"), true, "", "4 1"},
      {"older minor than the package", "3 1", "", Release("2 1"), true,
       "its signed version 2 1 is older than the packaged version 3 1", ""},
      {"older major than the package", "1 2", "", Release("9 1"), true,
       "its signed version 9 1 is older than the packaged version 1 2", ""},
      {"older than what ran", "1 1", "5 1", Release("4 1"), true,
       "its signed version 4 1 is older than version 5 1, which this data folder has already run",
       "5 1"},
      {"older major than what ran", "1 1", "1 3", Release("9 2"), true,
       "its signed version 9 2 is older than version 1 3, which this data folder has already run",
       "1 3"},
      {"signed for another package", "1 1", "", Release("2 1", "com.example.other"), true,
       "it is signed for package com.example.other, not for this package (com.example.game)", ""},
      {"no signed version",
       "1 1",
       "",
       {std::nullopt, kPackageId},
       true,
       "its signed manifest carries no version",
       ""},
      {"no signed package",
       "1 1",
       "",
       {engine::ArchiveVersion{2, 1}, ""},
       true,
       "its signed manifest names no package",
       ""},
      {"the package names no identity", "1 1", "", Release("2 1"), false,
       "the package has no identity to check it against", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ConfigureKey();
    if (!c.packageId) fs::remove(root_ / "pkg/resources/packageid.txt");
    if (!c.packaged.empty()) Write(AssetsDir() / "version.txt", c.packaged);
    if (!c.highestRun.empty()) Write(HighestRunFile(), c.highestRun + "\n");
    WritePackagedArchive(MainOnly("packaged"));
    WriteSignedUpdate(MainOnly("update"), key_.get(), c.release);
    Write(UpdateDir() / "version.txt", "9 9");
    StartMain();
    auto errors = log_->Texts(engine::LogLevel::Error);
    if (!c.packageId) {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0],
                "The package has a script signing key but no identity (resource packageid): "
                "script updates are refused");
      errors.erase(errors.begin());
    }
    if (c.reason.empty()) {
      EXPECT_THAT(Records(), ElementsAre("update"));
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
      EXPECT_TRUE(fs::exists(UpdateArchive()));
    } else {
      EXPECT_THAT(Records(), ElementsAre("packaged"));
      const std::string path = UpdateArchive().string();
      ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
      EXPECT_EQ(errors[0], "Load AssetBundle " + path + " Error");
      EXPECT_EQ(errors[1], "Refused archive " + path + ": " + c.reason);
      EXPECT_THAT(errors[2], StartsWith("Removed the broken script update " + path));
      EXPECT_FALSE(fs::exists(UpdateArchive()));
      EXPECT_FALSE(fs::exists(UpdateDir() / "version.txt"));
    }
    const auto highest = util::CoreHelper::TryReadFile(HighestRunFile().string());
    EXPECT_EQ(highest.value_or(""), c.highestAfter.empty() ? "" : c.highestAfter + "\n");
  }
}

// The replay the record exists for: a newer update ran, then the server hands out an
// older signed one (with any version text it likes); the next start refuses it.
TEST_F(SignedUpdateTest, OlderSignedUpdateInstalledAfterANewerOneIsRefused) {
  ConfigureKey();
  Write(AssetsDir() / "version.txt", "1 1");
  WritePackagedArchive(Scripts("packaged"));
  WriteSignedUpdate(Scripts("newer"), key_.get(), Release("5 1"));
  Write(UpdateDir() / "version.txt", "5 1");
  ASSERT_TRUE(BootToApp());
  EXPECT_EQ(RecordCount("main:newer"), 1);
  engine_.reset();
  Main::ResetForTests();
  net::Loom::ResetForTests();

  Records().clear();
  log_->Clear();
  WriteSignedUpdate(Scripts("older"), key_.get(), Release("3 1"));
  Write(UpdateDir() / "version.txt", "9 9");
  ASSERT_TRUE(BootToApp());
  EXPECT_EQ(RecordCount("main:older"), 0);
  EXPECT_EQ(RecordCount("main:packaged"), 1);
  EXPECT_TRUE(log_->Contains("Refused archive " + UpdateArchive().string() +
                             ": its signed version 3 1 is older than version 5 1, which this "
                             "data folder has already run"));
  EXPECT_FALSE(fs::exists(UpdateArchive()));
}

// The boot's kept-or-wiped decision reads the signed version of the update's archive when
// the package has a key and the archive carries one; else the version file decides.
TEST_F(SignedUpdateTest, KeptOrWipedByTheSignedVersion) {
  struct Case {
    std::string name;
    bool key;
    std::string packaged, versionFile;              // versionFile empty: no file
    std::optional<engine::ArchiveRelease> release;  // nullopt: an unsigned archive
    bool wiped;
    std::string runs;  // whose main script runs
  } cases[] = {
      {"a label of 99 99 over a later package", true, "1 2", "99 99", Release("5 1"), true,
       "packaged"},
      {"signed newer, version file says older", true, "3 1", "1 1", Release("4 1"), false,
       "update"},
      {"signed newer, no version file", true, "3 1", "", Release("4 1"), false, "update"},
      {"signed, the package's version", true, "4 1", "0 0", Release("4 1"), false, "update"},
      {"signed without a version: the file decides", true, "1 1", "0 0",
       engine::ArchiveRelease{std::nullopt, kPackageId}, true, "packaged"},
      {"no key: the version file decides", false, "1 2", "99 99", std::nullopt, false, "update"},
      {"no key, signed older: the version file decides", false, "1 2", "99 99", Release("5 1"),
       false, "update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.key) ConfigureKey();
    Write(AssetsDir() / "version.txt", c.packaged);
    if (!c.versionFile.empty()) Write(UpdateDir() / "version.txt", c.versionFile);
    WritePackagedArchive(Scripts("packaged"));
    if (c.release)
      WriteSignedUpdate(Scripts("update"), key_.get(), *c.release);
    else
      WriteUpdateArchive(Scripts("update"));
    Write(HighestRunFile(), "1 1\n");
    ASSERT_TRUE(BootToApp());
    EXPECT_EQ(Main::clearOldHotfix, c.wiped);
    EXPECT_EQ(RecordCount("main:" + c.runs), 1);
    EXPECT_EQ(fs::exists(UpdateArchive()), !c.wiped);
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty())
        << ::testing::PrintToString(log_->Texts());
    // The record lies beside the update directory: a wipe leaves it.
    EXPECT_TRUE(fs::exists(HighestRunFile()));
  }
}

// The record of the newest update run is replaced whole or not at all: a write that fails
// at any step leaves the old record, says so, and the update still runs.
TEST_F(SignedUpdateTest, HighestRunRecordIsWrittenWholeOrNotAtAll) {
  for (const auto step : {util::WriteStep::Open, util::WriteStep::Write, util::WriteStep::Sync,
                          util::WriteStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    TearDown();
    SetUp();
    ConfigureKey();
    Write(HighestRunFile(), "2 1\n");
    WritePackagedArchive(MainOnly("packaged"));
    WriteSignedUpdate(MainOnly("update"), key_.get(), Release("7 1"));
    util::CoreHelper::SetWriteFaultHook([&](util::WriteStep s, const fs::path& target, size_t) {
      if (s == step && target.filename() == MainValue::HighestRunFileName)
        return std::make_error_code(std::errc::no_space_on_device);
      return std::error_code{};
    });
    StartMain();
    util::CoreHelper::SetWriteFaultHook(nullptr);
    EXPECT_THAT(Records(), ElementsAre("update"));
    EXPECT_EQ(util::CoreHelper::TryReadFile(HighestRunFile().string()), "2 1\n");
    EXPECT_TRUE(
        log_->ContainsSubstring("Cannot record version 7 1 as the newest script update run"))
        << ::testing::PrintToString(log_->Texts());
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
  }
}

// A development package (no key) whose update holds a precompiled module: that module
// could never load, so the update is broken: removed with the reason, the packaged
// scripts run, and the next start is clean. Before, the hotfix stage waited for ever.
TEST_F(SignedUpdateTest, UnverifiedUpdateWithPrecompiledModulesIsRemovedAsBroken) {
  struct Case {
    std::string name;
    std::string module;  // the one stored precompiled
  } cases[] = {
      {"the hotfix entry module", "Hotfix.LuaHotfixMain"},
      {"the main script", "LuaMain"},
      {"a module below a folder", "game.rules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Write(AssetsDir() / "version.txt", "1 1");
    Write(UpdateDir() / "version.txt", "2 1");
    WritePackagedArchive(Scripts("packaged"));
    Modules update = Scripts("update");
    update.push_back(Module("game.rules", "return {}"));
    for (auto& m : update)
      if (m.name == Module(c.module, "").name) m.bytes = script::PrecompileChunk(m.bytes, "=m");
    WriteUpdateArchive(update);
    for (int boot = 1; boot <= 2; ++boot) {
      SCOPED_TRACE("boot " + std::to_string(boot));
      Records().clear();
      log_->Clear();
      ASSERT_TRUE(BootToApp());
      EXPECT_EQ(RecordCount("main:packaged"), 1);
      EXPECT_EQ(RecordCount("hotfix:update") + RecordCount("main:update"), 0);
      const auto errors = log_->Texts(engine::LogLevel::Error);
      if (boot == 1) {
        const std::string path = UpdateArchive().string();
        ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
        EXPECT_EQ(errors[0], "Load AssetBundle " + path + " Error");
        EXPECT_EQ(errors[1], "Refused archive " + path + ": module '" + c.module +
                                 "' is precompiled, and the archive " + path +
                                 " has no verified signature: precompiled chunks load only from "
                                 "a signed archive whose signature verified");
        EXPECT_THAT(errors[2], StartsWith("Removed the broken script update " + path));
        EXPECT_FALSE(fs::exists(UpdateArchive()));
      } else {
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
      }
      engine_.reset();
      Main::ResetForTests();
      net::Loom::ResetForTests();
    }
  }
}

}  // namespace
}  // namespace eh::boot
