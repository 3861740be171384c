// Snapshot checks: an image against a small reference PNG in tests/ui/reference, with a
// tolerance (fonts and rounding may differ by a few levels between machines).
//
// EH_UPDATE_REFERENCES=1 in the environment writes the references instead; the failing
// image is always left beside the test binary as "<name>.actual.png" for a look.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ui/UiRenderer.h"

#ifndef EH_UI_REFERENCE_DIR
#error "EH_UI_REFERENCE_DIR must name the folder of the reference images"
#endif

namespace eh::testing {

// Share of pixels whose largest channel difference exceeds `level`.
inline double DifferingShare(const engine::ui::PixelImage& a, const engine::ui::PixelImage& b,
                             int level) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  size_t off = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    int worst = 0;
    for (size_t k = 0; k < 4; ++k)
      worst = std::max(worst, std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k])));
    if (worst > level) ++off;
  }
  return a.rgba.empty() ? 0.0 : double(off) / double(a.rgba.size() / 4);
}

inline void ExpectLikeReference(const engine::ui::PixelImage& img, const std::string& name,
                                int level = 24, double share = 0.01) {
  const std::filesystem::path ref = std::filesystem::path(EH_UI_REFERENCE_DIR) / name;
  if (const char* u = std::getenv("EH_UPDATE_REFERENCES"); u && std::string(u) == "1") {
    engine::ui::WritePng(ref.string(), img);
    return;
  }
  engine::ui::PixelImage expected;
  std::string error;
  ASSERT_TRUE(engine::ui::ReadPng(ref.string(), expected, &error)) << ref << ": " << error;
  const double off = DifferingShare(img, expected, level);
  if (off > share) {
    engine::ui::WritePng(name + ".actual.png", img);
    ADD_FAILURE() << name << ": " << off * 100 << "% of the pixels differ by more than " << level
                  << " (actual image written to " << std::filesystem::absolute(name + ".actual.png")
                  << ")";
  }
}

}  // namespace eh::testing
