/*
 * Packs a folder of scripts into an archive, signed on request, or lists an archive that exists.
 * The options are parsed once, then checked in two steps: first whether listing is mixed with
 * packing, then, for packing alone, whether its options fit together. The packing step relies on
 * those checks and does not repeat them. Wrong usage ends with status 2, a failure during the work
 * with 1.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/CommandLine.h"
#include "app/Commands.h"
#include "engine/ArchiveSignature.h"
#include "engine/Log.h"
#include "script/PackChecks.h"
#include "script/ScriptPacker.h"

namespace eh::app {
namespace {

// emberhost pack --list ARCHIVE [--key PUBLIC_KEY]: each entry with its unpacked size,
// the total, and the signature. With a key, a refused signature is exit status 1 (the
// listing still printed), so a release script can gate on it.
int ListCommand(const std::string& archive, const std::optional<std::filesystem::path>& keyFile) {
  try {
    // Stays nullopt without --key, which tells the listing that there is no key to check against.
    std::optional<std::string> pem;
    if (keyFile) {
      std::ifstream in(*keyFile, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + keyFile->string());
      pem.emplace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    const auto listing = script::ListArchive(archive, pem);
    uint64_t total = 0;
    for (const auto& e : listing.entries) {
      // The size is cast because %llu expects unsigned long long, which uint64_t need not be.
      std::printf("%10llu  %s%s\n", static_cast<unsigned long long>(e.size), e.name.c_str(),
                  e.readable ? "" : "  (unreadable: the host would refuse it)");
      total += e.size;
    }
    std::printf("%zu entries, %llu bytes; %s\n", listing.entries.size(),
                static_cast<unsigned long long>(total), listing.signature.c_str());
    // Only a refused signature changes the status; entries marked unreadable in the listing still
    // end with 0.
    return listing.signatureRefused ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost pack: %s\n", e.what());
    return 1;
  }
}

// Checks how the options go together; answers the exit status when they do not.
std::optional<int> CheckPackOptions(const PackOptions& o, CLI::App& parser) {
  auto bad = [](const std::string& message) {
    std::fprintf(stderr, "emberhost pack: %s\n", message.c_str());
    return 2;
  };
  // The first rule broken is the one reported, so the order decides the message: --strip alone is
  // told about --bytecode, and --strip with --bytecode but no key is told about --sign.
  if (o.positional.size() != 2) {
    PrintUsage(parser, stderr);
    return 2;
  }
  if (o.proto && !std::filesystem::is_regular_file(*o.proto))
    return bad("no such file: " + o.proto->string());
  if (o.strip && !o.bytecode) return bad("--strip strips precompiled modules: it needs --bytecode");
  if (o.bytecode && !o.signKey)
    return bad(
        "--bytecode needs --sign KEY: the host loads precompiled modules only from an archive "
        "whose signature verified");
  // Parsed here only to reject a malformed text; Pack parses it again for the value and counts on
  // this check having passed.
  if (o.version && !engine::ArchiveVersion::Parse(*o.version))
    return bad("--version '" + *o.version +
               "': give the minor and the major number, as a version.txt holds them (\"2 1\" is "
               "minor 2, major 1), each at least 1");
  if (o.packageId && !engine::ArchiveRelease::IsValidPackageId(*o.packageId))
    return bad("--package-id '" + *o.packageId +
               "': use 1 to 200 letters, digits, '.', '_' or '-' (the package's "
               "resources/packageid)");
  if ((o.version || o.packageId) && !o.signKey)
    return bad("--version and --package-id are signed into the archive: they need --sign KEY");
  if (o.passphraseFile && !o.signKey) return bad("--passphrase-file is for the key of --sign");
  return std::nullopt;
}

// --list ARCHIVE goes alone, with --key at most; --key only with it.
std::optional<int> CheckListOptions(const PackOptions& o, CLI::App& parser) {
  // The two messages cover the two ways to go wrong, --key without --list and --list with a
  // packing option; both then fall through to the usage text and status 2. Neither option at all
  // is fine here and leads on to packing.
  if (!o.list && o.key) {
    std::fputs("emberhost pack: --key goes with --list\n", stderr);
  } else if (o.list && (!o.positional.empty() || o.proto || o.signKey || o.passphraseFile ||
                        o.version || o.packageId || o.bytecode || o.strip)) {
    std::fputs("emberhost pack: --list ARCHIVE lists an archive: only --key goes with it\n",
               stderr);
  } else {
    return std::nullopt;
  }
  PrintUsage(parser, stderr);
  return 2;
}

// Packs, its options checked.
int Pack(const PackOptions& o) {
  std::optional<engine::ArchiveVersion> version;
  if (o.version) version = engine::ArchiveVersion::Parse(*o.version);
  const auto& proto = o.proto;
  const auto& signKey = o.signKey;
  const auto& passphraseFile = o.passphraseFile;
  const auto& packageId = o.packageId;
  const bool bytecode = o.bytecode, strip = o.strip;
  const std::vector<std::string>& pos = o.positional;
  // Host log lines (libprotobuf's diagnostics on a descriptor set) go to stderr.
  struct Console {
    // Initialized before the constructor body runs, so AddSink gets a finished sink, and the
    // destructor removes that same one. As console lives outside the try block, the sink is still
    // attached while a failure is reported and goes on every return.
    std::shared_ptr<engine::ConsoleSink> sink = std::make_shared<engine::ConsoleSink>();
    Console() { engine::Log::AddSink(sink); }
    ~Console() { engine::Log::RemoveSink(sink); }
  } console;
  try {
    // Declared outside the if because options.signer points into it: the key has to outlive the
    // PackScripts call.
    std::optional<engine::ArchiveSigningKey> signer;
    if (signKey) {
      std::optional<std::string> pass;
      if (passphraseFile) pass = ReadPassphraseFile(*passphraseFile);
      signer = engine::ArchiveSigningKey::FromPemFile(*signKey, pass);
    }
    script::PackOptions options;
    options.protoFile = proto;
    options.bytecode = bytecode;
    options.strip = strip;
    options.signer = signer ? &*signer : nullptr;
    options.version = version;
    options.packageId = packageId.value_or("");
    auto r = script::PackScripts(pos[0], pos[1], options);
    // One of the two missing is enough for the warning: a signed archive with --version but no
    // --package-id gets it too. The pack still succeeds.
    if (signer && (!version || !packageId))
      std::fputs(
          "emberhost pack: warning: signed without --version and --package-id: a package with a "
          "key runs this archive as its own packaged archive, never as an update\n",
          stderr);
    // Skipped files are part of the normal report on stdout, while warnings go to stderr and stay
    // visible when stdout is redirected.
    for (const auto& s : r.skipped) std::printf("skipped %s\n", s.c_str());
    for (const auto& w : r.warnings)
      std::fprintf(stderr, "emberhost pack: warning: %s\n", w.c_str());
    // The summary is one line put together from several calls; the newline comes only after the
    // optional parts for key, version and package.
    std::printf("packed %d %smodules%s into %s", r.modules, bytecode ? "precompiled " : "",
                r.proto ? " and proto.bytes" : "", pos[1].c_str());
    // The same 16 leading characters of the id that keygen prints, so an archive can be matched to
    // its key by eye.
    if (signer) std::printf(", signed with key %s", signer->Id().substr(0, 16).c_str());
    if (version) std::printf(", version %s", version->Text().c_str());
    if (packageId) std::printf(" for package %s", packageId->c_str());
    std::printf("\n");
    // The test for keptBytes above zero also guards the division below. With 2000 bytes kept and
    // 1500 stripped, the line says 25% smaller.
    if (strip && r.keptBytes > 0)
      std::printf(
          "stripped line information and source names: the modules take %zu bytes instead of "
          "%zu (%.0f%% smaller), and their errors and tracebacks name no file or line "
          "(\"?:-1:\")\n",
          r.strippedBytes, r.keptBytes,
          100.0 * static_cast<double>(r.keptBytes - r.strippedBytes) /
              static_cast<double>(r.keptBytes));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost pack: %s\n", e.what());
    return 1;
  }
}

}  // namespace

// The listing rules come first because CheckPackOptions demands two positional arguments, which a
// --list call must not have.
int PackCommand(const std::vector<std::string>& args) {
  PackOptions o;
  auto parser = MakePackParser(o);
  if (auto status = Parse(*parser, args)) return *status;
  if (auto status = CheckListOptions(o, *parser)) return *status;
  if (o.list) return ListCommand(*o.list, o.key);
  if (auto status = CheckPackOptions(o, *parser)) return *status;
  return Pack(o);
}

}  // namespace eh::app
