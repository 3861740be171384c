// ZipHelper against LZMA-alone files made by two independent encoders at test time:
// `xz --format=lzma` (size -1, end marker) and the LZMA SDK's `lzma_alone` (size given;
// with -eos size -1 and an end marker).
//
// This binary replaces the global operator new to see the largest single request while a
// test arms it: that is how "a declared size reserves nothing" is checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/AllocationHook.h"
#include "tests/common/TempDir.h"
#include "util/ZipHelper.h"

namespace {

// Feeds ZipHelper containers from real encoders, whole, cut short or with altered headers, and
// expects its three entry points to agree: decode to a buffer, from memory to a file, and from
// file to file. Encode runs the encoder through the shell in a temporary folder, and the tests
// compare the decoded bytes and look for left-over files. These two atomics record the largest
// single allocation while a test has tracking switched on. The limit on decoded size is shared by
// the whole process, so a test that changes it must put it back.
std::atomic<bool> g_trackAllocations{false};
std::atomic<size_t> g_largestAllocation{0};

}  // namespace

// Runs as part of an allocation, so it must not allocate anything itself; it touches nothing but
// the two atomics.
void eh::testing::BeforeAllocation(size_t n) {
  if (!g_trackAllocations.load(std::memory_order_relaxed)) return;
  size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
  // Raises the maximum without a lock. A failed exchange reloads seen: if n is 300 and another
  // thread has just stored 500, seen becomes 500 and the loop ends without lowering it.
  while (n > seen && !g_largestAllocation.compare_exchange_weak(seen, n)) {
  }
}

namespace eh::util {
namespace {

namespace fs = std::filesystem;
using eh::testing::TempDir;

// A missing file gives an empty string, just as an empty file does. Tests that care about the
// difference ask fs::exists as well.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Word-like text: compresses well, so one payload spans many decoder chunks.
std::string MakeText(size_t size, uint32_t seed) {
  static const char* kWords[] = {"ember", "host ", "script", " lua ", "frame\n", "42 ", "archive "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += kWords[rng() % 7];
  // Whole words are added until the size is reached or passed, so the last one may have to be cut.
  s.resize(size);
  return s;
}

std::string MakeRandom(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // Keeps the low 8 bits of each number. The generator's sequence is fixed by the C++ standard, so
  // a seed gives the same bytes on each run.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

enum class Encoder { Xz, LzmaAlone, LzmaAloneEos };

struct EncoderInfo {
  Encoder encoder;
  const char* name;
  bool sizeGiven;  // the header carries the size (else -1 and an end marker)
};
constexpr EncoderInfo kEncoders[] = {
    {Encoder::Xz, "xz --format=lzma", false},
    {Encoder::LzmaAlone, "lzma_alone", true},
    {Encoder::LzmaAloneEos, "lzma_alone -eos", false},
};

class ZipHelperTest : public ::testing::Test {
 protected:
  // The payload compressed by the encoder's own command.
  std::string Encode(Encoder e, const std::string& payload) {
    // The counter gives each call its own pair of files, so no output of an earlier call can be
    // mistaken for this one's. Others skips names that begin with "plain" or "packed" for this
    // reason.
    const fs::path in = tmp_ / ("plain" + std::to_string(counter_)),
                   out = tmp_ / ("packed" + std::to_string(counter_));
    ++counter_;
    TempDir::Write(in, payload);
    std::string cmd;
    switch (e) {
      case Encoder::Xz:
        cmd = "xz --format=lzma -6 -c '" + in.string() + "' > '" + out.string() + "'";
        break;
      case Encoder::LzmaAlone:
        cmd = "lzma_alone e '" + in.string() + "' '" + out.string() + "' > /dev/null 2>&1";
        break;
      case Encoder::LzmaAloneEos:
        cmd = "lzma_alone e '" + in.string() + "' '" + out.string() + "' -eos > /dev/null 2>&1";
        break;
    }
    // The failure is recorded and the test goes on with an empty container, because a function
    // that returns a value cannot use the fatal gtest macros.
    if (std::system(cmd.c_str()) != 0) {
      ADD_FAILURE() << "encoder failed (scripts/install-deps installs xz-utils and lzma-alone): "
                    << cmd;
      return {};
    }
    return ReadFile(out);
  }

  // The header is 13 bytes: one of properties, four of dictionary size and eight of decoded size,
  // lowest byte first. Reading from the highest byte down, a size of 300 is stored as 2C 01 and
  // then zeros, so v reaches 1 and then 1 * 256 + 44 = 300. Eight FF bytes give -1. at() throws if
  // the container is too short.
  static int64_t DeclaredSize(const std::string& container) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
      v = v << 8 | static_cast<uint8_t>(container.at(5 + static_cast<size_t>(i)));
    return static_cast<int64_t>(v);
  }
  static std::string WithDeclaredSize(std::string container, int64_t size) {
    // Unsigned, so that shifting a negative size is well defined: -1 becomes eight FF bytes.
    auto v = static_cast<uint64_t>(size);
    for (size_t i = 0; i < 8; ++i, v >>= 8) container.at(5 + i) = static_cast<char>(v & 0xFF);
    return container;
  }

  // Entries of the temporary folder other than the given ones: left-over temporary files.
  std::vector<std::string> Others(std::initializer_list<fs::path> known) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      bool isKnown = false;
      for (const auto& k : known) isKnown = isKnown || e.path() == k;
      const std::string name = e.path().filename().string();
      // Only the top level of the folder is looked at, and the encoder's own files are left out by
      // their prefix.
      if (!isKnown && !name.starts_with("plain") && !name.starts_with("packed"))
        out.push_back(name);
    }
    return out;
  }

  TempDir tmp_{"eh_zip_"};
  int counter_ = 0;
};

TEST_F(ZipHelperTest, DecodesBothEncodersThroughEveryEntryPoint) {
  struct Payload {
    const char* name;
    std::string bytes;
  };
  const Payload payloads[] = {
      {"text spanning many chunks", MakeText(300 * 1024, 1)},
      {"incompressible", MakeRandom(100 * 1024, 2)},
      {"one byte", "x"},
  };
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  for (const auto& enc : kEncoders) {
    for (const auto& p : payloads) {
      SCOPED_TRACE(std::string(enc.name) + ", " + p.name);
      const std::string container = Encode(enc.encoder, p.bytes);
      // DeclaredSize reads up to byte 12, so anything shorter than the header has to stop the test
      // first.
      ASSERT_GE(container.size(), 13u);
      EXPECT_EQ(DeclaredSize(container), enc.sizeGiven ? static_cast<int64_t>(p.bytes.size()) : -1);

      auto buff = ZipHelper::DecompressionToBuff(container);
      ASSERT_TRUE(buff.has_value());
      // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of KiB.
      EXPECT_TRUE(*buff == p.bytes);

      ASSERT_TRUE(ZipHelper::DecompressionData(container, out.string()));
      EXPECT_TRUE(ReadFile(out) == p.bytes);
      // Removed so that the file checked after DecompressionFile cannot be the one written here.
      fs::remove(out);

      TempDir::Write(in, container);
      ASSERT_TRUE(ZipHelper::DecompressionFile(in.string(), out.string()));
      EXPECT_TRUE(ReadFile(out) == p.bytes);
      EXPECT_TRUE(Others({in, out}).empty());
    }
  }
}

TEST_F(ZipHelperTest, ZeroBytesGiveNullOrAnEmptyFile) {
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  for (const auto& enc : kEncoders) {
    SCOPED_TRACE(enc.name);
    const std::string container = Encode(enc.encoder, "");
    EXPECT_EQ(DeclaredSize(container), enc.sizeGiven ? 0 : -1);
    // The buffer call gives no value for an empty payload, the same answer as for a failure. The
    // two file calls tell them apart: they return true and leave an empty file.
    EXPECT_FALSE(ZipHelper::DecompressionToBuff(container).has_value());

    // Starting from a file with content shows that it is replaced by an empty one and not merely
    // left alone.
    TempDir::Write(out, "old content");
    ASSERT_TRUE(ZipHelper::DecompressionData(container, out.string()));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);

    TempDir::Write(in, container);
    fs::remove(out);
    ASSERT_TRUE(ZipHelper::DecompressionFile(in.string(), out.string()));
    EXPECT_EQ(fs::file_size(out), 0u);
  }
}

TEST_F(ZipHelperTest, TruncatedAtEveryTenthOffsetFailsAndLeavesTheTargetAlone) {
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  for (const auto& enc : kEncoders) {
    SCOPED_TRACE(enc.name);
    const std::string container = Encode(enc.encoder, MakeText(40 * 1024, 3));
    TempDir::Write(out, "old content");
    // Cuts at 0, 10, 20 and so on, always short of the full length. The first two fall inside the
    // 13-byte header, the others after it.
    for (size_t cut = 0; cut < container.size(); cut += 10) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(container.size()));
      const std::string_view prefix(container.data(), cut);
      EXPECT_FALSE(ZipHelper::DecompressionToBuff(prefix).has_value());
      EXPECT_FALSE(ZipHelper::DecompressionData(prefix, out.string()));
      TempDir::Write(in, std::string(prefix));
      EXPECT_FALSE(ZipHelper::DecompressionFile(in.string(), out.string()));
      // Fatal, so the first cut that damages the target ends the test instead of repeating the
      // failure for each later one.
      ASSERT_EQ(ReadFile(out), "old content");
    }
    EXPECT_TRUE(Others({in, out}).empty());
  }
}

TEST_F(ZipHelperTest, ContainersThatDoNotHoldExactlyTheirPayloadFail) {
  const std::string payload = MakeText(20 * 1024, 4);
  const auto n = static_cast<int64_t>(payload.size());
  const std::string sized = Encode(Encoder::LzmaAlone, payload);
  const std::string marked = Encode(Encoder::Xz, payload);
  // Takes the container by value, so the shared originals stay intact for the other cases.
  auto withByte = [](std::string c, size_t at, uint8_t v) {
    c.at(at) = static_cast<char>(v);
    return c;
  };
  auto withDictionary = [](std::string c, uint32_t dict) {
    // The dictionary size fills bytes 1 to 4 of the header, lowest byte first.
    for (size_t i = 0; i < 4; ++i) c.at(1 + i) = static_cast<char>(dict >> (8 * i) & 0xFF);
    return c;
  };
  struct Case {
    const char* name;
    std::string container;
    bool decodes;
  };
  // The payload is 20480 bytes, so one more or one less in the header must already fail. An end
  // marker together with a size is fine if it comes exactly there. The properties byte packs three
  // settings with 9, 5 and 5 possible values, so 224 is the highest valid one and 225 the first
  // that is not.
  const Case cases[] = {
      {"size given", sized, true},
      {"end marker, size -1", marked, true},
      {"end marker with its size given", WithDeclaredSize(marked, n), true},
      {"stream ends before the declared size", WithDeclaredSize(sized, n + 1), false},
      {"end marker before the declared size", WithDeclaredSize(marked, n + 1), false},
      {"stream runs on past the declared size", WithDeclaredSize(sized, n - 1), false},
      {"declared size 0 over a stream", WithDeclaredSize(sized, 0), false},
      {"a byte after the stream", sized + std::string(1, '\0'), false},
      {"a byte after the end marker", marked + "x", false},
      {"negative size other than -1", WithDeclaredSize(marked, -2), false},
      {"invalid properties byte", withByte(sized, 0, 225), false},
      {"dictionary over the memory limit", withDictionary(marked, 0xFFFFFFFFu), false},
      {"header only", marked.substr(0, 13), false},
      {"shorter than the header", marked.substr(0, 12), false},
      {"empty", "", false},
      {"garbage after a valid header", marked.substr(0, 13) + MakeRandom(4096, 5), false},
  };
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buff = ZipHelper::DecompressionToBuff(c.container);
    EXPECT_EQ(buff.has_value(), c.decodes);
    if (buff) {
      EXPECT_TRUE(*buff == payload);
    }
    // With the old output gone, the existence check tells whether this very call produced a file.
    fs::remove(out);
    EXPECT_EQ(ZipHelper::DecompressionData(c.container, out.string()), c.decodes);
    EXPECT_EQ(fs::exists(out), c.decodes);
    TempDir::Write(in, c.container);
    fs::remove(out);
    EXPECT_EQ(ZipHelper::DecompressionFile(in.string(), out.string()), c.decodes);
    if (c.decodes) {
      EXPECT_TRUE(ReadFile(out) == payload);
    }
  }
  EXPECT_TRUE(Others({in, out}).empty());
}

TEST_F(ZipHelperTest, AnEnormousDeclaredSizeReservesNothingBeyondWhatWasDecoded) {
  const std::string payload = MakeText(1 << 20, 6);
  // The stream holds 1 MiB but claims 2^62 bytes, so decoding has to fail once the stream ends
  // early.
  const std::string container = WithDeclaredSize(Encode(Encoder::Xz, payload), int64_t{1} << 62);
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  TempDir::Write(in, container);

  g_largestAllocation = 0;
  // The maximum is cleared before tracking starts, and tracking stops before the checks, so only
  // the three decoding calls are measured.
  g_trackAllocations = true;
  const bool buff = ZipHelper::DecompressionToBuff(container).has_value();
  const bool data = ZipHelper::DecompressionData(container, out.string());
  const bool file = ZipHelper::DecompressionFile(in.string(), out.string());
  g_trackAllocations = false;

  EXPECT_FALSE(buff);
  EXPECT_FALSE(data);
  EXPECT_FALSE(file);
  // The buffer grows with the 1 MiB actually decoded (doubling), never toward 2^62.
  EXPECT_LE(g_largestAllocation.load(), 4u << 20);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(Others({in}).empty());
}

// The decoded-size cap, restored after each test that changes it.
class CapGuard {
 public:
  // The old cap is read in the initializer list, before the body replaces it; the other way round
  // the guard would restore its own value.
  explicit CapGuard(uint64_t cap) : old_(ZipHelper::MaxDecodedBytes()) {
    ZipHelper::SetMaxDecodedBytes(cap);
  }
  ~CapGuard() { ZipHelper::SetMaxDecodedBytes(old_); }
  // A copy would restore the cap a second time, possibly after someone else had changed it.
  CapGuard(const CapGuard&) = delete;
  CapGuard& operator=(const CapGuard&) = delete;

 private:
  uint64_t old_;
};

// Zero bytes, compressed by xz straight from /dev/zero: a few KiB for hundreds of MiB.
std::string ZeroBomb(const fs::path& out, uint64_t bytes) {
  // The zeros flow through a pipe straight into xz, so the test itself holds only the small
  // compressed result.
  const std::string cmd =
      "head -c " + std::to_string(bytes) +
      " /dev/zero | xz --format=lzma --lzma1=preset=0,mode=fast,nice=273 -c > '" + out.string() +
      "'";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "encoder failed: " << cmd;
    return {};
  }
  return ReadFile(out);
}

TEST_F(ZipHelperTest, DecodingStopsAtTheCap) {
  // The cap is inclusive: 262144 decoded bytes pass and 262145 fail, whether or not the header
  // states the size.
  constexpr uint64_t kCap = 256 * 1024;
  const std::string exact = MakeRandom(kCap, 9), over = MakeRandom(kCap + 1, 10);
  struct Case {
    const char* name;
    std::string container;
    // Points at one of the two strings above, which live longer than the cases.
    const std::string* payload;  // what it holds; decoded when within the cap
    bool decodes;
  };
  const Case cases[] = {
      {"end marker, exactly the cap", Encode(Encoder::Xz, exact), &exact, true},
      {"end marker, one byte over", Encode(Encoder::Xz, over), &over, false},
      {"size given, exactly the cap", Encode(Encoder::LzmaAlone, exact), &exact, true},
      {"size given, one byte over", Encode(Encoder::LzmaAlone, over), &over, false},
  };
  CapGuard cap(kCap);
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& want = *c.payload;
    auto buff = ZipHelper::DecompressionToBuff(c.container);
    EXPECT_EQ(buff.has_value(), c.decodes);
    if (buff) {
      EXPECT_TRUE(*buff == want);
    }
    TempDir::Write(out, "old content");
    EXPECT_EQ(ZipHelper::DecompressionData(c.container, out.string()), c.decodes);
    // A payload over the cap must leave the earlier file as it was, not cut short or partly
    // overwritten.
    EXPECT_TRUE(c.decodes ? ReadFile(out) == want : ReadFile(out) == "old content");
    fs::remove(out);
    TempDir::Write(in, c.container);
    EXPECT_EQ(ZipHelper::DecompressionFile(in.string(), out.string()), c.decodes);
    EXPECT_EQ(fs::exists(out), c.decodes);
    fs::remove(out);
  }
  EXPECT_TRUE(Others({in, out}).empty());
}

// A payload of a few KiB that would decode to 160 MiB, under the default cap: every entry
// point fails without holding or leaving more than the cap, and the partial output goes.
TEST_F(ZipHelperTest, ABombFailsUnderTheDefaultCap) {
  // Holds only if the tests that lowered the cap have restored it, which is what CapGuard is for.
  ASSERT_EQ(ZipHelper::MaxDecodedBytes(), ZipHelper::kDefaultMaxDecodedBytes);
  ASSERT_EQ(ZipHelper::kDefaultMaxDecodedBytes, uint64_t{128} << 20);
  // The name begins with "packed", so Others does not take the file for a left-over.
  const std::string bomb = ZeroBomb(tmp_ / "packed.bomb", uint64_t{160} << 20);
  ASSERT_LT(bomb.size(), 64u * 1024);
  // With no size in the header, the excess shows only while decoding: 160 MiB against a cap of 128
  // MiB.
  ASSERT_EQ(DeclaredSize(bomb), -1);
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  TempDir::Write(in, bomb);

  g_largestAllocation = 0;
  g_trackAllocations = true;
  const bool buff = ZipHelper::DecompressionToBuff(bomb).has_value();
  g_trackAllocations = false;
  EXPECT_FALSE(buff);
  // The buffer doubles up to the cap and no further.
  EXPECT_LE(g_largestAllocation.load(), ZipHelper::kDefaultMaxDecodedBytes + 1);

  EXPECT_FALSE(ZipHelper::DecompressionData(bomb, out.string()));
  EXPECT_FALSE(fs::exists(out));
  TempDir::Write(out, "old content");
  EXPECT_FALSE(ZipHelper::DecompressionFile(in.string(), out.string()));
  EXPECT_EQ(ReadFile(out), "old content");
  EXPECT_TRUE(Others({in, out}).empty());
}

TEST_F(ZipHelperTest, FileTargets) {
  const std::string payload = MakeText(70 * 1024, 7);
  const std::string container = Encode(Encoder::LzmaAlone, payload);
  const fs::path in = tmp_ / "in.lzma", out = tmp_ / "out.bin";
  TempDir::Write(in, container);

  // A missing input fails and creates nothing.
  EXPECT_FALSE(ZipHelper::DecompressionFile((tmp_ / "missing.lzma").string(), out.string()));
  EXPECT_FALSE(fs::exists(out));
  // An input that is not a regular file, a missing output folder, an output that is a folder.
  EXPECT_FALSE(ZipHelper::DecompressionFile(tmp_.path().string(), out.string()));
  // Missing folders are not created; the call fails.
  EXPECT_FALSE(ZipHelper::DecompressionData(container, (tmp_ / "no/such/dir/out.bin").string()));
  fs::create_directory(tmp_ / "adir");
  EXPECT_FALSE(ZipHelper::DecompressionData(container, (tmp_ / "adir").string()));
  // A temporary file put inside the folder that was wrongly given as the output would be found
  // here.
  EXPECT_TRUE(fs::is_empty(tmp_ / "adir"));

  // A replaced file keeps its permission bits; a link is written through.
  TempDir::Write(out, "old");
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(ZipHelper::DecompressionFile(in.string(), out.string()));
  EXPECT_TRUE(ReadFile(out) == payload);
  // The mask limits the comparison to the nine read, write and execute bits.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = tmp_ / "link.bin";
  fs::create_symlink(out, link);
  fs::remove(out);
  // The link's target was just removed, so the link dangles. Decoding must create the target and
  // leave the link a link, not replace it with a regular file.
  ASSERT_TRUE(ZipHelper::DecompressionData(container, link.string()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(ReadFile(out) == payload);

  // Input and output the same file: decoded in place.
  const fs::path same = tmp_ / "same.bin";
  TempDir::Write(same, container);
  // Works only if the output does not replace or empty the file before the input has been read.
  ASSERT_TRUE(ZipHelper::DecompressionFile(same.string(), same.string()));
  EXPECT_TRUE(ReadFile(same) == payload);

  // A NUL byte in a path fails; the file named by the text before it is not touched.
  TempDir::Write(out, "kept");
  // System calls end a path at the first NUL, so this one would otherwise land on out.bin itself.
  // Its "kept" content would show that.
  EXPECT_FALSE(ZipHelper::DecompressionData(container, out.string() + std::string("\0x", 2)));
  EXPECT_FALSE(ZipHelper::DecompressionFile(in.string() + std::string("\0x", 2), out.string()));
  EXPECT_FALSE(ZipHelper::DecompressionFile(in.string(), out.string() + std::string("\0x", 2)));
  EXPECT_EQ(ReadFile(out), "kept");
  EXPECT_TRUE(Others({in, out, link, same, tmp_ / "adir"}).empty());
}

// A write-protected input decodes: the input is opened for reading only. As root the
// permission bits would not stop a read-write open, so the decode runs as "nobody".
TEST_F(ZipHelperTest, WriteProtectedInputDecodes) {
  const std::string payload = MakeText(10 * 1024, 8);
  const fs::path in = tmp_ / "in.lzma", outDir = tmp_ / "out";
  TempDir::Write(in, Encode(Encoder::Xz, payload));
  fs::permissions(in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(outDir);
  // Another user has to create the output here, and so needs write permission on the folder.
  fs::permissions(outDir, fs::perms::all);
  // Execute permission lets other users pass through the folder to known names without being able
  // to list it.
  fs::permissions(tmp_.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path out = outDir / "out.bin";

  if (::geteuid() != 0) {
    ASSERT_TRUE(ZipHelper::DecompressionFile(in.string(), out.string()));
  } else {
    // Giving up root cannot be undone, so a child process does it and the parent keeps its rights.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first: once the user has changed, the process may no longer change its
      // group.
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      // _exit ends the child without running destructors or gtest's own ending, so it does not
      // delete the temporary folder the parent still needs. The exit code carries the result back:
      // 0 when both the change of user and the decoding worked.
      _exit(dropped && ZipHelper::DecompressionFile(in.string(), out.string()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_TRUE(ReadFile(out) == payload);
}

}  // namespace
}  // namespace eh::util
