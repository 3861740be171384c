// A graphic showing text in a font: lines broken at newlines and, when wrapping is on, at
// the last blank that keeps a line inside the rectangle (a word longer than the line is
// broken where it overflows). Every character but a newline gets one quad, so effects see
// real glyph vertices; a blank's quad has no area and sits on its line's baseline.
//
// Thread: frame loop only.
#pragma once

#include <memory>
#include <string>

#include "engine/ui/Graphic.h"

namespace eh::engine::ui {

class Font;

enum class TextAnchor {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight
};

class Text : public Graphic {
  EH_COMPONENT(Text)
 public:
  const std::string& GetText() const { return text_; }
  void SetText(std::string text);  // UTF-8
  void SetFont(std::shared_ptr<Font> font);
  const std::shared_ptr<Font>& GetFont() const { return font_; }
  int FontSize() const { return fontSize_; }
  void SetFontSize(int pixels);
  void SetAlignment(TextAnchor a);
  TextAnchor Alignment() const { return alignment_; }
  void SetWrap(bool on);
  void SetLineSpacing(float factor);
  // Lines of the last layout.
  int LineCount() {
    Mesh();
    return lines_;
  }

  const PixelImage* Texture() override;

 protected:
  void OnPopulateMesh(VertexBuilder& vb) override;

 private:
  std::string text_;
  std::shared_ptr<Font> font_;
  int fontSize_ = 28;
  float lineSpacing_ = 1.f;
  bool wrap_ = true;
  TextAnchor alignment_ = TextAnchor::UpperLeft;
  int lines_ = 0;
};

}  // namespace eh::engine::ui
