// Lua glue of UiRect, the element scripts build UI trees from; components are added to
// elements by kind name (UiRect:Add).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/Engine.h"
#include "engine/ui/ClipArea.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Font.h"
#include "engine/ui/HitPolygon.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiRect.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/ControlExtensions.h"
#include "ui/NonRectangularButton.h"
#include "ui/Relays.h"
#include "ui/UICustomTextGradient.h"
#include "ui/lua/UiBinding.h"
#include "ui/lua/UiPoint.h"

namespace eh::ui {

using namespace engine::ui;

namespace {

// The font texts get unless given another: the package's copy of DejaVu Sans when it ships
// one ("<packaged assets>/fonts/DejaVuSans.ttf"), else the system's.
std::shared_ptr<Font> DefaultFont() {
  // Fonts already loaded, keyed by file path and shared by all calls. The entries are weak, so
  // this table never keeps a font alive by itself. There is no lock, which relies on the glue
  // running on the frame loop only.
  static std::map<std::string, std::weak_ptr<Font>> loaded;
  std::filesystem::path file;
  if (auto* e = engine::Engine::CurrentOrNull()) {
    auto packaged = e->Config().packagedAssetsDir / "fonts" / "DejaVuSans.ttf";
    // With an error code, exists() answers false on a file system error instead of throwing, so an
    // unreadable folder falls through to the system's font.
    std::error_code ec;
    // An empty assets directory must be ruled out: the joined path would then be the relative
    // "fonts/DejaVuSans.ttf" and be looked up in the working directory.
    if (!e->Config().packagedAssetsDir.empty() && std::filesystem::exists(packaged, ec))
      file = packaged;
  }
  if (file.empty()) file = Font::DefaultFontFile();
  if (file.empty())
    throw std::runtime_error("no font: install fonts-dejavu-core or ship fonts/DejaVuSans.ttf");
  // A path seen for the first time gets an empty slot here, and lock() gives null for it just as
  // for a font whose last owner is gone. Both cases load the file. If Load throws, the slot stays
  // without a font and the next call tries again.
  auto& slot = loaded[file.string()];
  if (auto f = slot.lock()) return f;
  auto f = Font::Load(file);
  slot = f;
  return f;
}

// Kinds of component an element can be given by name, so scripts build UI trees without
// a C++ type at hand.
using Adder = std::function<engine::Component*(engine::SceneObject&)>;
// Built once, on the first call, and constant afterwards. The keys are the exact names scripts
// pass to UiRect.Add.
const std::map<std::string, Adder>& Kinds() {
  static const std::map<std::string, Adder> kinds = [] {
    std::map<std::string, Adder> k;
    // The pointer argument only carries the type T, since a lambda's template parameter is awkward
    // to name in a call. It is always null and never read.
    auto add = [&k]<class T>(const char* name, T*) {
      k[name] = [](engine::SceneObject& o) -> engine::Component* { return &o.AddComponent<T>(); };
    };
    add("Image", static_cast<Image*>(nullptr));
    add("Button", static_cast<Button*>(nullptr));
    add("Slider", static_cast<Slider*>(nullptr));
    add("ScrollView", static_cast<ScrollView*>(nullptr));
    add("ClipArea", static_cast<ClipArea*>(nullptr));
    add("HitPolygon", static_cast<HitPolygon*>(nullptr));
    add("DragDropEvents", static_cast<DragDropEvents*>(nullptr));
    add("PointerDownUpEvents", static_cast<PointerDownUpEvents*>(nullptr));
    add("ReceiveMessage", static_cast<ReceiveMessage*>(nullptr));
    add("HelperEnable", static_cast<HelperEnable*>(nullptr));
    add("HelperUpdate", static_cast<HelperUpdate*>(nullptr));
    add("HelperLateUpdate", static_cast<HelperLateUpdate*>(nullptr));
    add("HelperFixUpdate", static_cast<HelperFixUpdate*>(nullptr));
    add("DontDestroyObject", static_cast<DontDestroyObject*>(nullptr));
    add("ScrollRectEx", static_cast<ScrollRectEx*>(nullptr));
    add("SliderEx", static_cast<SliderEx*>(nullptr));
    add("UICustomTextGradient", static_cast<UICustomTextGradient*>(nullptr));
    add("NonRectangularButton", static_cast<NonRectangularButton*>(nullptr));
    // Text has its own entry because a new one also needs a font, which the generic adder would
    // not set.
    k["Text"] = [](engine::SceneObject& o) -> engine::Component* {
      auto& t = o.AddComponent<Text>();
      t.SetFont(DefaultFont());
      return &t;
    };
    return k;
  }();
  return kinds;
}

// The component lands on the scene object that owns the rectangle, not on a new child. Names match
// exactly, so "text" throws where "Text" works.
engine::Component* AddKind(UiRect& rect, const std::string& kind) {
  auto it = Kinds().find(kind);
  if (it == Kinds().end())
    throw std::invalid_argument("UiRect.Add: no UI component kind '" + kind + "'");
  return it->second(rect.Owner());
}

// A null parent skips SetParent and leaves the new rectangle without one.
UiRect* CreateRect(const std::string& name, UiRect* parent) {
  auto& r = engine::Engine::Current().CreateSceneObject(name).AddComponent<UiRect>();
  if (parent) r.SetParent(parent);
  return &r;
}

}  // namespace

// Scripts call Create for an element, place it through anchors, pivot, position and size, then
// call Add for what it shows or does.
void BindUiRect(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<UiRect>(env, "UiRect")
      .Base<Component>()
      .StaticMethod(
          "Create", &CreateRect,
          "A new element (a scene object with a rectangle) under the parent rectangle, if any.")
      .Method(
          "SetAnchors",
          [](UiRect& r, float minX, float minY, float maxX, float maxY) {
            // Values are stored as given, without clamping. Equal minimum and maximum make the
            // anchors a point: 0.5, 0.5, 0.5, 0.5 pins the element to its parent's centre.
            r.anchorMin = {minX, minY};
            r.anchorMax = {maxX, maxY};
          },
          "Sets the anchors' minimum and maximum (0..1 of the parent).")
      .Method(
          "SetPivot",
          [](UiRect& r, float x, float y) {
            r.pivot = {x, y};
          },
          "Sets the pivot (0..1 of the rectangle).")
      .Method(
          "SetPosition",
          [](UiRect& r, float x, float y) {
            r.anchoredPosition = {x, y};
          },
          "Sets the position of the pivot relative to the anchors, in pixels.")
      .Method(
          "SetSize",
          [](UiRect& r, float w, float h) {
            // This is added to the anchors' span, so the Size property can answer something else.
            // With anchors 0 to 1 across a parent 800 wide, a width of -20 gives 780; with point
            // anchors, 200 gives 200.
            r.sizeDelta = {w, h};
          },
          "Sets the size beyond the anchors' span, in pixels.")
      .Method(
          "Stretch", [](UiRect& r) { r.Stretch(); },
          "Fills the parent: anchors at its corners, no offset.")
      .Property(
          "Position", [](const UiRect& r) { return ToPoint(r.anchoredPosition); },
          "The position relative to the anchors ({x, y}).")
      .Property(
          "Size", [](const UiRect& r) { return ToPoint(r.LocalArea().size); },
          "The rectangle's size now ({x, y}).")
      .Property(
          "Parent", &UiRect::Parent, [](UiRect& r, UiRect* p) { r.SetParent(p); },
          "The parent rectangle, or nil.")
      .Method("Add", &AddKind,
              "Adds a UI component of that kind name (\"Image\", \"Text\", \"Button\"...) and "
              "answers it.")
      .Method(
          "Get",
          [](const UiRect& r, const std::string& kind) { return r.Owner().GetComponent(kind); },
          "The element's component of that type name, or nil.");
}

}  // namespace eh::ui
