/*
 * Builds an indexed triangle mesh and unrolls it for rewriting. Refilling takes ReadTriangleList,
 * Clear, then AddTriangleList, because the last one appends; the refilled mesh no longer shares
 * corners between triangles.
 */
#include "engine/ui/VertexBuilder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace eh::engine::ui {

Color32 ToColor32(const glm::vec4& c) {
  auto ch = [](float v) {
    // Clamping first keeps the result within a byte; 0.5 becomes 127.5 and rounds to 128.
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

void VertexBuilder::AddTriangle(int a, int b, int c) {
  const int n = VertexCount();
  // Checked before any push, so a refused triangle leaves the indices in whole triples.
  if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n)
    throw std::out_of_range("VertexBuilder::AddTriangle: index outside the vertices added");
  indices_.push_back(static_cast<uint32_t>(a));
  indices_.push_back(static_cast<uint32_t>(b));
  indices_.push_back(static_cast<uint32_t>(c));
}

void VertexBuilder::AddQuad(const UiVertex (&corners)[4]) {
  // Read before the corners go in: with 4 vertices present, the triangles are 4,5,6 and 6,7,4.
  const int first = VertexCount();
  for (const auto& v : corners) AddVertex(v);
  AddTriangle(first, first + 1, first + 2);
  AddTriangle(first + 2, first + 3, first);
}

void VertexBuilder::ReadTriangleList(std::vector<UiVertex>& out) const {
  out.clear();
  out.reserve(indices_.size());
  for (uint32_t i : indices_) out.push_back(vertices_[i]);
}

void VertexBuilder::AddTriangleList(const std::vector<UiVertex>& list) {
  // Integer division drops the remainder: 8 vertices give 6.
  const size_t whole = list.size() / 3 * 3;
  vertices_.reserve(vertices_.size() + whole);
  indices_.reserve(indices_.size() + whole);
  for (size_t i = 0; i < whole; ++i) {
    // The size before the push is the new vertex's index.
    indices_.push_back(static_cast<uint32_t>(vertices_.size()));
    vertices_.push_back(list[i]);
  }
}

}  // namespace eh::engine::ui
