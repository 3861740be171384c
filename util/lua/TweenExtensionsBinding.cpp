// Lua glue of TweenExtensions: the identifiers scripts give tweens, on the class and on
// the tween objects themselves.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Tween.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "util/TweenExtensions.h"
#include "util/lua/UtilBinding.h"

namespace eh::util {

void BindTweenExtensions(script::LuaEnv& env) {
  using engine::Tween;
  using script::BindClass;
  BindClass<TweenExtensions>(env, "TweenExtensions")
      .StaticMethod(
          "KillNumgberId",
          [](int64_t id, bool complete) { return TweenExtensions::KillNumgberId(id, complete); },
          "Stops the tweens of that integer identifier (completing them first with "
          "true); answers how many.")
      .StaticMethod(
          "KillStringId",
          [](const std::string& id, bool complete) {
            return TweenExtensions::KillStringId(id, complete);
          },
          "Stops the tweens of that text identifier (completing them first with "
          "true); answers how many.")
      .StaticMethod(
          "IsTweeningNumgberId",
          [](int64_t id, bool playing) {
            return TweenExtensions::IsTweeningNumgberId(id, playing);
          },
          "Whether a tween of that integer identifier is active (with true: and "
          "playing).")
      .StaticMethod(
          "IsTweeningStringId",
          [](const std::string& id, bool playing) {
            return TweenExtensions::IsTweeningStringId(id, playing);
          },
          "Whether a tween of that text identifier is active (with true: and playing).")
      .StaticMethod(
          "SetNumberId",
          [](std::shared_ptr<Tween> t, int64_t id) {
            return TweenExtensions::SetNumberId(std::move(t), id);
          },
          "Gives the tween the integer identifier; answers the tween.")
      .StaticMethod(
          "SetStringId",
          [](std::shared_ptr<Tween> t, std::string id) {
            return TweenExtensions::SetStringId(std::move(t), std::move(id));
          },
          "Gives the tween the text identifier; answers the tween.");
  // On tween objects of every class: a subclass copies its base's members when it is
  // bound, so the sequence gets them too whichever glue binds first.
  auto idMethods = [](auto builder) {
    using P = std::shared_ptr<Tween>;
    builder
        .Method(
            "SetNumberId",
            [](P t, int64_t id) { return TweenExtensions::SetNumberId(std::move(t), id); },
            "Gives the tween the integer identifier; answers the tween.")
        .Method(
            "SetStringId",
            [](P t, std::string id) {
              return TweenExtensions::SetStringId(std::move(t), std::move(id));
            },
            "Gives the tween the text identifier; answers the tween.");
  };
  idMethods(BindClass<Tween>(env, "Tween"));
  idMethods(BindClass<engine::Sequence>(env, "Sequence"));
}

}  // namespace eh::util
