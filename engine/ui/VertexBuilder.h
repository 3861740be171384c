// The mesh of one UI graphic while it is being built: vertices and triangles (index
// triples). A graphic fills it in its populate step; mesh effects then read it as a
// triangle list, change it, and refill it.
//
//   vb.Clear();
//   int first = vb.VertexCount();
//   vb.AddVertex(v0); vb.AddVertex(v1); vb.AddVertex(v2); vb.AddVertex(v3);
//   vb.AddTriangle(first, first + 1, first + 2);
//   vb.AddTriangle(first + 2, first + 3, first);
//
// Thread: frame loop only (owned by the graphic that builds it).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ui/UiTypes.h"

namespace eh::engine::ui {

class VertexBuilder {
 public:
  void Clear() {
    vertices_.clear();
    indices_.clear();
  }
  int VertexCount() const { return static_cast<int>(vertices_.size()); }
  int TriangleCount() const { return static_cast<int>(indices_.size() / 3); }

  void AddVertex(const UiVertex& v) { vertices_.push_back(v); }
  // Indices refer to vertices added so far; out-of-range ones are refused (std::out_of_range).
  void AddTriangle(int a, int b, int c);
  // Four corners (lower left, upper left, upper right, lower right) as two triangles.
  void AddQuad(const UiVertex (&corners)[4]);

  // Every triangle's three corners in order, shared corners repeated.
  void ReadTriangleList(std::vector<UiVertex>& out) const;
  // Appends a triangle list (three vertices per triangle, a trailing partial one dropped).
  void AddTriangleList(const std::vector<UiVertex>& list);

  const std::vector<UiVertex>& Vertices() const { return vertices_; }
  const std::vector<uint32_t>& Indices() const { return indices_; }
  UiVertex& VertexAt(int i) { return vertices_.at(static_cast<size_t>(i)); }

 private:
  std::vector<UiVertex> vertices_;
  std::vector<uint32_t> indices_;
};

}  // namespace eh::engine::ui
