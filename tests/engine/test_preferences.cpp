#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/Engine.h"
#include "engine/Preferences.h"
#include "tests/common/TempDir.h"

namespace eh::engine {
namespace {

namespace fs = std::filesystem;

class PreferencesTest : public ::testing::Test {
 protected:
  // Runs `child` in a forked process with its own store open on db_, and answers the
  // child's pid once the child has called ready() (or -1 when it failed before). The
  // child never ends by itself: the test kills it, as the system kills an app.
  pid_t ForkWithStore(
      const std::function<void(Preferences&, const std::function<void()>& ready)>& child) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      try {
        Preferences p(db_);
        child(p, [&] {
          const char ok = 'r';
          if (::write(fds[1], &ok, 1) != 1) ::_exit(2);
        });
        for (;;) ::pause();  // the store stays open: no close, no checkpoint
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(fds[1]);
    char got = 0;
    const bool ready = pid > 0 && ::read(fds[0], &got, 1) == 1;
    ::close(fds[0]);
    if (!ready && pid > 0) ::waitpid(pid, nullptr, 0);
    return ready ? pid : -1;
  }
  // SIGKILL, and the child's wait status.
  static int Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  eh::testing::TempDir tmp_{"eh_prefs_"};
  fs::path dir_ = tmp_.path();
  fs::path db_ = dir_ / "prefs.db";
};

TEST_F(PreferencesTest, AbsentIsNotEmpty) {
  Preferences p(db_);
  EXPECT_EQ(p.GetString("k"), std::nullopt);
  EXPECT_FALSE(p.HasKey("k"));
  p.SetString("k", "");
  EXPECT_EQ(p.GetString("k"), std::optional<std::string>(""));
  EXPECT_TRUE(p.HasKey("k"));
}

TEST_F(PreferencesTest, ValuesSurviveReopenUnchanged) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"plain", "ServerAddress", "10.0.0.7:9000"},
      {"empty value", "uRestoreCode", ""},
      {"utf8", "greeting", "Grüße, 世界"},
      {"zero bytes kept", std::string("nul\0key", 7), std::string("a\0b\0", 4)},
      {"quotes are data, not SQL", "k'); DROP TABLE prefs; --", "v' OR '1'='1"},
      {"long value", "big", std::string(1 << 20, 'x')},
  };
  {
    Preferences p(db_);
    for (const auto& c : cases) p.SetString(c.key, c.value);
  }
  Preferences p(db_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.GetString(c.key), std::optional<std::string>(c.value));
  }
}

TEST_F(PreferencesTest, OverwriteAndDelete) {
  Preferences p(db_);
  p.SetString("a", "1");
  p.SetString("a", "2");
  p.SetString("b", "x");
  EXPECT_EQ(p.GetString("a"), std::optional<std::string>("2"));

  p.DeleteKey("a");
  p.DeleteKey("never-set");  // deleting what is absent is no error
  EXPECT_FALSE(p.HasKey("a"));
  EXPECT_TRUE(p.HasKey("b"));

  p.SetString("c", "y");
  p.DeleteAll();
  EXPECT_FALSE(p.HasKey("b"));
  EXPECT_FALSE(p.HasKey("c"));
  p.SetString("a", "again");  // the store stays usable after DeleteAll
  EXPECT_EQ(p.GetString("a"), std::optional<std::string>("again"));
}

TEST_F(PreferencesTest, EngineServiceUsesPersistentDataPath) {
  EngineConfig cfg;
  cfg.persistentDataDir = dir_ / "not" / "yet" / "there";
  Engine engine(cfg);
  engine.Service<Preferences>().SetString("notificationId", "3|4");
  engine.Service<Preferences>().Save();
  EXPECT_TRUE(fs::exists(cfg.persistentDataDir / "prefs.db"));
  EXPECT_EQ(Preferences(cfg.persistentDataDir / "prefs.db").GetString("notificationId"),
            std::optional<std::string>("3|4"));
}

// The store holds a restore code: only its owner may read it, whatever the umask, and a
// store left readable by an older build is narrowed on open. Its WAL files follow.
TEST_F(PreferencesTest, TheFileIsReadableByItsOwnerOnly) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  const mode_t old = ::umask(0);
  {
    Preferences p(db_);
    p.SetString("uRestoreCode", "7;code");
    EXPECT_EQ(mode(db_), 0600u);
    for (const char* side : {"-wal", "-shm"})
      if (fs::exists(db_.string() + side)) {
        EXPECT_EQ(mode(db_.string() + side), 0600u) << side;
      }
  }
  ::chmod(db_.c_str(), 0644);
  { Preferences reopened(db_); }
  ::umask(old);
  EXPECT_EQ(mode(db_), 0600u);
}

TEST_F(PreferencesTest, BrokenStoreThrowsWithReason) {
  std::ofstream(db_, std::ios::binary) << std::string(4096, '\x5a');
  EXPECT_THAT([&] { Preferences p(db_); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("not a database")));
}

// Writes that Save has waited for must survive the process dying without any cleanup.
TEST_F(PreferencesTest, WriteSurvivesSigkillRightAfterSaveReturns) {
  {
    Preferences p(db_);
    p.SetString("gone", "to be deleted by the child");
  }  // closed before fork: no SQLite connection crosses into the child

  const pid_t pid = ForkWithStore([](Preferences& p, const std::function<void()>& ready) {
    p.SetString("uRestoreCode", "42;secret");
    p.SetString("empty", "");
    p.DeleteKey("gone");
    p.Save();
    ready();
  });
  ASSERT_GT(pid, 0) << "the child failed before it was ready";
  const int status = Kill(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The writes are still only in the write-ahead log; reopening must recover them.
  EXPECT_TRUE(fs::exists(db_.string() + "-wal"));

  Preferences p(db_);
  EXPECT_EQ(p.GetString("uRestoreCode"), std::optional<std::string>("42;secret"));
  EXPECT_EQ(p.GetString("empty"), std::optional<std::string>(""));
  EXPECT_EQ(p.GetString("gone"), std::nullopt);
}

// A process killed while it writes loses at most the writes of its last moment: what is
// on disk is every write up to some point, in order, and the store opens intact.
TEST_F(PreferencesTest, AKilledWriterLosesOnlyASuffixOfItsWrites) {
  for (int delayMs : {0, 3, 15, 60}) {
    SCOPED_TRACE(delayMs);
    fs::remove(db_);
    fs::remove(db_.string() + "-wal");
    fs::remove(db_.string() + "-shm");
    const pid_t pid = ForkWithStore([](Preferences& p, const std::function<void()>& ready) {
      ready();
      for (int i = 0;; ++i) {
        p.SetString("k" + std::to_string(i), "value " + std::to_string(i));
        if (i % 7 == 3) p.DeleteKey("k" + std::to_string(i - 1));  // deletes are writes too
      }
    });
    ASSERT_GT(pid, 0) << "the child failed before it was ready";
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const int status = Kill(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;

    Preferences p(db_);
    int present = 0;
    while (p.HasKey("k" + std::to_string(present)) ||
           (present % 7 == 2 && p.HasKey("k" + std::to_string(present + 1))))
      ++present;
    // Past the last write kept, nothing later is there: no write is missing in between.
    for (int i = present; i < present + 2000; ++i)
      EXPECT_FALSE(p.HasKey("k" + std::to_string(i))) << i;
    for (int i = 0; i < present; ++i) {
      // Writes go Set(k[i+1]), then Delete(k[i]) for i % 7 == 2: the delete may be the
      // first write lost only when k[i+1] is the last one kept.
      const bool deleted = i % 7 == 2 && i + 1 < present;
      if (deleted && i + 2 < present) {
        EXPECT_FALSE(p.HasKey("k" + std::to_string(i))) << i;
      } else if (!deleted) {
        EXPECT_EQ(p.GetString("k" + std::to_string(i)), "value " + std::to_string(i)) << i;
      }
    }
  }
}

// Reads see every write at once; Save brings them all to the disk, in order.
TEST_F(PreferencesTest, ReadsSeeWritesAtOnceAndSaveBringsThemToTheDisk) {
  Preferences p(db_);
  for (int i = 0; i < 1000; ++i) p.SetString("key" + std::to_string(i % 10), std::to_string(i));
  EXPECT_EQ(p.GetString("key9"), "999");
  p.DeleteKey("key0");
  EXPECT_FALSE(p.HasKey("key0"));
  p.Save();
  Preferences other(db_);  // a second connection reads what is on disk
  EXPECT_EQ(other.GetString("key9"), "999");
  EXPECT_FALSE(other.HasKey("key0"));
}

// A commit that fails (the file locked by another connection past the wait) fails Save
// and the writes after it, with SQLite's reason; once the lock goes, everything written
// before reaches the disk.
TEST_F(PreferencesTest, AFailingCommitIsReportedAndTriedAgain) {
  Preferences p(db_);
  p.SetString("before", "1");
  p.Save();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  p.SetString("during", "2");
  EXPECT_THAT([&] { p.Save(); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("locked")));
  EXPECT_THROW(p.SetString("refused", "3"), std::runtime_error);
  EXPECT_EQ(p.GetString("during"), "2");
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  p.Save();  // tried again, and now committed
  p.SetString("after", "4");
  p.Save();
  Preferences reopened(db_);
  EXPECT_EQ(reopened.GetString("during"), "2");
  EXPECT_EQ(reopened.GetString("after"), "4");
  EXPECT_EQ(reopened.GetString("refused"), std::nullopt);
}

}  // namespace
}  // namespace eh::engine
