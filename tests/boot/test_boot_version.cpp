/*
 * Tests the parser that takes a number pair out of a version text, then boots an engine over
 * temporary folders to see how those pairs decide the fate of the update directory. The scene
 * tests first write the files the check will read, run the boot scene until an object named Hotfix
 * exists, then compare Main::clearOldHotfix with what is left on disk. The boot flags are
 * process-wide, so the tests that loop over a table tear the fixture down and set it up again for
 * each case. Other cases cover an editor run, a second load of the scene and a wipe that fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "BootFixture.h"
#include "app/Boot.h"
#include "boot/HotFixMain.h"
#include "boot/MainValue.h"
#include "emberhost/Version.h"

namespace eh::boot {
namespace {

using testing::BootTest;

// A pair is two digit runs with only spaces or tabs between them, so a line break does not join
// "10" and "2". Input without a pair gives 0 and 0. A first pair that does not fit int32 also
// gives 0 and 0, and the search does not move on: "99999999999 1 5 6" does not yield 5 and 6.
TEST(SplitVersion, FindsTheFirstDigitPairMinorThenMajor) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    // The first number in the text is the minor one: "12 3" means minor 12, major 3.
    int minor, major;
  } cases[] = {
      {"null", std::nullopt, 0, 0},
      {"empty", std::string(""), 0, 0},
      {"space", std::string("12 3"), 12, 3},
      {"tab inside words", std::string("ver 10\t2 build 77 8"), 10, 2},
      {"several blanks", std::string("x 4 \t  5"), 4, 5},
      {"separate lines", std::string("10\n2"), 0, 0},
      {"single number", std::string("42"), 0, 0},
      {"too large for int32", std::string("2147483648 1"), 0, 0},
      {"int32 max", std::string("2147483647 1"), 2147483647, 1},
      {"zero stays zero", std::string("0 7"), 0, 7},
      {"leading zeros", std::string("007 02"), 7, 2},
      {"first pair too large, later pair ignored", std::string("99999999999 1 5 6"), 0, 0},
      {"digits after a lone number", std::string("a1 b 22\t3"), 22, 3},
      {"blank at the end", std::string("12 "), 0, 0},
      // Far past any real file: once crashed the regular-expression engine.
      {"40,000 digits", std::string(40000, '7'), 0, 0},
      {"40,000 digits then a pair", std::string(40000, '7') + " 1", 0, 0},
      {"100,000 blanks in the pair", "5" + std::string(100000, ' ') + "2", 5, 2},
      {"100,000 blanks and tabs, no second number", "5" + std::string(100000, '\t'), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from -1 makes the zero cases meaningful: a parser that left its outputs untouched
    // would fail them.
    int minor = -1, major = -1;
    Main::SplitVersion(c.text, minor, major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(major, c.major);
  }
}

// ChainTest writes its script archives under this same literal name, so the constant and that
// fixture have to change together.
TEST(MainValueTest, VersionTexts) {
  EXPECT_EQ(MainValue::Version(), std::string(kVersion));
  EXPECT_STREQ(MainValue::LuaCodeFileName, "luacode.assetpk");
}

// Runs the boot scene until the hotfix stage exists.
class VersionCheckTest : public BootTest {
 protected:
  // Version files and links must be in place before this call, because the check runs while the
  // scene boots. The ASSERT returns from this helper alone; the calling test carries on with its
  // own expectations.
  void Boot(bool editor = false) {
    MakeEngine(editor);
    app::RegisterAndLoadBootScene(*engine_);
    ASSERT_TRUE(StepUntil([&] { return engine_->Find("Hotfix") != nullptr; }));
  }
};

// Major numbers decide first and minor ones only on a tie: packaged "5 2" beats update "9 1"
// because 2 > 1, while packaged "4 2" loses to update "1 3". A zero or a missing pair means
// different things on each side. In the update it counts as stale, even for "0 2" against "1 1";
// in the package it turns the check off, so even "garbage" is kept.
TEST_F(VersionCheckTest, StaleOrKeptForEachVersionPair) {
  struct Case {
    const char* name;
    std::optional<std::string> packaged;  // nullopt: no packaged version file
    std::optional<std::string> update;    // nullopt: no version file in the update dir
    bool wiped;
  } cases[] = {
      {"equal major, packaged minor larger", "12 3", "11 3", true},
      {"packaged major larger", "5 2", "9 1", true},
      {"same version", "4 2", "4 2", false},
      {"update minor larger", "5 2", "7 2", false},
      {"update major larger", "4 2", "1 3", false},
      {"zero in update pair", "1 1", "0 2", true},
      {"no update version file", "1 1", std::nullopt, true},
      {"update file without a pair", "1 1", "garbage", true},
      {"packaged zero: no check", "0 7", "garbage", false},
      {"no packaged file: no check", std::nullopt, "1 1", false},
      {"words around the pair", "ver 10\t2 rest 5 5", "release 10 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already run SetUp for this test and will run TearDown at its end, so each
    // case closes the previous one before opening its own, which keeps the calls paired.
    TearDown();
    SetUp();
    if (c.packaged) Write(AssetsDir() / "version.txt", *c.packaged);
    if (c.update) Write(UpdateDir() / "version.txt", *c.update);
    // A file two folders down shows that the wipe goes through the whole tree, and it makes the
    // update directory exist even in the case without a version file.
    Write(UpdateDir() / "assets" / "deep" / "file.bin", "x");
    Boot();
    EXPECT_EQ(Main::clearOldHotfix, c.wiped);
    EXPECT_EQ(std::filesystem::exists(UpdateDir() / "assets" / "deep" / "file.bin"), !c.wiped);
    // A wipe keeps the directories themselves.
    EXPECT_TRUE(std::filesystem::is_directory(UpdateDir() / "assets" / "deep"));
    // SetUp starts a new log capture, so the count belongs to this case alone; the hand-over is
    // logged once whether or not the directory was wiped.
    EXPECT_EQ(log_->Count("LoadHotfix"), 1);
  }
}

// Version files far larger than any real one, on either side: the boot goes on, and the
// outcome is what their digit pairs say.
TEST_F(VersionCheckTest, HugeVersionFilesOnEitherSide) {
  // Forty thousand digits without a second number parse as 0 and 0, which means no check on the
  // packaged side and a stale update on the other.
  const std::string digits(40000, '9');
  // Reads as minor 4, major 2 despite its length, so it ties with "4 2" and loses to "5 2" on the
  // minor number.
  const std::string blankPair = "4" + std::string(100000, ' ') + "2";
  struct Case {
    const char* name;
    std::string packaged, update;
    bool wiped;
  } cases[] = {
      {"packaged digit run: no check", digits, "1 1", false},
      {"packaged blank pair, update equal", blankPair, "4 2", false},
      {"update digit run: stale", "1 1", digits, true},
      {"update blank pair, packaged equal", "4 2", blankPair, false},
      {"update blank pair, packaged newer", "5 2", blankPair, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Write(AssetsDir() / "version.txt", c.packaged);
    Write(UpdateDir() / "version.txt", c.update);
    Boot();
    EXPECT_EQ(Main::clearOldHotfix, c.wiped);
    EXPECT_EQ(std::filesystem::exists(UpdateDir() / "version.txt"), !c.wiped);
  }
}

// Temporary copies left by an install that was killed during its rename go when the
// boot checks the update directory; the installed files stay.
TEST_F(VersionCheckTest, KeptUpdateLosesStaleTemporaryFiles) {
  // Equal versions keep the update, so a temporary file that disappears was removed by the
  // clean-up and not by a wipe.
  Write(AssetsDir() / "version.txt", "4 2");
  Write(UpdateDir() / "version.txt", "4 2");
  Write(UpdateDir() / "assets" / "luacode.assetpk", "archive");
  // One leftover lies in the assets folder and one at the top of the update directory, so the
  // clean-up has to reach both levels.
  Write(UpdateDir() / "assets" / ".luacode.assetpk.tmp-0123456789abcdef", "half an archive");
  Write(UpdateDir() / ".version.txt.tmp-fedcba9876543210", "5 2");
  Boot();
  EXPECT_FALSE(Main::clearOldHotfix);
  EXPECT_FALSE(
      std::filesystem::exists(UpdateDir() / "assets" / ".luacode.assetpk.tmp-0123456789abcdef"));
  EXPECT_FALSE(std::filesystem::exists(UpdateDir() / ".version.txt.tmp-fedcba9876543210"));
  EXPECT_TRUE(std::filesystem::exists(UpdateDir() / "assets" / "luacode.assetpk"));
  EXPECT_TRUE(std::filesystem::exists(UpdateDir() / "version.txt"));
}

// A link in or at the update directory: the wipe removes the link and never the files of
// what it names; the update directory is a real folder afterwards. A kept update's clean-up
// of killed installs does not walk through a link either.
TEST_F(VersionCheckTest, WipeNeverGoesThroughALink) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* updateVersion;  // written behind the link, or nullptr
    // Called inside the loop after SetUp, so UpdateDir() resolves to the current case's temporary
    // root although the table is built once beforehand.
    std::function<void(const fs::path& outside)> place;
    bool wiped;
  } cases[] = {
      {"update directory links to a folder", "1 1",
       [&](const fs::path& outside) { fs::create_directory_symlink(outside, UpdateDir()); }, true},
      {"update directory links to a file", nullptr,
       [&](const fs::path& outside) { fs::create_symlink(outside / "a.txt", UpdateDir()); }, true},
      {"update directory links to nothing", nullptr,
       [&](const fs::path& outside) { fs::create_symlink(outside / "none", UpdateDir()); }, true},
      {"assets links to a folder", nullptr,
       [&](const fs::path& outside) {
         // The update directory is a real folder here, so that the link sits inside it instead of
         // replacing it.
         fs::create_directories(UpdateDir());
         fs::create_directory_symlink(outside, UpdateDir() / "assets");
       },
       true},
      {"kept update behind a link", "3 1",
       [&](const fs::path& outside) { fs::create_directory_symlink(outside, UpdateDir()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path outside = root_ / "outside";
    Write(AssetsDir() / "version.txt", "3 1");
    Write(outside / "a.txt", "a");
    Write(outside / "deep/er/b.txt", "b");
    // This name matches the pattern the clean-up deletes, so the file would vanish if the clean-up
    // followed the link.
    Write(outside / "deep/.b.txt.tmp-0123456789abcdef", "abandoned temporary name");
    // Behind the link, "1 1" is older than the packaged "3 1" and leads to a wipe, while "3 1"
    // ties and is kept.
    if (c.updateVersion) Write(outside / "version.txt", c.updateVersion);
    fs::create_directories(root_ / "data");
    c.place(outside);
    Boot();
    EXPECT_EQ(Main::clearOldHotfix, c.wiped);
    // Replacing a link counts as a normal wipe, even when it points to a file or to nothing, so no
    // error may be logged.
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty())
        << ::testing::PrintToString(log_->Texts());
    for (const char* rel : {"a.txt", "deep/er/b.txt", "deep/.b.txt.tmp-0123456789abcdef"})
      EXPECT_TRUE(fs::exists(outside / rel)) << rel;
    if (c.updateVersion) {
      EXPECT_TRUE(fs::exists(outside / "version.txt"));
    }
    // symlink_status looks at the link itself, whereas is_directory below follows it and therefore
    // also holds for the kept link.
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(UpdateDir())), !c.wiped);
    EXPECT_TRUE(fs::is_directory(UpdateDir()));
  }
}

TEST_F(VersionCheckTest, FreshInstallCreatesTheUpdateDirectory) {
  Write(AssetsDir() / "version.txt", "3 1");
  std::filesystem::remove_all(root_ / "data");
  std::filesystem::create_directories(root_ / "data");
  Boot();
  // A missing update version counts as stale, so the flag is set although there was nothing to
  // delete.
  EXPECT_TRUE(Main::clearOldHotfix);
  EXPECT_TRUE(std::filesystem::is_directory(UpdateDir()));
}

TEST_F(VersionCheckTest, BootObjectIsGoneAndOnlyTheHotfixStageRemains) {
  Write(AssetsDir() / "version.txt", "3 1");
  Boot();
  // Boot returns as soon as the Hotfix object exists; the extra frames let the boot object's
  // removal take effect.
  StepFrames(2);
  EXPECT_EQ(engine_->Find("Main"), nullptr);
  auto* hotfix = engine_->Find("Hotfix");
  ASSERT_NE(hotfix, nullptr);
  EXPECT_NE(hotfix->GetComponent<HotFixMain>(), nullptr);
  EXPECT_TRUE(ConstValue::IsSimulateMode());
}

TEST_F(VersionCheckTest, EditorRunSkipsTheCheckAndHandsOverInTheStartHook) {
  Write(AssetsDir() / "version.txt", "3 1");  // would count as stale
  MakeEngine(/*editor=*/true);
  app::RegisterAndLoadBootScene(*engine_);
  engine_->Step(1.0 / 60);  // the boot object's start hook
  EXPECT_NE(engine_->Find("Hotfix"), nullptr);
  EXPECT_FALSE(Main::clearOldHotfix);
  // Outside the editor the same files would set the flag and create this directory, as the
  // fresh-install test shows; here the check must not touch the disk.
  EXPECT_FALSE(std::filesystem::exists(UpdateDir()));
}

TEST_F(VersionCheckTest, SecondLoadOfTheFirstSceneDoesNothing) {
  Write(AssetsDir() / "version.txt", "3 1");
  Boot();
  // Clearing the log leaves only what the second load writes, so a count of 0 means that no second
  // hand-over took place.
  log_->Clear();
  engine_->LoadScene("Boot");
  StepFrames(3);
  EXPECT_EQ(engine_->Find("Main"), nullptr);
  EXPECT_EQ(log_->Count("LoadHotfix"), 0);
}

TEST_F(VersionCheckTest, FailedWipeIsLoggedAndTheHotfixStageStillStarts) {
  Write(AssetsDir() / "version.txt", "3 1");
  // The update directory's place is taken by a file: it can be neither wiped nor made.
  std::filesystem::create_directories(root_ / "data");
  Write(root_ / "data" / "hotfix", "not a directory");
  Boot();
  // A plain file in this place is an error, unlike the link to a file in
  // WipeNeverGoesThroughALink, which is replaced without one.
  EXPECT_FALSE(log_->Texts(engine::LogLevel::Error).empty());
  EXPECT_NE(engine_->Find("Hotfix"), nullptr);
}

}  // namespace
}  // namespace eh::boot
