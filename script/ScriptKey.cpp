/*
 * Reads the key once, in the constructor, into fields that the header's two check methods combine
 * for archive checks.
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
  // Set before parsing: an unusable key leaves key_ null but configured_ true, so UpdateCheck
  // still demands a signature outside the editor.
  configured_ = true;
  std::string why;
  key_ = engine::ArchivePublicKey::FromPem(*pem, &why);
  if (!key_)
    engine::Log::Error("The package's script signing key (resource scriptkey) cannot be used: " +
                       why + "; script updates are refused");
}

}  // namespace eh::script
