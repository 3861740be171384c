/*
 * Creates the help desk object from a template and forwards requests to open its screens. Awake
 * registers the launcher, instantiates the template, keeps the object across scene loads and
 * remembers its SupportSdkMain, which the two Open methods use. RegisterComponentType supplies the
 * setters that turn text fields into that component's settings. The package slot separately holds
 * a template for callers to set and fetch.
 */
#include "sdk/HelpDeskLauncher.h"

#include <stdexcept>

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Scene.h"

namespace eh::sdk {
namespace {

// Held weakly, so registration does not keep a launcher alive.
std::weak_ptr<HelpDeskLauncher>& Registered() {
  static std::weak_ptr<HelpDeskLauncher> first;
  return first;
}

std::shared_ptr<ObjectTemplate>& PackageSlot() {
  static std::shared_ptr<ObjectTemplate> t;
  return t;
}

}  // namespace

std::shared_ptr<HelpDeskLauncher> HelpDeskLauncher::Instance() {
  auto live = Registered().lock();
  return live && live->IsAlive() ? live : nullptr;
}

void HelpDeskLauncher::Awake() {
  // The first live launcher stays registered; a later one takes over only once that one has
  // expired or is no longer alive.
  if (!Instance()) Registered() = std::static_pointer_cast<HelpDeskLauncher>(shared_from_this());
  if (!helpDeskTemplate || !helpDeskTemplate->instantiate)
    throw std::runtime_error("HelpDeskLauncher: helpDeskTemplate is not set");
  engine::Engine& e = Owner().GetEngine();
  engine::SceneObject& obj = helpDeskTemplate->instantiate(e);
  helpDeskObject = obj.shared_from_this();
  helpDeskMain = obj.GetComponentPtr<SupportSdkMain>();
  e.PersistAcrossSceneLoads(obj);
}

// Does nothing until Awake has found the component, and again once that component is dead or has
// no ui.
void HelpDeskLauncher::OpenHelpCenter() {
  if (helpDeskMain && helpDeskMain->IsAlive() && helpDeskMain->ui)
    helpDeskMain->ui->OpenHelpCenter();
}

void HelpDeskLauncher::OpenSupport() {
  if (helpDeskMain && helpDeskMain->IsAlive() && helpDeskMain->ui)
    helpDeskMain->ui->OpenSupportRequest("");
}

std::shared_ptr<ObjectTemplate> PackageTemplateFile(const std::string& file) {
  auto t = std::make_shared<ObjectTemplate>();
  t->name = file;
  // The file name is captured by value because the template outlives this call. Nothing is
  // instantiated until the function is invoked.
  t->instantiate = [file](engine::Engine& e) -> engine::SceneObject& {
    return e.Service<engine::SceneFiles>().Instantiate(file);
  };
  return t;
}

void SupportSdkMain::RegisterComponentType() {
  engine::ComponentFactory::Register<SupportSdkMain>();
  using engine::FieldKind;
  // Builds a setter for one string member. The member pointer is copied into the inner lambda,
  // which runs long after this helper has returned. The cast relies on the setter being used only
  // for SupportSdkMain components.
  auto text = [](std::string SupportAccountSettings::*member) {
    return [member](engine::Component& c, const engine::FieldValue& v) {
      static_cast<SupportSdkMain&>(c).settings.*member = std::get<std::string>(v);
    };
  };
  const std::string_view type = SupportSdkMain::StaticTypeName();
  engine::ComponentFactory::Field(type, "applicationId", FieldKind::Text,
                                  text(&SupportAccountSettings::applicationId));
  engine::ComponentFactory::Field(type, "clientId", FieldKind::Text,
                                  text(&SupportAccountSettings::clientId));
  engine::ComponentFactory::Field(type, "locale", FieldKind::Text,
                                  text(&SupportAccountSettings::locale));
  engine::ComponentFactory::Field(
      type, "helpDeskUrl", FieldKind::Text, [](engine::Component& c, const engine::FieldValue& v) {
        // An empty address is accepted. The prefix test is case-sensitive and looks only at
        // position 0; a refused value throws before the assignment, so the earlier setting
        // remains.
        const std::string& url = std::get<std::string>(v);
        // The SDK sends the client id there: never in the clear.
        if (!url.empty() && url.rfind("https://", 0) != 0)
          throw std::invalid_argument("helpDeskUrl must be an https:// address");
        static_cast<SupportSdkMain&>(c).settings.helpDeskUrl = url;
      });
  engine::ComponentFactory::Field(
      type, "commonTags", FieldKind::Text, [](engine::Component& c, const engine::FieldValue& v) {
        auto& tags = static_cast<SupportSdkMain&>(c).settings.commonTags;
        // Setting the field again replaces the tags instead of adding to them.
        tags.clear();
        const std::string& all = std::get<std::string>(v);
        // Splits at commas and drops empty pieces, but keeps spaces. For "a,,b" the pass at 0 adds
        // "a", the pass at 2 finds a comma at once and adds nothing, and the pass at 3 takes the
        // end, 4, as its comma and adds "b"; at becomes 5 and the loop stops.
        for (size_t at = 0; at <= all.size();) {
          size_t comma = all.find(',', at);
          if (comma == std::string::npos) comma = all.size();
          if (comma > at) tags.push_back(all.substr(at, comma - at));
          at = comma + 1;
        }
      });
}

void HelpDeskLauncher::SetPackageTemplate(std::shared_ptr<ObjectTemplate> t) {
  PackageSlot() = std::move(t);
}

// Null until SetPackageTemplate has stored a template.
std::shared_ptr<ObjectTemplate> HelpDeskLauncher::PackageTemplate() {
  return PackageSlot();
}

}  // namespace eh::sdk
