// Lua glue of the hit polygon: points cross as a flat list of x, y pairs.
#include <stdexcept>
#include <vector>

#include "engine/ui/HitPolygon.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

// Turns a script's flat number list into the polygon's points and passes hit tests on to the
// polygon. Each SetPoints call replaces the whole outline.
void BindHitPolygon(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<HitPolygon>(env, "HitPolygon")
      .Base<Component>()
      .Method(
          "SetPoints",
          [](HitPolygon& p, const std::vector<float>& xy) {
            // Checked before the clear, so an odd list throws and the old polygon survives. An
            // empty list passes and leaves no points.
            if (xy.size() % 2 != 0)
              throw std::invalid_argument("HitPolygon.SetPoints: x, y pairs expected");
            p.points.clear();
            // {0, 0, 10, 0, 10, 5} becomes the points (0, 0), (10, 0) and (10, 5).
            for (size_t i = 0; i + 1 < xy.size(); i += 2) p.points.push_back({xy[i], xy[i + 1]});
          },
          "Sets the polygon from a flat list of x, y pairs in local pixels.")
      .Method(
          "ContainsPoint",
          [](const HitPolygon& p, float x, float y) {
            return p.ContainsPoint({x, y});
          },
          "Whether the local point lies inside the polygon.");
}

}  // namespace eh::ui
