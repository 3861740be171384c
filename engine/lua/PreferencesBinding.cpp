// Binds PreferencesStore over the engine's preferences (engine/Preferences.h).
// Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Engine.h"
#include "engine/Preferences.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

// A tag type: the class has static members only.
struct PreferencesStore {};

// Fetches the service anew at each use and keeps no reference, so the store always belongs to the
// engine that is current.
engine::Preferences& Prefs() {
  return engine::Engine::Current().Service<engine::Preferences>();
}

}  // namespace

// Nothing is cached on the script side: each function goes straight to the engine's store. Save is
// the one that blocks the frame loop until the disk has caught up, so scripts should keep it for
// moments where a pause does no harm.
void BindPreferencesStore(LuaEnv& env) {
  BindClass<PreferencesStore>(env, "PreferencesStore")
      .StaticMethod(
          "GetString",
          [](const std::string& key, std::optional<std::string> fallback) {
            // A stored value wins over the fallback: with "a" stored and "b" as fallback the
            // result is "a", and "b" only when the key is missing. The result is never nil, so a
            // script that must tell a missing key from a stored one has to ask HasKey.
            return Prefs().GetString(key).value_or(fallback.value_or(""));
          },
          Params("key, fallback"),
          "The stored text of the key, else the fallback (else the empty string).")
      .StaticMethod(
          "SetString",
          [](const std::string& key, const std::string& value) { Prefs().SetString(key, value); },
          Params("key, value"), "Stores the text under the key.")
      .StaticMethod(
          "HasKey", [](const std::string& key) { return Prefs().HasKey(key); }, Params("key"),
          "Whether the key is stored.")
      .StaticMethod(
          "DeleteKey", [](const std::string& key) { Prefs().DeleteKey(key); }, Params("key"),
          "Removes the key.")
      .StaticMethod(
          "DeleteAll", [] { Prefs().DeleteAll(); }, "Removes every key.")
      .StaticMethod(
          "Save", [] { Prefs().Save(); },
          "Waits until every change made so far is on disk (changes are written shortly "
          "after they are made, off the frame loop).");
}

}  // namespace eh::script
