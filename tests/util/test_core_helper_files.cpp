/*
 * Runs CoreHelper's file operations on real directory trees and compares the files left behind,
 * the exact error texts and the log lines. A test puts files below the data directory, calls the
 * operation, then reads the tree back through Get and Names. Most operations report failure by
 * throwing FileError, while MoveDir catches its errors and logs them. Table-driven tests that
 * change the tree rebuild it for each case, since the cases share their paths. The write fault
 * hook is state shared by all writes, so a test that sets it in this process has to clear it
 * again.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "tests/util/UtilFixture.h"

namespace eh::util::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Adds a directory listing to the base fixture, so a test can assert that no entry is missing and
// none is left over, temporaries included.
class FilesTest : public UtilTest {
 protected:
  // Every entry of a directory, names only, sorted.
  static std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // The order of a directory_iterator is unspecified; sorting makes exact comparison with
    // ElementsAre possible. Names starting with a dot come before letters.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FilesTest, FileExistLooksOnlyInsideThePersistentDataDirectory) {
  Put(Data("present.txt"), "x");
  fs::create_directories(Data("folder"));
  struct Case {
    const char* name;
    std::string path;
    bool expected;
  };
  // The last two files do not exist and still give true: outside the persistent data directory the
  // function answers without looking. True is therefore proof of a file only for paths inside it.
  const Case cases[] = {
      {"inside, missing", Data("missing.txt"), false},
      {"inside, present", Data("present.txt"), true},
      {"inside, a directory is no file", Data("folder"), false},
      {"below the assets directory, missing", Assets("missing.txt"), true},
      {"relative path, missing", "nowhere/missing.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CoreHelper::FileExist(c.path), c.expected);
  }
}

// MakeDir takes the last component as a file name: for a/b/c/file.txt it makes a, b and c only.
// CreateDirectory makes the last component too.
TEST_F(FilesTest, MakeDirCreatesTheParentsButNotTheLastComponent) {
  CoreHelper::MakeDir(Data("a/b/c/file.txt"));
  EXPECT_TRUE(fs::is_directory(Data("a/b/c")));
  EXPECT_FALSE(fs::exists(Data("a/b/c/file.txt")));
  CoreHelper::MakeDir(Data("a/b/c/file.txt"));  // an existing directory is success

  CoreHelper::CreateDirectory(Data("x/y/z"));
  EXPECT_TRUE(fs::is_directory(Data("x/y/z")));
  CoreHelper::CreateDirectory(Data("x/y/z"));
}

TEST_F(FilesTest, PathsWithoutADirectoryPartAreErrorsForEveryWriter) {
  // The message begins with the operation the caller used, so WriteBytesToFile reports its own
  // name and not MakeDir's.
  const std::string expected = "MakeDir: the path 'file.txt' has no directory part";
  EXPECT_THAT([] { CoreHelper::MakeDir("file.txt"); }, ThrowsMessage<FileError>(StrEq(expected)));
  EXPECT_THAT([] { CoreHelper::WriteBytesToFile("file.txt", "x"); },
              ThrowsMessage<FileError>(
                  StrEq("WriteBytesToFile: the path 'file.txt' has no directory part")));
  // A bare name must not end up as a file in the working directory.
  EXPECT_FALSE(fs::exists("file.txt"));
}

TEST_F(FilesTest, DeleteFileIgnoresAMissingFileButRefusesADirectory) {
  Put(Data("f.txt"), "x");
  CoreHelper::DeleteFile(Data("f.txt"));
  EXPECT_FALSE(fs::exists(Data("f.txt")));
  // The file is already gone, and this second call must return without an error.
  CoreHelper::DeleteFile(Data("f.txt"));

  fs::create_directories(Data("dir"));
  // The error carries the operation, the path and the system's own reason, and the directory
  // stays.
  EXPECT_THAT([&] { CoreHelper::DeleteFile(Data("dir")); },
              ThrowsMessage<FileError>(StrEq("DeleteFile: cannot delete the file '" + Data("dir") +
                                             "': Is a directory")));
  EXPECT_TRUE(fs::is_directory(Data("dir")));
}

TEST_F(FilesTest, MoveFileReplacesAnExistingTargetAndCreatesItsDirectory) {
  Put(Data("src.txt"), "new");
  Put(Data("dst/old.txt"), "old");
  CoreHelper::MoveFile(Data("src.txt"), Data("dst/old.txt"));
  EXPECT_EQ(Get(Data("dst/old.txt")), "new");
  EXPECT_FALSE(fs::exists(Data("src.txt")));

  // The target's folders, fresh and fresh/dir, do not exist yet; the move makes them.
  Put(Data("src2.txt"), "two");
  CoreHelper::MoveFile(Data("src2.txt"), Data("fresh/dir/two.txt"));
  EXPECT_EQ(Get(Data("fresh/dir/two.txt")), "two");
}

// A move onto the file itself, however the two paths spell it, leaves the file in place.
TEST_F(FilesTest, MoveFileOntoItselfKeepsTheFile) {
  const std::string file = Data("dir/f.txt");
  // The same file seen from the working directory, to be paired with its absolute path.
  const std::string relative = fs::relative(file, fs::current_path()).string();
  // Every pair leads to one and the same file, so comparing path texts is not enough. If the move
  // cleared the target before moving, it would delete the very file it was about to move.
  struct Case {
    const char* name;
    std::string src, dest;
    std::function<void()> setUp;  // beyond the file itself
  } cases[] = {
      {"same text", file, file, nullptr},
      {"dot segment", Data("dir/./f.txt"), file, nullptr},
      {"dot-dot segment", file, Data("dir/../dir/f.txt"), nullptr},
      {"doubled separator", Data("dir//f.txt"), file, nullptr},
      {"relative and absolute", relative, file, nullptr},
      {"hard link as the target", file, Data("dir/hard.txt"),
       [&] { fs::create_hard_link(file, Data("dir/hard.txt")); }},
      {"link to the target as the source", Data("dir/link.txt"), file,
       [&] { fs::create_symlink(file, Data("dir/link.txt")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Links made by an earlier case would otherwise still be there, and creating them again would
    // fail.
    fs::remove_all(Data("dir"));
    Put(file, "keep");
    if (c.setUp) c.setUp();
    EXPECT_NO_THROW(CoreHelper::MoveFile(c.src, c.dest));
    // All three names must still read "keep", so the second name of a hard link and the symbolic
    // link survive as well.
    EXPECT_EQ(Get(file), "keep");
    EXPECT_EQ(Get(c.src), "keep");
    EXPECT_EQ(Get(c.dest), "keep");
  }
}

TEST_F(FilesTest, MoveFileOfAMissingSourceIsAnError) {
  Put(Data("dst.txt"), "keep");
  EXPECT_THAT([&] { CoreHelper::MoveFile(Data("none.txt"), Data("dst.txt")); },
              ThrowsMessage<FileError>(StrEq("MoveFile: no such file '" + Data("none.txt") +
                                             "': No such file or directory")));
  EXPECT_EQ(Get(Data("dst.txt")), "keep");  // checked before the target is removed
}

TEST_F(FilesTest, CopyFileNeverOverwrites) {
  Put(Data("src.txt"), "source");
  Put(Data("dst.txt"), "existing");
  // Unlike MoveFile, a copy refuses an existing target and leaves its content alone.
  EXPECT_THAT([&] { CoreHelper::CopyFile(Data("src.txt"), Data("dst.txt")); },
              ThrowsMessage<FileError>(
                  StrEq("CopyFile: the destination '" + Data("dst.txt") + "' already exists")));
  EXPECT_EQ(Get(Data("dst.txt")), "existing");

  // The missing folder "new" is created for the copy, and the source stays.
  CoreHelper::CopyFile(Data("src.txt"), Data("new/copy.txt"));
  EXPECT_EQ(Get(Data("new/copy.txt")), "source");
  EXPECT_EQ(Get(Data("src.txt")), "source");
}

TEST_F(FilesTest, WritesCreateParentsAndReadBackExactBytes) {
  // The length is given because the text holds zero bytes; without it the string would end after
  // the "a".
  const std::string bytes("a\0b\0\xff", 5);
  CoreHelper::WriteBytesToFile(Data("deep/er/still/blob.bin"), bytes);
  EXPECT_EQ(CoreHelper::ReadBytesToFile(Data("deep/er/still/blob.bin")), bytes);

  // A shorter text replaces a longer one entirely, and no byte-order mark is added.
  Put(Data("text.txt"), "a much longer old content");
  // The text is three bytes, the last two being one accented letter in UTF-8; they must reach the
  // file unchanged.
  CoreHelper::WriteStringToFile(Data("text.txt"), "h\xC3\xA9");
  EXPECT_EQ(Get(Data("text.txt")), "h\xC3\xA9");
  EXPECT_THAT(Names(root_ / "data"), ElementsAre("deep", "text.txt"));  // no temporaries left
}

TEST_F(FilesTest, ReplacingAFileKeepsItsPermissions) {
  Put(Data("secret.txt"), "old");
  // Owner read and write only, mode 0600. A write that puts a new file in the old one's place has
  // to carry this mode over, or a private file could become readable by others.
  fs::permissions(Data("secret.txt"), fs::perms::owner_read | fs::perms::owner_write);
  CoreHelper::WriteStringToFile(Data("secret.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(Data("secret.txt").c_str(), &st), 0);
  // st_mode also holds the file's type; the mask leaves only the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, ReadOfAMissingFileIsAnError) {
  EXPECT_THAT([&] { CoreHelper::ReadBytesToFile(Data("none.bin")); },
              ThrowsMessage<FileError>(StrEq("ReadBytesToFile: cannot open '" + Data("none.bin") +
                                             "': No such file or directory")));
}

// A write that fails at any step leaves the old file whole and no temporary behind.
TEST_F(FilesTest, AFailedWriteKeepsTheOldContent) {
  struct Case {
    const char* name;
    // The step at which the hook reports an error; the steps before it run for real.
    WriteStep step;
    size_t failAfterBytes;  // for Write: fail the chunk that starts here
    const char* text;
  };
  const Case cases[] = {
      {"temporary file cannot be made", WriteStep::Open, 0,
       "cannot create a temporary file beside"},
      {"write fails after the first chunk", WriteStep::Write, 64 * 1024, "cannot write"},
      {"sync fails", WriteStep::Sync, 0, "cannot flush"},
      {"rename fails", WriteStep::Rename, 0, "cannot replace"},
  };
  const std::string target = Data("save/game.dat");
  // 200 KiB written in chunks of 64 KiB makes three full chunks and one of 8 KiB, so a failure at
  // the second chunk falls in the middle of the file.
  const std::string newContent(200 * 1024, 'n');  // several chunks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(target, "old complete content");
    std::vector<size_t> writesSeen;
    // The hook is asked before each step, with the number of bytes written so far; an error it
    // returns makes that step fail. Write comes once per chunk, so the byte count picks the one to
    // fail: at 0 it passes, at 65536 it fails.
    CoreHelper::SetWriteFaultHook([&](WriteStep step, const fs::path&, size_t written) {
      if (step == WriteStep::Write) writesSeen.push_back(written);
      if (step == c.step && (step != WriteStep::Write || written == c.failAfterBytes))
        return std::make_error_code(std::errc::io_error);
      return std::error_code{};
    });
    // The message names the target the caller gave, not the temporary file.
    EXPECT_THAT([&] { CoreHelper::WriteBytesToFile(target, newContent); },
                ThrowsMessage<FileError>(StrEq("WriteBytesToFile: " + std::string(c.text) + " '" +
                                               target + "': Input/output error")));
    EXPECT_EQ(Get(target), "old complete content");
    EXPECT_THAT(Names(root_ / "data/save"), ElementsAre("game.dat"));
    if (c.step == WriteStep::Write) {
      // The second entry is the failed chunk; no further chunk is tried after it.
      EXPECT_THAT(writesSeen, ElementsAre(0u, 64u * 1024));
    }
  }
  // The hook would otherwise stay set for later writes, and it refers to locals of the loop that
  // are gone by now.
  CoreHelper::SetWriteFaultHook(nullptr);
  CoreHelper::WriteBytesToFile(target, newContent);
  EXPECT_EQ(Get(target), newContent);
}

// A writer killed between writing its temporary file and the rename leaves that file.
// The next write of the same target removes it; temporaries of other targets, names not
// of the scheme, and files a live writer still holds stay.
TEST_F(FilesTest, TemporariesOfAKilledWriteGoWithTheNextWriteOfTheTarget) {
  const std::string target = Data("save/game.dat");
  Put(target, "old");
  // A child process can really die in the middle of a write. The hook it sets exists only in its
  // own memory, so writes in this process are not affected.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CoreHelper::SetWriteFaultHook([](WriteStep step, const fs::path&, size_t) {
      // _exit runs no destructors, so no clean-up code removes the temporary file, just as with a
      // killed process.
      if (step == WriteStep::Rename) ::_exit(0);  // killed just before the rename
      return std::error_code{};
    });
    CoreHelper::WriteBytesToFile(target, std::string(100000, 'n'));
    ::_exit(1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Status 0 means the child stopped in the hook; had the write run to its end, the status would
  // be 1.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> left = Names(root_ / "data/save");
  ASSERT_EQ(left.size(), 2u);
  // The scheme is a dot, the target's name, ".tmp-" and sixteen hex digits. The dot sorts it
  // before game.dat, so it is left[0].
  EXPECT_THAT(left[0], ::testing::MatchesRegex("\\.game\\.dat\\.tmp-[0-9a-f]{16}"));
  // The full size shows that the content was complete and only the rename was missing.
  EXPECT_EQ(fs::file_size(Data("save/" + left[0])), 100000u);

  const std::string held = Data("save/.game.dat.tmp-00000000000000aa");
  Put(held, "a live writer's");
  int heldFd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(heldFd, 0);
  // The lock marks the file as one a writer is still using. An flock lock belongs to the open
  // descriptor, so it also holds against another open of the file within this same process.
  ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
  // Three names the next write must leave alone: a temporary of another target, one with four
  // digits where sixteen are needed, and one without the leading dot.
  Put(Data("save/.other.dat.tmp-0123456789abcdef"), "another target's");
  Put(Data("save/.game.dat.tmp-0123"), "not of the scheme");
  Put(Data("save/game.dat.tmp-0123456789abcdef"), "not of the scheme");

  // Of all the entries only the child's leftover goes; the held file fits the scheme but is
  // locked.
  CoreHelper::WriteBytesToFile(target, "new");
  EXPECT_EQ(Get(target), "new");
  EXPECT_THAT(
      Names(root_ / "data/save"),
      ElementsAre(".game.dat.tmp-00000000000000aa", ".game.dat.tmp-0123",
                  ".other.dat.tmp-0123456789abcdef", "game.dat", "game.dat.tmp-0123456789abcdef"));

  // The sweep of a whole tree takes every abandoned one, at any depth, and still spares
  // the held one until its writer lets go.
  Put(Data("save/deep/.x.tmp-fedcba9876543210"), "abandoned");
  // The two are the temporary of other.dat and the one in save/deep. The sweep asks for no target,
  // so it takes those of any name.
  EXPECT_EQ(CoreHelper::RemoveStaleTempFiles(Data("save")), 2);
  EXPECT_TRUE(fs::exists(held));
  ::close(heldFd);
  // Closing the descriptor released the lock, so the same file now counts as abandoned and is the
  // one removed.
  EXPECT_EQ(CoreHelper::RemoveStaleTempFiles(Data("save")), 1);
  EXPECT_THAT(Names(root_ / "data/save"), ElementsAre(".game.dat.tmp-0123", "deep", "game.dat",
                                                      "game.dat.tmp-0123456789abcdef"));
}

TEST_F(FilesTest, DeleteDirectoryEmptiesTheTreeButKeepsItsFolders) {
  Put(Data("tree/a.txt"), "1");
  Put(Data("tree/sub/b.txt"), "2");
  Put(Data("tree/sub/deeper/c.txt"), "3");
  // A link to a folder outside: removed as an entry, its target untouched.
  Put(Data("outside/keep.txt"), "k");
  // The link stands inside the tree, while the folder it names does not.
  fs::create_directory_symlink(Data("outside"), Data("tree/sub/link"));

  CoreHelper::DeleteDirectory(Data("tree"));
  // Files go at every level and real folders stay, so sub and deeper are left, both without files.
  EXPECT_THAT(Names(Data("tree")), ElementsAre("sub"));
  EXPECT_THAT(Names(Data("tree/sub")), ElementsAre("deeper"));
  EXPECT_THAT(Names(Data("tree/sub/deeper")), IsEmpty());
  EXPECT_EQ(Get(Data("outside/keep.txt")), "k");

  // A tree that does not exist is no error.
  CoreHelper::DeleteDirectory(Data("no-such-tree"));
}

// A folder elsewhere, reached by a link in or around the tree an operation walks: the
// operation never goes through the link, so every file there stays as it was.
TEST_F(FilesTest, NoTreeOperationWalksThroughALink) {
  // Beside the data directory, not below it, so an operation on data can reach these files only
  // through a link.
  const fs::path outside = root_ / "outside";
  // One file is named like an abandoned temporary, so a sweep that followed the link would show up
  // as a missing file.
  const std::map<std::string, std::string> outsideFiles = {
      {"a.txt", "a"},
      {"sub/b.txt", "b"},
      {"sub/deeper/c.txt", "c"},
      {"sub/.c.txt.tmp-0123456789abcdef", "an abandoned temporary name"}};
  // Maps each regular file's relative path to its content, so a file removed, added or changed
  // outside makes the comparison fail.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(outside))
      if (e.is_regular_file()) files[fs::relative(e.path(), outside).string()] = Get(e.path());
    return files;
  };
  // Makes a link to `outside` at the given place below data, creating the folders above it first.
  auto link = [&](const std::string& at) {
    fs::create_directories(fs::path(Data(at)).parent_path());
    fs::create_directory_symlink(outside, Data(at));
  };
  // `setUp` builds the tree, `run` makes the one call under test, and `check` looks at what the
  // shared comparison of `outside` does not cover.
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> run;
    std::function<void()> check;
  };
  // The path with a slash is a case of its own because the system resolves a link followed by a
  // slash to its folder. symlink_status is used since plain exists would follow the link and not
  // show whether the link itself is gone.
  const Case cases[] = {
      {"DeleteDirectory of a link removes the link", [&] { link("tree"); },
       [&] { CoreHelper::DeleteDirectory(Data("tree")); },
       [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(Data("tree")))); }},
      {"DeleteDirectory of a link given with a slash", [&] { link("tree"); },
       [&] { CoreHelper::DeleteDirectory(Data("tree/")); },
       [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(Data("tree")))); }},
      {"DeleteDirectory of a tree holding a link",
       [&] {
         Put(Data("tree/own.txt"), "own");
         link("tree/sub/link");
       },
       [&] { CoreHelper::DeleteDirectory(Data("tree")); },
       [&] { EXPECT_THAT(Names(Data("tree/sub")), IsEmpty()); }},
      {"MoveDir of a link is refused", [&] { link("src"); },
       [&] { CoreHelper::MoveDir(Data("src"), Data("dst")); },
       [&] {
         // The refusal is a single log line and no exception, and both the link and the free
         // destination stay as they were.
         EXPECT_THAT(log_->Texts(), ElementsAre("MoveDir: the source '" + Data("src") +
                                                "' is a symbolic link; nothing was moved"));
         EXPECT_TRUE(fs::is_symlink(Data("src")));
         EXPECT_FALSE(fs::exists(Data("dst")));
       }},
      {"MoveDir of a tree holding a link moves the link",
       [&] {
         Put(Data("src/own.txt"), "own");
         link("src/sub/link");
       },
       [&] { CoreHelper::MoveDir(Data("src"), Data("dst")); },
       [&] {
         EXPECT_FALSE(fs::exists(Data("src")));
         EXPECT_EQ(Get(Data("dst/own.txt")), "own");
         EXPECT_TRUE(fs::is_symlink(Data("dst/sub/link")));
         // The moved link still names the same folder.
         EXPECT_EQ(fs::read_symlink(Data("dst/sub/link")), outside);
       }},
      {"MoveDir into a link is refused",
       [&] {
         Put(Data("src/a.txt"), "new");
         link("dst");
       },
       [&] { CoreHelper::MoveDir(Data("src"), Data("dst")); },
       [&] {
         EXPECT_THAT(log_->Texts(), ElementsAre("MoveDir: the destination '" + Data("dst") +
                                                "' leads through the symbolic link '" +
                                                Data("dst") + "'; nothing was moved"));
         EXPECT_EQ(Get(Data("src/a.txt")), "new");
       }},
      {"MoveDir into a tree holding a link is refused before anything moves",
       [&] {
         // first.txt has no obstacle of its own. It must stay too, so the whole destination has to
         // be looked through before the first file moves.
         Put(Data("src/first.txt"), "first");
         Put(Data("src/sub/b.txt"), "new");
         Put(Data("dst/kept.txt"), "kept");
         link("dst/sub");
       },
       [&] { CoreHelper::MoveDir(Data("src"), Data("dst")); },
       [&] {
         EXPECT_THAT(log_->Texts(), ElementsAre("MoveDir: the destination '" + Data("dst") +
                                                "' leads through the symbolic link '" +
                                                Data("dst/sub") + "'; nothing was moved"));
         EXPECT_EQ(Get(Data("src/first.txt")), "first");
         EXPECT_EQ(Get(Data("src/sub/b.txt")), "new");
         EXPECT_FALSE(fs::exists(Data("dst/first.txt")));
       }},
      {"stale temporaries behind a link stay", [&] { link("save"); },
       [&] { EXPECT_EQ(CoreHelper::RemoveStaleTempFiles(Data("save")), 0); }, [] {}},
      {"stale temporaries behind a link inside stay",
       [&] {
         // A real leftover beside the link: the expected count of 1 shows that the sweep ran and
         // passed over only the linked folder.
         Put(Data("save/.x.tmp-fedcba9876543210"), "abandoned");
         link("save/linked");
       },
       [&] { EXPECT_EQ(CoreHelper::RemoveStaleTempFiles(Data("save")), 1); }, [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and not what it names, so clearing these folders does not
    // reach into `outside`.
    for (const char* d : {"tree", "src", "dst", "save"}) fs::remove_all(Data(d));
    fs::remove_all(outside);
    for (const auto& [rel, text] : outsideFiles) Put((outside / rel).string(), text);
    c.setUp();
    // Cleared after the set-up, so the exact log comparisons see only what the call under test
    // wrote.
    log_->Clear();
    c.run();
    EXPECT_EQ(snapshot(), outsideFiles);
    c.check();
  }
}

// Onto another file system a move is a copy and a delete: a link still moves as a link,
// never as a copy of what it names.
TEST_F(FilesTest, MoveDirOntoAnotherFileSystemMovesLinksAsLinks) {
  struct stat here {
  }, there{};
  // Equal st_dev values mean one file system, where a plain rename would do and the copying path
  // would not be tested.
  if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  eh::testing::TempDir other("/dev/shm/eh_util_xdev_");  // an absolute prefix is taken as is
  Put(Data("src/own.txt"), "own");
  Put((root_ / "outside/secret.txt").string(), "secret");
  fs::create_directories(Data("src/sub"));
  // One link to a file and one to a folder, since copying could follow either kind by a different
  // route.
  fs::create_symlink(root_ / "outside/secret.txt", Data("src/sub/file-link"));
  fs::create_directory_symlink(root_ / "outside", Data("src/sub/folder-link"));
  log_->Clear();
  const std::string dst = (other.path() / "dst").string();
  CoreHelper::MoveDir(Data("src"), dst);
  // The source goes once everything has been copied; if it is still there, the log in the failure
  // message tells why.
  EXPECT_FALSE(fs::exists(Data("src"))) << ::testing::PrintToString(log_->Texts());
  EXPECT_EQ(Get(dst + "/own.txt"), "own");
  for (const char* link : {"/sub/file-link", "/sub/folder-link"}) {
    SCOPED_TRACE(link);
    // is_symlink looks at the entry itself, so a copied file or folder in the link's place would
    // fail here.
    EXPECT_TRUE(fs::is_symlink(dst + link));
  }
  EXPECT_EQ(fs::read_symlink(dst + "/sub/folder-link"), root_ / "outside");
  EXPECT_EQ(Get((root_ / "outside/secret.txt").string()), "secret");
}

TEST_F(FilesTest, MoveDirLogsEachMoveAndEachReplacedFile) {
  const std::string src = Data("src"), dst = Data("dst");
  Put(src + "/only.txt", "moved");  // one file per level keeps the listing order fixed
  Put(src + "/sub/both.txt", "new");
  Put(dst + "/sub/both.txt", "old");
  log_->Clear();

  CoreHelper::MoveDir(src, dst);
  // Either entry of src may be listed first, so two orders are accepted. In both, the "Delete"
  // line of a replaced file comes directly before the line of its move.
  EXPECT_THAT(log_->Texts(engine::LogLevel::Info),
              ::testing::AnyOf(ElementsAre(src + "/only.txt : " + dst + "/only.txt",
                                           "Delete : " + dst + "/sub/both.txt",
                                           src + "/sub/both.txt : " + dst + "/sub/both.txt"),
                               ElementsAre("Delete : " + dst + "/sub/both.txt",
                                           src + "/sub/both.txt : " + dst + "/sub/both.txt",
                                           src + "/only.txt : " + dst + "/only.txt")));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(Get(dst + "/only.txt"), "moved");
  EXPECT_EQ(Get(dst + "/sub/both.txt"), "new");
}

// The part of the path after the source text is appended to the destination as it stands. The
// source ends in a slash and the destination does not, so src/a.txt becomes dsta.txt in the data
// directory, not dst/a.txt. A caller has to end both paths alike.
TEST_F(FilesTest, MoveDirWithATrailingSeparatorJoinsWithoutOne) {
  const std::string src = Data("src/"), dst = Data("dst");
  Put(src + "a.txt", "a");
  log_->Clear();
  CoreHelper::MoveDir(src, dst);
  EXPECT_THAT(log_->Texts(), ElementsAre(src + "a.txt : " + dst + "a.txt"));
  EXPECT_EQ(Get(dst + "a.txt"), "a");
  EXPECT_FALSE(fs::exists(Data("src")));
}

TEST_F(FilesTest, MoveDirCatchesAndLogsErrors) {
  const std::string src = Data("src");
  Put(src + "/a.txt", "a");

  // The destination path names an existing file, so the folder for "dst/a.txt" cannot be
  // made: the error is logged and the source is left as it was.
  Put(Data("dst"), "a file");
  log_->Clear();
  // The call returns normally; the log line is the only sign of the failure.
  CoreHelper::MoveDir(src, Data("dst"));
  EXPECT_THAT(log_->Texts(), ElementsAre("MoveDir: cannot create the directory '" + Data("dst") +
                                         "': Not a directory"));
  EXPECT_EQ(Get(src + "/a.txt"), "a");

  // Into itself: refused, since removing the source would take the moved files along.
  log_->Clear();
  CoreHelper::MoveDir(src, src + "/inner");
  EXPECT_THAT(log_->Texts(), ElementsAre("MoveDir: the destination '" + src +
                                         "/inner' lies inside the source '" + src + "'"));
  EXPECT_EQ(Get(src + "/a.txt"), "a");

  // A missing source: nothing happens, nothing is logged.
  log_->Clear();
  CoreHelper::MoveDir(Data("none"), Data("dst2"));
  EXPECT_THAT(log_->Texts(), IsEmpty());
  EXPECT_FALSE(fs::exists(Data("dst2")));
}

// A path holding a NUL byte names no file: the system would cut it at the byte and act
// on "victim" instead. Every operation refuses it its usual way and touches nothing.
TEST_F(FilesTest, PathsWithANulByteAreRefusedAndTouchNothing) {
  const std::string victim = Data("dir/victim");
  // The explicit length 5 covers the zero byte and ".txt"; without it the added text would be
  // empty and the path would simply be the victim's.
  const std::string cut = victim + std::string("\0.txt", 5);
  // Messages show the zero byte as a backslash and a 0, so the whole path stays readable.
  const std::string shown = victim + "\\0.txt";
  const std::string other = Data("dir/other.txt");
  const std::string cutDir = Data("dir") + std::string("\0x", 2);
  auto refused = [](const std::string& op, const std::string& path) {
    return op + ": the path '" + path + "' holds a NUL byte";
  };
  // Refusal takes three forms: writers and the other throwing operations raise FileError, the
  // queries answer false or nullopt, and MoveDir logs. For the last two the checks sit inside
  // `call`.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string error;  // empty: the operation answers its neutral value instead
  } cases[] = {
      {"WriteBytesToFile", [&] { CoreHelper::WriteBytesToFile(cut, "new"); },
       refused("WriteBytesToFile", shown)},
      {"WriteStringToFile", [&] { CoreHelper::WriteStringToFile(cut, "new"); },
       refused("WriteStringToFile", shown)},
      {"DeleteFile", [&] { CoreHelper::DeleteFile(cut); }, refused("DeleteFile", shown)},
      {"ReadBytesToFile", [&] { CoreHelper::ReadBytesToFile(cut); },
       refused("ReadBytesToFile", shown)},
      {"MoveFile source", [&] { CoreHelper::MoveFile(cut, other); }, refused("MoveFile", shown)},
      {"MoveFile target", [&] { CoreHelper::MoveFile(other, cut); }, refused("MoveFile", shown)},
      {"CopyFile source", [&] { CoreHelper::CopyFile(cut, Data("dir/copy.txt")); },
       refused("CopyFile", shown)},
      {"CopyFile target", [&] { CoreHelper::CopyFile(other, cut); }, refused("CopyFile", shown)},
      {"MakeDir", [&] { CoreHelper::MakeDir(Data("dir/sub") + std::string("\0x/f", 4)); },
       refused("MakeDir", Data("dir/sub") + "\\0x/f")},
      {"CreateDirectory",
       [&] { CoreHelper::CreateDirectory(Data("dir/sub") + std::string("\0x", 2)); },
       refused("CreateDirectory", Data("dir/sub") + "\\0x")},
      {"DeleteDirectory", [&] { CoreHelper::DeleteDirectory(cutDir); },
       refused("DeleteDirectory", Data("dir") + "\\0x")},
      {"FileExist", [&] { EXPECT_FALSE(CoreHelper::FileExist(cut)); }, ""},
      {"GetFileMD5", [&] { EXPECT_EQ(CoreHelper::GetFileMD5(cut), std::nullopt); }, ""},
      {"TryReadFile", [&] { EXPECT_EQ(CoreHelper::TryReadFile(cut), std::nullopt); }, ""},
      {"ResourcesLoadText",
       [&] {
         Put((root_ / "resources" / "serverip.txt").string(), "10.0.0.1");
         // Reading the plain name first proves that the resource exists, so the nullopt after it
         // comes from the zero byte and not from a missing file.
         EXPECT_EQ(CoreHelper::ResourcesLoadText("serverip"), "10.0.0.1");
         EXPECT_EQ(CoreHelper::ResourcesLoadText(std::string("serverip\0.x", 11)), std::nullopt);
       },
       ""},
      {"MoveDir source",
       [&] {
         CoreHelper::MoveDir(cutDir, Data("moved"));
         // Contains is used because the log is not cleared between cases here.
         EXPECT_TRUE(log_->Contains(refused("MoveDir", Data("dir") + "\\0x")));
       },
       ""},
      {"MoveDir target",
       [&] {
         CoreHelper::MoveDir(Data("dir"), Data("moved") + std::string("\0x", 2));
         EXPECT_TRUE(log_->Contains(refused("MoveDir", Data("moved") + "\\0x")));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Data("dir"));
    Put(victim, "old");
    Put(other, "other");
    // With no expected error the call is made directly, and an exception it throws fails the test.
    if (c.error.empty())
      c.call();
    else
      EXPECT_THAT(c.call, ThrowsMessage<FileError>(StrEq(c.error)));
    EXPECT_EQ(Get(victim), "old");
    EXPECT_EQ(Get(other), "other");
    // These two listings catch stray results: a "moved" folder, a "sub" folder, a copy or a
    // temporary would each be an extra name.
    EXPECT_THAT(Names(root_ / "data"), ElementsAre("dir"));
    EXPECT_THAT(Names(root_ / "data" / "dir"), ElementsAre("other.txt", "victim"));
  }
}

TEST(CombinePathTest, JoinsPartsLeftToRight) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::string expected;
  };
  // An absolute part throws away everything before it: data, /abs, file.txt gives /abs/file.txt.
  // An empty part adds neither text nor a separator, and a separator already there is not doubled.
  const Case cases[] = {
      {"one part unchanged", {"a/b/"}, "a/b/"},
      {"two parts", {"a", "b"}, "a/b"},
      {"first ends with a separator", {"a/", "b"}, "a/b"},
      {"empty second part", {"a", ""}, "a"},
      {"empty first part", {"", "b"}, "b"},
      {"absolute second part", {"a", "/b"}, "/b"},
      {"three parts, second absolute", {"data", "/abs", "file.txt"}, "/abs/file.txt"},
      {"four parts",
       {"/root", "hotfix", "assets", "luacode.assetpk"},
       "/root/hotfix/assets/luacode.assetpk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CoreHelper::CombinePath(c.parts), c.expected);
  }
  // An empty list has no sensible result, so it raises CoreHelperError and does not return an
  // empty path.
  EXPECT_THAT([] { CoreHelper::CombinePath({}); },
              ThrowsMessage<CoreHelperError>(StrEq("CombinePath: no path parts given")));
}

}  // namespace
}  // namespace eh::util::testing
