// Signed archives: keys, what the signed manifest binds, and every way of tampering with
// a signed archive that a reader must refuse, on real archive files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "engine/ArchiveSignature.h"
#include "engine/ArchiveWriter.h"
#include "engine/AssetArchive.h"
#include "tests/common/ArchiveTamper.h"
#include "tests/common/TempDir.h"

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

}  // namespace
}  // namespace eh::engine
