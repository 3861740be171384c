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
#include "engine/ui/ClipArea.h"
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

// The two floats are copied into a new map, so a script that writes to x or y of the result
// changes only its own table. To move or resize an element it has to go through setters such as
// SetPosition and SetSize.
Point ToPoint(glm::vec2 v) {
  return {{"x", v.x}, {"y", v.y}};
}

// The font texts get unless given another: the package's copy of DejaVu Sans when it ships
// one ("<packaged assets>/fonts/DejaVuSans.ttf"), else the system's.
std::shared_ptr<Font> DefaultFont() {
  // Fonts already loaded, by file path. The references are weak, so the cache keeps no font alive:
  // texts share one copy while any holder remains, and after the last one lets go the next call
  // loads the file again.
  static std::map<std::string, std::weak_ptr<Font>> loaded;
  // Stays empty until a file is found; both steps below test for that.
  std::filesystem::path file;
  // With no engine current there is no package directory to look in, and the search goes straight
  // to the system's font.
  if (auto* e = engine::Engine::CurrentOrNull()) {
    auto packaged = e->Config().packagedAssetsDir / "fonts" / "DejaVuSans.ttf";
    // With an error code, exists() answers false on a file system error instead of throwing, so an
    // unreadable package directory leads to the system's font too.
    std::error_code ec;
    // The directory itself is tested for being empty, because the joined path would then be the
    // relative "fonts/DejaVuSans.ttf" and could match a file below the working directory.
    if (!e->Config().packagedAssetsDir.empty() && std::filesystem::exists(packaged, ec))
      file = packaged;
  }
  // The second choice, asked only when the package gave nothing. If this is empty as well there is
  // no font to draw with, and the caller gets an exception rather than a text without one.
  if (file.empty()) file = Font::DefaultFontFile();
  if (file.empty())
    throw std::runtime_error("no font: install fonts-dejavu-core or ship fonts/DejaVuSans.ttf");
  // The first use of a path creates an empty slot, whose lock() gives null and so leads to a load.
  // If the load throws, the slot stays empty and the next call tries again.
  auto& slot = loaded[file.string()];
  if (auto f = slot.lock()) return f;
  // This local holds the font while the slot takes its weak reference. Storing the result of Load
  // in the slot alone would free the font at once.
  auto f = Font::Load(file);
  slot = f;
  return f;
}

// Kinds of component an element can be given by name, so scripts build UI trees without
// a C++ type at hand.
using Adder = std::function<engine::Component*(engine::SceneObject&)>;
// The table from kind name to the function that adds it, built once on the first call and constant
// afterwards. AddKind looks names up here, so a new kind needs one entry and no other change to be
// reachable through UiRect:Add.
const std::map<std::string, Adder>& Kinds() {
  static const std::map<std::string, Adder> kinds = [] {
    std::map<std::string, Adder> k;
    // The second parameter carries only a type: the compiler deduces T from the null pointer,
    // which is not read. A call with "Slider" and a Slider* therefore stores a function that runs
    // AddComponent<Slider>().
    auto add = [&k]<class T>(const char* name, T*) {
      // T is fixed at compile time, so the stored function captures nothing and stays valid after
      // the builder and its reference to k are gone.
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
    // Text has an entry of its own because it needs a font before it can show anything.
    // DefaultFont runs at each such call, not when the table is built, so a missing font is
    // reported when a script adds a text.
    k["Text"] = [](engine::SceneObject& o) -> engine::Component* {
      auto& t = o.AddComponent<Text>();
      t.SetFont(DefaultFont());
      return &t;
    };
    // PlayVideo has no entry, since PlayVideo::Play makes its own scene object instead of joining
    // an element.
    return k;
  }();
  return kinds;
}

// Finds the kind by its exact, case-sensitive name and adds it to the scene object that holds the
// rectangle. An unknown name such as "image" throws before anything is added, and the message
// repeats it.
engine::Component* AddKind(UiRect& rect, const std::string& kind) {
  auto it = Kinds().find(kind);
  if (it == Kinds().end())
    throw std::invalid_argument("UiRect.Add: no UI component kind '" + kind + "'");
  return it->second(rect.Owner());
}

// Makes the scene object first, gives it a rectangle, then attaches that to the parent. A null
// parent leaves the rectangle unattached, and a script can set its Parent later. An engine must be
// current.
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
    // The camera sits on a scene object of its own, named after the surface: "Hud" gets "Hud
    // Camera".
    auto& cam = e.CreateSceneObject(name + " Camera").AddComponent<Camera>();
    cam.orthographic = true;
    // The orthographic size is half the visible height. On a screen 1080 pixels high it is 540, so
    // the view spans 1080 world units, one per pixel.
    cam.orthographicSize = e.Service<UiSystem>().ScreenSize().y * 0.5f;
    cam.position = {0.f, 0.f, -100.f};
    // The mode and the camera are set together. Without this branch the surface keeps its default
    // mode and its events carry no camera from here, which matters to NonRectangularButton: it
    // accepts a pointer only when there is an event camera.
    s.mode = SurfaceMode::ScreenCamera;
    s.SetCamera(&cam);
  }
  return &s;
}

// The default depends on whether alpha was given, not on its value: (1, 0.5, 0) becomes (1, 0.5,
// 0, 1), while an explicit alpha of 0 stays 0. The channels are not clamped here.
glm::vec4 Rgba(float r, float g, float b, std::optional<float> a) {
  return {r, g, b, a.value_or(1.f)};
}

// Clamps before narrowing to a byte. 300 becomes 255 and -5 becomes 0; a bare cast would wrap 300
// round to 44.
engine::ui::Color32 Bytes4(int r, int g, int b, int a) {
  auto ch = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  return {ch(r), ch(g), ch(b), ch(a)};
}

}  // namespace

// Describes the UI classes to one script environment. The lambdas capture nothing, so the function
// can run for several environments, which then share the kind table and the font cache. Graphic,
// Slider and ScrollView are bound above the classes that name them as Base; keep that order when
// adding a class.
void BindUi(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;

  // ---- the pointer event record
  BindClass<PointerEvent>(env, "PointerEvent")
      .Property(
          "Position", [](const PointerEvent& e) { return ToPoint(e.position); },
          "Where the pointer is, in screen pixels ({x, y}).")
      .Property(
          "Delta", [](const PointerEvent& e) { return ToPoint(e.delta); },
          "How far the pointer moved since the last event ({x, y}).")
      .Property(
          "PressPosition", [](const PointerEvent& e) { return ToPoint(e.pressPosition); },
          "Where the pointer went down ({x, y}).")
      .Field("PointerId", &PointerEvent::pointerId,
             "Which pointer (touch or mouse button) this is.")
      .Field("Button", &PointerEvent::button, "The mouse button: 0 left, 1 right, 2 middle.")
      .Field("ClickCount", &PointerEvent::clickCount, "Clicks in a row so far.")
      .Field("Dragging", &PointerEvent::dragging, "Whether the pointer is dragging.")
      .Field("EligibleForClick", &PointerEvent::eligibleForClick,
             "Whether releasing now counts as a click.")
      .Field("Used", &PointerEvent::used, "Whether a handler has used the event.")
      .Property(
          "PointerPress", [](const PointerEvent& e) { return e.pointerPress; },
          "The scene object the pointer went down on, or nil.")
      .Property(
          "PointerDrag", [](const PointerEvent& e) { return e.pointerDrag; },
          "The scene object being dragged, or nil.")
      .Property(
          "PointerEnter", [](const PointerEvent& e) { return e.pointerEnter; },
          "The scene object under the pointer, or nil.")
      .Method("Use", &PointerEvent::Use, "Marks the event used, so later handlers can skip it.");

  // ---- elements and surfaces
  BindClass<UiRect>(env, "UiRect")
      .Base<Component>()
      .StaticMethod(
          "Create", &CreateRect,
          "A new element (a scene object with a rectangle) under the parent rectangle, if any.")
      .Method(
          "SetAnchors",
          [](UiRect& r, float minX, float minY, float maxX, float maxY) {
            // The two corners are stored as given, without checking that the minimum lies below
            // the maximum. (0, 0, 1, 0) spans the parent's full width and none of its height.
            r.anchorMin = {minX, minY};
            r.anchorMax = {maxX, maxY};
          },
          "Sets the anchors' minimum and maximum (0..1 of the parent).")
      .Method(
          "SetPivot",
          [](UiRect& r, float x, float y) {
            // This is the point that SetPosition places: with (0.5, 0.5) the position is that of
            // the rectangle's centre.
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
            // The size is added to the anchors' span. With both anchors at one point the span is
            // zero and w is the whole width; with anchors from 0 to 1 across a parent 800 wide, a
            // w of -20 gives 780. The Size property reads the resulting area, so it need not
            // return what was set here.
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
  // A script usually starts here: Create makes the surface, Rect gives its root rectangle, and
  // that goes to UiRect.Create as the parent of the first elements.
  BindClass<UiSurface>(env, "UiSurface")
      .Base<Component>()
      .StaticMethod(
          "Create",
          [](const std::string& name, bool withCamera) { return CreateSurface(name, withCamera); },
          "A new surface over the screen, with a camera of its own when asked.")
      .Property(
          "Rect", [](const UiSurface& s) { return &s.Rect(); }, "The surface's root rectangle.")
      .Field("SortOrder", &UiSurface::sortOrder,
             "Surfaces with a higher order draw on top and take events first.")
      .Property("Camera", &UiSurface::GetCamera, "The camera the surface is seen through, or nil.");
  // Scripts get only the projection flag here; the size and position of a surface's camera are set
  // in CreateSurface.
  BindClass<Camera>(env, "Camera")
      .Base<Component>()
      .Field("Orthographic", &Camera::orthographic,
             "Whether the camera projects without perspective.");
  // The UiSystem service appears to scripts as UiScreen. Both getters look up the current engine
  // and its service at each read, so no pointer is kept that could outlive them, but an engine
  // must be current when they are read.
  BindClass<UiSystem>(env, "UiScreen")
      .StaticProperty(
          "Width", [] { return engine::Engine::Current().Service<UiSystem>().ScreenSize().x; },
          "The screen's width in pixels.")
      .StaticProperty(
          "Height", [] { return engine::Engine::Current().Service<UiSystem>().ScreenSize().y; },
          "The screen's height in pixels.");

  // ---- graphics
  BindClass<Graphic>(env, "Graphic")
      .Base<Component>()
      .Method(
          "SetColor",
          [](Graphic& g, float r, float gr, float b, std::optional<float> a) {
            // The colour goes through Rgba so that a script may leave alpha out.
            g.SetColor(Rgba(r, gr, b, a));
          },
          "Sets the colour, each channel 0..1 (alpha 1 when left out).")
      .Field("RaycastTarget", &Graphic::raycastTarget, "Whether the graphic takes pointer events.")
      .Property(
          "Rect", [](const Graphic& g) { return &g.Rect(); }, "The graphic's rectangle.");
  // Adds no members to those of Graphic. It is also the base that NonRectangularButton names in
  // its lazy binding.
  BindClass<Image>(env, "Image").Base<Graphic>();
  BindClass<Text>(env, "Text")
      .Base<Graphic>()
      .Property(
          "Text", &Text::GetText, [](Text& t, std::string s) { t.SetText(std::move(s)); },
          "The text shown.")
      .Property("FontSize", &Text::FontSize, &Text::SetFontSize, "The font size in pixels.")
      .Property(
          "Alignment", [](const Text& t) { return static_cast<int>(t.Alignment()); },
          [](Text& t, int a) {
            // The alignment crosses as a plain number, so it is checked before the cast; 9 or -1
            // would otherwise become a TextAnchor without a name. A rejected number leaves the
            // text as it was.
            if (a < 0 || a > 8)
              throw std::invalid_argument("Text.Alignment: 0 (upper left) to 8 (lower right)");
            t.SetAlignment(static_cast<TextAnchor>(a));
          },
          "Where the text sits: 0 upper left to 8 lower right.")
      .Method("SetWrap", &Text::SetWrap, "Whether lines wrap at the rectangle's width.")
      .Method("SetLineSpacing", &Text::SetLineSpacing,
              "Sets the line spacing (1 is the font's own).");

  // ---- controls
  BindClass<Button>(env, "Button")
      .Base<Component>()
      .Field("Interactable", &Button::interactable, "Whether the button takes clicks.")
      .Method(
          "AddOnClick",
          [](Button& b, std::function<void()> f) { b.onClick.AddListener(std::move(f)); },
          "Adds a function called on each click.")
      .Method(
          "RemoveAllOnClick", [](Button& b) { b.onClick.RemoveAllListeners(); },
          "Removes every click function.");
  // MinValue and MaxValue can only be read; the range changes through SetRange, which takes both
  // ends together. Setting Value is the way that raises the value-changed event, in contrast to
  // immediateValue of SliderEx.
  BindClass<Slider>(env, "Slider")
      .Base<Component>()
      .Property("Value", &Slider::Value, &Slider::SetValue, "The value, kept within the range.")
      .Property("MinValue", &Slider::MinValue, "The lowest value.")
      .Property("MaxValue", &Slider::MaxValue, "The highest value.")
      .Method("SetRange", &Slider::SetRange, "Sets the lowest and highest value.")
      .Property("WholeNumbers", &Slider::WholeNumbers, &Slider::SetWholeNumbers,
                "Whether the value snaps to whole numbers.")
      .Field("Interactable", &Slider::interactable, "Whether the slider takes drags.")
      .Method("SetHandle", &Slider::SetHandle, "Sets the rectangle moved as the handle.")
      .Method(
          "AddOnValueChanged",
          [](Slider& s, std::function<void(float)> f) {
            // Each call adds a listener beside those already there, unlike the single callback
            // fields of the relays, where an assignment replaces the old one.
            s.onValueChanged.AddListener(std::move(f));
          },
          "Adds a function called with each new value.");
  BindClass<ClipArea>(env, "ClipArea").Base<Component>();
  BindClass<ScrollView>(env, "ScrollView")
      .Base<Component>()
      .Property("Content", &ScrollView::Content, &ScrollView::SetContent,
                "The rectangle that scrolls.")
      .Field("Horizontal", &ScrollView::horizontal, "Whether the content scrolls sideways.")
      .Field("Vertical", &ScrollView::vertical, "Whether the content scrolls up and down.")
      .Field("ClipContent", &ScrollView::clipContent,
             "Whether the content draws and takes pointers only inside the view (default true).")
      .Property(
          "Movement", [](const ScrollView& s) { return static_cast<int>(s.movement); },
          [](ScrollView& s, int m) {
            // Checked before the cast, as with the text alignment: 3 or -1 throws and the current
            // movement stays.
            if (m < 0 || m > 2)
              throw std::invalid_argument(
                  "ScrollView.Movement: 0 unrestricted, 1 elastic, 2 clamped");
            s.movement = static_cast<ScrollMovement>(m);
          },
          "Past the edges: 0 unrestricted, 1 elastic, 2 clamped.")
      .Field("Elasticity", &ScrollView::elasticity,
             "How fast elastic content springs back, in seconds.");
  BindClass<HitPolygon>(env, "HitPolygon")
      .Base<Component>()
      .Method(
          "SetPoints",
          [](HitPolygon& p, const std::vector<float>& xy) {
            // Tested before the points are cleared, so a list of odd length throws and leaves the
            // old polygon whole.
            if (xy.size() % 2 != 0)
              throw std::invalid_argument("HitPolygon.SetPoints: x, y pairs expected");
            // The new list replaces the old polygon; an empty list leaves it without points.
            p.points.clear();
            // Takes two numbers per step: {0, 0, 100, 0, 50, 80} gives the corners (0, 0), (100,
            // 0) and (50, 80). The bound is written as i + 1 < size because size() - 1 would wrap
            // round on an empty list. The number of corners is not checked.
            for (size_t i = 0; i + 1 < xy.size(); i += 2) p.points.push_back({xy[i], xy[i + 1]});
          },
          "Sets the polygon from a flat list of x, y pairs in local pixels.")
      .Method(
          "ContainsPoint",
          [](const HitPolygon& p, float x, float y) {
            // The point is in the same local pixels as SetPoints, not in screen pixels as
            // PointerEvent.Position is.
            return p.ContainsPoint({x, y});
          },
          "Whether the local point lies inside the polygon.");

  // ---- relays and extended controls
  BindClass<DragDropEvents>(env, "DragDropEvents")
      .Base<Component>()
      .Field("OnBeginDragAction", &DragDropEvents::OnBeginDragAction,
             "Called with the pointer event when a drag starts.")
      .Field("OnDragAction", &DragDropEvents::OnDragAction,
             "Called with the pointer event as the drag moves.")
      .Field("OnEndDragAction", &DragDropEvents::OnEndDragAction,
             "Called with the pointer event when the drag ends.")
      .Field("OnDropAction", &DragDropEvents::OnDropAction,
             "Called with the pointer event when something is dropped here.")
      .Field("OnPointerClickAction", &DragDropEvents::OnPointerClickAction,
             "Called with the pointer event on a click.")
      .Method(
          "OnBeginDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnBeginDrag(e); },
          "Relays a drag start to OnBeginDragAction.")
      .Method(
          "OnDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnDrag(e); },
          "Relays a drag move to OnDragAction.")
      .Method(
          "OnEndDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnEndDrag(e); },
          "Relays a drag end to OnEndDragAction.")
      .Method(
          "OnDrop", [](DragDropEvents& d, PointerEvent& e) { d.OnDrop(e); },
          "Relays a drop to OnDropAction.")
      .Method(
          "OnPointerClick", [](DragDropEvents& d, PointerEvent& e) { d.OnPointerClick(e); },
          "Relays a click to OnPointerClickAction.");
  // The fields and the methods are two ends of one path: a script stores its function in a field,
  // and the method passes an event on to it. The engine calls the method on a real pointer event,
  // and a script may call it too, with an event it holds, to reach the same function.
  BindClass<PointerDownUpEvents>(env, "PointerDownUpEvents")
      .Base<Component>()
      .Field("OnPointerDownAction", &PointerDownUpEvents::OnPointerDownAction,
             "Called with the pointer event when a pointer goes down here.")
      .Field("OnPointerUpAction", &PointerDownUpEvents::OnPointerUpAction,
             "Called with the pointer event when the pointer comes up.")
      .Method(
          "OnPointerDown", [](PointerDownUpEvents& d, PointerEvent& e) { d.OnPointerDown(e); },
          "Relays a pointer down to OnPointerDownAction.")
      .Method(
          "OnPointerUp", [](PointerDownUpEvents& d, PointerEvent& e) { d.OnPointerUp(e); },
          "Relays a pointer up to OnPointerUpAction.");
  // One field serves both changes, so the function must look at its argument to tell them apart.
  BindClass<HelperEnable>(env, "HelperEnable")
      .Base<Component>()
      .Field("act", &HelperEnable::act,
             "Called with true when the component is enabled, false when disabled.");
  // This class and the two after it each have an act field of their own and differ in the hook
  // that calls it. If the function's environment has been disposed, the next call empties the
  // field, so the error is logged once and not at every frame.
  BindClass<HelperUpdate>(env, "HelperUpdate")
      .Base<Component>()
      .Field("act", &HelperUpdate::act, "Called every frame.");
  BindClass<HelperLateUpdate>(env, "HelperLateUpdate")
      .Base<Component>()
      .Field("act", &HelperLateUpdate::act, "Called every frame after the updates.");
  BindClass<HelperFixUpdate>(env, "HelperFixUpdate")
      .Base<Component>()
      .Field("act", &HelperFixUpdate::act, "Called on every fixed step.");
  // Unlike the relay actions, these functions answer a value: true keeps the event from the scroll
  // view, false lets it scroll as usual. To take over a whole drag a script has to set all three,
  // since an answer to the drag start does not carry over to the moves or the end.
  BindClass<ScrollRectEx>(env, "ScrollRectEx")
      .Base<ScrollView>()
      .Field("OnBeginDragFunc", &ScrollRectEx::OnBeginDragFunc,
             "Called with the pointer event when a drag of the view starts.")
      .Field("OnDragFunc", &ScrollRectEx::OnDragFunc,
             "Called with the pointer event as the view is dragged.")
      .Field("OnEndDragFunc", &ScrollRectEx::OnEndDragFunc,
             "Called with the pointer event when the drag of the view ends.");
  // Scripts can write the value in two ways: the inherited Value raises the event, immediateValue
  // does not. The second suits a script that shows a state it already knows, or a value-changed
  // function that corrects the slider without calling itself again.
  BindClass<SliderEx>(env, "SliderEx")
      .Base<Slider>()
      .Property("immediateValue", &SliderEx::immediateValue, &SliderEx::SetImmediateValue,
                "The value, set without calling the value-changed functions.");
}

// The same kinds for scene objects in general: AddComponent by type name and scene files.
void RegisterUiComponentTypes() {
  using engine::ComponentFactory;
  ComponentFactory::Register<DragDropEvents>();
  ComponentFactory::Register<PointerDownUpEvents>();
  // The message registration below names this type by the string "ReceiveMessage", so a rename has
  // to change both.
  ComponentFactory::Register<ReceiveMessage>();
  ComponentFactory::Register<HelperEnable>();
  ComponentFactory::Register<HelperUpdate>();
  ComponentFactory::Register<HelperLateUpdate>();
  ComponentFactory::Register<HelperFixUpdate>();
  // Adding the component is enough to use it: its Awake marks the scene object to persist.
  ComponentFactory::Register<DontDestroyObject>();
  // UiRect is registered here but is not among the kinds of UiRect:Add, which starts from an
  // element that already has its rectangle.
  ComponentFactory::Register<UiRect>();
  // Reached by the named message "OnMessage" with a text.
  ComponentFactory::Message("ReceiveMessage", "OnMessage", &ReceiveMessage::OnMessage);
}

// The entry point for the UI's script side. It registers the component types, hands over BindUi
// for the classes bound up front, then adds the classes that are bound when a script first looks
// up their name.
void RegisterUiBindings() {
  using engine::Component;
  RegisterUiComponentTypes();
  // Only the function's address is handed over; BindUi needs an environment, and there is none
  // here.
  script::BindingRegistry::Add("ui", &BindUi);
  // Reached by name through the lazy lookup only: nothing in the prepared list names them.
  script::AddLazyClass<ReceiveMessage, Component>("ReceiveMessage", [](auto& c) {
    // A script calling OnMessage and the engine delivering the named message "OnMessage" run the
    // same member function, and both end in OnAction. The parameter c takes the same chain of
    // calls as BindClass.
    c.Field("OnAction", &ReceiveMessage::OnAction,
            "Called with the message text sent to this object.")
        .Method("OnMessage", &ReceiveMessage::OnMessage, "Sends the message text to OnAction.");
  });
  // No members to describe, so there is no builder function.
  script::AddLazyClass<DontDestroyObject, Component>("DontDestroyObject");
  // The base is given as Component, and scripts can set the colours but not read them. Until they
  // do, the gradient runs from opaque white at the top to opaque black at the bottom.
  script::AddLazyClass<UICustomTextGradient, Component>("UICustomTextGradient", [](auto& c) {
    c.Method(
         "SetTopColor",
         [](UICustomTextGradient& g, int r, int gr, int b, int a) {
           // The channels are whole numbers from 0 to 255 and alpha must be given, in contrast to
           // Graphic.SetColor. Passing (1, 1, 1, 1) here means nearly black and nearly
           // transparent, not white.
           g.SetTopColor(Bytes4(r, gr, b, a));
         },
         "Sets the gradient's top colour, each channel 0..255.")
        .Method(
            "SetBottomColor",
            [](UICustomTextGradient& g, int r, int gr, int b, int a) {
              // The mix between the two colours is cut off, not rounded: with red 0 here and 255
              // at the top, a vertex halfway up gets 127 from 127.5.
              g.SetBottomColor(Bytes4(r, gr, b, a));
            },
            "Sets the gradient's bottom colour, each channel 0..255.");
  });
  // Through Image it has the members of Graphic, but its shape comes from a HitPolygon on the same
  // element. A script adds both kinds and calls SetPoints on the polygon.
  script::AddLazyClass<NonRectangularButton, Image>("NonRectangularButton");
  // Play is the usual way in, as it makes the scene object and the component together.
  script::AddLazyClass<PlayVideo, Component>("PlayVideo", [](auto& c) {
    c.StaticMethod(
         "Play",
         [](const std::string& name, std::function<void()> act) {
           // Play answers a reference, and its address is passed on so that the script gets the
           // component itself and not a copy. The call returns before the movie begins, because
           // playback starts from the component's start hook.
           return &PlayVideo::Play(name, std::move(act));
         },
         "Plays the packaged movie full screen, then calls the function; answers the player.")
        .Field("videoName", &PlayVideo::videoName,
               "The movie file played, below the packaged assets.")
        .Field("onPlayEnd", &PlayVideo::onPlayEnd, "Called when the movie has ended.");
  });
}

}  // namespace eh::ui
