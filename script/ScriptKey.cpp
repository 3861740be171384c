/*
 * Decides once, in the constructor, what later archive checks demand, from two packaged text
 * resources. Without a key resource no signature is required; with a usable key one is required
 * outside the editor; an unusable key keeps that demand with no key to meet it. Each early return
 * leaves the remaining fields at their empty defaults.
 */
#include "script/ScriptKey.h"

#include "engine/ArchiveSignature.h"
#include "engine/Log.h"
#include "engine/Resources.h"

namespace eh::script {

ScriptKey::ScriptKey(engine::Engine& engine) : editor_(engine.Config().isEditor) {
  const auto pem = engine.Service<engine::Resources>().LoadText(ResourceName);
  if (!pem) {
    if (!editor_)
      engine::Log::Warning(
          "The package has no script signing key (resource scriptkey): script updates are not "
          "verified");
    return;
  }
  // Set before the key is parsed, so that a broken key does not look like an absent one:
  // UpdateCheck then still demands a signature outside the editor.
  configured_ = true;
  std::string why;
  key_ = engine::ArchivePublicKey::FromPem(*pem, &why);
  if (!key_) {
    engine::Log::Error("The package's script signing key (resource scriptkey) cannot be used: " +
                       why + "; script updates are refused");
    return;
  }
  if (editor_) return;  // the editor runs unsigned updates: there is nothing to match
  const auto id = engine.Service<engine::Resources>().LoadText(PackageIdResourceName);
  std::string text = id.value_or("");
  // A text file's own line break is no part of the id.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (engine::ArchiveRelease::IsValidPackageId(text)) {
    packageId_ = std::move(text);
    return;
  }
  engine::Log::Error(std::string("The package has a script signing key but ") +
                     (id ? "its identity (resource packageid) is no valid package id"
                         : "no identity (resource packageid)") +
                     ": script updates are refused");
}

}  // namespace eh::script
