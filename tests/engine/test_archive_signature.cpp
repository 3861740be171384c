// Signed archives: keys, what the signed manifest binds, and every way of tampering with
// a signed archive that a reader must refuse, on real archive files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

#include "engine/ArchiveManifest.h"
#include "engine/ArchiveSignature.h"
#include "engine/ArchiveWriter.h"
#include "engine/AssetArchive.h"
#include "engine/Log.h"
#include "tests/common/ArchiveTamper.h"
#include "tests/common/TempDir.h"
#include "tests/common/ZipBomb.h"

namespace eh::engine {
namespace {

using eh::testing::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::vector<ArchiveEntry> SampleEntries() {
  std::string big;
  for (int i = 0; i < 300; ++i)
    big += "local v" + std::to_string(i) + " = " + std::to_string(i * 7) + "\n";
  return {{"Assets/LuaCode/LuaMain.bytes", "MainValue = {}\n" + big},
          {"Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", "hotfix:Complete(nil)\n"},
          {"proto.bytes", std::string("\x0a\x03\x00\xff\x01", 5)}};
}

class ArchiveSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = std::make_unique<ArchiveSigningKey>(ArchiveSigningKey::Generate());
    other_ = std::make_unique<ArchiveSigningKey>(ArchiveSigningKey::Generate());
    key_ = ArchivePublicKey::FromPem(signer_->PublicPem());
  }
  static void TearDownTestSuite() {
    signer_.reset();
    other_.reset();
    key_.reset();
  }

  fs::path Signed(const std::string& name, std::vector<ArchiveEntry> entries = SampleEntries(),
                  const ArchiveSigningKey* signer = signer_.get()) {
    const fs::path p = tmp_ / name;
    WriteArchive(p, std::move(entries), signer);
    return p;
  }
  // Signs the archive at p as it stands, whatever wrote it, the way the packer signs its
  // own: so that entries the packer never writes (stored ones, data that does not
  // inflate as its headers say) can be tried on archives that verify.
  static void SignAsIs(const fs::path& p) {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr) << err;
    std::vector<detail::StoredEntry> stored;
    std::string error;
    const bool read = detail::ReadStoredEntries(z, stored, error);
    zip_discard(z);
    ASSERT_TRUE(read) << error;
    const std::string manifest = detail::FormatManifest(signer_->Id(), stored);
    const std::string signature = signer_->Sign(manifest);
    eh::testing::PutEntry(p, kArchiveManifestEntry, manifest);
    eh::testing::PutEntry(p, kArchiveSignatureEntry, signature);
  }
  // Opens with the package's key, a signature required; the reason when refused.
  std::string Refusal(const fs::path& p, bool requireSigned = true) {
    std::string error;
    auto a = AssetArchive::FromFile(p, &error, {key_, requireSigned});
    return a ? std::string() : error;
  }

  TempDir tmp_{"eh_sig_"};
  static inline std::unique_ptr<ArchiveSigningKey> signer_, other_;
  static inline std::shared_ptr<const ArchivePublicKey> key_;
};

TEST_F(ArchiveSignatureTest, SignedArchiveVerifiesAndReadsBackEveryEntry) {
  const fs::path p = Signed("a.assetpk");
  std::string error;
  auto a = AssetArchive::FromFile(p, &error, {key_, true});
  ASSERT_TRUE(a) << error;
  EXPECT_TRUE(a->SignatureVerified());
  for (const auto& e : SampleEntries()) EXPECT_EQ(a->LoadText(e.name), e.bytes) << e.name;

  // Without a key the same archive opens unchecked, and never counts as verified.
  auto unchecked = AssetArchive::FromFile(p, &error);
  ASSERT_TRUE(unchecked);
  EXPECT_FALSE(unchecked->SignatureVerified());

  // Signatures are deterministic, so a signed archive is as reproducible as any other.
  EXPECT_EQ(eh::testing::ReadFileBytes(p), eh::testing::ReadFileBytes(Signed("b.assetpk")));
}

TEST_F(ArchiveSignatureTest, UnsignedArchiveIsRefusedOnlyWhenASignatureIsRequired) {
  const fs::path p = tmp_ / "plain.assetpk";
  WriteArchive(p, SampleEntries());
  EXPECT_EQ(Refusal(p), "Refused archive " + p.string() + ": it is not signed");
  std::string error;
  auto a = AssetArchive::FromFile(p, &error, {key_, false});
  ASSERT_TRUE(a) << error;
  EXPECT_FALSE(a->SignatureVerified());
  // A signature required and no key to check it with: nothing passes.
  EXPECT_THAT(Refusal(Signed("s.assetpk")), ::testing::IsEmpty());
  EXPECT_FALSE(AssetArchive::FromFile(p, &error, {nullptr, true}));
  EXPECT_THAT(error, HasSubstr("there is no usable key to check its signature"));
}

// Each way an archive can differ from what was signed, one row each.
TEST_F(ArchiveSignatureTest, TamperedArchivesAreRefusedWithTheReason) {
  using eh::testing::EntryBytes;
  using eh::testing::PutEntry;
  using eh::testing::RemoveEntry;
  const std::string lm = "Assets/LuaCode/LuaMain.bytes";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> tamper;
    std::string reason;
  } cases[] = {
      {"signed with another key",
       [&](const fs::path& p) { WriteArchive(p, SampleEntries(), other_.get()); },
       "it is signed with another key (" + other_->Id().substr(0, 16) +
           "), not with the package's key (" + signer_->Id().substr(0, 16) + ")"},
      {"entry content replaced", [&](const fs::path& p) { PutEntry(p, lm, "MainValue = evil\n"); },
       "entry " + lm + " differs from its signed manifest"},
      {"entry removed", [&](const fs::path& p) { RemoveEntry(p, "proto.bytes"); },
       "entry proto.bytes of its signed manifest is missing"},
      {"entry added",
       [&](const fs::path& p) { PutEntry(p, "Assets/LuaCode/Extra.bytes", "x = 1"); },
       "entry Assets/LuaCode/Extra.bytes is not listed in its signed manifest"},
      {"another archive's manifest and signature",
       [&](const fs::path& p) {
         auto entries = SampleEntries();
         entries[0].bytes = "MainValue = {} -- another build\n";
         const fs::path other = Signed("other.assetpk", entries);
         const std::string m = EntryBytes(other, kArchiveManifestEntry);
         const std::string s = EntryBytes(other, kArchiveSignatureEntry);
         PutEntry(p, kArchiveManifestEntry, m);
         PutEntry(p, kArchiveSignatureEntry, s);
       },
       "entry " + lm + " differs from its signed manifest"},
      {"another archive's signature over this manifest",
       [&](const fs::path& p) {
         auto entries = SampleEntries();
         entries[2].bytes = "other proto";
         const std::string s = EntryBytes(Signed("other.assetpk", entries), kArchiveSignatureEntry);
         PutEntry(p, kArchiveSignatureEntry, s);
       },
       "its signature does not verify with the package's key"},
      {"manifest truncated",
       [&](const fs::path& p) {
         const std::string m = EntryBytes(p, kArchiveManifestEntry);
         const std::string cut = m.substr(0, m.size() / 2);
         PutEntry(p, kArchiveManifestEntry, cut);
       },
       "its signature does not verify with the package's key"},
      {"manifest line removed, so an entry goes unlisted",
       [&](const fs::path& p) {
         std::string m = EntryBytes(p, kArchiveManifestEntry);
         const size_t line = m.find("\nentry ") + 1;
         m.erase(line, m.find('\n', line) + 1 - line);
         PutEntry(p, kArchiveManifestEntry, m);
       },
       "its signature does not verify with the package's key"},
      {"signature removed", [&](const fs::path& p) { RemoveEntry(p, kArchiveSignatureEntry); },
       "its manifest has no signature"},
      {"manifest removed", [&](const fs::path& p) { RemoveEntry(p, kArchiveManifestEntry); },
       "its signature has no manifest"},
      {"signature cut short",
       [&](const fs::path& p) { PutEntry(p, kArchiveSignatureEntry, std::string(63, '\0')); },
       "its signature is not an Ed25519 signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = Signed("t.assetpk");
    c.tamper(p);
    EXPECT_EQ(Refusal(p), "Refused archive " + p.string() + ": " + c.reason);
    // A signed archive that fails is refused even where unsigned ones are accepted.
    EXPECT_FALSE(Refusal(p, /*requireSigned=*/false).empty());
  }
}

// One flipped byte in the stored bytes of any entry, the manifest and its signature
// included, fails the check.
TEST_F(ArchiveSignatureTest, FlippedByteInAnyEntryIsRefused) {
  const fs::path p = Signed("a.assetpk");
  const std::string original = eh::testing::ReadFileBytes(p);
  const auto spans = eh::testing::StoredSpans(original);
  ASSERT_EQ(spans.size(), SampleEntries().size() + 2);
  for (const auto& s : spans) {
    for (size_t at : {s.offset, s.offset + s.size / 2, s.offset + s.size - 1}) {
      SCOPED_TRACE(s.name + " at " + std::to_string(at));
      std::string bytes = original;
      bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
      std::string error;
      EXPECT_FALSE(AssetArchive::FromBytes(bytes, "flipped", &error, {key_, true}));
      EXPECT_THAT(error, HasSubstr("Refused archive flipped: "));
    }
  }
}

// An archive of a few MiB is hashed on several threads, each over its own run of
// entries: a flip in the first, a middle or the last entry is still found, and an
// untouched one still verifies and reads back.
TEST_F(ArchiveSignatureTest, FlippedByteInALargeArchiveIsRefusedWhereverItIs) {
  std::mt19937 rng(7);
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 64; ++i) {
    std::string bytes(40000, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());  // incompressible: stored about as big
    entries.push_back({"Assets/LuaCode/Big" + std::to_string(100 + i) + ".bytes", bytes});
  }
  const std::string original = eh::testing::ReadFileBytes(Signed("big.assetpk", entries));
  const auto spans = eh::testing::StoredSpans(original);
  ASSERT_EQ(spans.size(), entries.size() + 2);
  ASSERT_GT(original.size(), 2u << 20);
  struct Case {
    const char* name;
    int entry;  // whose stored bytes get a flipped byte; -1: none
  } cases[] = {{"untouched", -1},
               {"first entry", 0},
               {"an entry in the middle", 31},
               {"the entry before the middle", 30},
               {"last entry", 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    if (c.entry >= 0) {
      const auto& span = spans[static_cast<size_t>(c.entry)];
      ASSERT_EQ(span.name, entries[static_cast<size_t>(c.entry)].name);
      bytes[span.offset + span.size / 2] ^= 0x10;
    }
    std::string error;
    auto a = AssetArchive::FromBytes(bytes, "big", &error, {key_, true});
    if (c.entry >= 0) {
      EXPECT_FALSE(a);
      EXPECT_EQ(error, "Refused archive big: entry " + entries[static_cast<size_t>(c.entry)].name +
                           " differs from its signed manifest");
      continue;
    }
    ASSERT_TRUE(a) << error;
    for (const auto& e : entries) EXPECT_TRUE(a->LoadText(e.name) == e.bytes) << e.name;
  }
}

// What a flip anywhere in the file may do: fail the load, or leave every entry reading
// exactly as signed (a time stamp in a header, say). Never a different entry.
TEST_F(ArchiveSignatureTest, FlippedByteAnywhereIsRefusedOrChangesNoEntry) {
  const auto entries = SampleEntries();
  const std::string original =
      eh::testing::ReadFileBytes(Signed("small.assetpk", {entries[1], entries[2]}));
  for (size_t at = 0; at < original.size(); ++at) {
    std::string bytes = original;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    auto a = AssetArchive::FromBytes(bytes, "flipped", nullptr, {key_, true});
    if (!a) continue;
    SCOPED_TRACE("flip at " + std::to_string(at) + " of " + std::to_string(original.size()));
    EXPECT_TRUE(a->SignatureVerified());
    EXPECT_EQ(a->LoadText(entries[1].name), entries[1].bytes);
    EXPECT_EQ(a->LoadText(entries[2].name), entries[2].bytes);
  }
}

// A verified archive is read from the bytes its check hashed, not through libzip as an
// unchecked one is: both ways give the same bytes for every kind of entry.
TEST_F(ArchiveSignatureTest, VerifiedReadsGiveWhatUncheckedReadsGive) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i % 17) + " of a table\n";
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 131) % 256);
  struct Case {
    const char* name;
    std::string entry, bytes;
    bool store;
  } cases[] = {
      {"deflated text", "Assets/LuaCode/Text.bytes", text, false},
      {"stored text", "Assets/LuaCode/Stored.bytes", text, true},
      {"deflated binary", "Assets/LuaCode/Binary.bytes", binary, false},
      {"stored binary", "Assets/LuaCode/StoredBinary.bytes", binary, true},
      {"empty, deflated", "Assets/LuaCode/Empty.bytes", "", false},
      {"empty, stored", "Assets/LuaCode/EmptyStored.bytes", "", true},
      {"a folder entry, no asset", "Assets/", "", true},
      {"a name with blanks", "Assets/LuaCode/two words.bytes", "x = 1", false},
  };
  const fs::path p = tmp_ / "kinds.assetpk";
  {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr) << err;
    for (const auto& c : cases) {
      zip_source_t* src = zip_source_buffer(z, c.bytes.data(), c.bytes.size(), 0);
      const zip_int64_t i = zip_file_add(z, c.entry.c_str(), src, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(i, 0) << zip_strerror(z);
      zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                               c.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
  }
  SignAsIs(p);
  std::string error;
  auto unchecked = AssetArchive::FromFile(p, &error);
  ASSERT_TRUE(unchecked) << error;
  // Inflated on demand, and inflated ahead while the archive opens: the same bytes.
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "inflated ahead" : "inflated on demand");
    ArchiveCheck check{key_, true};
    check.inflateAhead = ahead;
    auto verified = AssetArchive::FromFile(p, &error, check);
    ASSERT_TRUE(verified) << error;
    ASSERT_TRUE(verified->SignatureVerified());
    EXPECT_EQ(verified->AssetNames(), unchecked->AssetNames());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(verified->LoadText(c.entry), unchecked->LoadText(c.entry));
      if (c.entry.back() != '/') {
        EXPECT_EQ(verified->LoadText(c.entry), c.bytes);
      }
    }
    // The manifest reads back too (`pack --list` names its key from it), and a second
    // read of an entry gives the same as the first.
    EXPECT_EQ(verified->LoadText(kArchiveManifestEntry),
              unchecked->LoadText(kArchiveManifestEntry));
    EXPECT_EQ(verified->LoadText(cases[0].entry), text);
    EXPECT_EQ(verified->LoadText("Assets/LuaCode/Missing.bytes"), std::nullopt);
    // What was inflated ahead and not read yet goes; reads then inflate on demand.
    auto again = AssetArchive::FromFile(p, &error, check);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->LoadText(cases[0].entry), text);
    again->ReleaseInflatedAhead();
    EXPECT_EQ(again->LoadText(cases[2].entry), binary);
    EXPECT_EQ(again->LoadText(cases[0].entry), text);
    verified->Unload();
    EXPECT_EQ(verified->LoadText(cases[0].entry), std::nullopt);
  }
}

// The digest vouches for the stored bytes, not for what they inflate to: an entry whose
// data does not inflate to the size the signed manifest lists is refused when read, with
// one error line, as in an unchecked archive, however it was signed.
TEST_F(ArchiveSignatureTest, VerifiedEntriesThatDoNotInflateAsListedAreRefusedOnRead) {
  using eh::testing::Crc32;
  using eh::testing::OneEntryZip;
  using eh::testing::RawDeflate;
  const std::string name = "LuaMain.bytes";
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  const std::string deflated = RawDeflate(text);
  const auto size = static_cast<uint32_t>(text.size());
  struct Case {
    const char* name;
    std::string zip, error;
  } cases[] = {
      {"1 GiB declared honestly", eh::testing::ZipBomb(name, 1024, 1u << 30),
       "it inflates to 1073741824 bytes, more than the limit of 67108864 bytes for one asset"},
      {"1 GiB declared as 1000 bytes", eh::testing::ZipBomb(name, 1024, 1000),
       "it inflates to more than its declared size of 1000 bytes"},
      {"declared larger than it inflates", OneEntryZip(name, 8, deflated, Crc32(text), size + 1),
       "size differs from the archive's directory"},
      {"deflate stream cut short",
       OneEntryZip(name, 8, deflated.substr(0, deflated.size() / 2), Crc32(text), size),
       "size differs from the archive's directory"},
      {"no deflate stream at all", OneEntryZip(name, 8, "\xff\xff\xff\xff", 0, 10),
       "its data does not inflate (invalid block type)"},
      {"stored, declared larger than stored", OneEntryZip(name, 0, text, Crc32(text), size + 1),
       "size differs from the archive's directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = tmp_ / "odd.assetpk";
    eh::testing::WriteFileBytes(p, c.zip);
    SignAsIs(p);
    // Inflating ahead skips what does not inflate: the read reports it as before.
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(ahead ? "inflated ahead" : "inflated on demand");
      ArchiveCheck check{key_, true};
      check.inflateAhead = ahead;
      std::string error;
      auto a = AssetArchive::FromFile(p, &error, check);
      ASSERT_TRUE(a) << error;
      EXPECT_TRUE(a->SignatureVerified());
      auto capture = LogCapture::Start();
      EXPECT_FALSE(a->LoadText(name).has_value());
      EXPECT_EQ(capture->Texts(LogLevel::Error),
                std::vector<std::string>{"Cannot read asset " + name + " from " + p.string() +
                                         ": " + c.error});
    }
  }
}

// Entries are read from a verified archive without libzip, so only the methods the
// packer writes (stored, deflated) are accepted: any other fails the load, where the
// caller still falls back.
TEST_F(ArchiveSignatureTest, SignedEntriesOfAnotherCompressionMethodAreRefused) {
  if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1)) GTEST_SKIP() << "libzip without bzip2";
  const fs::path p = tmp_ / "bzip2.assetpk";
  const std::string bytes = "MainValue = {}\n";
  {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr) << err;
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    const zip_int64_t i = zip_file_add(z, "LuaMain.bytes", src, 0);
    ASSERT_GE(i, 0);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_BZIP2, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  SignAsIs(p);
  EXPECT_EQ(Refusal(p), "Refused archive " + p.string() +
                            ": entry LuaMain.bytes is compressed with method 12, which signed "
                            "archives do not use");
}

// The release lines of a signed manifest: what a verified archive states, read the same by
// a full load and by the boot's manifest-only read, and each malformed form refused with
// its line. The manifests are signed as they stand, so only the parser decides.
TEST_F(ArchiveSignatureTest, ReleaseLinesOfTheSignedManifest) {
  const fs::path plain = tmp_ / "plain.assetpk";
  WriteArchive(plain, SampleEntries());
  int err = 0;
  zip_t* z = zip_open(plain.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr) << err;
  std::vector<detail::StoredEntry> stored;
  std::string error;
  ASSERT_TRUE(detail::ReadStoredEntries(z, stored, error)) << error;
  zip_discard(z);
  const std::string entries = detail::FormatManifest(signer_->Id(), stored)
                                  .substr(std::string("emberhost signed archive 1\nkey ").size() +
                                          signer_->Id().size() + 1);
  struct Case {
    const char* name;
    std::string lines;  // between the key line and the entries
    std::optional<ArchiveVersion> version;
    std::string packageId;
    std::string refusal;  // empty: verifies
  } cases[] = {
      {"none", "", std::nullopt, "", ""},
      {"both", "version 12 3\npackage com.example.game\n", ArchiveVersion{12, 3},
       "com.example.game", ""},
      {"version only", "version 1 1\n", ArchiveVersion{1, 1}, "", ""},
      {"package only", "package a-b_c.9\n", std::nullopt, "a-b_c.9", ""},
      {"largest numbers", "version 2147483647 2147483647\n", ArchiveVersion{2147483647, 2147483647},
       "", ""},
      {"a zero", "version 0 3\n", {}, "", "malformed at line 3"},
      {"a number too large", "version 1 2147483648\n", {}, "", "malformed at line 3"},
      {"a sign", "version +1 3\n", {}, "", "malformed at line 3"},
      {"one number", "version 7\n", {}, "", "malformed at line 3"},
      {"three numbers", "version 1 2 3\n", {}, "", "malformed at line 3"},
      {"two blanks", "version 1  2\n", {}, "", "malformed at line 3"},
      {"version twice", "version 1 2\nversion 1 3\n", {}, "", "malformed at line 4"},
      {"package before version", "package p\nversion 1 2\n", {}, "", "malformed at line 4"},
      {"empty package", "package \n", {}, "", "malformed at line 3"},
      {"blank in package", "package a b\n", {}, "", "malformed at line 3"},
      {"package twice", "package a\npackage b\n", {}, "", "malformed at line 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = tmp_ / "release.assetpk";
    fs::copy_file(plain, p, fs::copy_options::overwrite_existing);
    const std::string manifest =
        "emberhost signed archive 1\nkey " + signer_->Id() + "\n" + c.lines + entries;
    eh::testing::PutEntry(p, kArchiveManifestEntry, manifest);
    eh::testing::PutEntry(p, kArchiveSignatureEntry, signer_->Sign(manifest));
    std::string loadError, readError;
    auto a = AssetArchive::FromFile(p, &loadError, {key_, true});
    const auto read = ReadSignedRelease(p, *key_, &readError);
    if (!c.refusal.empty()) {
      EXPECT_FALSE(a);
      EXPECT_THAT(loadError, HasSubstr("its signed manifest is " + c.refusal));
      EXPECT_FALSE(read);
      EXPECT_THAT(readError, HasSubstr("its signed manifest is " + c.refusal));
      continue;
    }
    ASSERT_TRUE(a) << loadError;
    ASSERT_TRUE(read) << readError;
    for (const ArchiveRelease* r : {&a->Release(), &*read}) {
      EXPECT_EQ(r->version, c.version);
      EXPECT_EQ(r->packageId, c.packageId);
    }
  }
  // Written by the archive writer: the same lines, read back.
  const fs::path w = tmp_ / "written.assetpk";
  WriteArchive(w, SampleEntries(), signer_.get(), {ArchiveVersion{4, 2}, "com.example.game"});
  const auto read = ReadSignedRelease(w, *key_, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->version, (ArchiveVersion{4, 2}));
  EXPECT_EQ(read->packageId, "com.example.game");
  EXPECT_THAT(eh::testing::EntryBytes(w, kArchiveManifestEntry),
              HasSubstr("\nversion 4 2\npackage com.example.game\nentry "));
  // The manifest-only read still checks the signature, and the key that made it.
  EXPECT_FALSE(ReadSignedRelease(plain, *key_, &error));
  EXPECT_EQ(error, "it is not signed");
  WriteArchive(w, SampleEntries(), other_.get(), {ArchiveVersion{4, 2}, "com.example.game"});
  EXPECT_FALSE(ReadSignedRelease(w, *key_, &error));
  EXPECT_THAT(error, HasSubstr("it is signed with another key"));
  // A release is signed or not written at all.
  EXPECT_THROW(WriteArchive(w, SampleEntries(), nullptr, {ArchiveVersion{4, 2}, ""}),
               std::runtime_error);
  EXPECT_THROW(WriteArchive(w, SampleEntries(), signer_.get(), {std::nullopt, "no blanks"}),
               std::runtime_error);
}

TEST_F(ArchiveSignatureTest, SigningRefusesNamesTheManifestCannotHold) {
  struct Case {
    const char* name;
    std::string entry;
    std::string error;
  } cases[] = {
      {"manifest name", kArchiveManifestEntry, "the name is reserved for the signature"},
      {"signature name", kArchiveSignatureEntry, "the name is reserved for the signature"},
      {"line break", "Assets/LuaCode/a\nb.bytes", "holds a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = tmp_ / "r.assetpk";
    try {
      WriteArchive(p, {{c.entry, "x"}}, signer_.get());
      ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 0);
  }
}

TEST_F(ArchiveSignatureTest, KeyFilesRoundTripAndAreNeverOverwritten) {
  const fs::path priv = tmp_ / "release-key", pub = tmp_ / "release-key.pub";
  signer_->WritePemFiles(priv, pub);
  struct stat st {};
  ASSERT_EQ(::stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ArchiveSigningKey::FromPemFile(priv).Id(), signer_->Id());
  auto key = ArchivePublicKey::FromPem(eh::testing::ReadFileBytes(pub));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Id(), signer_->Id());

  const std::string before = eh::testing::ReadFileBytes(priv);
  EXPECT_THROW(other_->WritePemFiles(priv, tmp_ / "fresh.pub"), std::runtime_error);
  EXPECT_THROW(other_->WritePemFiles(tmp_ / "fresh", pub), std::runtime_error);
  EXPECT_EQ(eh::testing::ReadFileBytes(priv), before);
  EXPECT_FALSE(fs::exists(tmp_ / "fresh"));
  EXPECT_FALSE(fs::exists(tmp_ / "fresh.pub"));
}

TEST_F(ArchiveSignatureTest, EncryptedPrivateKeyNeedsItsPassphrase) {
  const fs::path priv = tmp_ / "k", pub = tmp_ / "k.pub";
  signer_->WritePemFiles(priv, pub, std::string("correct horse"));
  EXPECT_THAT(eh::testing::ReadFileBytes(priv), HasSubstr("BEGIN ENCRYPTED PRIVATE KEY"));
  EXPECT_EQ(ArchiveSigningKey::FromPemFile(priv, std::string("correct horse")).Id(), signer_->Id());
  struct Case {
    const char* name;
    std::optional<std::string> pass;
    std::string error;
  } cases[] = {
      {"no passphrase", std::nullopt, "is encrypted: give its passphrase"},
      {"wrong passphrase", std::string("wrong"), "no usable PEM private key in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ArchiveSigningKey::FromPemFile(priv, c.pass);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
}

TEST_F(ArchiveSignatureTest, PublicKeyTextThatIsNoEd25519KeyIsRefused) {
  const fs::path priv = tmp_ / "k";
  signer_->WritePemFiles(priv, tmp_ / "k.pub");
  struct Case {
    const char* name;
    std::string pem;
    std::string error;
  } cases[] = {
      {"empty", "", "no PEM public key in it"},
      {"garbage", "-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n",
       "no PEM public key in it"},
      {"the private key", eh::testing::ReadFileBytes(priv), "no PEM public key in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ArchivePublicKey::FromPem(c.pem, &error));
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

// The format is plain Ed25519 over the manifest's bytes: the openssl command verifies a
// signature the packer made with a key pair as `emberhost keygen` writes it.
TEST_F(ArchiveSignatureTest, OpensslVerifiesTheManifestSignature) {
  const fs::path archive = Signed("a.assetpk");
  signer_->WritePemFiles(tmp_ / "k", tmp_ / "k.pub");
  TempDir::Write(tmp_ / "manifest", eh::testing::EntryBytes(archive, kArchiveManifestEntry));
  TempDir::Write(tmp_ / "sig", eh::testing::EntryBytes(archive, kArchiveSignatureEntry));
  const std::string cmd = "openssl pkeyutl -verify -pubin -inkey '" + (tmp_ / "k.pub").string() +
                          "' -rawin -in '" + (tmp_ / "manifest").string() + "' -sigfile '" +
                          (tmp_ / "sig").string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// An archive signed by an earlier host, committed with its manifest (tests/engine/golden):
// today's reader verifies and loads it, today's writer writes its manifest's very text,
// and one flipped byte in any entry refuses it. Tests that sign with today's writer alone
// would pass with a writer and reader changed together, stranding archives already out.
TEST(GoldenSignedArchiveTest, AnArchiveSignedByAnEarlierHostStillVerifiesAndLoads) {
  const fs::path golden = EH_SIGNED_GOLDEN_DIR;
  const fs::path archive = golden / "signed-archive-1.assetpk";
  std::string error;
  const auto key =
      ArchivePublicKey::FromPem(eh::testing::ReadFileBytes(golden / "golden-test-key.pub"), &error);
  ASSERT_TRUE(key) << error;
  const std::string manifest = eh::testing::ReadFileBytes(golden / "signed-archive-1.manifest");
  ASSERT_THAT(manifest,
              ::testing::StartsWith("emberhost signed archive 1\nkey " + key->Id() + "\n"));

  auto a = AssetArchive::FromFile(archive, &error, {key, true});
  ASSERT_TRUE(a) << error;
  EXPECT_TRUE(a->SignatureVerified());
  EXPECT_EQ(a->Release().version, (ArchiveVersion{2, 1}));
  EXPECT_EQ(a->Release().packageId, "com.example.golden");
  const fs::path src = golden / "signed-archive-1-src";
  for (const char* module : {"LuaMain", "Hotfix/LuaHotfixMain", "game/rules", "game/two words"}) {
    SCOPED_TRACE(module);
    EXPECT_EQ(a->LoadText(std::string("Assets/LuaCode/") + module + ".bytes"),
              eh::testing::ReadFileBytes(src / (std::string(module) + ".lua")));
  }
  EXPECT_EQ(eh::testing::EntryBytes(archive, kArchiveManifestEntry), manifest);

  // Today's writer, given the same entries and release, writes the same text.
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr) << err;
  std::vector<detail::StoredEntry> stored;
  const bool read = detail::ReadStoredEntries(z, stored, error);
  zip_discard(z);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(detail::FormatManifest(key->Id(), stored, a->Release()), manifest);

  const std::string original = eh::testing::ReadFileBytes(archive);
  const auto spans = eh::testing::StoredSpans(original);
  ASSERT_EQ(spans.size(), 6u);  // four modules, the manifest and its signature
  for (const auto& span : spans) {
    SCOPED_TRACE(span.name);
    std::string bytes = original;
    bytes[span.offset + span.size / 2] ^= 0x04;
    EXPECT_FALSE(AssetArchive::FromBytes(bytes, "golden", &error, {key, true}));
    EXPECT_THAT(error, HasSubstr("Refused archive golden: "));
  }
}

}  // namespace
}  // namespace eh::engine
