/*
 * Makes a key pair for signing archives and writes both halves as PEM files, the public one beside
 * the private one. The passphrase reader here also serves the pack command when it opens a signing
 * key.
 */
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "app/CommandLine.h"
#include "app/Commands.h"
#include "engine/ArchiveSignature.h"

namespace eh::app {

// The passphrase is the file's first line, so a file written by `echo` works.
std::string ReadPassphraseFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the passphrase file " + file.string());
  std::string line;
  std::getline(in, line);
  // Binary mode keeps the CR of a CRLF file, which would otherwise become part of the passphrase.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error("the passphrase file " + file.string() + " is empty");
  return line;
}

// Exit status 2 means wrong usage, 1 a failure while making or writing the keys.
int KeygenCommand(const std::vector<std::string>& args) {
  KeygenOptions o;
  auto parser = MakeKeygenParser(o);
  if (auto status = Parse(*parser, args)) return *status;
  if (o.positional.size() != 1) {
    PrintUsage(*parser, stderr);
    return 2;
  }
  const std::vector<std::string>& pos = o.positional;
  const auto& passphraseFile = o.passphraseFile;
  const std::filesystem::path priv = pos[0];
  // The suffix is appended, not swapped: key.pem gives key.pem.pub.
  const std::filesystem::path pub = pos[0] + ".pub";
  try {
    std::optional<std::string> pass;
    // Read before a key is generated, so an unreadable passphrase file ends the command with no
    // key written.
    if (passphraseFile) pass = ReadPassphraseFile(*passphraseFile);
    auto key = engine::ArchiveSigningKey::Generate();
    key.WritePemFiles(priv, pub, pass);
    std::printf(
        "wrote the private key %s (keep it secret, out of the repository) and the public key "
        "%s (ship it as the package's resources/scriptkey.pub); key %s\n",
        priv.c_str(), pub.c_str(), key.Id().substr(0, 16).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost keygen: %s\n", e.what());
    return 1;
  }
}

}  // namespace eh::app
