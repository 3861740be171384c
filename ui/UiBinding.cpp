// Lua glue for the UI. Points and sizes cross as pairs of numbers in calls and as
// {x = ..., y = ...} tables in results; colours as four numbers 0..1 (graphics) or
// 0..255 (gradient). Components are added to elements by kind name (UiRect:Add).
#include "ui/UiBinding.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/ui/Camera.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Font.h"
#include "engine/ui/HitPolygon.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSurface.h"
#include "engine/ui/UiSystem.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"
#include "ui/ControlExtensions.h"
#include "ui/NonRectangularButton.h"
#include "ui/PlayVideo.h"
#include "ui/Relays.h"
#include "ui/UICustomTextGradient.h"

namespace eh::ui {
namespace {

using namespace engine::ui;
using Point = std::map<std::string, float>;

Point ToPoint(glm::vec2 v) {
  return {{"x", v.x}, {"y", v.y}};
}

// The font texts get unless given another: the package's copy of DejaVu Sans when it ships
// one ("<packaged assets>/fonts/DejaVuSans.ttf"), else the system's.
std::shared_ptr<Font> DefaultFont() {
  static std::map<std::string, std::weak_ptr<Font>> loaded;
  std::filesystem::path file;
  if (auto* e = engine::Engine::CurrentOrNull()) {
    auto packaged = e->Config().packagedAssetsDir / "fonts" / "DejaVuSans.ttf";
    std::error_code ec;
    if (!e->Config().packagedAssetsDir.empty() && std::filesystem::exists(packaged, ec))
      file = packaged;
  }
  if (file.empty()) file = Font::DefaultFontFile();
  if (file.empty())
    throw std::runtime_error("no font: install fonts-dejavu-core or ship fonts/DejaVuSans.ttf");
  auto& slot = loaded[file.string()];
  if (auto f = slot.lock()) return f;
  auto f = Font::Load(file);
  slot = f;
  return f;
}

// Kinds of component an element can be given by name, so scripts build UI trees without
// a C++ type at hand.
using Adder = std::function<engine::Component*(engine::SceneObject&)>;
const std::map<std::string, Adder>& Kinds() {
  static const std::map<std::string, Adder> kinds = [] {
    std::map<std::string, Adder> k;
    auto add = [&k]<class T>(const char* name, T*) {
      k[name] = [](engine::SceneObject& o) -> engine::Component* { return &o.AddComponent<T>(); };
    };
    add("Image", static_cast<Image*>(nullptr));
    add("Button", static_cast<Button*>(nullptr));
    add("Slider", static_cast<Slider*>(nullptr));
    add("ScrollView", static_cast<ScrollView*>(nullptr));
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
    k["Text"] = [](engine::SceneObject& o) -> engine::Component* {
      auto& t = o.AddComponent<Text>();
      t.SetFont(DefaultFont());
      return &t;
    };
    return k;
  }();
  return kinds;
}

engine::Component* AddKind(UiRect& rect, const std::string& kind) {
  auto it = Kinds().find(kind);
  if (it == Kinds().end())
    throw std::invalid_argument("UiRect.Add: no UI component kind '" + kind + "'");
  return it->second(rect.Owner());
}

UiRect* CreateRect(const std::string& name, UiRect* parent) {
  auto& r = engine::Engine::Current().CreateSceneObject(name).AddComponent<UiRect>();
  if (parent) r.SetParent(parent);
  return &r;
}

// A surface over the screen; with a camera, on a plane in front of an orthographic camera
// of one world unit per pixel, so its events carry that camera.
UiSurface* CreateSurface(const std::string& name, bool withCamera) {
  auto& e = engine::Engine::Current();
  auto& obj = e.CreateSceneObject(name);
  auto& s = obj.AddComponent<UiSurface>();
  if (withCamera) {
    auto& cam = e.CreateSceneObject(name + " Camera").AddComponent<Camera>();
    cam.orthographic = true;
    cam.orthographicSize = e.Service<UiSystem>().ScreenSize().y * 0.5f;
    cam.position = {0.f, 0.f, -100.f};
    s.mode = SurfaceMode::ScreenCamera;
    s.SetCamera(&cam);
  }
  return &s;
}

glm::vec4 Rgba(float r, float g, float b, std::optional<float> a) {
  return {r, g, b, a.value_or(1.f)};
}

engine::ui::Color32 Bytes4(int r, int g, int b, int a) {
  auto ch = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  return {ch(r), ch(g), ch(b), ch(a)};
}

}  // namespace

void BindUi(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;

  // ---- the pointer event record
  BindClass<PointerEvent>(env, "PointerEvent")
      .Property("Position", [](const PointerEvent& e) { return ToPoint(e.position); })
      .Property("Delta", [](const PointerEvent& e) { return ToPoint(e.delta); })
      .Property("PressPosition", [](const PointerEvent& e) { return ToPoint(e.pressPosition); })
      .Field("PointerId", &PointerEvent::pointerId)
      .Field("Button", &PointerEvent::button)
      .Field("ClickCount", &PointerEvent::clickCount)
      .Field("Dragging", &PointerEvent::dragging)
      .Field("EligibleForClick", &PointerEvent::eligibleForClick)
      .Field("Used", &PointerEvent::used)
      .Property("PointerPress", [](const PointerEvent& e) { return e.pointerPress; })
      .Property("PointerDrag", [](const PointerEvent& e) { return e.pointerDrag; })
      .Property("PointerEnter", [](const PointerEvent& e) { return e.pointerEnter; })
      .Method("Use", &PointerEvent::Use);

  // ---- elements and surfaces
  BindClass<UiRect>(env, "UiRect")
      .Base<Component>()
      .StaticMethod("Create", &CreateRect)
      .Method("SetAnchors",
              [](UiRect& r, float minX, float minY, float maxX, float maxY) {
                r.anchorMin = {minX, minY};
                r.anchorMax = {maxX, maxY};
              })
      .Method("SetPivot",
              [](UiRect& r, float x, float y) {
                r.pivot = {x, y};
              })
      .Method("SetPosition",
              [](UiRect& r, float x, float y) {
                r.anchoredPosition = {x, y};
              })
      .Method("SetSize",
              [](UiRect& r, float w, float h) {
                r.sizeDelta = {w, h};
              })
      .Method("Stretch", [](UiRect& r) { r.Stretch(); })
      .Property("Position", [](const UiRect& r) { return ToPoint(r.anchoredPosition); })
      .Property("Size", [](const UiRect& r) { return ToPoint(r.LocalArea().size); })
      .Property("Parent", &UiRect::Parent, [](UiRect& r, UiRect* p) { r.SetParent(p); })
      .Method("Add", &AddKind)
      .Method("Get", [](const UiRect& r, const std::string& kind) {
        return r.Owner().GetComponent(kind);
      });
  BindClass<UiSurface>(env, "UiSurface")
      .Base<Component>()
      .StaticMethod("Create", [](const std::string& name,
                                 bool withCamera) { return CreateSurface(name, withCamera); })
      .Property("Rect", [](const UiSurface& s) { return &s.Rect(); })
      .Field("SortOrder", &UiSurface::sortOrder)
      .Property("Camera", &UiSurface::GetCamera);
  BindClass<Camera>(env, "Camera").Base<Component>().Field("Orthographic", &Camera::orthographic);
  BindClass<UiSystem>(env, "UiScreen")
      .StaticProperty("Width",
                      [] { return engine::Engine::Current().Service<UiSystem>().ScreenSize().x; })
      .StaticProperty("Height",
                      [] { return engine::Engine::Current().Service<UiSystem>().ScreenSize().y; });

  // ---- graphics
  BindClass<Graphic>(env, "Graphic")
      .Base<Component>()
      .Method("SetColor", [](Graphic& g, float r, float gr, float b,
                             std::optional<float> a) { g.SetColor(Rgba(r, gr, b, a)); })
      .Field("RaycastTarget", &Graphic::raycastTarget)
      .Property("Rect", [](const Graphic& g) { return &g.Rect(); });
  BindClass<Image>(env, "Image").Base<Graphic>();
  BindClass<Text>(env, "Text")
      .Base<Graphic>()
      .Property("Text", &Text::GetText, [](Text& t, std::string s) { t.SetText(std::move(s)); })
      .Property("FontSize", &Text::FontSize, &Text::SetFontSize)
      .Property(
          "Alignment", [](const Text& t) { return static_cast<int>(t.Alignment()); },
          [](Text& t, int a) {
            if (a < 0 || a > 8)
              throw std::invalid_argument("Text.Alignment: 0 (upper left) to 8 (lower right)");
            t.SetAlignment(static_cast<TextAnchor>(a));
          })
      .Method("SetWrap", &Text::SetWrap)
      .Method("SetLineSpacing", &Text::SetLineSpacing);

  // ---- controls
  BindClass<Button>(env, "Button")
      .Base<Component>()
      .Field("Interactable", &Button::interactable)
      .Method("AddOnClick",
              [](Button& b, std::function<void()> f) { b.onClick.AddListener(std::move(f)); })
      .Method("RemoveAllOnClick", [](Button& b) { b.onClick.RemoveAllListeners(); });
  BindClass<Slider>(env, "Slider")
      .Base<Component>()
      .Property("Value", &Slider::Value, &Slider::SetValue)
      .Property("MinValue", &Slider::MinValue)
      .Property("MaxValue", &Slider::MaxValue)
      .Method("SetRange", &Slider::SetRange)
      .Property("WholeNumbers", &Slider::WholeNumbers, &Slider::SetWholeNumbers)
      .Field("Interactable", &Slider::interactable)
      .Method("SetHandle", &Slider::SetHandle)
      .Method("AddOnValueChanged", [](Slider& s, std::function<void(float)> f) {
        s.onValueChanged.AddListener(std::move(f));
      });
  BindClass<ScrollView>(env, "ScrollView")
      .Base<Component>()
      .Property("Content", &ScrollView::Content, &ScrollView::SetContent)
      .Field("Horizontal", &ScrollView::horizontal)
      .Field("Vertical", &ScrollView::vertical)
      .Property(
          "Movement", [](const ScrollView& s) { return static_cast<int>(s.movement); },
          [](ScrollView& s, int m) {
            if (m < 0 || m > 2)
              throw std::invalid_argument(
                  "ScrollView.Movement: 0 unrestricted, 1 elastic, 2 clamped");
            s.movement = static_cast<ScrollMovement>(m);
          })
      .Field("Elasticity", &ScrollView::elasticity);
  BindClass<HitPolygon>(env, "HitPolygon")
      .Base<Component>()
      .Method("SetPoints",
              [](HitPolygon& p, const std::vector<float>& xy) {
                if (xy.size() % 2 != 0)
                  throw std::invalid_argument("HitPolygon.SetPoints: x, y pairs expected");
                p.points.clear();
                for (size_t i = 0; i + 1 < xy.size(); i += 2)
                  p.points.push_back({xy[i], xy[i + 1]});
              })
      .Method("ContainsPoint", [](const HitPolygon& p, float x, float y) {
        return p.ContainsPoint({x, y});
      });

  // ---- relays and extended controls
  BindClass<DragDropEvents>(env, "DragDropEvents")
      .Base<Component>()
      .Field("OnBeginDragAction", &DragDropEvents::OnBeginDragAction)
      .Field("OnDragAction", &DragDropEvents::OnDragAction)
      .Field("OnEndDragAction", &DragDropEvents::OnEndDragAction)
      .Field("OnDropAction", &DragDropEvents::OnDropAction)
      .Field("OnPointerClickAction", &DragDropEvents::OnPointerClickAction)
      .Method("OnBeginDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnBeginDrag(e); })
      .Method("OnDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnDrag(e); })
      .Method("OnEndDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnEndDrag(e); })
      .Method("OnDrop", [](DragDropEvents& d, PointerEvent& e) { d.OnDrop(e); })
      .Method("OnPointerClick", [](DragDropEvents& d, PointerEvent& e) { d.OnPointerClick(e); });
  BindClass<PointerDownUpEvents>(env, "PointerDownUpEvents")
      .Base<Component>()
      .Field("OnPointerDownAction", &PointerDownUpEvents::OnPointerDownAction)
      .Field("OnPointerUpAction", &PointerDownUpEvents::OnPointerUpAction)
      .Method("OnPointerDown", [](PointerDownUpEvents& d, PointerEvent& e) { d.OnPointerDown(e); })
      .Method("OnPointerUp", [](PointerDownUpEvents& d, PointerEvent& e) { d.OnPointerUp(e); });
  BindClass<HelperEnable>(env, "HelperEnable").Base<Component>().Field("act", &HelperEnable::act);
  BindClass<HelperUpdate>(env, "HelperUpdate").Base<Component>().Field("act", &HelperUpdate::act);
  BindClass<HelperLateUpdate>(env, "HelperLateUpdate")
      .Base<Component>()
      .Field("act", &HelperLateUpdate::act);
  BindClass<HelperFixUpdate>(env, "HelperFixUpdate")
      .Base<Component>()
      .Field("act", &HelperFixUpdate::act);
  BindClass<ScrollRectEx>(env, "ScrollRectEx")
      .Base<ScrollView>()
      .Field("OnBeginDragFunc", &ScrollRectEx::OnBeginDragFunc)
      .Field("OnDragFunc", &ScrollRectEx::OnDragFunc)
      .Field("OnEndDragFunc", &ScrollRectEx::OnEndDragFunc);
  BindClass<SliderEx>(env, "SliderEx")
      .Base<Slider>()
      .Property("immediateValue", &SliderEx::immediateValue, &SliderEx::SetImmediateValue);
}

// Reached by name through the lazy lookup only: nothing in the prepared list names them.
void BindUiByName(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<ReceiveMessage>(env, "ReceiveMessage")
      .Base<Component>()
      .Field("OnAction", &ReceiveMessage::OnAction)
      .Method("OnMessage", &ReceiveMessage::OnMessage);
}

// The same kinds for scene objects in general: AddComponent by type name and scene files.
void RegisterUiComponentTypes() {
  using engine::ComponentFactory;
  ComponentFactory::Register<DragDropEvents>();
  ComponentFactory::Register<PointerDownUpEvents>();
  ComponentFactory::Register<ReceiveMessage>();
  ComponentFactory::Register<HelperEnable>();
  ComponentFactory::Register<HelperUpdate>();
  ComponentFactory::Register<HelperLateUpdate>();
  ComponentFactory::Register<HelperFixUpdate>();
  ComponentFactory::Register<DontDestroyObject>();
  ComponentFactory::Register<UiRect>();
  // Reached by the named message "OnMessage" with a text.
  ComponentFactory::Message("ReceiveMessage", "OnMessage", &ReceiveMessage::OnMessage);
}

void RegisterUiBindings() {
  RegisterUiComponentTypes();
  script::BindingRegistry::Add("ui", &BindUi);
  script::BindingRegistry::AddLazy<ReceiveMessage>("ReceiveMessage",
                                                   [](script::LuaEnv& env) { BindUiByName(env); });
  script::BindingRegistry::AddLazy<DontDestroyObject>("DontDestroyObject", [](script::LuaEnv& env) {
    script::BindClass<DontDestroyObject>(env, "DontDestroyObject").Base<engine::Component>();
  });
  script::BindingRegistry::AddLazy<UICustomTextGradient>(
      "UICustomTextGradient", [](script::LuaEnv& env) {
        script::BindClass<UICustomTextGradient>(env, "UICustomTextGradient")
            .Base<engine::Component>()
            .Method("SetTopColor", [](UICustomTextGradient& g, int r, int gr, int b,
                                      int a) { g.SetTopColor(Bytes4(r, gr, b, a)); })
            .Method("SetBottomColor", [](UICustomTextGradient& g, int r, int gr, int b, int a) {
              g.SetBottomColor(Bytes4(r, gr, b, a));
            });
      });
  script::BindingRegistry::AddLazy<NonRectangularButton>(
      "NonRectangularButton", [](script::LuaEnv& env) {
        script::BindClass<NonRectangularButton>(env, "NonRectangularButton").Base<Image>();
      });
  script::BindingRegistry::AddLazy<PlayVideo>("PlayVideo", [](script::LuaEnv& env) {
    script::BindClass<PlayVideo>(env, "PlayVideo")
        .Base<engine::Component>()
        .StaticMethod("Play",
                      [](const std::string& name, std::function<void()> act) {
                        return &PlayVideo::Play(name, std::move(act));
                      })
        .Field("videoName", &PlayVideo::videoName)
        .Field("onPlayEnd", &PlayVideo::onPlayEnd);
  });
}

}  // namespace eh::ui
