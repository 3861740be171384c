// The executable's commands, run as a user runs them: as a child process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <zip.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <google/protobuf/descriptor.pb.h>

#include "app/CommandLine.h"
#include "emberhost/Version.h"
#include "engine/AssetArchive.h"
#include "tests/common/ArchiveTamper.h"
#include "tests/common/TempDir.h"
#include "tests/common/TraceFormat.h"

namespace {

namespace fs = std::filesystem;

// Runs the built emberhost binary as a child process and checks its exit status, its output and
// the files it leaves. CommandsTest covers commands that end by themselves: Emberhost() runs one
// through the shell, waits, and returns status and text. RunTest spawns the host instead, so a
// test can signal it, type into its terminal or edit its scripts meanwhile; such a test starts the
// child, polls out.txt for a known line, acts, and then reaps the child before judging the output.
// WatchSwapTest adds a counting game for live edits. The tests write below their fixture's
// temporary folder.
struct Result {
  int status;
  std::string out;  // stdout and stderr together
};

// Makes one shell word of the text. Inside single quotes only the quote itself is special, so it
// is written as: close, escaped quote, open again. it's becomes 'it'\''s', and an empty text
// becomes '', which still counts as an argument.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line, its output (stdout and stderr) collected.
Result Shell(const std::string& cmd) {
  // Status -1 stays for a command line that could not be started, and is also used below for a
  // shell that was ended by a signal.
  Result r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The output is read to its end before this. Closing the pipe earlier could hit a child that is
  // still writing with SIGPIPE, and its real status would be lost.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The command that starts emberhost: the binary, behind a cross build's emulator if any.
const std::vector<std::string>& EmberhostCommand() {
  // EMULATOR_WORDS stands for zero or more list elements, so a native build has the binary alone
  // and a cross build has the emulator's words in front. The binary is the last element, which
  // InstalledHostRunsFromThePath relies on when it replaces it.
  static const std::vector<std::string> command = {EMULATOR_WORDS EMBERHOST_BIN};
  return command;
}

// Runs the host in cwd and waits for its end. Each word is quoted, so a path with blanks stays one
// argument. Standard input is /dev/null, so a command that reads it sees the end of file instead
// of blocking the test. If the cd fails, && keeps the host from starting and the status is that of
// cd.
Result Emberhost(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
  std::string cmd = "cd " + Quote(cwd.string()) + " &&";
  for (auto& word : EmberhostCommand()) cmd += " " + Quote(word);
  for (auto& a : args) cmd += " " + Quote(a);
  return Shell(cmd + " 2>&1 </dev/null");
}

// Reads in binary, so archives can be compared byte for byte. A file that does not exist gives an
// empty string, which lets the polling helpers look at out.txt before the child has created it.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small descriptor set, as protoc --descriptor_set_out writes one: package t, message M.
std::string ProtoSet() {
  // One file t.proto with the message t.M, whose single field is the optional int32 a with number
  // 1. Tests call this again to get the expected content and size of proto.bytes, so it must give
  // the same bytes each time.
  google::protobuf::FileDescriptorSet set;
  auto* file = set.add_file();
  file->set_name("t.proto");
  file->set_package("t");
  auto* msg = file->add_message_type();
  msg->set_name("M");
  auto* field = msg->add_field();
  field->set_name("a");
  field->set_number(1);
  field->set_type(google::protobuf::FieldDescriptorProto::TYPE_INT32);
  field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  return set.SerializeAsString();
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives each test a temporary folder of its own. Write takes paths relative to that folder, while
// the commands mostly get absolute paths built from dir_.
class CommandsTest : public ::testing::Test {
 protected:
  void Write(const fs::path& rel, const std::string& text) {
    eh::testing::TempDir::Write(dir_ / rel, text);
  }
  eh::testing::TempDir tmp_{"eh_cmd_"};
  // Initialised from tmp_, so it has to stay declared after it.
  fs::path dir_ = tmp_.path();
};

// A module's path below the source folder decides its entry name: Hotfix/LuaHotfixMain.lua becomes
// Assets/LuaCode/Hotfix/LuaHotfixMain.bytes. The descriptor set is stored as proto.bytes although
// the file given is proto.bin, and notes.txt is not counted, so pack reports 2 modules.
TEST_F(CommandsTest, PackNamesEntriesByModuleAndIsByteIdentical) {
  Write("src/LuaMain.lua", "return 1");
  Write("src/Hotfix/LuaHotfixMain.lua", "return 2");
  Write("src/notes.txt", "not a script");
  Write("proto.bin", ProtoSet());
  auto a = Emberhost({"pack", (dir_ / "src").string(), (dir_ / "a.assetpk").string(), "--proto",
                      (dir_ / "proto.bin").string()});
  ASSERT_EQ(a.status, 0) << a.out;
  EXPECT_THAT(a.out, ::testing::HasSubstr("packed 2 modules and proto.bytes"));
  // Same input later, other file times: the same bytes.
  fs::last_write_time(dir_ / "src/LuaMain.lua", fs::file_time_type::clock::now());
  auto b = Emberhost({"pack", (dir_ / "src").string(), (dir_ / "b.assetpk").string(), "--proto",
                      (dir_ / "proto.bin").string()});
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(ReadAll(dir_ / "a.assetpk"), ReadAll(dir_ / "b.assetpk"));

  // Opened with the engine's own reader, so the names and texts checked are those the engine gets
  // from the archive.
  auto archive = eh::engine::AssetArchive::FromFile(dir_ / "a.assetpk");
  ASSERT_NE(archive, nullptr);
  // ElementsAre also fixes the order. The names are in byte order: Hotfix before LuaMain, and the
  // upper-case Assets before proto.bytes.
  EXPECT_THAT(archive->AssetNames(),
              ::testing::ElementsAre("Assets/LuaCode/Hotfix/LuaHotfixMain.bytes",
                                     "Assets/LuaCode/LuaMain.bytes", "proto.bytes"));
  EXPECT_EQ(archive->LoadText("Assets/LuaCode/Hotfix/LuaHotfixMain.bytes"), "return 2");
  EXPECT_EQ(archive->LoadText("proto.bytes"), ProtoSet());
}

// What pack checks before it writes anything, and what it says.
TEST_F(CommandsTest, PackChecksTheSourcesBeforeWriting) {
  // One source folder with the options to pack it. The field written tells whether out.assetpk
  // must exist afterwards: the refused sources must leave no archive behind, while mere warnings
  // and skipped files still give one.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below src/
    std::vector<std::string> options;
    int status;
    std::vector<std::string> says;
    bool written;
  };
  const std::string set = ProtoSet();
  const Case cases[] = {
      {"syntax error names file and line",
       {{"LuaMain.lua", "return 1"}, {"Hotfix/LuaHotfixMain.lua", "local x =\nx = = 2"}},
       {},
       1,
       {"modules that do not compile", "Hotfix/LuaHotfixMain.lua:2: unexpected symbol near '='"},
       false},
      {"a byte-order mark does not compile either",
       {{"LuaMain.lua", "\xEF\xBB\xBFreturn 1"}},
       {},
       1,
       {"LuaMain.lua:1: unexpected symbol"},
       false},
      {"proto that is no descriptor set",
       {{"LuaMain.lua", "return 1"}, {"Hotfix/LuaHotfixMain.lua", "return 2"}},
       {"--proto", "PROTO_TEXT"},
       1,
       {"is not a usable descriptor set"},
       false},
      {"missing entry modules warn",
       {{"game/util.lua", "return {}"}},
       {},
       0,
       {"warning: no Hotfix/LuaHotfixMain.lua", "warning: no LuaMain.lua", "packed 1 modules"},
       true},
      {"skipped files say why",
       {{"LuaMain.lua", "return 1"},
        {"Hotfix/LuaHotfixMain.lua", "return 2"},
        {"Old.LUA", "return 3"},
        {"notes.txt", "x"},
        {".git/config", "x"}},
       {},
       0,
       {"skipped Old.LUA: the extension must be \".lua\", in lower case",
        "skipped notes.txt: not a .lua file", "packed 2 modules into"},
       true},
      {"proto.bytes in the folder is taken",
       {{"LuaMain.lua", "return 1"},
        {"Hotfix/LuaHotfixMain.lua", "return 2"},
        {"proto.bytes", set}},
       {},
       0,
       {"packed 2 modules and proto.bytes"},
       true},
      {"empty folder", {}, {}, 1, {"no .lua files below", "nothing to pack"}, false},
      {"chunk precompiled by another Lua",
       {{"LuaMain.lua", "return 1"},
        {"Game/Old.lua", std::string("\x1bLuaS\x00\x19\x93\r\n\x1a\n", 12)}},
       {},
       1,
       {"module 'Game.Old'",
        "is a precompiled chunk: it was precompiled for Lua 5.3, and this host runs Lua 5.4"},
       false},
  };
  // The source text of a schema, where --proto wants the compiled set. The case with PROTO_TEXT
  // uses it as a readable file of the wrong kind.
  Write("proto.txt", "syntax = \"proto3\";\nmessage M { int32 a = 1; }\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are cleared for each case. Files left from the previous case would be packed too, and
    // an old archive would pass for one just written. The folder is made explicitly because one
    // case puts no files in it.
    fs::remove_all(dir_ / "src");
    fs::create_directories(dir_ / "src");
    fs::remove(dir_ / "out.assetpk");
    for (const auto& [rel, text] : c.files) Write("src/" + rel, text);
    std::vector<std::string> args = {"pack", (dir_ / "src").string(),
                                     (dir_ / "out.assetpk").string()};
    // PROTO_TEXT is a placeholder for the path of proto.txt; other options go through as they are.
    for (const auto& o : c.options)
      args.push_back(o == "PROTO_TEXT" ? (dir_ / "proto.txt").string() : o);
    auto r = Emberhost(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const auto& say : c.says) EXPECT_THAT(r.out, ::testing::HasSubstr(say));
    // "Success" is what strerror says for error number 0 on Linux. Finding it would mean that a
    // message reported a system error where there was none.
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("Success")));
    EXPECT_EQ(fs::exists(dir_ / "out.assetpk"), c.written);
  }
  // Hidden folders are left out without a word.
  auto r = Emberhost({"pack", (dir_ / "src").string(), (dir_ / "out.assetpk").string()});
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(".git")));
}

// libprotobuf's own diagnostics on a descriptor set it cannot read are host log lines,
// wherever libprotobuf reads one: pack's check and the scripts' protobuf module.
TEST_F(CommandsTest, LibprotobufDiagnosticsAreHostLogLines) {
  google::protobuf::FileDescriptorSet set;
  set.ParseFromString(ProtoSet());
  // A name part without its required fields: the set no longer parses.
  set.mutable_file(0)
      ->mutable_message_type(0)
      ->mutable_options()
      ->add_uninterpreted_option()
      ->add_name();
  // The partial serializer writes the set although required fields are missing. The plain one
  // would object here, in the test's own process, before the host ever saw the file.
  Write("src/proto.bytes", set.SerializePartialAsString());
  Write("src/LuaMain.lua", "MainValue = {}");
  Write("src/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
  // pcall catches an error raised by register, so the word "registered" is printed whether or not
  // the set is accepted. The case is decided by the log line checked below.
  Write("t.lua", "print('registered', pcall(require('protobuf.c').register, GetProtoFile()))");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"pack",
       {"pack", (dir_ / "src").string(), (dir_ / "out.assetpk").string()},
       "is not a usable descriptor set"},
      {"script",
       {"script", "--scripts", (dir_ / "src").string(), (dir_ / "t.lua").string()},
       "registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Emberhost(c.args, dir_);
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
    // The path in the message leads to the name part added above: first file, first message, its
    // options, first uninterpreted option.
    EXPECT_THAT(r.out, ::testing::HasSubstr(
                           "[E] libprotobuf: Can't parse message of type "
                           "\"google.protobuf.FileDescriptorSet\" because it is missing required "
                           "fields: file[0].message_type[0].options.uninterpreted_option[0]"));
    // libprotobuf's default output starts with "[libprotobuf". Seeing it would mean that a
    // diagnostic went around the host's log handler.
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("[libprotobuf")));
  }
}

// Symbolic links below the source folder: an entry is named by the path walked, a link to
// a file inside is packed under its own name, one to a folder is skipped with a word, and
// one that leaves the folder stops the pack.
TEST_F(CommandsTest, PackFollowsOnlyLinksThatStayInside) {
  // An empty entries list means that pack must refuse the folder and write no archive. Otherwise
  // entries holds the names expected in addition to the two entry modules.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // below src/: link, target
    int status;
    std::vector<std::string> says;
    std::vector<std::string> entries;  // besides the two entry modules; none: not written
  };
  // This folder lies next to src, not below it. The relative link of the second case starts in
  // src/game, so ../../v2 climbs to the test's folder and goes down into v2.
  const std::string outside = (dir_ / "v2").string();
  const Case cases[] = {
      {"a linked module is named by the link",
       {{"game/alias.lua", "real.lua"}},
       0,
       {"packed 4 modules"},
       {"Assets/LuaCode/game/alias.bytes", "Assets/LuaCode/game/real.bytes"}},
      {"a link to a module outside is refused",
       {{"game/marker.lua", "../../v2/game/marker.lua"}},
       1,
       {"symbolic links that leave", "game/marker.lua -> " + outside + "/game/marker.lua"},
       {}},
      {"a link to a folder outside is refused", {{"lib", outside}}, 1, {"lib -> " + outside}, {}},
      {"a protocol file outside is refused",
       {{"proto.bytes", outside + "/proto.bytes"}},
       1,
       {"proto.bytes -> " + outside + "/proto.bytes"},
       {}},
      {"a link to a folder inside is skipped with a word",
       {{"again", "game"}},
       0,
       {"skipped again: a symbolic link to a folder, not followed", "packed 3 modules"},
       {"Assets/LuaCode/game/real.bytes"}},
      {"a link to nothing is skipped with a word",
       {{"gone.lua", "nowhere.lua"}},
       0,
       {"skipped gone.lua: a symbolic link to nothing (nowhere.lua)"},
       {"Assets/LuaCode/game/real.bytes"}},
  };
  Write("v2/game/marker.lua", "return 'marker'");
  Write("v2/proto.bytes", ProtoSet());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source folder is rebuilt for each case, so links do not pile up. remove_all deletes a
    // symbolic link itself and does not follow it, so the v2 folder survives the loop.
    fs::remove_all(dir_ / "src");
    fs::remove(dir_ / "out.assetpk");
    Write("src/LuaMain.lua", "return 1");
    Write("src/Hotfix/LuaHotfixMain.lua", "return 2");
    Write("src/game/real.lua", "return 'real'");
    for (const auto& [link, target] : c.links) {
      // The folder that holds the link has to exist; the target need not, which is how gone.lua
      // can point to nothing.
      fs::create_directories((dir_ / "src" / link).parent_path());
      fs::create_symlink(target, dir_ / "src" / link);
    }
    auto r = Emberhost({"pack", (dir_ / "src").string(), (dir_ / "out.assetpk").string()});
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const auto& say : c.says) EXPECT_THAT(r.out, ::testing::HasSubstr(say));
    // A link that leaves the folder is reported by its resolved target. The link written as
    // ../../v2/game/marker.lua has to show up as an absolute path, so two dots in a row may not
    // appear in the output.
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("..")));
    const bool written = fs::exists(dir_ / "out.assetpk");
    EXPECT_EQ(written, !c.entries.empty());
    // Without an archive there is nothing to open; a mismatch has already been recorded by the
    // check above.
    if (!written || c.entries.empty()) continue;
    auto archive = eh::engine::AssetArchive::FromFile(dir_ / "out.assetpk");
    ASSERT_NE(archive, nullptr);
    std::vector<std::string> expected = {"Assets/LuaCode/Hotfix/LuaHotfixMain.bytes",
                                         "Assets/LuaCode/LuaMain.bytes"};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    EXPECT_THAT(archive->AssetNames(), ::testing::UnorderedElementsAreArray(expected));
    // The extra entries come from real.lua or from the link to it, so they hold the same text.
    for (const auto& e : c.entries) EXPECT_EQ(archive->LoadText(e), "return 'real'") << e;
  }
}

// Packs three entries of known size, checks each line of the listing and the total, then lists a
// file that is no zip, which must end with status 1.
TEST_F(CommandsTest, PackListShowsEntriesAndSizes) {
  Write("src/LuaMain.lua", "return 1");                // 8 bytes
  Write("src/Hotfix/LuaHotfixMain.lua", "return 22");  // 9 bytes
  Write("src/proto.bytes", ProtoSet());
  ASSERT_EQ(Emberhost({"pack", (dir_ / "src").string(), (dir_ / "a.assetpk").string()}).status, 0);
  auto r = Emberhost({"pack", "--list", (dir_ / "a.assetpk").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string protoSize = std::to_string(ProtoSet().size());
  // Sizes are padded on the left, so the pattern allows a run of blanks before the number. This
  // entry may stand on the very first line of the output, hence the choice between the start of
  // the text and a line break.
  EXPECT_THAT(r.out,
              ::testing::ContainsRegex("(^|\n) +9  Assets/LuaCode/Hotfix/LuaHotfixMain.bytes\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n +8  Assets/LuaCode/LuaMain.bytes\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n +" + protoSize + "  proto.bytes\n"));
  // 17 is the sum of the two module texts, 8 + 9 bytes; the descriptor set's size is added to it.
  // The three entries are the two modules and proto.bytes.
  EXPECT_THAT(r.out, ::testing::HasSubstr("3 entries, " + std::to_string(17 + ProtoSet().size()) +
                                          " bytes"));
  Write("junk.assetpk", "not a zip");
  r = Emberhost({"pack", "--list", (dir_ / "junk.assetpk").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::HasSubstr("not a readable script archive"));
}

// A release's key pair, a signed and precompiled archive, and its listing, as the README
// shows them.
TEST_F(CommandsTest, KeygenSignAndPrecompile) {
  // The steps build on each other: the key made first signs the later archives, and out is packed
  // again several times with other options, so each check on it must come before the next pack.
  Write("src/LuaMain.lua", "MainValue = {}");
  Write("src/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
  const std::string key = (dir_ / "release-key").string(), out = (dir_ / "out.assetpk").string();
  auto r = Emberhost({"keygen", key});
  ASSERT_EQ(r.status, 0) << r.out;
  // The private key must be readable and writable by its owner and have no other permission bit,
  // that is mode 0600.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(eh::testing::ReadFileBytes(key + ".pub"),
              ::testing::StartsWith("-----BEGIN PUBLIC KEY-----"));
  // The same name again must be refused, because overwriting the file would lose the key that
  // signed earlier archives.
  r = Emberhost({"keygen", key});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::HasSubstr("exists; a key is never written over a file"));

  r = Emberhost({"pack", (dir_ / "src").string(), out, "--sign", key, "--bytecode"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, ::testing::HasSubstr("packed 2 precompiled modules into " + out +
                                          ", signed with key"));
  // With --bytecode alone the line information stays in the modules, so there is no word about
  // stripping yet.
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("stripped")));
  r = Emberhost({"pack", "--list", out, "--key", key + ".pub"});
  EXPECT_THAT(r.out, ::testing::HasSubstr("; signature verifies with key"));
  // Stripped, the archive is smaller, and pack says what that costs.
  const auto keptSize = fs::file_size(out);
  const std::string stripped = (dir_ / "stripped.assetpk").string();
  r = Emberhost(
      {"pack", (dir_ / "src").string(), stripped, "--sign", key, "--bytecode", "--strip"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, ::testing::ContainsRegex("stripped line information and source names: the "
                                              "modules take [0-9]+ bytes instead of [0-9]+ "
                                              "\\([0-9]+% smaller\\), and their errors"));
  EXPECT_LT(fs::file_size(stripped), keptSize);
  // Without --key the listing cannot judge the signature, and has to say so instead of passing
  // over it.
  r = Emberhost({"pack", "--list", out});
  EXPECT_THAT(r.out, ::testing::HasSubstr("(not checked: give --key PUBLIC_KEY)"));
  // Signed without a release, the archive serves as a package's own but never as an
  // update, and pack says so.
  r = Emberhost({"pack", (dir_ / "src").string(), out, "--sign", key});
  EXPECT_THAT(r.out, ::testing::HasSubstr("warning: signed without --version and --package-id"));

  // An update's release, signed into its manifest.
  r = Emberhost({"pack", (dir_ / "src").string(), out, "--sign", key, "--version", "2 1",
                 "--package-id", "com.example.game"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, ::testing::HasSubstr(", version 2 1 for package com.example.game"));
  // With both a version and a package id given, the warning of the previous pack must be gone.
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("warning")));
  std::string error;
  const auto publicKey =
      eh::engine::ArchivePublicKey::FromPem(eh::testing::ReadFileBytes(key + ".pub"), &error);
  ASSERT_TRUE(publicKey) << error;
  // Reads the release back through the engine with the public key, so the version and package id
  // compared are those in the signed archive and not just what pack printed. The argument "2 1"
  // becomes the pair {2, 1}.
  const auto release = eh::engine::ReadSignedRelease(out, *publicKey, &error);
  ASSERT_TRUE(release) << error;
  EXPECT_EQ(release->version, (eh::engine::ArchiveVersion{2, 1}));
  EXPECT_EQ(release->packageId, "com.example.game");

  // A key kept encrypted: useless without its passphrase.
  Write("pass", "correct horse\n");
  const std::string pass = (dir_ / "pass").string(), locked = (dir_ / "locked").string();
  ASSERT_EQ(Emberhost({"keygen", locked, "--passphrase-file", pass}).status, 0);
  // Standard input is /dev/null, so pack cannot ask for the passphrase and has to report that it
  // is missing.
  r = Emberhost({"pack", (dir_ / "src").string(), out, "--sign", locked});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::HasSubstr("is encrypted: give its passphrase"));
  r = Emberhost(
      {"pack", (dir_ / "src").string(), out, "--sign", locked, "--passphrase-file", pass});
  EXPECT_EQ(r.status, 0) << r.out;
}

// `pack --list --key` is a release script's gate: its status says whether the signature
// verifies with that key.
TEST_F(CommandsTest, PackListWithAKeyFailsWhenTheSignatureIsRefused) {
  // Makes two key pairs and four archives: signed with the release key, unsigned, signed with the
  // other key, and the signed one with a byte changed. All are then listed, four times with the
  // release key and once without a key.
  Write("src/LuaMain.lua", "MainValue = {}");
  Write("src/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
  const std::string src = (dir_ / "src").string();
  for (const char* key : {"release", "other"})
    ASSERT_EQ(Emberhost({"keygen", (dir_ / key).string()}).status, 0);
  // An ASSERT inside the lambda leaves only the lambda. The test goes on, with the failure
  // recorded.
  auto pack = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = {"pack", src, (dir_ / out).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Emberhost(args);
    ASSERT_EQ(r.status, 0) << r.out;
  };
  pack("signed.assetpk", {"--sign", (dir_ / "release").string()});
  pack("unsigned.assetpk", {});
  pack("other.assetpk", {"--sign", (dir_ / "other").string()});
  // Flips the lowest bit of the first stored byte of the LuaMain entry. XOR with 1 changes the
  // byte whatever its value is, so the content can no longer match what was signed, while the rest
  // of the file stays as it was.
  std::string changed = eh::testing::ReadFileBytes(dir_ / "signed.assetpk");
  for (const auto& span : eh::testing::StoredSpans(changed))
    if (span.name == "Assets/LuaCode/LuaMain.bytes") changed[span.offset] ^= 1;
  eh::testing::WriteFileBytes(dir_ / "changed.assetpk", changed);

  struct Case {
    const char* name;
    const char* archive;
    bool withKey;
    int status;
    const char* says;
  } cases[] = {
      {"verifies", "signed.assetpk", true, 0, "; signature verifies with key"},
      {"unsigned", "unsigned.assetpk", true, 1, "; signature refused: "},
      {"another key", "other.assetpk", true, 1, "; signature refused: "},
      {"a changed byte", "changed.assetpk", true, 1, "; signature refused: "},
      {"no key given: not checked", "other.assetpk", false, 0, "(not checked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"pack", "--list", (dir_ / c.archive).string()};
    // The key used is the release one in each case that has a key. So other.assetpk must be
    // refused although its signature is sound for its own key, and without a key the same archive
    // lists with status 0.
    if (c.withKey) {
      args.push_back("--key");
      args.push_back((dir_ / "release.pub").string());
    }
    auto r = Emberhost(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
    EXPECT_THAT(r.out, ::testing::HasSubstr("Assets/LuaCode/LuaMain.bytes"));  // still listed
  }
}

// A script test reaches the game's own modules and GetProtoFile as the main script
// would: from the package's archive or from the source folder.
TEST_F(CommandsTest, ScriptSeesTheGameModulesOfAPackageOrSourceFolder) {
  // The same src folder serves both cases, packed into the package and read directly, so the two
  // module sources hold the same modules and must give the same output line.
  Write("src/LuaMain.lua", "MainValue = {}");
  Write("src/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
  Write("src/game/rules.lua", "return { answer = 42 }");
  Write("src/proto.bytes", ProtoSet());
  ASSERT_EQ(
      Emberhost({"pack", (dir_ / "src").string(), (dir_ / "pkg/assets/luacode.assetpk").string()})
          .status,
      0);
  Write("tests/helper.lua", "return 'helper next to the test'");
  // print joins its values with tabs, which gives the line expected below: the word answer, 42
  // from the game's module, the text of the helper next to the test, and the 1 that register
  // returns. The assert makes the status non-zero if a module that does not exist could be loaded.
  Write("tests/t.lua",
        "local rules = require 'game.rules'\n"
        "local pb = require 'protobuf.c'\n"
        "print('answer', rules.answer, require 'helper', pb.register(GetProtoFile()))\n"
        "assert(not pcall(require, 'game.missing'))\n");
  struct Case {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"package", {"--package", (dir_ / "pkg").string()}},
      {"source folder", {"--scripts", (dir_ / "src").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"script"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir_ / "tests/t.lua").string());
    auto r = Emberhost(args, dir_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr("answer\t42\thelper next to the test\t1"));
  }
  // Without either, the game's modules are not there.
  auto r = Emberhost({"script", (dir_ / "tests/t.lua").string()}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::HasSubstr("module 'game.rules' not found"));
}

// A table of command lines that must fail, each with its status and a part of its message. Status
// 1 appears only for pack and profile, when the line itself is fine but a file or folder it names
// is not; the other rows end with 2.
TEST_F(CommandsTest, BadCommandLinesSayWhatIsWrong) {
  // Gives the rows that use pkg an existing package folder, so they get past that check to the
  // error they are about. The file also serves as an existing file that is no trace.
  Write("pkg/assets/version.txt", "1 1");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {"no command", {}, 2, "usage:"},
      {"unknown command", {"fly"}, 2, "unknown command 'fly'"},
      {"run without folders", {"run"}, 2, "--package (or --scripts) and --data are required"},
      {"run watch without scripts",
       {"run", "--package", "pkg", "--data", "d", "--watch"},
       2,
       "--watch needs --scripts"},
      {"run missing scripts folder",
       {"run", "--scripts", "/nonexistent/src", "--data", "d"},
       2,
       "scripts folder not found"},
      {"pack --list without archive", {"pack", "--list"}, 2, "usage: emberhost pack"},
      {"pack --list of no archive",
       {"pack", "--list", "/nonexistent.assetpk"},
       1,
       "not a readable script archive"},
      {"script two module sources",
       {"script", "--package", ".", "--scripts", ".", "t.lua"},
       2,
       "give one --package or --scripts"},
      {"run unknown option", {"run", "--fast"}, 2, "unknown option '--fast'"},
      {"run missing package",
       {"run", "--package", "/nonexistent/pkg", "--data", "d"},
       2,
       "package folder not found"},
      {"run bad frames", {"run", "--frames", "many"}, 2, "bad value for --frames"},
      {"pack one argument", {"pack", "src"}, 2, "usage: emberhost pack"},
      {"pack bytecode unsigned",
       {"pack", "src", "out.assetpk", "--bytecode"},
       2,
       "--bytecode needs --sign KEY"},
      {"pack strip without bytecode",
       {"pack", "src", "out.assetpk", "--strip"},
       2,
       "--strip strips precompiled modules: it needs --bytecode"},
      {"pack missing key",
       {"pack", ".", "out.assetpk", "--sign", "/nonexistent/key"},
       1,
       "cannot read the signing key /nonexistent/key"},
      {"pack version unsigned",
       {"pack", "src", "out.assetpk", "--version", "2 1"},
       2,
       "--version and --package-id are signed into the archive: they need --sign KEY"},
      {"pack package id unsigned",
       {"pack", "src", "out.assetpk", "--package-id", "com.example.game"},
       2,
       "they need --sign KEY"},
      {"pack version of one number",
       {"pack", "src", "out.assetpk", "--sign", "k", "--version", "2"},
       2,
       "--version '2': give the minor and the major number"},
      {"pack version with a zero",
       {"pack", "src", "out.assetpk", "--sign", "k", "--version", "0 1"},
       2,
       "each at least 1"},
      {"pack version without a value",
       {"pack", "src", "out.assetpk", "--version"},
       2,
       "--version needs a value"},
      {"pack package id with a blank",
       {"pack", "src", "out.assetpk", "--sign", "k", "--package-id", "my game"},
       2,
       "--package-id 'my game': use 1 to 200 letters"},
      {"keygen without a name", {"keygen"}, 2, "usage: emberhost keygen KEY"},
      {"pack missing folder", {"pack", "/nonexistent/src", "out.assetpk"}, 1, "not a folder"},
      {"script missing file", {"script", "/nonexistent.lua"}, 2, "no such file"},
      {"run profile with the debugger",
       {"run", "--package", "pkg", "--data", "d", "--profile", "p.json", "--debug", "4711"},
       2,
       "--debug and --profile cannot be used together"},
      {"run profile rate alone",
       {"run", "--package", "pkg", "--data", "d", "--profile-rate", "100"},
       2,
       "--profile-rate needs --profile"},
      {"run profile rate of none",
       {"run", "--package", "pkg", "--data", "d", "--profile", "p.json", "--profile-rate", "0"},
       2,
       "bad value for --profile-rate"},
      {"run profile rate not a number",
       {"run", "--package", "pkg", "--data", "d", "--profile", "p.json", "--profile-rate", "9x"},
       2,
       "bad value for --profile-rate"},
      {"run profile into a missing folder",
       {"run", "--package", "pkg", "--data", "d", "--profile", "/nonexistent/p.json"},
       2,
       "--profile: cannot write /nonexistent/p.json"},
      {"profile without a file", {"profile"}, 2, "usage: emberhost profile FILE.json"},
      {"profile of a missing file", {"profile", "/nonexistent.json"}, 1, "cannot read"},
      {"profile of a file that is no trace",
       {"profile", "pkg/assets/version.txt"},
       1,
       "not a trace-event file"},
      {"profile top of none", {"profile", "p.json", "--top", "0"}, 2, "--top needs a positive"},
      {"profile two files", {"profile", "a.json", "b.json"}, 2, "give one trace file"},
      {"run debug with profile",
       {"run", "--scripts", ".", "--data", "d", "--debug", "0", "--profile", "p.json"},
       2,
       "--debug and --profile cannot be used together"},
      {"script debug with profile",
       {"script", "--profile", "p.json", "--debug", "0", "t.lua"},
       2,
       "--debug and --profile cannot be used together"},
      {"run debug wait without debug",
       {"run", "--scripts", ".", "--data", "d", "--debug-wait"},
       2,
       "--debug-wait needs --debug"},
      {"script debug wait without debug",
       {"script", "--debug-wait", "t.lua"},
       2,
       "--debug-wait needs --debug"},
      {"run debug bad port", {"run", "--debug", "70000"}, 2, "bad value for --debug"},
      {"run debug no port", {"run", "--debug", "localhost:"}, 2, "bad value for --debug"},
      {"script debug bad address",
       {"script", "--debug", "x", "t.lua"},
       2,
       "--debug needs [HOST:]PORT"},
      {"run debug unusable address",
       {"run", "--scripts", ".", "--data", "d", "--debug", "192.0.2.1:0"},
       2,
       "--debug: cannot listen on 192.0.2.1:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs in the test's folder, because rows name pkg, "." and files such as p.json by relative
    // paths.
    auto r = Emberhost(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
  }
}

// The help comes from the parsers themselves: `emberhost CMD --help` lists exactly the
// options CLI11 knows for the command, `emberhost --help` holds every command's help whole,
// and each option listed is one the command's parser accepts (whatever it then says about
// the rest of the line).
TEST_F(CommandsTest, HelpListsEveryOptionTheParsersKnow) {
  struct Case {
    const char* command;
    std::vector<std::string> mustList;  // options the user guide documents
  };
  const Case cases[] = {
      {"run", {"--package",        "--data",   "--scripts",    "--watch",   "--strict",
               "--device",         "--frames", "--seconds",    "--editor",  "--ca-file",
               "--screen",         "--input",  "--fixed-step", "--window",  "--snapshot",
               "--snapshot-frame", "--debug",  "--debug-wait", "--profile", "--profile-rate"}},
      {"pack",
       {"--proto", "--bytecode", "--sign", "--passphrase-file", "--version", "--package-id",
        "--list", "--key"}},
      {"keygen", {"--passphrase-file"}},
      {"script",
       {"--package", "--scripts", "--lua-path", "--native-path", "--ca-file", "--device", "--debug",
        "--debug-wait"}},
      {"api", {"--print"}},
      {"profile", {"--top"}},
  };
  // What each command's parser knows, asked of CLI11 itself.
  std::map<std::string, std::vector<std::string>> known;
  // Positional arguments have no long name and are left out, and so is the parser's own help flag.
  // An option with several long names is known by its first one.
  for (const auto& parser : eh::app::AllParsers())
    for (const CLI::Option* o : parser->get_options())
      if (!o->get_lnames().empty() && o != parser->get_help_ptr())
        known[parser->get_name()].push_back("--" + o->get_lnames().front());
  // Ties the table above to the parsers: a command that gains options without getting a row here
  // makes the sizes differ.
  ASSERT_EQ(known.size(), std::size(cases));
  const Result top = Emberhost({"--help"}, dir_);
  EXPECT_EQ(top.status, 0);
  // An option's line: its name, then its value's placeholder if any (not the prose below).
  const std::regex optionLine("^    (--[a-z-]+)([ \\[].*)?$");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Result help = Emberhost({c.command, "--help"}, dir_);
    EXPECT_EQ(help.status, 0) << help.out;
    EXPECT_THAT(top.out, ::testing::HasSubstr(help.out));
    std::vector<std::string> listed;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      // Group 1 is the bare option name. A line that starts with four blanks and "--top", then a
      // blank and a placeholder, gives "--top"; lines indented deeper do not match.
      if (std::regex_search(line, m, optionLine)) listed.push_back(m[1]);
    }
    // Compared in both directions: an option missing from the help fails, and so does a listed one
    // that the parser does not know.
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(known[c.command]));
    for (const std::string& o : c.mustList) EXPECT_THAT(listed, ::testing::Contains(o));
    for (const std::string& o : listed) {
      SCOPED_TRACE(o);
      const Result r = Emberhost({c.command, o}, dir_);
      EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("unknown option"))) << r.out;
    }
  }
  const Result version = Emberhost({"--version"}, dir_);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("emberhost ") + eh::kVersion + "\n");
}

// An installed host runs from the PATH alone: the JDK's libjvm and the simulator's jars are
// found without the build folder's paths.
TEST_F(CommandsTest, InstalledHostRunsFromThePath) {
  const fs::path prefix = dir_ / "prefix";
  // Installs into a folder below the test's own, so nothing outside it changes and the copy found
  // there is the one just installed.
  const Result install = Shell("cmake --install " + Quote(EH_BUILD_DIR) + " --prefix " +
                               Quote(prefix.string()) + " 2>&1");
  ASSERT_EQ(install.status, 0) << install.out;
  ASSERT_TRUE(fs::is_regular_file(prefix / "bin" / "emberhost")) << install.out;
  Write("t.lua", "print('debug:', NativeHelper.isDebug)");
  Write("device.json", "{}");
  // Puts the installed bin folder in front of the PATH. The prefix is quoted against blanks, while
  // $PATH stands in double quotes so that the shell running the line expands it.
  const std::string path = "PATH=" + Quote((prefix / "bin").string()) + ":\"$PATH\" ";
  // Found on the PATH; a cross build's emulator is handed the file the shell finds there.
  std::string emberhost = "emberhost";
  // An emulator has to be given a file, not a name to look up. The loop keeps all words but the
  // last, which is the build folder's binary and must not be used here.
  if (EmberhostCommand().size() > 1) {
    emberhost.clear();
    for (size_t i = 0; i + 1 < EmberhostCommand().size(); ++i)
      emberhost += Quote(EmberhostCommand()[i]) + " ";
    // The lookup sets PATH for itself, because the assignment at the start of the command line is
    // not yet in force while the shell expands the words after it.
    emberhost += "\"$(PATH=" + Quote((prefix / "bin").string()) + " command -v emberhost)\"";
  }
  const Result version = Shell("cd " + Quote(dir_.string()) + " && " + path + emberhost +
                               " --version 2>&1 </dev/null");
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_EQ(version.out, std::string("emberhost ") + eh::kVersion + "\n");
  // --device brings in the simulator and with it libjvm and the jars, which --version alone would
  // not show to be found. An empty profile is enough for that.
  const Result run = Shell("cd " + Quote(dir_.string()) + " && " + path + emberhost +
                           " script --device device.json t.lua 2>&1 </dev/null");
  // Looked at before the status, since a build without the simulator cannot pass this step and the
  // test then ends as skipped.
  if (run.out.find("no device simulator") != std::string::npos)
    GTEST_SKIP() << "a build without the Android target";
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, ::testing::HasSubstr("debug:\tfalse")) << run.out;
}

// emberhost script as a tool: print's plain lines on standard output (the log on standard
// error), error objects shown as the standalone interpreter shows them, arg[-1], and no
// host internals among the globals.
TEST_F(CommandsTest, ScriptToolsWriteLikeTheStandaloneInterpreter) {
  // One stream of the run: stdout alone, or stderr alone.
  auto stream = [&](const std::string& file, bool out, const std::vector<std::string>& extra = {}) {
    std::string cmd = "cd " + Quote(dir_.string()) + " &&";
    for (auto& word : EmberhostCommand()) cmd += " " + Quote(word);
    cmd += " script";
    for (auto& a : extra) cmd += " " + Quote(a);
    // The order of the redirections matters. "2>&1 >/dev/null" first points standard error at the
    // pipe and then drops standard output; the other way round both would be dropped. Emberhost()
    // cannot serve here because it merges the two streams.
    cmd += " " + Quote(file) + (out ? " 2>/dev/null" : " 2>&1 >/dev/null") + " </dev/null";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      std::array<char, 4096> buf;
      size_t n;
      while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
      // The status is not kept: several of these scripts fail on purpose, and only their text is
      // compared.
      pclose(p);
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string code;
    std::string out;  // standard output, exactly
    const char* err;  // in standard error
  } cases[] = {
      {"print's plain lines, the log apart",
       "print('a', 1, nil, true) CoreHelper.Log('logged') print('b')", "a\t1\tnil\ttrue\nb\n",
       "logged"},
      {"an error object with __tostring",
       "error(setmetatable({}, {__tostring = function() return 'custom failure' end}))", "",
       "custom failure"},
      {"an error object without", "error({})", "", "(error object is a table value)"},
      {"no host internals, the interpreter in arg[-1]",
       "print(type(__emberhost_finish), type(arg[-1]), arg[-1]:find('emberhost', 1, true) ~= nil)",
       "nil\tstring\ttrue\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("t.lua", c.code);
    // Each case runs twice, once per stream. Standard output is compared whole, so a log line that
    // strayed into it would fail the case, while standard error only has to contain its text.
    EXPECT_EQ(stream("t.lua", true), c.out);
    EXPECT_THAT(stream("t.lua", false), ::testing::HasSubstr(c.err));
  }
  // The simulated phone, as run has it with --device.
  Write("device.json", R"({"device": {"model": "Pixel 7"}})");
  Write("t.lua", "print(CoreHelper.DeviceModel)");
  const std::string phone = stream("t.lua", true, {"--device", (dir_ / "device.json").string()});
  // A build without the simulator says so on standard error; in that case only the check of the
  // phone's model is left out.
  const bool simulator = stream("t.lua", false, {"--device", (dir_ / "device.json").string()})
                             .find("no device simulator") == std::string::npos;
  if (simulator) {
    EXPECT_EQ(phone, "Pixel 7\n");
  }
  EXPECT_EQ(stream("t.lua", true), "Desktop\n") << "without a profile, the desktop";
}

// How a script's end becomes the exit status: 0 when it returns nothing, the integer it returns, 1
// for false, and 1 for an error, be it of syntax, raised at once or raised in a wait condition.
// The quit row must end with 0 at once and not after its wait of 60 seconds.
TEST_F(CommandsTest, ScriptStatusFollowsTheChunk) {
  struct Case {
    const char* name;
    std::string code;
    int status;
    const char* says;
  } cases[] = {
      {"returns nothing", "print('hi')", 0, "hi"},
      {"returns an integer", "return 7", 7, ""},
      {"returns false", "return false", 1, ""},
      {"raises", "local function f() error('bad thing') end f()", 1, "bad thing"},
      {"traceback on error", "error('x')", 1, "stack traceback:"},
      {"syntax error", "x = = 1", 1, "unexpected symbol"},
      {"args and arg", "local a, b = ... print(a .. b .. #arg)", 0, "xy2"},
      {"waits across frames",
       "local f = FrameClock.FrameCount coroutine.yield(nil) coroutine.yield(Wait.Seconds(0.05)) "
       "print('frames ' .. tostring(FrameClock.FrameCount - f >= 2))",
       0, "frames true"},
      {"host error caught by pcall",
       "local p = Application.PersistentDataDir .. '/f' CoreHelper.WriteStringToFile(p, 'x') "
       "local ok, e = pcall(CoreHelper.CopyFile, p, p) print(ok, e ~= nil)",
       0, "false\ttrue"},
      {"quit ends it", "Application.Quit() coroutine.yield(Wait.Seconds(60))", 0, ""},
      {"failing wait predicate",
       "coroutine.yield(Wait.Until(function() error('predicate failed') end)) print('never')", 1,
       "t.lua:1: predicate failed"},
      {"protobuf module built in", "print(type(require('protobuf.c').decode))", 0, "function"},
      {"work queue runs queued work",
       "local ran = false Loom.QueueOnMainThread(function() ran = true end, nil) "
       "coroutine.yield(nil) coroutine.yield(nil) print('queued ' .. tostring(ran))",
       0, "queued true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("t.lua", c.code);
    // The arguments x and y are passed in each case, and one row uses them: it joins both and the
    // length of arg, which gives "xy2".
    auto r = Emberhost({"script", (dir_ / "t.lua").string(), "x", "y"}, dir_);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
  }
}

// A script's traceback ends at its own first frame: the frames of the host that runs it
// are nothing its author can open.
TEST_F(CommandsTest, ScriptTracebackShowsOnlyTheScriptsFrames) {
  struct Case {
    const char* name;
    const char* code;
    std::vector<std::string> has;
  } cases[] = {
      {"nested functions",
       "local function f()\n  error('deep')\nend\nlocal function g() f() end\ng()\n",
       {"t.lua:2: deep\nstack traceback:\n", "t.lua:2: in ", "t.lua:4: in local 'g'",
        "t.lua:5: in main chunk"}},
      {"error object",
       "error(setmetatable({}, {__tostring = function() return 'obj' end}))",
       {"obj"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("t.lua", c.code);
    auto r = Emberhost({"script", (dir_ / "t.lua").string()}, dir_);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const auto& h : c.has) EXPECT_THAT(r.out, ::testing::HasSubstr(h));
    // These two names would come from the host's own frames around the script.
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("xpcall")));
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("runner")));
  }
}

// The heavy libraries are opened when first used: a script that plays no movie, opens no
// window, starts no VM, sends no request and draws no text has none of them mapped.
TEST_F(CommandsTest, AScriptStartsWithoutTheLibrariesItDoesNotUse) {
  // The script prints the memory map of its own process, in which each shared library that is
  // loaded shows up with its path.
  Write("t.lua", "local f = assert(io.open('/proc/self/maps')) io.write(f:read('a')) f:close()");
  auto r = Emberhost({"script", (dir_ / "t.lua").string()}, dir_);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_THAT(r.out, ::testing::HasSubstr("liblua5.4"));  // the maps are there
  // The names are given without a version suffix, so a library is recognised whatever version is
  // installed.
  struct Case {
    const char* name;
    const char* library;
  } cases[] = {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    {"Java VM", "libjvm"},  // linked under the sanitizers, for their scans of thread memory
#endif
    {"movie demuxer", "libavformat"},
    {"movie codecs", "libavcodec"},
    {"window", "libSDL2"},
    {"web requests", "libcurl"},
    {"fonts", "libfreetype"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(c.library)));
  }
}

// os.exit ends the script through the quit path: the quit hooks and the destroy hooks of
// what the script made run, the scratch data folder goes, and the status is os.exit's.
TEST_F(CommandsTest, ScriptOsExitRunsTheQuitPath) {
  // The common start of each script. It prints the scratch folder, so the test can look for it
  // later, and adds a component whose hooks leave a line at the quit and at the destruction.
  const std::string made = R"(
      print('data ' .. Application.PersistentDataDir)
      local C = {}
      function C:OnApplicationQuit() print('quit hook') end
      function C:OnDestroy() print('destroyed') end
      SceneObject('made'):AddComponent(C)
      )";
  struct Case {
    const char* name;
    std::string code;
    int status;
  } cases[] = {
      {"an integer", "os.exit(3)", 3},
      {"true", "coroutine.yield(nil) os.exit(true)", 0},
      {"false", "os.exit(false)", 1},
      {"nothing", "os.exit()", 0},
      {"inside a routine",
       "Routines.Start(function() os.exit(5) end) coroutine.yield(Wait.Seconds(30))", 5},
      {"caught by pcall", "pcall(os.exit, 6) coroutine.yield(Wait.Seconds(30))", 6},
      {"the test runner idiom", "local function run() return 2 end os.exit(run())", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("t.lua", made + c.code);
    auto r = Emberhost({"script", (dir_ / "t.lua").string()}, dir_);
    // The long waits in two of the rows must not be waited out: the exit has to end the script
    // even from a routine or from inside a pcall.
    EXPECT_EQ(r.status, c.status) << r.out;
    const auto quit = r.out.find("quit hook");
    ASSERT_NE(quit, std::string::npos) << r.out;
    EXPECT_LT(quit, r.out.find("destroyed")) << r.out;
    // The exit must not be reported as a script error.
    EXPECT_EQ(r.out.find("error object"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("data (\\S+)"))) << r.out;
    // The path comes from the script's first line. The process has ended by now, so its scratch
    // folder must be gone.
    EXPECT_FALSE(fs::exists(m[1].str())) << m[1].str();
  }
}

// Only source text runs under `emberhost script`: a precompiled file, as the script itself
// or as a module next to it, is refused with a message and never run.
TEST_F(CommandsTest, ScriptRefusesPrecompiledCode) {
  // Writes a dumped function to the file in arg[1], behind the text in arg[2]. The host itself
  // runs this, so the chunk fits its own Lua version and can only be refused for being
  // precompiled.
  Write("make.lua",
        "local f = assert(io.open(arg[1], 'wb')) "
        "f:write(arg[2] or '', string.dump(function() print('precompiled ran') end)) f:close()");
  for (const auto& [file, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"bin.luac", ""}, {"hash.luac", "#!/usr/bin/env lua\n"}, {"proj/mod.lua", ""}}) {
    // The script opens its output with io.open, which creates no folders, so proj has to exist
    // first.
    fs::create_directories((dir_ / file).parent_path());
    auto made = Emberhost({"script", (dir_ / "make.lua").string(), (dir_ / file).string(), prefix});
    ASSERT_EQ(made.status, 0) << made.out;
  }
  // This file is plain source; only the module it requires is precompiled. The run therefore
  // starts and fails inside require, with status 1, while a precompiled script is turned down
  // before it runs, with status 2.
  Write("proj/main.lua", "require 'mod'");
  struct Case {
    const char* name;
    std::string file;
    int status;
    const char* says;
  } cases[] = {
      {"precompiled file", "bin.luac", 2,
       "bin.luac is a precompiled Lua chunk; emberhost script runs source files only"},
      {"precompiled behind a # line", "hash.luac", 2, "hash.luac is a precompiled Lua chunk"},
      {"precompiled module", "proj/main.lua", 1, "attempt to load a binary chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Emberhost({"script", (dir_ / c.file).string()}, dir_);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
    // The text is what the dumped function would print if it were executed.
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("precompiled ran")));
  }
}

// Where require looks under `emberhost script`: next to the script, in --lua-path
// folders, and for native modules only in --native-path folders; never in the working
// directory, and scripts get no loadlib of their own.
TEST_F(CommandsTest, ScriptModulesComeFromTheScriptsFolderAndTheFoldersGiven) {
  // The leading byte-order mark is accepted in a module here, unlike in pack, where a source that
  // starts with one does not compile.
  Write("proj/helper.lua", "\xEF\xBB\xBFreturn 'next to the script'");
  Write("proj/pkg/mod.lua", "return 'dotted, as a folder'");
  Write("extra/lib.lua", "return 'from --lua-path'");
  // These two lie in the working directory only. Their print shows that a file was run, even if
  // the script catches the outcome of require.
  Write("cwd/stray.lua", "print('stray lua ran') return 'stray'");
  Write("cwd/cwdonly.lua", "print('stray lua ran') return 'cwd'");
  fs::create_directories(dir_ / "natives/sub");
  // The same probe library serves both places, because it exports two entry points. Lua derives
  // the name from the module: stray needs luaopen_stray, and sub.stray, in the folder sub, needs
  // luaopen_sub_stray.
  fs::copy_file(NATIVE_PROBE, dir_ / "natives/stray.so");
  fs::copy_file(NATIVE_PROBE, dir_ / "natives/sub/stray.so");
  fs::copy_file(NATIVE_PROBE, dir_ / "cwd/stray.so");
  // Has the right name and the wrong content, so require finds the file and must report that
  // loading it failed, not that there is no such module.
  Write("bad/broken.so", "not a shared library");
  const std::string extra = (dir_ / "extra").string(), natives = (dir_ / "natives").string();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string code;
    int status;
    const char* says;
  } cases[] = {
      {"module next to the script", {}, "print(require 'helper')", 0, "next to the script"},
      {"dotted module as a folder", {}, "print(require 'pkg.mod')", 0, "dotted, as a folder"},
      {"--lua-path folder", {"--lua-path", extra}, "print(require 'lib')", 0, "from --lua-path"},
      {"working directory not searched",
       {},
       "print(pcall(require, 'cwdonly'))",
       0,
       "module 'cwdonly' not found"},
      {"no native module without the option",
       {},
       "print(pcall(require, 'stray'))",
       0,
       "module 'stray' not found"},
      {"native modules from --native-path",
       {"--native-path", natives},
       "print(require 'stray', require 'sub.stray')",
       0,
       "native stray loaded\tnative sub.stray loaded"},
      {"a native file that is no library",
       {"--native-path", (dir_ / "bad").string()},
       "print(pcall(require, 'broken'))",
       0,
       "error loading module 'broken' from file"},
      {"no loadlib for scripts",
       {"--native-path", natives},
       "print(package.loadlib, package.cpath == '')",
       0,
       "nil\ttrue"},
      {"unknown option", {"--fast"}, "", 2, "unknown option '--fast'"},
      {"option without a folder",
       {"--lua-path", "/nonexistent"},
       "",
       2,
       "--lua-path needs a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("proj/t.lua", c.code);
    std::vector<std::string> args = {"script"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir_ / "proj/t.lua").string());
    // The script lies in proj while the host runs in cwd. A stray module could therefore only be
    // found by searching the working directory.
    auto r = Emberhost(args, dir_ / "cwd");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, ::testing::HasSubstr(c.says));
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("stray lua ran")));
  }
}

// A package whose scripts run until told otherwise, for the run command.
class RunTest : public CommandsTest {
 protected:
  // Logs on its third frame, so a test that sees the line knows that the boot is over and updates
  // arrive. The lines for quit and UnInit are the ones ExpectCleanQuit looks for.
  static constexpr const char* kMain = R"(
      local frames = 0
      MainValue = {
        Update = function(self, dt)
          frames = frames + 1
          if frames == 3 then CoreHelper.Log("main script running") end
        end,
        OnApplicationPause = function(self, paused)
          CoreHelper.Log("pause reached the script: " .. tostring(paused))
        end,
        OnApplicationQuit = function(self) CoreHelper.Log("quit reached the script") end,
        UnInit = function(self) CoreHelper.Log("UnInit reached the script") end,
      })";

  // The hotfix script is written before Pack, because Pack takes the whole src folder as it is at
  // that moment. The hotfix completes at once, so the run goes on to the main script.
  void SetUp() override {
    CommandsTest::SetUp();
    Write("src/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
    Write("pkg/assets/version.txt", "1 1");
    Pack(kMain);
  }
  // Packs the package with this main script.
  void Pack(const std::string& main) {
    // Modules written below src earlier are packed along with it. A failed ASSERT leaves only this
    // method, and the calling test goes on with the failure recorded.
    Write("src/LuaMain.lua", main);
    ASSERT_EQ(
        Emberhost({"pack", (dir_ / "src").string(), (dir_ / "pkg/assets/luacode.assetpk").string()})
            .status,
        0);
  }
  // The descriptors stay the caller's: the child gets duplicates, and the caller closes its own
  // copies after the start.
  struct Stdio {
    int in = -1;   // the child's standard input; /dev/null when -1
    int out = -1;  // its standard output and error; out.txt when -1
  };
  // Starts `emberhost run`; answers the child's pid.
  pid_t Start(const std::vector<std::string>& extra = {}) { return Start(extra, Stdio{}); }
  // Starts of the same test share one data folder, so the log file in it goes on from run to run.
  // The options in extra come after the two folders.
  pid_t Start(const std::vector<std::string>& extra, Stdio io) {
    std::vector<std::string> args = {"run", "--package", (dir_ / "pkg").string(), "--data",
                                     (dir_ / "data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Spawn(args, io);
  }
  // Starts the executable with these arguments; answers the child's pid.
  pid_t Spawn(std::vector<std::string> command) { return Spawn(std::move(command), Stdio{}); }
  pid_t Spawn(std::vector<std::string> command, Stdio io) {
    std::vector<std::string> args = EmberhostCommand();
    args.insert(args.end(), command.begin(), command.end());
    // argv points into the strings of args, so args must neither change nor go away before the
    // spawn. posix_spawn needs the null pointer at the end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn may return before the child has run its file actions (it does under
    // qemu), so out.txt could still hold the previous run's lines when the test reads it:
    // the file goes first, and only this run's output can satisfy WaitForOutput.
    if (io.out < 0) fs::remove(dir_ / "out.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (io.out < 0)
      posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out.txt").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
      posix_spawn_file_actions_adddup2(&fa, io.out, 1);
    // Standard error is duplicated after descriptor 1 has got its target, so both end up in the
    // same place. Done earlier, it would still go to the test's own output.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (io.in < 0)
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&fa, io.in, 0);
    pid_t pid = -1;
    // posix_spawn does not search the PATH, so the first word of the command has to be a path. The
    // child inherits the test's environment.
    posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // Looks at the file up to 200 times, 50 ms apart, so it gives up after about 10 seconds. It
  // reports failure only by returning false; callers wrap it in ASSERT_TRUE and show the output so
  // far.
  bool WaitForOutput(const std::string& text, const fs::path& file = {}) {
    const fs::path f = file.empty() ? dir_ / "out.txt" : file;
    for (int i = 0; i < 200; ++i) {
      if (ReadAll(f).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The child's raw wait status; a child still running after 10 s is killed (and the
  // test fails on its status).
  static int WaitStatus(pid_t pid) {
    int st = 0;
    for (int i = 0; i < 200; ++i) {
      // With WNOHANG waitpid answers 0 while the child runs. Once it returns the pid the child is
      // reaped, so this may not be called again for the same pid.
      if (waitpid(pid, &st, WNOHANG) == pid) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the host did not end";
    // SIGKILL cannot be caught, so the blocking waitpid that follows comes back and leaves no
    // zombie. The status returned then shows death by a signal.
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return st;
  }
  // A child ended by a signal gives -1, which no exit status can equal, so a crash cannot pass for
  // an expected status.
  static int Wait(pid_t pid) {
    const int st = WaitStatus(pid);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The quit notification reached the scripts, then the environment was torn down.
  static void ExpectCleanQuit(const std::string& out) {
    // Expects three lines in this order: the host's own notice of the quit, the script's line for
    // it, then the script's UnInit. The main script must log the last two with exactly these
    // texts.
    const auto quit = out.find(" OnApplicationQuit()");
    ASSERT_NE(quit, std::string::npos) << out;
    EXPECT_LT(quit, out.find("quit reached the script"));
    EXPECT_LT(out.find("quit reached the script"), out.find("UnInit reached the script"));
    EXPECT_NE(out.find("UnInit reached the script"), std::string::npos) << out;
  }
};

TEST_F(RunTest, SignalsSendTheQuitNotificationThenExitCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    pid_t pid = Start();
    ASSERT_GT(pid, 0);
    // The signal is sent only once the scripts run; sent during the boot it would find no script
    // to notify.
    ASSERT_TRUE(WaitForOutput("main script running")) << ReadAll(dir_ / "out.txt");
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), 0);
    ExpectCleanQuit(ReadAll(dir_ / "out.txt"));
    // The log file in the data folder has the same lines.
    EXPECT_NE(ReadAll(dir_ / "data" / "emberhost.log").find("Create App"), std::string::npos);
  }
}

// A sanitizer build runs as it is: the binary names the JVM's memory, which it never
// frees, to LeakSanitizer itself, so a run ends cleanly without LSAN_OPTIONS.
TEST_F(RunTest, RunsCleanlyWithoutLeakSanitizerOptions) {
  const char* set = std::getenv("LSAN_OPTIONS");
  // The text is copied because the pointer from getenv may not be used once the variable is
  // removed. The child inherits the test's environment, so the variable is taken out for the spawn
  // and put back right after it.
  const std::optional<std::string> saved = set ? std::optional<std::string>(set) : std::nullopt;
  unsetenv("LSAN_OPTIONS");
  pid_t pid = Start({"--frames", "30"});
  if (saved) setenv("LSAN_OPTIONS", saved->c_str(), 1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  const std::string out = ReadAll(dir_ / "out.txt");
  EXPECT_THAT(out, ::testing::HasSubstr("main script running"));
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("LeakSanitizer"))) << out;
}

// A script that never returns is interrupted by the first signal; the quit path follows.
TEST_F(RunTest, SignalsInterruptAScriptThatLoops) {
  // Update logs once and then never returns, so the host gets no further frame in which it could
  // notice a signal. Only interrupting the Lua code can end this run.
  Pack(R"(
      MainValue = {
        Update = function(self)
          CoreHelper.Log("looping")
          while true do end
        end,
        OnApplicationQuit = function(self) CoreHelper.Log("quit reached the script") end,
        UnInit = function(self) CoreHelper.Log("UnInit reached the script") end,
      })");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    pid_t pid = Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForOutput("looping")) << ReadAll(dir_ / "out.txt");
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), 0);
    const std::string out = ReadAll(dir_ / "out.txt");
    // Shows that the loop was broken off by the signal; the check after it shows that the scripts
    // still answered the quit and UnInit calls.
    EXPECT_THAT(out, ::testing::HasSubstr("interrupted"));
    ExpectCleanQuit(out);
  }
}

// `emberhost script` takes the signals as run does: the script code running is interrupted
// with its position, the quit path runs (quit hooks, destroy hooks, the scratch folder
// goes) and the status says which signal ended it.
TEST_F(RunTest, ScriptCommandIsInterruptedBySignals) {
  struct Case {
    const char* name;
    const char* body;
    const char* says;  // what the interrupted script reports
  } cases[] = {
      {"looping", "while true do end", "t.lua:8: interrupted"},
      {"waiting", "coroutine.yield(Wait.Seconds(60))", "t.lua:8: in main chunk"},
  };
  for (int sig : {SIGINT, SIGTERM}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(sig));
      Write("t.lua", std::string(R"(print('data ' .. Application.PersistentDataDir)
local C = {}
function C:OnApplicationQuit() print('quit hook') end
function C:OnDestroy() print('destroyed') end
SceneObject('made'):AddComponent(C)
coroutine.yield(nil)
print('running')
)") + c.body + "\n");
      pid_t pid = Spawn({"script", (dir_ / "t.lua").string()});
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(WaitForOutput("running")) << ReadAll(dir_ / "out.txt");
      kill(pid, sig);
      const int st = WaitStatus(pid);
      // The host must exit by itself, not die of the signal, and report it as shells do with 128
      // plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
      ASSERT_TRUE(WIFEXITED(st)) << st;
      EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
      const std::string out = ReadAll(dir_ / "out.txt");
      EXPECT_THAT(out, ::testing::HasSubstr(c.says));
      const auto quit = out.find("quit hook");
      ASSERT_NE(quit, std::string::npos) << out;
      EXPECT_LT(quit, out.find("destroyed")) << out;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(out, m, std::regex("data (\\S+)"))) << out;
      EXPECT_FALSE(fs::exists(m[1].str())) << m[1].str();
    }
  }
}

// os.exit in the game's scripts ends the run through the quit path with its status.
TEST_F(RunTest, OsExitEndsTheRunThroughTheQuitPath) {
  struct Case {
    const char* name;
    const char* exit;  // run on the third frame
    int status;
  } cases[] = {
      {"from Update", "os.exit(4)", 4},
      {"from a routine", "Routines.Start(function() os.exit(true) end)", 0},
      {"false", "os.exit(false)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's code is pasted into Update behind a frame counter, so the exit comes in the
    // middle of a running game. OnDisable is there because under --strict a missing function is an
    // error.
    Pack(std::string(R"(
      local frames = 0
      MainValue = {
        Update = function(self)
          frames = frames + 1
          if frames == 3 then )") +
         c.exit + R"( end
        end,
        OnDisable = function(self) end,
        OnApplicationQuit = function(self) CoreHelper.Log("quit reached the script") end,
        UnInit = function(self) CoreHelper.Log("UnInit reached the script") end,
      })");
    pid_t pid = Start({"--strict"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), c.status);
    const std::string out = ReadAll(dir_ / "out.txt");
    ExpectCleanQuit(out);
    // An exit reported as a script error would also end a --strict run with status 1. For
    // os.exit(false) the status alone could not tell the two apart, so the log must hold no error
    // line.
    EXPECT_EQ(out.find("[E]"), std::string::npos) << out;
  }
}

// A script that catches the interrupt and goes on looping: the second signal ends the
// process at once.
TEST_F(RunTest, SecondSignalEndsTheProcessAtOnce) {
  // The inner loop runs under pcall, so the interrupt is caught and the outer loop starts it
  // again. One interrupt is thus not enough to stop this script.
  Pack(R"(
      MainValue = {
        Update = function(self)
          CoreHelper.Log("looping")
          while true do
            local ok, e = pcall(function() while true do end end)
            CoreHelper.Log("survived: " .. tostring(e))
          end
        end,
      })");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    pid_t pid = Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForOutput("looping")) << ReadAll(dir_ / "out.txt");
    kill(pid, sig);
    // Waits until the first signal has been dealt with. Two signals of the same kind sent in quick
    // succession can merge into one while the first is pending.
    ASSERT_TRUE(WaitForOutput("survived:")) << ReadAll(dir_ / "out.txt");
    kill(pid, sig);
    const int st = WaitStatus(pid);
    // Here the process has to die of the signal itself, unlike in the clean quit, where it exits
    // with status 0.
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), sig);
  }
}

// Pause and resume reach the scripts from a signal pair and from the "p" key.
TEST_F(RunTest, PauseAndResumeReachTheScripts) {
  // Both actions get the pid and the master side of the terminal, and use the one they need. When
  // terminal is false, master is -1.
  struct Case {
    const char* name;
    bool terminal;
    std::function<void(pid_t, int master)> pause, resume;
  };
  const Case cases[] = {
      {"SIGUSR1 and SIGUSR2", false, [](pid_t pid, int) { kill(pid, SIGUSR1); },
       [](pid_t pid, int) { kill(pid, SIGUSR2); }},
      {"the p key, twice", true, [](pid_t, int master) { ASSERT_EQ(write(master, "p", 1), 1); },
       [](pid_t, int master) { ASSERT_EQ(write(master, "p", 1), 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    if (c.terminal) {
      // A pseudo-terminal plays the user's console: what is written to the master arrives at the
      // slave as if typed, and the slave becomes the child's standard input. O_NOCTTY keeps it
      // from becoming the test's own controlling terminal.
      master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
      ASSERT_GE(slave, 0);
    }
    // In the signal case slave is still -1, which gives the child /dev/null as its input.
    pid_t pid = Start({}, {slave, -1});
    ASSERT_GT(pid, 0);
    if (slave >= 0) close(slave);
    ASSERT_TRUE(WaitForOutput("main script running")) << ReadAll(dir_ / "out.txt");
    c.pause(pid, master);
    // Each step waits for the script's answer to the one before. Without that the resume could be
    // sent before the pause has taken effect, and the order checked below would mean nothing.
    ASSERT_TRUE(WaitForOutput("pause reached the script: true")) << ReadAll(dir_ / "out.txt");
    c.resume(pid, master);
    ASSERT_TRUE(WaitForOutput("pause reached the script: false")) << ReadAll(dir_ / "out.txt");
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
    // Closed only after the child has ended, because closing the master hangs up the child's
    // terminal.
    if (master >= 0) close(master);
    const std::string out = ReadAll(dir_ / "out.txt");
    // Four lines are compared in order: the host's notice and then the script's line, first for
    // the pause and then for the resume.
    const auto paused = out.find(" OnApplicationPause( True )");
    const auto resumed = out.find(" OnApplicationPause( False )");
    ASSERT_NE(paused, std::string::npos) << out;
    ASSERT_NE(resumed, std::string::npos) << out;
    EXPECT_LT(paused, out.find("pause reached the script: true"));
    EXPECT_LT(out.find("pause reached the script: true"), resumed);
    EXPECT_LT(resumed, out.find("pause reached the script: false"));
    ExpectCleanQuit(out);
  }
}

// Under `run` the scripts' modules come from the archive alone: a stray stray.lua or
// stray.so in the working directory is never loaded, by the hotfix stage or the main
// script, and neither can load a native library itself.
TEST_F(RunTest, StrayModulesInTheWorkingDirectoryAreNeverLoaded) {
  // Put in front of both the hotfix and the main script, so each stage asks for itself. For each
  // name it logs the loaded value, "not found", or the full error if the failure was another one.
  const std::string probe = R"(
    local function probe(where)
      for _, name in ipairs({ "stray", "sub.stray" }) do
        local ok, v = pcall(require, name)
        local said = ok and tostring(v) or (v:find("not found", 1, true) and "not found" or v)
        CoreHelper.Log(where .. " require " .. name .. ": " .. said)
      end
      CoreHelper.Log(where .. " loadlib: " .. tostring(package.loadlib))
    end
  )";
  Write("src/Hotfix/LuaHotfixMain.lua", probe + "probe('hotfix') hotfix:Complete(nil)");
  Write("src/LuaMain.lua", probe + R"(
    probe('main')
    local nop = function() end
    MainValue = { Update = nop, OnApplicationQuit = nop, UnInit = nop, OnDisable = nop }
    Application.Quit())");
  ASSERT_EQ(
      Emberhost({"pack", (dir_ / "src").string(), (dir_ / "pkg/assets/luacode.assetpk").string()})
          .status,
      0);
  // Each stray file gives itself away when it is loaded: the Lua ones log a line and the libraries
  // return a text with the word "native". The last two checks search the output for these.
  Write("cwd/stray.lua", "CoreHelper.Log('stray lua ran') return 'stray'");
  Write("cwd/sub/stray.lua", "CoreHelper.Log('stray lua ran') return 'stray'");
  fs::copy_file(NATIVE_PROBE, dir_ / "cwd/stray.so");
  fs::create_directories(dir_ / "cwd/sub");
  fs::copy_file(NATIVE_PROBE, dir_ / "cwd/sub/stray.so");

  // The main script quits by itself; the 30 seconds are only a limit in case it does not.
  auto r = Emberhost({"run", "--package", (dir_ / "pkg").string(), "--data",
                      (dir_ / "data").string(), "--seconds", "30"},
                     dir_ / "cwd");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* where : {"hotfix", "main"}) {
    SCOPED_TRACE(where);
    const std::string w = where;
    EXPECT_THAT(r.out, ::testing::HasSubstr(w + " require stray: not found"));
    EXPECT_THAT(r.out, ::testing::HasSubstr(w + " require sub.stray: not found"));
    EXPECT_THAT(r.out, ::testing::HasSubstr(w + " loadlib: nil"));
  }
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("stray lua ran")));
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("native")));
}

// A run with --profile: its trace is well formed and the profile command puts the one hot
// function first, named with the file it is defined in.
TEST_F(RunTest, ProfileOfARunPutsTheHotFunctionFirst) {
  // Two functions with loops of the same kind, so the difference in their time comes mainly from
  // how many rounds they are given.
  Write("src/Game/Work.lua", R"(
    local M = {}
    function M.hot(n)
      local s = 0
      for i = 1, n do s = s + (i % 7) * 0.5 end
      return s
    end
    function M.light(n)
      local s = 0
      for i = 1, n do s = s + i end
      return s
    end
    return M)");
  // Each frame runs 100000 rounds of hot against 5000 of light, so hot should lead the profile by
  // a wide margin.
  Pack(R"(
    local Work = require("Game.Work")
    MainValue = {
      Update = function(self, dt) Work.hot(100000) Work.light(5000) end,
      OnApplicationQuit = function(self) end,
      UnInit = function(self) end,
      OnDisable = function(self) end,
    })");
  const fs::path trace = dir_ / "run.json";
  // --scripts makes the host load the modules from the source folder, which is why the profile can
  // name a file on disk. The sampling rate is set high so that 20 short frames give enough
  // samples.
  pid_t pid = Start({"--scripts", (dir_ / "src").string(), "--frames", "20", "--profile",
                     trace.string(), "--profile-rate", "20000"});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Wait(pid), 0) << ReadAll(dir_ / "out.txt");
  EXPECT_THAT(ReadAll(dir_ / "out.txt"),
              ::testing::HasSubstr("Profile written to " + trace.string()));
  nlohmann::json events;
  EXPECT_THAT(eh::testing::TraceFormatProblems(ReadAll(trace), &events), ::testing::IsEmpty());
  int frames = 0;
  // A frame opens with a begin event, whose "ph" is "B". A run of 20 frames must therefore have at
  // least 20 of them in the category "frame".
  for (const auto& e : events) frames += e["ph"] == "B" && e["cat"] == "frame";
  EXPECT_GE(frames, 20);

  auto r = Emberhost({"profile", trace.string(), "--top", "3"});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto table = r.out.find("Top functions by self time");
  ASSERT_NE(table, std::string::npos) << r.out;
  // Steps over the title and the line of column headings: the inner search ends at the title's
  // line break, the outer one at the heading's, and the next character begins the first row.
  const auto row = r.out.find('\n', r.out.find('\n', table) + 1) + 1;
  const std::string first = r.out.substr(row, r.out.find('\n', row) - row);
  EXPECT_THAT(first, ::testing::HasSubstr(" hot "));
  EXPECT_THAT(first, ::testing::HasSubstr((dir_ / "src/Game/Work.lua").string() + ":3"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("Slowest frames"));
}

// No signal is sent: the run must end by itself after 30 frames with status 0, and the scripts
// must still get their quit call.
TEST_F(RunTest, FrameLimitEndsTheRun) {
  pid_t pid = Start({"--frames", "30"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  const std::string out = ReadAll(dir_ / "out.txt");
  EXPECT_NE(out.find("main script running"), std::string::npos) << out;
  EXPECT_NE(out.find("quit reached the script"), std::string::npos);
}

// The device profile names the phone: its model reaches the scripts, and its owner's name
// for it (blanks, an apostrophe and "&" included) reaches the account service escaped.
TEST_F(RunTest, TheDeviceProfileNamesThePhone) {
  // The login request goes to a local port where no answer is expected. That does not matter,
  // because the test only reads the request's address from the log.
  Pack(R"(
    CoreHelper.Log("model: " .. CoreHelper.DeviceModel)
    SceneObject("Login"):AddComponent("LoginSystem")
    LoginSystem.Instance:setLogURlName("Demo", "https://127.0.0.1:1/quintrel/")
    LoginSystem.Instance:loginNewUser(function() end)
    local none = function() end
    MainValue = { Update = none, OnApplicationQuit = none, OnDisable = none, UnInit = none })");
  Write("device.json", R"({"device": {"name": "Anna's phone & tablet", "model": "Pixel 7"}})");
  pid_t pid = Start({"--frames", "30", "--device", (dir_ / "device.json").string()});
  ASSERT_GT(pid, 0);
  const int status = Wait(pid);
  const std::string out = ReadAll(dir_ / "out.txt");
  if (out.find("no device simulator") != std::string::npos)
    GTEST_SKIP() << "a build without the Android target";
  // Checked after the skip, since a build without the simulator cannot run with a device profile.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("model: Pixel 7"), std::string::npos) << out;
  // The apostrophe becomes %27, a blank %20 and the ampersand %26. An unescaped ampersand would
  // end the parameter after "phone".
  EXPECT_NE(out.find("&dev=Anna%27s%20phone%20%26%20tablet&"), std::string::npos) << out;
}

// Taps from an event file press the game's buttons as a finger would.
TEST_F(RunTest, TouchesFromAnEventFilePressTheUi) {
  // With anchors and pivot at 0 the button covers x from 100 to 300 and y from 100 to 180. The tap
  // at 150, 120 lies inside and the one at 20, 20 outside.
  Pack(R"(
    local surface = UiSurface.Create("Screen")
    local button = UiRect.Create("Play", surface.Rect)
    button:SetAnchors(0, 0, 0, 0)
    button:SetPivot(0, 0)
    button:SetPosition(100, 100)
    button:SetSize(200, 80)
    button:Add("Image")
    button:Add("Button"):AddOnClick(function() CoreHelper.Log("Play pressed") end)
    local relay = button:Add("PointerDownUpEvents")
    relay.OnPointerDownAction = function(e)
      CoreHelper.Log(string.format("down at %d %d", e.Position.x, e.Position.y))
    end
  )");
  // The times leave the boot (a few tenths of a second of frame clock) room to finish.
  Write("events.txt",
        "2.0 down 1 150 120   # on the button\n2.1 up 1 150 120\n"
        "2.2 down 2 20 20     # beside it\n2.3 up 2 20 20\n");
  // The run ends at 2.6 seconds, shortly after the last event at 2.3, so all four events are
  // delivered.
  pid_t pid = Start({"--seconds", "2.6", "--input", (dir_ / "events.txt").string()});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  const std::string out = ReadAll(dir_ / "out.txt");
  EXPECT_NE(out.find("down at 150 120"), std::string::npos) << out;
  // There must be exactly one press: the second finger's tap beside the button may reach neither
  // the click handler nor the pointer relay.
  const auto first = out.find("Play pressed");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("Play pressed", first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("down at 20 20"), std::string::npos) << out;
}

// A console that went away (the reader of a pipe closed it) ends the console output, not
// the game: the run goes on to its end, and the log file has every line.
TEST_F(RunTest, ClosedConsoleDoesNotEndTheRun) {
  // The reading end is closed before the child starts, so its very first write to the console
  // fails. By default the SIGPIPE raised by that would kill the process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  pid_t pid = Start({"--frames", "30"}, {-1, fds[1]});
  // The child has its own duplicate by now, so this only gives up the test's copy.
  close(fds[1]);
  ASSERT_GT(pid, 0);
  const int st = WaitStatus(pid);
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // Nothing could arrive on the console, so the course of the run is read from the log file
  // instead.
  const std::string log = ReadAll(dir_ / "data" / "emberhost.log");
  EXPECT_NE(log.find("main script running"), std::string::npos) << log;
  ExpectCleanQuit(log);
}

// The loop of a script author: run from the source folder, edit, see the change in the
// same process; a broken edit is reported with file and line and the scripts that run
// go on until it is fixed.
TEST_F(RunTest, WatchReloadsAfterAnEditAndKeepsRunningThroughASyntaxError) {
  const fs::path live = dir_ / "live";
  Write("live/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
  Write("live/game/label.lua", "return 'v1'");
  auto main = [](const std::string& firstLine) {
    return firstLine + R"(
      local label = require 'game.label'
      local mark = CoreHelper.CombinePath({ Application.PersistentDataDir, "mark.txt" })
      if not CoreHelper.FileExist(mark) then CoreHelper.WriteStringToFile(mark, label) end
      CoreHelper.Log("main started " .. label .. ", mark " .. CoreHelper.ReadBytesToFile(mark))
      -- What the scripts make goes with them at a reload: nothing calls them afterwards.
      local relays = SceneObject("relays " .. label)
      relays:PersistAcrossSceneLoads()
      relays:AddComponent("HelperUpdate").act = function() end
      relays:AddComponent("HelperEnable").act = function(on) CoreHelper.Log("relay " .. label .. " " .. tostring(on)) end
      local frames = 0
      MainValue = {
        Update = function(self) frames = frames + 1 if frames % 10 == 0 then CoreHelper.Log("tick " .. label) end end,
        OnDisable = function(self) end,
        OnApplicationQuit = function(self) end,
        UnInit = function(self) CoreHelper.Log("UnInit " .. label) end,
      })";
  };
  Write("live/LuaMain.lua", main("-- main"));
  // Under --strict a script error during a reload would end the run, and the waits that follow
  // would fail.
  pid_t pid = Start({"--scripts", live.string(), "--watch", "--strict"});
  ASSERT_GT(pid, 0);
  auto out = [&] { return ReadAll(dir_ / "out.txt"); };
  // Waits for text to appear after position from; answers where it is.
  auto after = [&](size_t from, const std::string& text) -> size_t {
    // Unlike WaitForOutput it searches from a given position, so the same text logged before an
    // edit does not count. Each hit is the starting point for the next search, which also proves
    // the order of the lines.
    for (int i = 0; i < 200; ++i) {
      const auto at = out().find(text, from);
      if (at != std::string::npos) return at;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no \"" << text << "\" after " << from << " in:\n" << out();
    return std::string::npos;
  };
  size_t at = after(0, "main started v1, mark v1");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(out().find("luaRootPath : " + live.string()), std::string::npos);

  Write("live/game/label.lua", "return 'v2'");
  at = after(at, "Script file changed: " + (live / "game/label.lua").string());
  ASSERT_NE(at, std::string::npos);
  // The old scripts have to be closed before the new ones start: their UnInit and the relay's
  // switch to false must both stand before "main started v2".
  const size_t uninit = after(at, "UnInit v1");
  const size_t relayOff = after(uninit, "relay v1 false");
  // The same data folder: the mark written by the first scripts is still there.
  at = after(at, "main started v2, mark v1");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(uninit, at);
  EXPECT_LT(relayOff, at);

  Write("live/LuaMain.lua", main("local broken = = 1"));
  at = after(at, (live / "LuaMain.lua").string() + ":1: unexpected symbol near '='");
  ASSERT_NE(at, std::string::npos);
  at = after(at, "The running scripts stay until the file is fixed");
  ASSERT_NE(at, std::string::npos);
  at = after(at, "tick v2");  // still running
  ASSERT_NE(at, std::string::npos);
  // The broken edit must not have closed the second version, which went on ticking meanwhile.
  EXPECT_EQ(out().find("UnInit v2"), std::string::npos);

  // The label changes before the main script is repaired, so the first main script that compiles
  // again already finds v3.
  Write("live/game/label.lua", "return 'v3'");
  Write("live/LuaMain.lua", main("-- fixed"));
  at = after(at, "main started v3");
  ASSERT_NE(at, std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_THAT(out(), ::testing::HasSubstr("UnInit v3"));
  EXPECT_THAT(out(), ::testing::HasSubstr("relay v3 false"));
  // The relays added by each version are what could still be called too late, after their scripts
  // have gone.
  EXPECT_EQ(out().find("after its environment was disposed"), std::string::npos) << out();
}

// A game for --watch's in-place swap: game.counter keeps its count in its module table, the
// main script a tick count in an upvalue that a scene object's hook advances.
class WatchSwapTest : public RunTest {
 protected:
  // A swap has to treat the two members differently: count is state and must survive, label is
  // code and must be replaced.
  static constexpr const char* kCounter = R"(
      local M = { count = 0 }
      function M.label() return 'v1' end
      return M)";
  // Logs on every tenth count, so a test can read both numbers from the output. The label in the
  // line shows which version of the counter module is answering.
  static constexpr const char* kMain = R"(
      local counter = require 'game.counter'
      local label = require 'game.label'
      CoreHelper.Log("main started " .. label)
      local ticks = 0
      local ticker = SceneObject("ticker")
      ticker:PersistAcrossSceneLoads()
      ticker:AddComponent("HelperUpdate").act = function() ticks = ticks + 1 end
      MainValue = {
        Update = function(self)
          counter.count = counter.count + 1
          if counter.count % 10 == 0 then
            CoreHelper.Log(string.format("count %d ticks %d %s", counter.count, ticks, counter.label()))
          end
        end,
        OnDisable = function(self) end,
        OnApplicationQuit = function(self) end,
        UnInit = function(self) CoreHelper.Log("UnInit main") end,
      })";

  // Writes the game afresh into the folder live. WhatCannotBeSwappedRestartsAndSaysWhy calls this
  // again for each case, to undo the edit of the case before.
  void SetUp() override {
    RunTest::SetUp();
    Write("live/Hotfix/LuaHotfixMain.lua", "hotfix:Complete(nil)");
    Write("live/game/counter.lua", kCounter);
    Write("live/game/label.lua", "return 'v1'");
    Write("live/LuaMain.lua", kMain);
  }
  // Waits for text to appear after position from in the run's output; answers where it is.
  size_t After(size_t from, const std::string& text) {
    // Reads the whole output again at each of up to 200 tries, 50 ms apart. The failure is
    // recorded here with the output, so a caller only has to stop when it gets npos.
    for (int i = 0; i < 200; ++i) {
      const auto at = ReadAll(dir_ / "out.txt").find(text, from);
      if (at != std::string::npos) return at;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no \"" << text << "\" after " << from << " in:\n"
                  << ReadAll(dir_ / "out.txt");
    return std::string::npos;
  }
  // The count and ticks of the last "count N ticks M" line before `before`.
  std::pair<int, int> LastCount(size_t before) {
    // Cuts the output at the position and searches backwards from there. A line "count 20 ticks 19
    // v1" gives {20, 19}; without such a line both numbers stay -1.
    const std::string out = ReadAll(dir_ / "out.txt").substr(0, before);
    const auto at = out.rfind("count ");
    int count = -1, ticks = -1;
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "count %d ticks %d", &count, &ticks);
    return {count, ticks};
  }
};

// A changed function shows on the next frames while the module's table, the scene object
// and the main script's upvalues go on as they were: no restart.
TEST_F(WatchSwapTest, AChangedModuleIsSwappedInPlaceAndTheGameKeepsItsState) {
  pid_t pid = Start({"--scripts", (dir_ / "live").string(), "--watch", "--strict"});
  ASSERT_GT(pid, 0);
  size_t at = After(0, "ticks");
  ASSERT_NE(at, std::string::npos);
  at = After(at, " v1\n");  // a few frames of the first code
  ASSERT_NE(at, std::string::npos);
  // The new text again says count = 0, which must not reset the live table. Its label replaces one
  // function and added is a new key, which is what the expected message counts.
  Write("live/game/counter.lua", R"(
      local M = { count = 0, added = 'new' }
      function M.label() return 'v2 ' .. M.added end
      return M)");
  at = After(at,
             "Swapped game/counter.lua in place (module game.counter): 1 functions replaced, "
             "1 keys added");
  ASSERT_NE(at, std::string::npos);
  const auto [countBefore, ticksBefore] = LastCount(at);
  const size_t swapped = After(at, " v2 new\n");
  ASSERT_NE(swapped, std::string::npos);
  // The position is that of " v2 new", just behind the numbers on the same line. LastCount
  // therefore reads the first count logged by the new code.
  const auto [countAfter, ticksAfter] = LastCount(swapped);
  EXPECT_GT(countBefore, 0);
  EXPECT_GT(countAfter, countBefore);  // counted on, not from 0
  EXPECT_GT(ticksAfter, ticksBefore);
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
  const std::string out = ReadAll(dir_ / "out.txt");
  // A restart would log a second start and a second UnInit, so one of each proves that the scripts
  // ran through the swap.
  EXPECT_EQ(Count(out, "main started"), 1) << out;
  EXPECT_EQ(Count(out, "UnInit main"), 1) << out;  // at the quit only
  EXPECT_EQ(out.find("Reloading the scripts"), std::string::npos) << out;
}

// What cannot be swapped restarts the scripts, after one line naming the file and why; a
// file that does not compile leaves the running scripts as they are.
TEST_F(WatchSwapTest, WhatCannotBeSwappedRestartsAndSaysWhy) {
  // options is empty for plain --watch, or holds its own form of that option. restarts tells
  // whether the edit leads to a reload; says is the line that must appear after the edit.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* file;
    std::string code;
    std::string says;
    bool restarts;
  } cases[] = {
      {"the main script",
       {},
       "LuaMain.lua",
       std::string(kMain) + "\n-- edited",
       "Cannot swap LuaMain.lua in place: module LuaMain: it is the main script",
       true},
      {"a module holding no table",
       {},
       "game/label.lua",
       "return 'v2'",
       "Cannot swap game/label.lua in place: module game.label: its loaded value is a string, "
       "not a table",
       true},
      {"a module now returning no table",
       {},
       "game/counter.lua",
       "return 42",
       "Cannot swap game/counter.lua in place: module game.counter: it returns a number, not a "
       "table",
       true},
      {"a module whose run fails",
       {},
       "game/counter.lua",
       "error('broken on purpose')",
       "Cannot swap game/counter.lua in place: module game.counter: running it failed: "
       "game/counter.lua:1: broken on purpose",
       true},
      {"a file nothing required",
       {},
       "game/spare.lua",
       "return {}",
       "Cannot swap game/spare.lua in place: it is not loaded through require yet",
       true},
      {"a syntax error",
       {},
       "game/counter.lua",
       "local = 1",
       "The running scripts stay until the file is fixed",
       false},
      {"restart mode",
       {"--watch=restart"},
       "game/counter.lua",
       kCounter,
       "Script file changed: ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<std::string> args = {"--scripts", (dir_ / "live").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The case for restart mode brings its own --watch option, so the plain one is left out there.
    if (c.options.empty()) args.push_back("--watch");
    pid_t pid = Start(args);
    ASSERT_GT(pid, 0);
    // The edit is made only after ten counts, so the first scripts are known to be running and the
    // changed file has been loaded if anything requires it.
    size_t at = After(0, "count 10 ");
    ASSERT_NE(at, std::string::npos);
    Write(fs::path("live") / c.file, c.code);
    at = After(at, c.says);
    if (at != std::string::npos) {
      if (c.restarts) {
        // Both searches start at the reported reason, so the old scripts must be closed and the
        // reload announced after it.
        EXPECT_NE(After(at, "UnInit main"), std::string::npos);
        EXPECT_NE(After(at, "Reloading the scripts from the hotfix stage"), std::string::npos);
      } else {
        // The result is not needed: After records the failure itself if no further count is
        // logged.
        After(at, "count ");  // still counting
      }
    }
    kill(pid, SIGTERM);
    Wait(pid);
    const std::string out = ReadAll(dir_ / "out.txt");
    // A refused swap is named once. Restart mode must not mention a swap, and for the syntax error
    // the edit is turned down before a swap is considered.
    EXPECT_EQ(Count(out, "Cannot swap"), c.restarts && c.options.empty() ? 1 : 0) << out;
    EXPECT_EQ(out.find("Swapped"), std::string::npos) << out;
    if (!c.restarts) {
      // Only the quit at the end of the case may close the scripts; a second UnInit would mean
      // that the broken edit had restarted them.
      EXPECT_EQ(Count(out, "UnInit main"), 1) << out;
    }
  }
}

// --strict ends the run at the first script error, through the quit path, with status 1.
TEST_F(RunTest, StrictEndsAtTheFirstScriptError) {
  // OnDisable too: the engine's end disables the host, and a missing function is an error.
  const std::string quitAndUnInit = R"(
        OnDisable = function(self) end,
        OnApplicationQuit = function(self) CoreHelper.Log("quit reached the script") end,
        UnInit = function(self) CoreHelper.Log("UnInit reached the script") end,
      })";
  // A main script, whether it runs under --strict, and the status and text expected. The row
  // without --strict uses the same faulty script as the second row, so only the option makes the
  // difference between status 1 and 0.
  struct Case {
    const char* name;
    std::string main;
    bool strict;
    int status;
    const char* says;
  } cases[] = {
      {"error in Update",
       "local n = 0 MainValue = { Update = function(self) n = n + 1 if n == 3 then error('third "
       "frame') end end," +
           quitAndUnInit,
       true, 1, "LuaMain.lua:1: third frame"},
      {"no Update function", "MainValue = {" + quitAndUnInit, true, 1, "Update"},
      {"error while the main module runs", "error('at start')", true, 1, "LuaMain.lua:1: at start"},
      {"clean run", "MainValue = { Update = function() end," + quitAndUnInit, true, 0, ""},
      {"without --strict the run goes on", "MainValue = {" + quitAndUnInit, false, 0, "Update"},
      {"a disable relay told at the quit",
       "SceneObject('relay'):AddComponent('HelperEnable').act = function(on) "
       "CoreHelper.Log('relay told ' .. tostring(on)) end "
       "MainValue = { Update = function() end," +
           quitAndUnInit,
       true, 0, "relay told false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pack(c.main);
    // Runs without an error, or without --strict, end by themselves after 60 frames.
    std::vector<std::string> extra = {"--frames", "60"};
    if (c.strict) extra.push_back("--strict");
    pid_t pid = Start(extra);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), c.status);
    const std::string text = ReadAll(dir_ / "out.txt");
    EXPECT_THAT(text, ::testing::HasSubstr(c.says));
    const bool ended =
        text.find("Ending the run after the first script error (--strict)") != std::string::npos;
    // The closing line and status 1 go together: it must be there exactly when the run failed.
    EXPECT_EQ(ended, c.status == 1) << text;
    // The script that fails while it loads never sets the quit functions, so there is no quit line
    // to check in that row.
    if (c.main.find("UnInit") != std::string::npos &&
        text.find("quit reached") != std::string::npos) {
      ExpectCleanQuit(text);
    }
    if (!c.strict) {
      // The same error every frame: logged once, the repeats counted.
      EXPECT_EQ(Count(text, "stack traceback:"), 1) << text;
    }
  }
}

// A port on loopback that refuses connections: one that was just free.
int RefusingPort() {
  // The address is zeroed, so it asks for port 0 and the system picks a free one, which
  // getsockname then reads. The socket never listens and is closed again, so connections are
  // refused as long as no other process takes the port.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Every way the host calls a script function ends an error the same way: the message
// with its position, the traceback below it, the end of a --strict run, and status 1
// from `emberhost script`. Each case is one line that makes the host call a function
// raising "boom" (it sets `ran` first, so the script waits for it).
TEST_F(RunTest, AnErrorInAnyCallbackTakesTheOneErrorPath) {
  // The message at the calling line, then the traceback, which names that line too.
  auto ExpectTraced = [](const std::string& out, const std::string& at) {
    // In the log the traceback's lines continue the entry ("  | "); on a bare stream not.
    auto head = out.find(at + ": boom\nstack traceback:\n");
    // The second form is the log's, where the traceback continues the entry; the first is the
    // plain one of a script's error output.
    if (head == std::string::npos) head = out.find(at + ": boom\n  | stack traceback:\n");
    ASSERT_NE(head, std::string::npos) << out;
    // Cuts out this one entry, since the next log line starts with a bracket. If none follows, the
    // cut runs to the end of the text.
    const std::string trace = out.substr(head, out.find("\n[", head) - head);
    EXPECT_NE(trace.find(at + ": in "), std::string::npos) << trace;
  };
  const std::string port = std::to_string(RefusingPort());
  struct Case {
    const char* name;
    // ran and keep are globals on purpose. The loop added for the script command looks at ran, and
    // keep holds on to objects that the garbage collector could otherwise take before their
    // callback runs.
    std::string code;
    bool underScript;        // also under `emberhost script` (no phone, no input there)
    const char* input = "";  // the run's --input events
  } cases[] = {
      {"web request completion",
       "WebRequest.Get('file:///nonexistent-eh/x'):OnComplete(function(r) ran = true "
       "error('boom') end)",
       true},
      {"socket connect result",
       "keep = network.ProtobufSocket(function() end) keep:ConnectToServer('127.0.0.1', " + port +
           ", function(ok) ran = true error('boom') end)",
       true},
      {"queued work", "Loom.QueueOnMainThread(function() ran = true error('boom') end, nil)", true},
      {"delayed queued work",
       "Loom.QueueOnMainThread(function() ran = true error('boom') end, nil, 0.1)", true},
      {"routine", "Routines.Start(function() coroutine.yield(nil) ran = true error('boom') end)",
       true},
      {"wait condition",
       "Routines.Start(function() coroutine.yield(Wait.Until(function() ran = true "
       "error('boom') end)) end)",
       true},
      {"tween completion",
       "keep = Tweens.Number(0, 1, 0.05, function(v) end):OnComplete(function() ran = true "
       "error('boom') end)",
       true},
      {"frame hook relay",
       "keep = SceneObject('h'):AddComponent('HelperUpdate') keep.act = function() ran = true "
       "error('boom') end",
       true},
      {"rewarded video callback (SDK)",
       "local ads = AdManager.Instance ads:Initialized() coroutine.yield(Wait.Seconds(0.1)) "
       "ads:ShowRewardedVideo(function() ran = true error('boom') end, 'test')",
       false},
      {"alert button (Java)",
       "AndroidHelper.ShowAlert('t', 'c', 'OK', function() ran = true error('boom') end)", false},
      {"button click (UI event)",
       "local r = UiRect.Create('b', UiSurface.Create('s', false).Rect) r:Stretch() "
       "r:Add('Image') r:Add('Button'):AddOnClick(function() ran = true error('boom') end)",
       false, "1.0 down 1 100 100\n1.1 up 1 100 100\n"},
  };
  // Sets up the phone so that no user is needed: the alert's positive button is pressed at 1.0,
  // and a rewarded video lasts 0.1 seconds before its callback is due.
  Write("phone.json",
        R"({"package": {"metaData": {"ad_app_key": "5e0c9a71b"}},
            "dialogPresses": [{"at": 1.0, "button": "positive"}], "ads": {"showSeconds": 0.1}})");
  // Supplies the functions whose absence would itself be an error under --strict, so "boom" is the
  // first error of the run.
  const std::string stubs = R"(
MainValue = { Update = function() end, OnDisable = function() end,
  OnApplicationQuit = function() end, UnInit = function() end })";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("run --strict");
      Pack("Routines.Start(function()\n" + c.code + "\nend)" + stubs);
      // The 8 seconds are a limit for the case that the callback is never called; the run would
      // then end with status 0 and fail the check.
      std::vector<std::string> extra = {"--strict", "--seconds", "8", "--device",
                                        (dir_ / "phone.json").string()};
      if (*c.input) {
        Write("events.txt", c.input);
        extra.insert(extra.end(), {"--input", (dir_ / "events.txt").string()});
      }
      pid_t pid = Start(extra);
      ASSERT_GT(pid, 0);
      const int status = Wait(pid);
      const std::string out = ReadAll(dir_ / "out.txt");
      // This ends the whole test, not just the row, because each row is run with the phone's
      // profile.
      if (out.find("no device simulator") != std::string::npos)
        GTEST_SKIP() << "a build without the Android target: the phone's rows need its simulator";
      EXPECT_EQ(status, 1);
      ExpectTraced(out, "LuaMain.lua:2");
      EXPECT_THAT(out,
                  ::testing::HasSubstr("Ending the run after the first script error (--strict)"));
    }
    if (c.underScript) {
      SCOPED_TRACE("script");
      Write("t.lua",
            c.code +
                "\nlocal t = FrameClock.RealTime while not ran and FrameClock.RealTime - t "
                "< 8 do coroutine.yield(nil) end coroutine.yield(nil)");
      auto r = Emberhost({"script", (dir_ / "t.lua").string()}, dir_);
      EXPECT_EQ(r.status, 1) << r.out;
      ExpectTraced(r.out, "t.lua:1");
    }
  }
}

// A script error in the log carries the whole script stack: file, line and function of
// each level.
TEST_F(RunTest, ScriptErrorsCarryTheirTraceback) {
  Pack(R"(local function inner() error("deep failure") end
local function outer() inner() end
MainValue = { Update = function(self) outer() end,
  OnApplicationQuit = function() end, UnInit = function() end })");
  pid_t pid = Start({"--frames", "60", "--strict"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 1);
  // The console and the log file must carry the same entry, so both are searched in the same way.
  for (const fs::path& f : {dir_ / "out.txt", dir_ / "data" / "emberhost.log"}) {
    SCOPED_TRACE(f.string());
    const std::string text = ReadAll(f);
    // Each line after the first is a continuation line of the one entry.
    const auto at = text.find("LuaMain.lua:1: deep failure\n  | stack traceback:\n");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string trace = text.substr(at);
    // Lua names a function by how it was reached, such as "upvalue" or "local", so the pattern
    // leaves that word open and fixes only the line and the name.
    EXPECT_THAT(trace, ::testing::ContainsRegex("\tLuaMain.lua:1: in [a-z]+ 'inner'"));
    EXPECT_THAT(trace, ::testing::ContainsRegex("\tLuaMain.lua:2: in [a-z]+ 'outer'"));
    EXPECT_THAT(trace, ::testing::HasSubstr("\tLuaMain.lua:3: in "));
  }
}

// The log file: a header per run, a time stamp on every line, print's lines too; the
// console keeps the plain lines.
TEST_F(RunTest, FileLogHasARunHeaderAndTimeStamps) {
  Pack(
      "print('printed', 42, nil) MainValue = { Update = function() Application.Quit() end, "
      "OnDisable = function() end, OnApplicationQuit = function() end, UnInit = function() end }");
  // Two runs share one data folder, and the second must add to the log rather than replace it, so
  // two headers are expected. The script quits in its first update; the 600 frames are only a
  // limit.
  for (int run = 0; run < 2; ++run) {
    pid_t pid = Start({"--frames", "600"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Wait(pid), 0);
  }
  const std::string log = ReadAll(dir_ / "data" / "emberhost.log");
  const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(info|warning|error)\] .*)");
  std::istringstream lines(log);
  std::string line;
  int headers = 0, n = 0;
  while (std::getline(lines, line)) {
    ++n;
    // Each line of the file must start with date, time to the millisecond and level, so this would
    // also catch output that bypassed the log's format.
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    if (line.find("] ==== emberhost ") != std::string::npos) {
      ++headers;
      EXPECT_THAT(line, ::testing::EndsWith(std::string("[info] ==== emberhost ") + eh::kVersion +
                                            " run: package " + (dir_ / "pkg").string() + ", data " +
                                            (dir_ / "data").string() + ", platform Linux"));
    }
  }
  EXPECT_EQ(headers, 2);
  // Two headers and two printed lines already make four, so more than four shows that the host's
  // own messages are in the file as well.
  EXPECT_GT(n, 4);
  EXPECT_THAT(log, ::testing::HasSubstr("[info] printed\t42\tnil\n"));
  // The console of the last run: plain lines, print's among them, no header.
  const std::string console = ReadAll(dir_ / "out.txt");
  // The console uses the short form "[I]" where the file has "[info]" behind the time stamp;
  // print's line is the same text in both.
  EXPECT_THAT(console, ::testing::HasSubstr("[I] printed\t42\tnil\n"));
  EXPECT_THAT(console, ::testing::StartsWith("[I] LoadHotfix\n"));
  EXPECT_THAT(console, ::testing::Not(::testing::HasSubstr("==== emberhost")));
}

}  // namespace
