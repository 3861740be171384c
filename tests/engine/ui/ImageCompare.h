// Snapshot checks: an image against a small reference PNG in tests/engine/ui/reference.
//
// The software renderer is deterministic: the same scene gives the same bytes on every
// machine and on both instruction sets the suite runs on, so an image must match its
// reference exactly. A tolerance would hide what matters in a snapshot: a pixel blended
// twice on a shared edge, or a blend weight a few percent off, moves a few levels on a
// few pixels.
//
// References change only on purpose: EH_UPDATE_REFERENCES=1 in the environment rewrites
// them (README, "Developing"); review the new images before committing them. A failing
// image is left beside the test binary as "<name>.actual.png" for a look.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ui/UiRenderer.h"

#ifndef EH_UI_REFERENCE_DIR
#error "EH_UI_REFERENCE_DIR must name the folder of the reference images"
#endif

namespace eh::testing {

struct ImageDifference {
  size_t pixels = 0;             // pixels with any channel off
  int largest = 0;               // the largest channel difference
  int firstX = -1, firstY = -1;  // the first such pixel, rows from the top
  bool sizeDiffers = false;
};

inline ImageDifference CompareImages(const engine::ui::PixelImage& a,
                                     const engine::ui::PixelImage& b) {
  ImageDifference d;
  if (a.width != b.width || a.height != b.height) {
    d.sizeDiffers = true;
    return d;
  }
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    int worst = 0;
    for (size_t k = 0; k < 4; ++k)
      worst = std::max(worst, std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k])));
    if (worst == 0) continue;
    if (d.pixels++ == 0) {
      d.firstX = static_cast<int>(i / 4) % a.width;
      d.firstY = static_cast<int>(i / 4) / a.width;
    }
    d.largest = std::max(d.largest, worst);
  }
  return d;
}

inline void ExpectMatchesReference(const engine::ui::PixelImage& img, const std::string& name) {
  const std::filesystem::path ref = std::filesystem::path(EH_UI_REFERENCE_DIR) / name;
  if (const char* u = std::getenv("EH_UPDATE_REFERENCES"); u && std::string(u) == "1") {
    engine::ui::WritePng(ref.string(), img);
    std::printf("rewrote the reference %s\n", ref.c_str());
    return;
  }
  engine::ui::PixelImage expected;
  std::string error;
  ASSERT_TRUE(engine::ui::ReadPng(ref.string(), expected, &error)) << ref << ": " << error;
  const ImageDifference d = CompareImages(img, expected);
  if (!d.sizeDiffers && d.pixels == 0) return;
  engine::ui::WritePng(name + ".actual.png", img);
  const std::string actual = std::filesystem::absolute(name + ".actual.png").string();
  if (d.sizeDiffers)
    ADD_FAILURE() << name << ": the image is " << img.width << "x" << img.height
                  << ", the reference " << expected.width << "x" << expected.height
                  << " (actual image written to " << actual << ")";
  else
    ADD_FAILURE() << name << ": " << d.pixels << " of " << img.rgba.size() / 4
                  << " pixels differ from the reference, by up to " << d.largest
                  << " levels; the first at (" << d.firstX << ", " << d.firstY
                  << ") from the top left (actual image written to " << actual << ")";
}

}  // namespace eh::testing
