// The desktop's device facts, package and URL launcher, and the set `emberhost run` gives
// its engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/platform/Clipboard.h"
#include "engine/platform/DeviceInfo.h"
#include "engine/platform/PackageInfo.h"
#include "engine/platform/UrlLauncher.h"
#include "platform/desktop/DesktopClipboard.h"
#include "platform/desktop/DesktopDeviceInfo.h"
#include "platform/desktop/DesktopPlatform.h"
#include "platform/desktop/DesktopUrlLauncher.h"
#include "tests/common/TempDir.h"

namespace eh::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sets environment variables for one scope and puts the old values back.
class EnvScope {
 public:
  // A null value removes the variable, while an empty string sets it to empty. The old value is
  // saved only at the first change of a name: the launcher tests set PATH in SetUp and again in a
  // test, and the destructor must still bring back the PATH from before both.
  void Set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The text is copied because the pointer from getenv may become invalid once the variable is
      // changed. nullopt notes that the variable was not set, which differs from being set to "".
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run later. Variables that did not exist are removed again instead of being set to empty.
  ~EnvScope() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DesktopDeviceTest, LocaleNamesGiveLanguageAndCountry) {
  struct Case {
    const char* name;
    const char* language;
    const char* country;
  };
  // The encoding after the dot and the modifier after the @ are dropped. A name without an
  // underscore has no country, and C and POSIX name no language at all.
  const Case cases[] = {
      {"de_AT.UTF-8@euro", "de", "AT"},
      {"en_US.UTF-8", "en", "US"},
      {"pt_BR", "pt", "BR"},
      {"fr", "fr", ""},
      {"ja.eucJP", "ja", ""},
      {"C.UTF-8", "", ""},
      {"C", "", ""},
      {"POSIX", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocaleParts p = ParseLocaleName(c.name);
    EXPECT_EQ(p.language, c.language);
    EXPECT_EQ(p.country, c.country);
  }
}

TEST(DesktopDeviceTest, TheProcessLocaleIsTheFirstOfLcAllLcMessagesAndLang) {
  struct Case {
    const char* name;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  };
  // nullptr leaves a variable unset and "" sets it to nothing. In the second case LC_ALL is
  // present but empty, so the search goes on to LC_MESSAGES.
  const Case cases[] = {
      {"all three set", "de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"},
      {"empty LC_ALL counts as unset", "", "fr_FR.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8"},
      {"only LANG", nullptr, nullptr, "en_GB.UTF-8", "en_GB.UTF-8"},
      {"none", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so each case is undone before the next one begins.
    EnvScope env;
    // All three are set or removed in every case; otherwise the locale of the machine running the
    // test could decide the answer.
    env.Set("LC_ALL", c.lcAll);
    env.Set("LC_MESSAGES", c.lcMessages);
    env.Set("LANG", c.lang);
    EXPECT_EQ(LocaleNameFromEnvironment(), c.expected);
  }
}

TEST(DesktopPlatformTest, EveryServiceIsThereAndFollowsTheProfile) {
  // Fields not named here keep the profile's defaults.
  engine::PlatformServices s = MakeDesktopPlatform({
      .deviceModel = "Workstation",
      .locale = "de_AT.UTF-8",
      .package = {{"id", "com.example.game"}, {"version", "1.2"}, {"channel", "beta"}},
      .installedPackages = {"com.example.game", "com.example.other"},
  });
  // An assertion that ends the test, because the lines below use these services directly.
  ASSERT_TRUE(s.device && s.package && s.urlLauncher && s.clipboard && s.alertDialogs &&
              s.notifications && s.uiThread);

  engine::DeviceInfo& device = s.Get<engine::DeviceInfo>();
  EXPECT_EQ(device.Model(), "Workstation");
  // Country and language are both taken from the profile's locale, de_AT.UTF-8.
  EXPECT_EQ(device.Country(), "AT");
  EXPECT_EQ(device.Language(), "de");
  EXPECT_NE(device.StoreServicesStatus(), 0) << "a desktop has no store services";
  EXPECT_EQ(device.KeyboardHeight(), 0);

  engine::PackageInfo& package = s.Get<engine::PackageInfo>();
  EXPECT_EQ(package.Value("id"), "com.example.game");
  EXPECT_EQ(package.Value("channel"), "beta");
  EXPECT_EQ(package.Value("ID"), std::nullopt) << "keys are compared with case";
  EXPECT_EQ(package.SigningCertificate(), std::nullopt);
  EXPECT_THAT(package.InstalledPackages(), ElementsAre("com.example.game", "com.example.other"));

  s.Get<engine::Clipboard>().SetText("restore-code");
  // The text is read back through the concrete class. The cast is unchecked, so it holds only
  // while MakeDesktopPlatform supplies a DesktopClipboard.
  EXPECT_EQ(static_cast<DesktopClipboard&>(s.Get<engine::Clipboard>()).Text(), "restore-code");
}

// A data folder is one device: its identifier is made once, kept owner-only, and read
// back on the next run; the profile's identity reaches DeviceInfo unchanged.
TEST(DesktopPlatformTest, TheDeviceIdentifierStaysWithItsDataFolder) {
  // rand is not seeded and would give the same number in each run; the process id keeps parallel
  // runs apart.
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("eh_device_id_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  // The file does not exist yet, so this call makes the identifier and writes it; the second call
  // must find it there.
  const std::string first = DeviceIdFromFile(dir / "device-id");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(DeviceIdFromFile(dir / "device-id"), first);
  // A newly made identifier differs, so the equal answer above can only come from the file.
  EXPECT_NE(NewDeviceId(), first);
  // Owner read and write and nothing else, mode 0600; the mask leaves only the ordinary permission
  // bits to compare.
  EXPECT_EQ(std::filesystem::status(dir / "device-id").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The checks above do not end the test when they fail, so the folder is removed either way. The
  // services below get the identifier as a value and do not need the file.
  std::filesystem::remove_all(dir);

  engine::PlatformServices s =
      MakeDesktopPlatform({.deviceId = first, .deviceName = "Desk", .operatingSystem = "Linux 6"});
  engine::DeviceInfo& device = s.Get<engine::DeviceInfo>();
  EXPECT_EQ(device.UniqueIdentifier(), first);
  EXPECT_EQ(device.Name(), "Desk");
  EXPECT_EQ(device.OperatingSystem(), "Linux 6");
  const engine::PlatformServices defaults = MakeDesktopPlatform();
  engine::DeviceInfo& byDefault = defaults.Get<engine::DeviceInfo>();
  EXPECT_EQ(byDefault.Name(), HostName());
  EXPECT_THAT(byDefault.OperatingSystem(), ::testing::StartsWith("Linux "));
}

// What `emberhost run` gets with no profile: the model it always reported, no package.
TEST(DesktopPlatformTest, TheDefaultProfileIsTheDesktopWithoutAPackage) {
  engine::PlatformServices s = MakeDesktopPlatform();
  EXPECT_EQ(s.Get<engine::DeviceInfo>().Model(), "Desktop");
  // A missing key gives nullopt, not an empty string.
  EXPECT_EQ(s.Get<engine::PackageInfo>().Value("id"), std::nullopt);
  EXPECT_THAT(s.Get<engine::PackageInfo>().InstalledPackages(), IsEmpty());
}

// An engine hands out what it was given, and names what it was not.
TEST(DesktopPlatformTest, AnEngineHandsOutItsServicesAndNamesMissingOnes) {
  engine::EngineConfig cfg;
  cfg.platformServices = MakeDesktopPlatform();
  // Kept to compare addresses later: the engine must hand out this very object.
  auto launcher = cfg.platformServices.urlLauncher;
  // Taken away before the engine is built, so that asking for it has to fail by name.
  cfg.platformServices.notifications = nullptr;
  engine::Engine engine(cfg);
  EXPECT_EQ(&engine::Engine::Current().Platform<engine::UrlLauncher>(), launcher.get());
  EXPECT_THAT([&] { engine.Platform<engine::Notifications>(); },
              ::testing::ThrowsMessage<engine::PlatformError>(
                  ::testing::StrEq("this platform has no notifications")));
}

// The URL launcher with a stand-in xdg-open on PATH that records its arguments.
class DesktopUrlLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = engine::LogCapture::Start();
    fs::create_directories(bin_);
    // The script writes its argument count and first argument to a .part file and then renames it.
    // Record waits for the final name to appear, so it cannot read a half-written file.
    eh::testing::TempDir::Write(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" +
                                                       record_.string() + ".part' && mv '" +
                                                       record_.string() + ".part' '" +
                                                       record_.string() + "'\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    path_.Set("PATH", (bin_.string() + ":/usr/bin:/bin").c_str());
  }

  // What the stand-in was given: the argument count and the first argument, one a line.
  // The opener runs detached; give it a few seconds to write its record.
  std::string Record() const {
    // At most 500 waits of 10 ms, about five seconds, ending as soon as the file appears. If it
    // never does, the stream fails to open and the answer is an empty string.
    for (int i = 0; i < 500 && !fs::exists(record_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared before `bin_` and `record_`, whose initialisers use it; members are initialised in
  // the order of declaration.
  eh::testing::TempDir tmp_{"eh_platform_"};
  fs::path bin_ = tmp_ / "bin";
  fs::path record_ = tmp_ / "args.txt";
  EnvScope path_;
  std::shared_ptr<engine::LogCapture> log_;
};

// The URL must arrive as one argument, untouched by any shell.
TEST_F(DesktopUrlLauncherTest, TheUrlIsOneArgumentWithoutAShell) {
  const fs::path marker = tmp_ / "shell-ran";
  // A shell would split this at the space, end the command at the & and run the touch, which
  // creates the marker file. Unchanged, it arrives as a single argument, hence the leading 1 in
  // the record.
  const std::string url = "https://example.com/a b?x=1&y=$(touch " + marker.string() + ")";
  DesktopUrlLauncher().Open(url);
  EXPECT_EQ(Record(), "1\n" + url + "\n");
  // Checked after Record has waited for the opener, when any shell on the way would already have
  // run the touch.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(log_->Texts(), IsEmpty());
}

TEST_F(DesktopUrlLauncherTest, TheStorePageIsThePackagesPageAtTheStoreAddress) {
  engine::PlatformServices s = MakeDesktopPlatform({
      .package = {{"id", "com.example.game"}},
      .storeAddress = "https://store.example.com",
  });
  s.Get<engine::UrlLauncher>().OpenStorePage();
  // The address is the store address, then /store/apps/details?id=, then the package id.
  EXPECT_EQ(Record(), "1\nhttps://store.example.com/store/apps/details?id=com.example.game\n");
}

TEST_F(DesktopUrlLauncherTest, WithoutAPackageIdOrAnOpenerNothingOpensAndAWarningSaysWhy) {
  // An opener is still on PATH at this point, so only the missing package id can stop the call.
  MakeDesktopPlatform().Get<engine::UrlLauncher>().OpenStorePage();
  // This folder is never created, so the search for xdg-open finds nothing.
  path_.Set("PATH", (tmp_ / "empty").c_str());
  DesktopUrlLauncher().Open("https://example.com");
  EXPECT_THAT(log_->Texts(engine::LogLevel::Warning),
              ElementsAre("OpenStorePage: the package has no id, so it has no store page",
                          "OpenURL: no URL opener (xdg-open) on PATH"));
  EXPECT_FALSE(fs::exists(record_)) << "nothing was started";
}

}  // namespace
}  // namespace eh::platform
