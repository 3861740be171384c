// Value types and math helpers of the engine, on GLM.
//
// Vectors, quaternions and 4x4 matrices are GLM's own types under engine names. Angles
// given in degrees are Euler angles applied Z first, then X, then Y (roll, pitch, yaw),
// each in [0, 360) when read back. Colours: Color is four floats 0..1, Color32 four bytes
// (engine/Color32.h). Rect is a 2D rectangle by its lower-left corner and size; Bounds an
// axis-aligned box by its centre and half size.
//
// Thread: plain values; Random is one generator for whoever owns it.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/Color32.h"

namespace eh::engine {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Quaternion = glm::quat;
using Matrix4 = glm::mat4;

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
  Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
  Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
  // Channels rounded to the nearest byte, clamped to 0..255.
  Color32 ToBytes() const;
  static Color FromBytes(Color32 c);
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
  Vector2 Min() const { return {x, y}; }
  Vector2 Max() const { return {x + width, y + height}; }
  Vector2 Center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  // Edges included.
  bool Contains(Vector2 p) const {
    return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height;
  }
  bool Overlaps(const Rect& o) const {
    return o.x < x + width && o.x + o.width > x && o.y < y + height && o.y + o.height > y;
  }
};

struct Bounds {
  Vector3 center{0.f};
  Vector3 extents{0.f};  // half the size on each axis
  friend bool operator==(const Bounds&, const Bounds&) = default;
  Vector3 Min() const { return center - extents; }
  Vector3 Max() const { return center + extents; }
  Vector3 Size() const { return extents * 2.f; }
  bool Contains(Vector3 p) const {
    return glm::all(glm::greaterThanEqual(p, Min())) && glm::all(glm::lessThanEqual(p, Max()));
  }
  bool Intersects(const Bounds& o) const {
    return glm::all(glm::lessThanEqual(Min(), o.Max())) &&
           glm::all(glm::greaterThanEqual(Max(), o.Min()));
  }
  // Grows the box to take in p.
  void Encapsulate(Vector3 p);
};

namespace math {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kDegToRad = kPi / 180.f;
inline constexpr float kRadToDeg = 180.f / kPi;

float Clamp(float v, float lo, float hi);
float Clamp01(float v);
// Interpolation with t clamped to 0..1; the Unclamped form extrapolates.
float Lerp(float a, float b, float t);
float LerpUnclamped(float a, float b, float t);
// Where v lies between a and b (0..1, clamped); 0 when a == b.
float InverseLerp(float a, float b, float v);
float MoveTowards(float current, float target, float maxDelta);
// Shortest signed difference between two angles in degrees, in (-180, 180].
float DeltaAngle(float from, float to);
// v wrapped into [0, length).
float Repeat(float v, float length);
// v bounced between 0 and length.
float PingPong(float v, float length);
float SmoothStep(float from, float to, float t);
// Equal within a small tolerance relative to their size.
bool Approximately(float a, float b);

Vector3 Normalized(Vector3 v);  // zero for a (near) zero vector
Vector2 Normalized(Vector2 v);
Vector4 Normalized(Vector4 v);

Quaternion Euler(Vector3 degrees);
Vector3 EulerAngles(Quaternion q);
Quaternion AngleAxis(float degrees, Vector3 axis);
// Angle between two rotations in degrees.
float Angle(Quaternion a, Quaternion b);

// Translation, rotation, then scale as one matrix.
Matrix4 TRS(Vector3 t, Quaternion r, Vector3 s);

std::string ToString(Vector2 v);
std::string ToString(Vector3 v);
std::string ToString(Vector4 v);
std::string ToString(Quaternion q);
std::string ToString(const Matrix4& m);
std::string ToString(const Color& c);
std::string ToString(Color32 c);
std::string ToString(const Rect& r);
std::string ToString(const Bounds& b);

}  // namespace math

// A seeded generator: the same seed gives the same numbers on every machine (the
// distributions are computed here, not by the standard library, whose results vary).
class Random {
 public:
  explicit Random(uint64_t seed = 5489u) : gen_(seed) {}
  void Seed(uint64_t seed) { gen_.seed(seed); }
  // In [0, 1).
  double Value();
  // Floats in [lo, hi]; integers in [lo, hi) as usual for counts and indices.
  float Range(float lo, float hi);
  int64_t RangeInt(int64_t lo, int64_t hi);
  Vector2 InsideUnitCircle();
  Vector3 OnUnitSphere();

 private:
  std::mt19937_64 gen_;
};

}  // namespace eh::engine
