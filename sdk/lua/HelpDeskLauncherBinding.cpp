// Lua glue of HelpDeskLauncher with the support SDK types it hands out: the template it
// makes the SDK object from and the SDK's main component. The support SDK's account
// settings are readable, its client id is not bound.
#include <memory>
#include <string>

#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/ObjectTemplate.h"
#include "sdk/SupportSdk.h"
#include "sdk/lua/SdkBinding.h"

namespace eh::sdk {

// Builds the Lua classes for a help-desk launcher, the template it starts from and the SDK
// component it ends up with, by chaining entries on script::BindClass. Each entry is a small
// lambda or a member pointer, so a script's access goes straight to the live C++ object and the
// binders keep no state. A script usually starts at HelpDeskLauncher.Instance, opens a screen
// there, or goes on through helpDeskMain to the account settings.
void BindObjectTemplate(script::LuaEnv& env) {
  script::BindClass<ObjectTemplate>(env, "ObjectTemplate")
      .StaticMethod(
          "FromFile", [](const std::string& file) { return PackageTemplateFile(file); },
          "A template file of the package (below its assets folder), read at each instantiation.")
      .Property(
          "Name", [](const ObjectTemplate& t) { return t.name; }, "The template's name.");
}

// There are getters only, so a script can read the settings but not assign them through this
// class. HasUi reduces the ui pointer to a boolean, which keeps the pointer itself out of Lua.
void BindSupportSdkMain(script::LuaEnv& env) {
  script::BindClass<SupportSdkMain>(env, "SupportSdkMain")
      .Base<engine::Component>()
      .Property(
          "ApplicationId", [](const SupportSdkMain& m) { return m.settings.applicationId; },
          "The help-desk account's application id.")
      .Property(
          "HelpDeskUrl", [](const SupportSdkMain& m) { return m.settings.helpDeskUrl; },
          "The help desk's https address.")
      .Property(
          "Locale", [](const SupportSdkMain& m) { return m.settings.locale; },
          "The help desk's language.")
      .Property(
          "HasUi", [](const SupportSdkMain& m) { return m.ui != nullptr; },
          "Whether the SDK's screens are available.");
}

// The three fields are bound by member pointer, so a script can assign them too, unlike the
// getter-only Instance. Instance is looked up at each access, so a launcher made later is still
// found.
void BindHelpDeskLauncher(script::LuaEnv& env) {
  script::BindClass<HelpDeskLauncher>(env, "HelpDeskLauncher")
      .Base<engine::Component>()
      .StaticProperty(
          "Instance", [] { return HelpDeskLauncher::Instance(); },
          "The first launcher made, or nil before one.")
      .Field("helpDeskTemplate", &HelpDeskLauncher::helpDeskTemplate,
             "The support SDK's template with the account it stores (desktop: the device profile's "
             "\"support\").")
      .Field("helpDeskObject", &HelpDeskLauncher::helpDeskObject,
             "The SDK object this launcher made; kept across scene loads.")
      .Field("helpDeskMain", &HelpDeskLauncher::helpDeskMain,
             "The SDK's main component on helpDeskObject, or nil when the template failed.")
      .Method(
          "Awake", [](HelpDeskLauncher& l) { l.Awake(); },
          "Makes a further SDK object from the template (done once when the launcher is made).")
      .Method("OpenHelpCenter", &HelpDeskLauncher::OpenHelpCenter,
              "Opens the help center; nothing without helpDeskMain or its UI.")
      .Method("OpenSupport", &HelpDeskLauncher::OpenSupport,
              "Opens the support request form with empty tags; nothing without helpDeskMain or its "
              "UI.");
}

}  // namespace eh::sdk
