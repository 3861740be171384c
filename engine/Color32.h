// A colour of four 8-bit channels: what vertices, images and the movie background carry,
// and the scripts' Color32. The float colour is Color (engine/Math.h).
//
// Thread: plain value; any thread that owns it.
#pragma once

#include <cstdint>

namespace eh::engine {

struct Color32 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color32&, const Color32&) = default;
};

}  // namespace eh::engine
