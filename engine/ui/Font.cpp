/*
 * Renders glyphs with FreeType on first request and packs them into a growing atlas. GetGlyph
 * looks in the cache by size and code point; on a miss it selects the size, renders, lets Place
 * find room and copies the coverage in. The face holds one pixel size at a time, so SetSize must
 * come before each metrics read or render. Each atlas change raises its version.
 */
#include "engine/ui/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace eh::engine::ui {

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Impl() {
    // The face belongs to the library and must be released first. The null checks cover a Load
    // that threw part way.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

std::shared_ptr<Font> Font::Load(const std::filesystem::path& file) {
  std::shared_ptr<Font> f(new Font());
  f->impl_ = std::make_unique<Impl>();
  f->file_ = file;
  if (FT_Init_FreeType(&f->impl_->library) != 0) throw std::runtime_error("FreeType cannot start");
  if (FT_New_Face(f->impl_->library, file.c_str(), 0, &f->impl_->face) != 0)
    throw std::runtime_error("cannot load font " + file.string());
  f->atlas_ = PixelImage(256, 256);
  return f;
}

// Defined here because destroying impl_ needs the complete Impl, which the header only declares.
Font::~Font() = default;

std::filesystem::path Font::DefaultFontFile() {
  const std::filesystem::path usual = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::error_code ec;
  // The error_code form reports a failed lookup as false instead of throwing, so the search goes
  // on to fontconfig.
  if (std::filesystem::exists(usual, ec)) return usual;
  if (FILE* p = popen("fc-match -f '%{file}' DejaVuSans 2>/dev/null", "r")) {
    char buf[1024] = {0};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::filesystem::path found(std::string(buf, n));
    if (n > 0 && std::filesystem::exists(found, ec)) return found;
  }
  return {};
}

void Font::SetSize(int pixelSize) {
  if (pixelSize == currentSize_) return;
  FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(pixelSize));
  currentSize_ = pixelSize;
}

Font::Metrics Font::GetMetrics(int pixelSize) {
  SetSize(pixelSize);
  const auto& m = impl_->face->size->metrics;
  // FreeType gives these in 1/64 pixel: 1216 means 19 pixels.
  return {static_cast<float>(m.ascender) / 64.f, static_cast<float>(m.descender) / 64.f,
          static_cast<float>(m.height) / 64.f};
}

void Font::Place(int w, int h, int& x, int& y) {
  const int pad = 1;  // keeps neighbours out of each other's samples
  // Glyphs fill shelves from left to right. With 250 of 256 columns taken, a glyph 10 wide needs
  // 261, so a new shelf opens below the tallest glyph of this one.
  if (shelfX_ + w + pad > atlas_.width) {
    shelfY_ += shelfH_ + pad;
    shelfX_ = 0;
    shelfH_ = 0;
  }
  while (shelfY_ + h + pad > atlas_.height) {
    // Grow downwards: existing glyphs keep their pixel positions.
    PixelImage bigger(atlas_.width, atlas_.height * 2);
    // Only the height grows, so rows keep their length and the old pixels copy over as one block.
    std::copy(atlas_.rgba.begin(), atlas_.rgba.end(), bigger.rgba.begin());
    bigger.version = atlas_.version + 1;
    atlas_ = std::move(bigger);
  }
  x = shelfX_;
  y = shelfY_;
  shelfX_ += w + pad;
  shelfH_ = std::max(shelfH_, h);
}

const Font::Glyph& Font::GetGlyph(char32_t cp, int pixelSize) {
  const auto key = std::make_pair(pixelSize, cp);
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
  SetSize(pixelSize);
  Glyph g;
  if (FT_Load_Char(impl_->face, cp, FT_LOAD_RENDER) == 0) {
    FT_GlyphSlot slot = impl_->face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.bearingX = slot->bitmap_left;
    g.bearingY = slot->bitmap_top;
    g.advance = static_cast<float>(slot->advance.x) / 64.f;
    if (g.width > 0 && g.height > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      Place(g.width, g.height, g.atlasX, g.atlasY);
      for (int row = 0; row < g.height; ++row)
        for (int col = 0; col < g.width; ++col) {
          uint8_t* px = atlas_.At(g.atlasX + col, g.atlasY + row);
          px[0] = px[1] = px[2] = 255;
          // Rows are pitch bytes apart, which can be more than the glyph's width.
          px[3] = bm.buffer[row * bm.pitch + col];
        }
      ++atlas_.version;
    } else {
      // Blanks such as the space keep their advance but take no room in the atlas.
      g.width = g.height = 0;
    }
  }
  // A glyph that failed to load is stored too, as an empty one, so it is not tried again.
  // References to map entries stay valid as more glyphs are added.
  return glyphs_.emplace(key, g).first->second;
}

}  // namespace eh::engine::ui
