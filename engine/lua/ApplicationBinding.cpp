// Binds FrameClock, Screen and Application: the engine's clock, screen and run as
// scripts see them (engine/Engine.h). Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Engine.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

using engine::Engine;

// Tag types: the classes have static members only.
struct FrameClock {};
// These tags sit in the unnamed namespace, so names as common as Screen and Application cannot
// collide with types of the same name in other sources.
struct Screen {};
struct Application {};

}  // namespace

// Each accessor asks Engine::Current() when the script uses it, so nothing bound here keeps a
// pointer to an engine, and a value read twice may differ. FixedStep alone has a second lambda,
// its setter, which hands the number on as given; the other properties have only a getter.
void BindFrameClock(LuaEnv& env) {
  BindClass<FrameClock>(env, "FrameClock")
      .StaticProperty(
          "Time", [] { return Engine::Current().Time(); },
          "Seconds of frame clock since the start.")
      .StaticProperty(
          "DeltaTime", [] { return Engine::Current().DeltaTime(); }, "Seconds the last frame took.")
      .StaticProperty(
          "FrameCount", [] { return Engine::Current().FrameCount(); }, "Frames since the start.")
      .StaticProperty(
          "RealTime", [] { return Engine::Current().RealTime(); },
          "Seconds of wall time since the start.")
      .StaticProperty(
          "FixedStep", [] { return Engine::Current().FixedStepLength(); },
          [](double s) { Engine::Current().SetFixedStep(s); },
          "Seconds of frame clock between fixed steps (0: none); settable.")
      .StaticProperty(
          "FixedStepCount", [] { return Engine::Current().FixedStepCount(); },
          "Fixed steps run since the start.");
}

// Sizes come from the engine's configuration at each read, not from a copy made while binding, and
// none has a setter. Dpi is cast to double, while Width and Height keep the configuration's own
// types.
void BindScreen(LuaEnv& env) {
  BindClass<Screen>(env, "Screen")
      .StaticProperty(
          "Width", [] { return Engine::Current().Config().screenWidth; },
          "The screen's width in pixels.")
      .StaticProperty(
          "Height", [] { return Engine::Current().Config().screenHeight; },
          "The screen's height in pixels.")
      .StaticProperty(
          "Dpi", [] { return static_cast<double>(Engine::Current().Config().screenDpi); },
          "The screen's density in dots per inch.");
}

// Quit passes no exit status. The directories are turned into strings on each read, so a script
// gets text of its own and cannot alter the configuration through it. TargetFrameRate is the one
// property here with a setter; its parameter is an int, and the value goes to the engine without a
// range check in this binding.
void BindApplication(LuaEnv& env) {
  BindClass<Application>(env, "Application")
      .StaticMethod(
          "Quit", [] { Engine::Current().Quit(); }, "Ends the frame loop after this frame.")
      .StaticProperty(
          "Platform", [] { return Engine::Current().Config().platform; },
          "The platform the host runs on.")
      .StaticProperty(
          "IsEditor", [] { return Engine::Current().Config().isEditor; },
          "Whether the host runs as the editor.")
      .StaticProperty(
          "PersistentDataDir", [] { return Engine::Current().Config().persistentDataDir.string(); },
          "The directory for data kept between runs.")
      .StaticProperty(
          "PackagedAssetsDir", [] { return Engine::Current().Config().packagedAssetsDir.string(); },
          "The directory of the assets shipped in the package.")
      .StaticProperty(
          "AppDataDir", [] { return Engine::Current().Config().appDataDir.string(); },
          "The application's own data directory.")
      .StaticProperty(
          "TargetFrameRate", [] { return Engine::Current().TargetFrameRate(); },
          [](int fps) { Engine::Current().SetTargetFrameRate(fps); },
          "The frames per second the loop aims at.");
}

}  // namespace eh::script
