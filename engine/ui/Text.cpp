/*
 * Lays a UTF-8 string out as textured quads. The setters store a value and mark the graphic dirty,
 * and OnPopulateMesh does the work: it decodes the text, breaks it into lines, places the block by
 * alignment, emits quads and fills in their uvs last. Asking the font for a glyph can enlarge the
 * atlas, so uvs are computed once every glyph has been fetched. The line count is a by-product of
 * that layout.
 */
#include "engine/ui/Text.h"

#include <cmath>
#include <vector>

#include "engine/ui/Font.h"
#include "engine/ui/UiRect.h"

namespace eh::engine::ui {
namespace {

// UTF-8 to code points; a malformed byte becomes U+FFFD.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80         ? 0
                      : (c >> 5) == 6  ? 1
                      : (c >> 4) == 14 ? 2
                      : (c >> 3) == 30 ? 3
                                       : -1;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
    char32_t cp = extra == 0 ? c : static_cast<char32_t>(c & (0x3F >> extra));
    // A sequence cut off by the end of the string fails here, before the loop could read past it.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only the lead byte is skipped, so decoding resumes at the very next byte and a valid
    // character after a broken sequence survives.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

void Text::SetText(std::string text) {
  // Setting the same text again keeps the existing mesh; the other setters mark it dirty even for
  // an equal value.
  if (text == text_) return;
  text_ = std::move(text);
  SetDirty();
}
void Text::SetFont(std::shared_ptr<Font> font) {
  font_ = std::move(font);
  SetDirty();
}
void Text::SetFontSize(int pixels) {
  fontSize_ = pixels < 1 ? 1 : pixels;
  SetDirty();
}
void Text::SetAlignment(TextAnchor a) {
  alignment_ = a;
  SetDirty();
}
void Text::SetWrap(bool on) {
  wrap_ = on;
  SetDirty();
}
void Text::SetLineSpacing(float factor) {
  lineSpacing_ = factor;
  SetDirty();
}

const PixelImage* Text::Texture() {
  return font_ ? &font_->Atlas() : nullptr;
}

void Text::OnPopulateMesh(VertexBuilder& vb) {
  vb.Clear();
  lines_ = 0;
  if (!font_ || text_.empty()) return;
  const std::u32string chars = Decode(text_);
  const UiRectArea area = Rect().LocalArea();
  const Font::Metrics m = font_->GetMetrics(fontSize_);

  // Break into lines of code points.
  std::vector<std::u32string> lines;
  std::u32string line;
  float width = 0;
  // Index in the current line of its latest blank, or npos; it must be reset whenever the line is
  // replaced.
  size_t lastBlank = std::u32string::npos;
  for (char32_t cp : chars) {
    if (cp == U'\n') {
      lines.push_back(line);
      line.clear();
      width = 0;
      lastBlank = std::u32string::npos;
      continue;
    }
    const float adv = font_->GetGlyph(cp, fontSize_).advance;
    // A blank does not trigger a break, so trailing blanks may run past the right edge. The
    // empty-line test puts at least one character on a line, however narrow the rectangle. With
    // advances of 10 and a width of 50, "ab cdef" overflows at e: "ab " is stored and "cd" starts
    // the next line.
    if (wrap_ && !line.empty() && width + adv > area.size.x && cp != U' ') {
      if (lastBlank != std::u32string::npos) {
        // The blank that ends the line stays on it; the word moves down.
        std::u32string rest = line.substr(lastBlank + 1);
        line.resize(lastBlank + 1);
        lines.push_back(line);
        line = rest;
      } else {
        lines.push_back(line);
        line.clear();
      }
      width = 0;
      for (char32_t c : line) width += font_->GetGlyph(c, fontSize_).advance;
      lastBlank = std::u32string::npos;
    }
    if (cp == U' ') lastBlank = line.size();
    line.push_back(cp);
    width += adv;
  }
  // The last line is stored even when empty, so a text ending in a newline counts one more line.
  lines.push_back(line);
  lines_ = static_cast<int>(lines.size());

  const float lineHeight = m.lineHeight * lineSpacing_;
  // Line spacing applies between baselines, not around the block: ascender 20, descender -5, line
  // height 30 and three lines give 25 + 60 = 85.
  const float block = m.ascender - m.descender + lineHeight * static_cast<float>(lines.size() - 1);
  const int a = static_cast<int>(alignment_);
  // Relies on TextAnchor being declared row by row, three to a row: MiddleRight is 5, hence row 1,
  // column 2.
  const int row = a / 3, col = a % 3;
  float top = area.max().y;
  // Centres the block: in a height of 100 a block of 40 gets its top at 70, leaving 30 above and
  // below.
  if (row == 1) top = area.min.y + (area.size.y + block) * 0.5f;
  if (row == 2) top = area.min.y + block;
  const Color32 color = ToColor32(Color());
  const PixelImage& atlas = font_->Atlas();
  // Glyph uvs are fixed below, after every glyph is in the atlas (it may grow meanwhile).
  struct Pending {
    int first;
    // The pointer is kept while further glyphs are fetched, so the font must leave its glyph
    // entries in place.
    const Font::Glyph* g;
  };
  std::vector<Pending> pending;

  for (size_t li = 0; li < lines.size(); ++li) {
    const float baseline = std::round(top - m.ascender - lineHeight * static_cast<float>(li));
    float lineWidth = 0;
    for (char32_t cp : lines[li]) lineWidth += font_->GetGlyph(cp, fontSize_).advance;
    // The column scales the spare width by 0, a half or 1: a line of 60 in 100 starts at 0, 20 or
    // 40. Rounding then puts the pen on a whole unit.
    float pen = area.min.x + (area.size.x - lineWidth) * 0.5f * static_cast<float>(col);
    pen = std::round(pen);
    for (char32_t cp : lines[li]) {
      const Font::Glyph& g = font_->GetGlyph(cp, fontSize_);
      const float x0 = pen + static_cast<float>(g.bearingX);
      const float y1 = baseline + static_cast<float>(g.bearingY);
      const float x1 = x0 + static_cast<float>(g.width);
      const float y0 = g.height > 0 ? y1 - static_cast<float>(g.height) : baseline;
      const float yTop = g.height > 0 ? y1 : baseline;
      UiVertex q[4];
      const glm::vec2 pos[4] = {{x0, y0}, {x0, yTop}, {x1, yTop}, {x1, y0}};
      for (int k = 0; k < 4; ++k) {
        q[k].position = glm::vec3(pos[k], 0.f);
        q[k].color = color;
      }
      pending.push_back({vb.VertexCount(), &g});
      vb.AddQuad(q);
      pen += g.advance;
    }
  }
  // Read after the loop above, so the size is the one the atlas has grown to.
  const float w = static_cast<float>(atlas.width), h = static_cast<float>(atlas.height);
  for (const Pending& p : pending) {
    const float u0 = static_cast<float>(p.g->atlasX) / w,
                u1 = static_cast<float>(p.g->atlasX + p.g->width) / w;
    // Atlas rows run from the top; uv's v from the bottom.
    const float v1 = 1.f - static_cast<float>(p.g->atlasY) / h;
    const float v0 = 1.f - static_cast<float>(p.g->atlasY + p.g->height) / h;
    const glm::vec2 uv[4] = {{u0, v0}, {u0, v1}, {u1, v1}, {u1, v0}};
    for (int k = 0; k < 4; ++k) vb.VertexAt(p.first + k).uv0 = uv[k];
  }
}

}  // namespace eh::engine::ui
