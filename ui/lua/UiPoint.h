// Points and sizes as the UI glue hands them to scripts: {x = ..., y = ...} tables.
//
// Thread: any (plain values).
#pragma once

#include <glm/glm.hpp>

#include <map>
#include <string>

namespace eh::ui {

using Point = std::map<std::string, float>;

inline Point ToPoint(glm::vec2 v) {
  return {{"x", v.x}, {"y", v.y}};
}

}  // namespace eh::ui
