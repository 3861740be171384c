/*
 * Tests loading assets from zip archives: opening them from a path, from bytes or from a URL, at
 * once or in the background, then reading entries by name. Helpers build small zips in a temporary
 * directory, and some tests damage their bytes at known offsets. A background load is handed over
 * by the engine's frame loop, so its tests step the engine until the request is done. Two kinds of
 * failure are kept apart: an unreadable directory gives no archive and an error string, while
 * damaged or oversized entry data leaves the archive open but makes the read answer nothing and
 * log an error.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/AssetArchive.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "tests/common/TempDir.h"
#include "tests/common/ZipBomb.h"

namespace eh::engine {
namespace {

namespace fs = std::filesystem;
using eh::testing::ZipBomb;
using namespace std::chrono_literals;

struct Entry {
  std::string name;
  std::string data;
  bool store = false;  // stored rather than deflated
};

// Writes a zip with libzip. Entries are deflated unless marked stored.
void MakeZip(const fs::path& path, const std::vector<Entry>& entries) {
  // A failed ASSERT returns from this helper alone, so the calling test carries on without a
  // complete zip.
  int err = 0;
  // ZIP_TRUNCATE drops what the path held before, so a test can write the same name twice and get
  // just the new entries.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr) << "zip_open " << err;
  for (const auto& e : entries) {
    // The final 0 tells libzip not to free the buffer, which belongs to the string in entries.
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                             e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);  // the buffers must live until here: zip_close reads them
}

// Binary mode keeps the bytes unchanged. A file that can't be opened reads as an empty string,
// without an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so a reader on the
  // next line sees the whole file.
  std::ofstream(p, std::ios::binary) << data;
}

// Reads a little-endian 16-bit value; at + 1 must be inside the string. The casts to unsigned char
// stop bytes from 0x80 up being sign-extended into the high half. Bytes 0B 00 give 11.
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Offset of the first entry's data: after its 30-byte local header, name and extra.
size_t FirstDataOffset(const std::string& zipBytes) {
  // Bytes 26 and 28 of a local header hold the lengths of the name and the extra field. This
  // counts from byte 0, so the zip must begin with a local header. For "first.bytes", 11
  // characters, and no extra field the data begins at 30 + 11 + 0 = 41.
  return 30 + Le16(zipBytes, 26) + Le16(zipBytes, 28);
}

// Has no hooks of its own; it gives a test a component on which to start a routine.
class Waiter : public Component {
  EH_COMPONENT(Waiter)
};

class AssetArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineConfig cfg;
    cfg.persistentDataDir = dir_ / "persist";
    cfg.packagedAssetsDir = dir_ / "assets";
    engine_ = std::make_unique<Engine>(cfg);
  }
  void TearDown() override { engine_.reset(); }

  // Steps the engine until the request is done or ten seconds of real time have passed, so a load
  // that hangs fails the test instead of blocking it. The 1/60 is engine time and does not slow
  // the loop.
  bool StepUntilDone(const AsyncWork& op) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!op.IsDone() && std::chrono::steady_clock::now() < deadline) engine_->Step(1.0 / 60);
    return op.IsDone();
  }

  fs::path GoodZip() {
    const fs::path p = dir_ / "good.zip";
    // The second entry starts with a NUL byte, so its length, 4, is passed explicitly; built from
    // the bare literal the string would be empty.
    MakeZip(p, {{"Assets/LuaCode/LuaMain.bytes", "return 1"},
                {"proto.bytes", std::string("\0\x08\x96\x01", 4)}});
    return p;
  }

  // Must stay above dir_, which is initialised from it; members are initialised in declaration
  // order.
  eh::testing::TempDir tmp_{"eh_zip_"};
  fs::path dir_ = tmp_.path();
  std::unique_ptr<Engine> engine_;
};

TEST_F(AssetArchiveTest, ArchiveFromTheStockZipToolLoads) {
  const fs::path tree = dir_ / "tree";
  WriteFile(tree / "Assets" / "LuaCode" / "LuaMain.bytes", "print('main')");
  WriteFile(tree / "Assets" / "LuaCode" / "Hotfix" / "LuaHotfixMain.bytes", "return {}");
  WriteFile(tree / "proto.bytes", std::string(3000, '\0') + "tail");
  const fs::path zipPath = dir_ / "luacode.assetpk";
  // The cd makes the stored names relative to the tree, as in "Assets/LuaCode/LuaMain.bytes". The
  // -r option also records entries for the folders themselves, which the checks below rely on.
  const std::string cmd =
      "cd '" + tree.string() + "' && zip -qr '" + zipPath.string() + "' Assets proto.bytes";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  auto req = AssetArchive::LoadFromFileAsync(zipPath);
  ASSERT_TRUE(StepUntilDone(*req));
  auto a = req->Archive();
  ASSERT_NE(a, nullptr) << req->Error();
  EXPECT_EQ(req->Error(), "");
  EXPECT_EQ(a->Name(), zipPath.string());

  auto names = a->AssetNames();
  // Sorted so that the check does not depend on the order in which the zip tool walked the
  // folders. Three names are expected although the zip holds folder entries too, so those must be
  // left out.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Assets/LuaCode/Hotfix/LuaHotfixMain.bytes",
                                             "Assets/LuaCode/LuaMain.bytes", "proto.bytes"}));

  struct Case {
    const char* name;
    std::string asset;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"exact name", "Assets/LuaCode/LuaMain.bytes", "print('main')"},
      {"nested", "Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", "return {}"},
      {"binary, deflated", "proto.bytes", std::string(3000, '\0') + "tail"},
      {"case differs", "assets/luacode/luamain.bytes", std::nullopt},
      {"folder entry is no asset", "Assets/LuaCode/", std::nullopt},
      {"folder without slash", "Assets/LuaCode", std::nullopt},
      {"missing", "Assets/LuaCode/Nope.bytes", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so a missing asset (nullopt) is told apart from one that loads as empty
    // text.
    EXPECT_EQ(a->LoadText(c.asset), c.want);
  }
}

TEST_F(AssetArchiveTest, UnreadableArchivesFailCleanly) {
  const std::string good = ReadFile(GoodZip());
  // Guards the edits below: byte 30 must exist, and cutting 10 bytes must leave something to
  // parse.
  ASSERT_GT(good.size(), 100u);
  std::string badLocalName = good;
  badLocalName[30] ^= 0x20;  // first byte of the first local header's name: 'A' -> 'a'
  std::string badCentral = good;
  // The signature of a central directory header; searching from the end finds the last entry's.
  // The method is at offset 10 in that header, and the local header keeps its own value, so the
  // two disagree.
  const size_t cd = good.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  badCentral[cd + 10] = '\x63';  // compression method of the last entry: unknown

  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file at all
  };
  const Case cases[] = {
      {"missing file", std::nullopt},
      {"empty file", ""},
      {"garbage", std::string(4096, '\x37')},
      {"first half", good.substr(0, good.size() / 2)},
      {"end of directory cut", good.substr(0, good.size() - 10)},
      {"local header name disagrees with directory", badLocalName},
      {"directory method disagrees with local header", badCentral},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh name for each case, bad0.zip, bad1.zip and so on, keeps one case from reading
    // another's file.
    const fs::path p = dir_ / ("bad" + std::to_string(i++) + ".zip");
    if (c.bytes) WriteFile(p, *c.bytes);

    auto req = AssetArchive::LoadFromFileAsync(p);
    ASSERT_TRUE(StepUntilDone(*req));
    EXPECT_EQ(req->Archive(), nullptr);
    EXPECT_FALSE(req->Error().empty());

    std::string error;
    // The synchronous path must refuse the same file, with a reason of its own.
    EXPECT_EQ(AssetArchive::FromFile(p, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(AssetArchiveTest, DamagedAssetDataAnswersNothingAndLogsOnce) {
  struct Case {
    const char* name;
    bool store;
  };
  const Case cases[] = {{"deflated data damaged", false}, {"stored data, crc mismatch", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / "damaged.zip";
    std::string text;
    // Gives 5490 bytes of text, long enough that the damaged position lies well inside the data
    // even after deflating.
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the first asset\n";
    MakeZip(p, {{"first.bytes", text, c.store}, {"second.bytes", "intact"}});
    std::string bytes = ReadFile(p);
    const size_t at = FirstDataOffset(bytes) + 20;
    // XOR with a nonzero value is sure to change the byte. In the stored case offsets 20 and 21
    // are the "as" of the first "asset", which becomes "4&set": same length and still plain text,
    // so the checksum is what gives it away.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x55);

    std::string error;
    auto a = AssetArchive::FromBytes(bytes, "damaged.zip", &error);
    ASSERT_NE(a, nullptr) << error;  // the directory is intact; data is checked on read
    // Started after the archive is open, so that just the errors logged by the read are counted.
    auto capture = LogCapture::Start();
    EXPECT_EQ(a->LoadText("first.bytes"), std::nullopt);
    const auto errors = capture->Texts(LogLevel::Error);
    // Must be an ASSERT, because the next line indexes the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("first.bytes"), std::string::npos) << errors[0];
    // Damage to one entry must not spoil its neighbour.
    EXPECT_EQ(a->LoadText("second.bytes"), std::optional<std::string>("intact"));
  }
}

// A zip bomb: a 1 MiB archive whose entry inflates to 1 GiB. The entry is refused with a
// clear error before it is inflated; one whose header understates its size is refused
// as soon as it inflates past the stated size; a small honest entry beside it still loads.
TEST_F(AssetArchiveTest, EntriesThatInflatePastTheLimitOrTheirDeclaredSizeAreRefused) {
  struct Case {
    const char* name;
    // mib is the size the data really inflates to; declared is what the headers claim. With 1024
    // and 1000 the claim is under the limit, so the excess can show up only during inflation.
    uint32_t mib, declared;
    std::string error;
  } cases[] = {
      {"1 GiB declared honestly", 1024, 1u << 30,
       "Cannot read asset LuaMain.bytes from bomb.zip: it inflates to 1073741824 bytes, more "
       "than the limit of 67108864 bytes for one asset"},
      {"1 GiB declared as 1000 bytes", 1024, 1000,
       "Cannot read asset LuaMain.bytes from bomb.zip: it inflates to more than its declared "
       "size of 1000 bytes"},
      {"65 MiB declared honestly", 65, 65u << 20,
       "Cannot read asset LuaMain.bytes from bomb.zip: it inflates to 68157440 bytes, more "
       "than the limit of 67108864 bytes for one asset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ZipBomb("LuaMain.bytes", c.mib, c.declared);
    // For 1024 MiB the bound is (1024 + 16) * 1024 = 1064960 bytes; for 65 MiB it is 82944.
    EXPECT_LT(bytes.size(), (c.mib + 16u) * 1024u);  // about 1 KiB per inflated MiB
    std::string error;
    auto a = AssetArchive::FromBytes(bytes, "bomb.zip", &error);
    ASSERT_NE(a, nullptr) << error;
    auto capture = LogCapture::Start();
    // Only whether it came back: printing a gigabyte of text would be a fault of its own.
    EXPECT_FALSE(a->LoadText("LuaMain.bytes").has_value());
    // Comparing the whole list checks both the wording and that nothing else was logged as an
    // error.
    EXPECT_EQ(capture->Texts(LogLevel::Error), std::vector<std::string>{c.error});
  }
  // The same way of building, kept small, gives an entry that loads in full.
  auto small = AssetArchive::FromBytes(ZipBomb("two.bytes", 2, 2u << 20), "small.zip");
  ASSERT_NE(small, nullptr);
  const auto two = small->LoadText("two.bytes");
  ASSERT_TRUE(two.has_value());
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two strings of 2 MiB.
  EXPECT_TRUE(*two == std::string(2u << 20, '\0'));
  // The messages above spell out 67108864, which is 64 << 20; changing the limit breaks the build
  // here until they are updated too.
  static_assert(AssetArchive::kMaxAssetBytes == 64u << 20);
}

// The request is taken by value so that the coroutine shares ownership of it while suspended.
// engine and resumedAt are references and must outlive the routine.
Routine WaitForLoad(std::shared_ptr<AssetArchive::LoadRequest> req, Engine& engine,
                    int64_t& resumedAt) {
  co_await UntilDone(req);
  resumedAt = engine.FrameCount();
}

TEST_F(AssetArchiveTest, AsyncLoadIsSeenByTheFrameLoopOnALaterFrame) {
  const fs::path p = GoodZip();
  auto req = AssetArchive::LoadFromFileAsync(p);
  // The worker may finish at once; the result still waits for the frame loop.
  EXPECT_FALSE(req->IsDone());
  EXPECT_EQ(req->Archive(), nullptr);

  // Frame counts are not negative, so -1 means the routine has not resumed yet.
  int64_t resumedAt = -1;
  auto& waiter = engine_->CreateSceneObject("waiter").AddComponent<Waiter>();
  waiter.StartRoutine(WaitForLoad(req, *engine_, resumedAt));
  EXPECT_EQ(resumedAt, -1);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (resumedAt < 0 && std::chrono::steady_clock::now() < deadline) engine_->Step(1.0 / 60);
  // Also catches the timeout, which leaves -1. A value of 1 or more shows that the routine went on
  // inside a frame, not within StartRoutine.
  ASSERT_GE(resumedAt, 1);
  ASSERT_NE(req->Archive(), nullptr);
  EXPECT_EQ(req->Archive()->LoadText("Assets/LuaCode/LuaMain.bytes"),
            std::optional<std::string>("return 1"));
}

TEST_F(AssetArchiveTest, LoadFromUrl) {
  const fs::path p = GoodZip();
  const std::string zipBytes = ReadFile(p);
  httplib::Server svr;
  // The handler runs on a server thread and captures zipBytes by reference; the string is declared
  // before the server and so outlives it.
  svr.Get("/luacode.assetpk", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(zipBytes, "application/octet-stream");
  });
  svr.Get("/garbage.assetpk", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not a zip at all", "application/octet-stream");
  });
  svr.set_keep_alive_max_count(1);  // else stop() waits out the keep-alive timeout
  // Binding here, before the thread starts, makes the port known when the URLs are built.
  const int port = svr.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread t([&] { svr.listen_after_bind(); });
  // Stops the server on early returns too: a failed ASSERT leaves the function, and destroying a
  // thread that is still joinable ends the process. stop() comes first because join() waits for
  // the listen call to return. Declared after svr and t, the guard is destroyed before them.
  struct StopServer {
    httplib::Server& s;
    std::thread& t;
    ~StopServer() {
      s.stop();
      t.join();
    }
  } stop{svr, t};
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  struct Case {
    const char* name;
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"plain path", p.string(), true},
      {"file url", "file://" + p.string(), true},
      {"http", base + "/luacode.assetpk", true},
      {"http 404", base + "/nothing.assetpk", false},
      {"http, not an archive", base + "/garbage.assetpk", false},
      {"missing plain path", (dir_ / "assets" / "luacode.assetpk").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = AssetArchive::LoadFromUrlAsync(c.url);
    // Holds for plain paths as well: no source may deliver its result before a frame has run.
    EXPECT_FALSE(req->IsDone());
    ASSERT_TRUE(StepUntilDone(*req));
    EXPECT_EQ(req->Archive() != nullptr, c.ok) << req->Error();
    // An error text must be present exactly when the archive is not.
    EXPECT_EQ(req->Error().empty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(req->Archive()->LoadText("proto.bytes"),
                std::optional<std::string>(std::string("\0\x08\x96\x01", 4)));
    }
  }
}

TEST_F(AssetArchiveTest, UnloadAnswersNothingAfterwards) {
  auto a = AssetArchive::FromFile(GoodZip());
  ASSERT_NE(a, nullptr);
  auto sameArchive = a;  // another holder sees the unload too
  // Proves the asset was readable, so the empty answers below come from the unload.
  ASSERT_TRUE(a->LoadText("proto.bytes"));
  a->Unload();
  EXPECT_FALSE(sameArchive->IsLoaded());
  EXPECT_EQ(sameArchive->LoadText("proto.bytes"), std::nullopt);
  EXPECT_TRUE(sameArchive->AssetNames().empty());
  a->Unload();  // twice is harmless
}

TEST_F(AssetArchiveTest, OpenArchiveIgnoresTheFileBeingReplaced) {
  const fs::path p = GoodZip();
  auto a = AssetArchive::FromFile(p);
  ASSERT_NE(a, nullptr);
  // Rewrites the same path while a is open. The old four bytes are still expected, so a read must
  // not pick up what the path holds now.
  MakeZip(p, {{"proto.bytes", "new content"}});  // an update installed over the file
  EXPECT_EQ(a->LoadText("proto.bytes"),
            std::optional<std::string>(std::string("\0\x08\x96\x01", 4)));
}

}  // namespace
}  // namespace eh::engine
