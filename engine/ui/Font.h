// A font face loaded with FreeType, with a glyph atlas: every glyph used, at every pixel
// size used, is rendered once into one RGBA image (white, the coverage in alpha) that
// text meshes sample.
//
//   auto font = Font::Load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
//   const Font::Glyph& g = font->GetGlyph(U'A', 32);
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/ui/UiTypes.h"

namespace eh::engine::ui {

class Font {
 public:
  struct Glyph {
    int width = 0, height = 0;   // bitmap size in pixels (0 for blanks)
    int bearingX = 0;            // from the pen to the bitmap's left edge
    int bearingY = 0;            // from the baseline up to the bitmap's top edge
    float advance = 0;           // pen movement
    int atlasX = 0, atlasY = 0;  // bitmap's top-left corner in the atlas
  };
  struct Metrics {
    float ascender = 0, descender = 0, lineHeight = 0;  // descender is negative
  };

  // Throws std::runtime_error naming the file when FreeType cannot open it.
  static std::shared_ptr<Font> Load(const std::filesystem::path& file);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const Glyph& GetGlyph(char32_t codepoint, int pixelSize);
  Metrics GetMetrics(int pixelSize);
  const PixelImage& Atlas() const { return atlas_; }
  const std::filesystem::path& File() const { return file_; }

  // The font of the Debian package fonts-dejavu-core, found by fontconfig or at its usual
  // place; empty when it is not installed.
  static std::filesystem::path DefaultFontFile();

 private:
  Font() = default;
  void SetSize(int pixelSize);
  void Place(int w, int h, int& x, int& y);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path file_;
  std::map<std::pair<int, char32_t>, Glyph> glyphs_;
  PixelImage atlas_;
  int shelfX_ = 0, shelfY_ = 0, shelfH_ = 0;
  int currentSize_ = 0;
};

}  // namespace eh::engine::ui
