// The UI's entry in the binding registry and the component factory. Points and sizes
// cross as pairs of numbers in calls and as {x = ..., y = ...} tables in results; colours
// as four numbers 0..1 (graphics) or 0..255 (gradient).
#include "ui/lua/UiBinding.h"

#include "engine/ComponentFactory.h"
#include "engine/ui/UiRect.h"
#include "script/lua/BindingRegistry.h"
#include "ui/NonRectangularButton.h"
#include "ui/PlayVideo.h"
#include "ui/Relays.h"
#include "ui/UICustomTextGradient.h"

namespace eh::ui {

void BindUi(script::LuaEnv& env) {
  // the pointer event record
  BindPointerEvent(env);
  // elements and surfaces
  BindUiRect(env);
  BindUiSurface(env);
  BindCamera(env);
  BindUiSystem(env);
  // graphics
  BindGraphic(env);
  BindImage(env);
  BindText(env);
  // controls
  BindButton(env);
  BindSlider(env);
  BindClipArea(env);
  BindScrollView(env);
  BindHitPolygon(env);
  // relays and extended controls
  BindDragDropEvents(env);
  BindPointerDownUpEvents(env);
  BindHelperEnable(env);
  BindHelperUpdate(env);
  BindHelperLateUpdate(env);
  BindHelperFixUpdate(env);
  BindScrollRectEx(env);
  BindSliderEx(env);
}

// The UI components for scene objects in general: AddComponent by type name and scene files.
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
  ComponentFactory::Register<engine::ui::UiRect>();
  // Reached by the named message "OnMessage" with a text.
  ComponentFactory::Message("ReceiveMessage", "OnMessage", &ReceiveMessage::OnMessage);
}

void RegisterUiBindings() {
  RegisterUiComponentTypes();
  script::BindingRegistry::Add("ui", &BindUi);
  // Reached by name through the lazy lookup only: nothing in the prepared list names them.
  script::BindingRegistry::AddLazy<ReceiveMessage>("ReceiveMessage", &BindReceiveMessage);
  script::BindingRegistry::AddLazy<DontDestroyObject>("DontDestroyObject", &BindDontDestroyObject);
  script::BindingRegistry::AddLazy<UICustomTextGradient>("UICustomTextGradient",
                                                         &BindUICustomTextGradient);
  script::BindingRegistry::AddLazy<NonRectangularButton>("NonRectangularButton",
                                                         &BindNonRectangularButton);
  script::BindingRegistry::AddLazy<PlayVideo>("PlayVideo", &BindPlayVideo);
}

}  // namespace eh::ui
