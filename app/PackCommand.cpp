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
    std::optional<std::string> pem;
    if (keyFile) {
      std::ifstream in(*keyFile, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + keyFile->string());
      pem.emplace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    const auto listing = script::ListArchive(archive, pem);
    uint64_t total = 0;
    for (const auto& e : listing.entries) {
      std::printf("%10llu  %s%s\n", static_cast<unsigned long long>(e.size), e.name.c_str(),
                  e.readable ? "" : "  (unreadable: the host would refuse it)");
      total += e.size;
    }
    std::printf("%zu entries, %llu bytes; %s\n", listing.entries.size(),
                static_cast<unsigned long long>(total), listing.signature.c_str());
    return listing.signatureRefused ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost pack: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int PackCommand(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--list") {
    if (args.size() == 2) return ListCommand(args[1], std::nullopt);
    if (args.size() == 4 && args[2] == "--key") return ListCommand(args[1], args[3]);
    PrintUsage(PackSpec(), stderr);
    return 2;
  }
  std::vector<std::string> pos;
  std::optional<std::filesystem::path> proto, signKey, passphraseFile;
  std::optional<std::string> versionText, packageId;
  bool bytecode = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) == 0 && !FindOption(PackSpec(), a)) {
      std::fprintf(stderr, "emberhost pack: unknown option '%s'\n", a.c_str());
      return 2;
    }
    if (a == "--proto" || a == "--sign" || a == "--passphrase-file") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "emberhost pack: %s needs a file\n", a.c_str());
        return 2;
      }
      (a == "--proto" ? proto : a == "--sign" ? signKey : passphraseFile) = args[++i];
    } else if (a == "--version" || a == "--package-id") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "emberhost pack: %s needs a value\n", a.c_str());
        return 2;
      }
      (a == "--version" ? versionText : packageId) = args[++i];
    } else if (a == "--bytecode") {
      bytecode = true;
    } else if (a.rfind("--", 0) == 0) {  // --list and --key: a listing of its own
      std::fprintf(stderr, "emberhost pack: %s ARCHIVE comes first, alone\n",
                   a == "--key" ? "--key goes with --list" : "--list");
      PrintUsage(PackSpec(), stderr);
      return 2;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) {
    PrintUsage(PackSpec(), stderr);
    return 2;
  }
  if (proto && !std::filesystem::is_regular_file(*proto)) {
    std::fprintf(stderr, "emberhost pack: no such file: %s\n", proto->c_str());
    return 2;
  }
  if (bytecode && !signKey) {
    std::fputs(
        "emberhost pack: --bytecode needs --sign KEY: the host loads precompiled modules only "
        "from an archive whose signature verified\n",
        stderr);
    return 2;
  }
  std::optional<engine::ArchiveVersion> version;
  if (versionText) {
    version = engine::ArchiveVersion::Parse(*versionText);
    if (!version) {
      std::fprintf(stderr,
                   "emberhost pack: --version '%s': give the minor and the major number, as a "
                   "version.txt holds them (\"2 1\" is minor 2, major 1), each at least 1\n",
                   versionText->c_str());
      return 2;
    }
  }
  if (packageId && !engine::ArchiveRelease::IsValidPackageId(*packageId)) {
    std::fprintf(stderr,
                 "emberhost pack: --package-id '%s': use 1 to 200 letters, digits, '.', '_' or "
                 "'-' (the package's resources/packageid)\n",
                 packageId->c_str());
    return 2;
  }
  if ((version || packageId) && !signKey) {
    std::fputs(
        "emberhost pack: --version and --package-id are signed into the archive: they need "
        "--sign KEY\n",
        stderr);
    return 2;
  }
  if (passphraseFile && !signKey) {
    std::fputs("emberhost pack: --passphrase-file is for the key of --sign\n", stderr);
    return 2;
  }
  // Host log lines (libprotobuf's diagnostics on a descriptor set) go to stderr.
  struct Console {
    std::shared_ptr<engine::ConsoleSink> sink = std::make_shared<engine::ConsoleSink>();
    Console() { engine::Log::AddSink(sink); }
    ~Console() { engine::Log::RemoveSink(sink); }
  } console;
  try {
    std::optional<engine::ArchiveSigningKey> signer;
    if (signKey) {
      std::optional<std::string> pass;
      if (passphraseFile) pass = ReadPassphraseFile(*passphraseFile);
      signer = engine::ArchiveSigningKey::FromPemFile(*signKey, pass);
    }
    script::PackOptions options;
    options.protoFile = proto;
    options.bytecode = bytecode;
    options.signer = signer ? &*signer : nullptr;
    options.version = version;
    options.packageId = packageId.value_or("");
    auto r = script::PackScripts(pos[0], pos[1], options);
    if (signer && (!version || !packageId))
      std::fputs(
          "emberhost pack: warning: signed without --version and --package-id: a package with a "
          "key runs this archive as its own packaged archive, never as an update\n",
          stderr);
    for (const auto& s : r.skipped) std::printf("skipped %s\n", s.c_str());
    for (const auto& w : r.warnings)
      std::fprintf(stderr, "emberhost pack: warning: %s\n", w.c_str());
    std::printf("packed %d %smodules%s into %s", r.modules, bytecode ? "precompiled " : "",
                r.proto ? " and proto.bytes" : "", pos[1].c_str());
    if (signer) std::printf(", signed with key %s", signer->Id().substr(0, 16).c_str());
    if (version) std::printf(", version %s", version->Text().c_str());
    if (packageId) std::printf(" for package %s", packageId->c_str());
    std::printf("\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost pack: %s\n", e.what());
    return 1;
  }
}

}  // namespace eh::app
