// The package's public key for script archives: the built-in text resource "scriptkey"
// (resources/scriptkey.pub, the PEM file `emberhost keygen` writes beside the private
// key).
//
// The key is a packaged resource, not a value built into the host: the package is what
// the store installs and signs, read-only to the game, while the update directory (and
// anything that can write the game's data) never holds it; and one host build serves any
// package, each with its own key, changed with a package release.
//
// Read once per engine, on first use. Without the resource (development) one warning says
// updates are not verified and archives load as before; a resource that holds no usable
// key is an error line, and every update is then refused. Inside the editor the key is
// used only to tell verified archives (which may carry precompiled chunks) from others:
// nothing is refused for lacking a signature, and no warning is written.
//
// A package with a key also names its identity, the built-in text resource "packageid"
// (resources/packageid.txt, the id `emberhost pack --package-id` signs into its updates):
// an update signed for another package sharing the key is refused. Without it (or with
// one that is no valid id) an error line says so, and every update is refused.
//
// Thread: frame loop only.
#pragma once

#include <memory>
#include <string>

#include "engine/AssetArchive.h"
#include "engine/Engine.h"

namespace eh::script {

class ScriptKey : public engine::EngineService {
 public:
  static constexpr const char* ResourceName = "scriptkey";
  static constexpr const char* PackageIdResourceName = "packageid";

  explicit ScriptKey(engine::Engine& engine);

  // How the update directory's archive is checked: it must be signed with the key when
  // the package names one (outside the editor).
  engine::ArchiveCheck UpdateCheck() const { return {key_, configured_ && !editor_}; }
  // How the packaged archive is checked: installed with the package, it need not be
  // signed, but one that is signed must verify.
  engine::ArchiveCheck PackagedCheck() const { return {key_, false}; }
  // The package's identity; empty when it names none (or no key).
  const std::string& PackageId() const { return packageId_; }

 private:
  std::shared_ptr<const engine::ArchivePublicKey> key_;  // null: absent or unusable
  bool configured_ = false;                              // the package names a key
  std::string packageId_;
  bool editor_ = false;
};

}  // namespace eh::script
