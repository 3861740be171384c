/*
 * Implements colour and box conversions, scalar and rotation helpers, text forms and the seeded
 * random source. Repeat wraps angles for both DeltaAngle and EulerAngles, and EulerAngles undoes
 * the order of turns that Euler builds, so those two must change together. Every random result
 * draws from the same gen_, so an extra draw anywhere shifts the later results for that seed.
 */
#include "engine/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

namespace eh::engine {

Color32 Color::ToBytes() const {
  // Clamping comes first so the cast cannot wrap: 1.2 gives 255, not 50. lround takes halves away
  // from zero, so 0.5 gives 127.5 and then 128.
  auto ch = [](float v) { return static_cast<uint8_t>(std::lround(math::Clamp01(v) * 255.f)); };
  return {ch(r), ch(g), ch(b), ch(a)};
}

Color Color::FromBytes(Color32 c) {
  return {c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f};
}

void Bounds::Encapsulate(Vector3 p) {
  // A default box is the single point at the origin, and that point counts: taking in (2, 0, 0)
  // gives centre (1, 0, 0) and extents (1, 0, 0).
  Vector3 lo = glm::min(Min(), p), hi = glm::max(Max(), p);
  center = (lo + hi) * 0.5f;
  extents = (hi - lo) * 0.5f;
}

namespace math {

float Clamp(float v, float lo, float hi) {
  return v < lo ? lo : v > hi ? hi : v;
}
float Clamp01(float v) {
  return Clamp(v, 0.f, 1.f);
}
float Lerp(float a, float b, float t) {
  return a + (b - a) * Clamp01(t);
}
float LerpUnclamped(float a, float b, float t) {
  return a + (b - a) * t;
}
float InverseLerp(float a, float b, float v) {
  return a == b ? 0.f : Clamp01((v - a) / (b - a));
}
float MoveTowards(float current, float target, float maxDelta) {
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + std::copysign(maxDelta, target - current);
}
float Repeat(float v, float length) {
  // floor rounds down, so negatives wrap upwards: -30 with length 360 becomes -30 + 360 = 330.
  return Clamp(v - std::floor(v / length) * length, 0.f, length);
}
float DeltaAngle(float from, float to) {
  float d = Repeat(to - from, 360.f);
  return d > 180.f ? d - 360.f : d;
}
float PingPong(float v, float length) {
  v = Repeat(v, length * 2.f);
  return length - std::fabs(v - length);
}
float SmoothStep(float from, float to, float t) {
  t = Clamp01(t);
  t = t * t * (3.f - 2.f * t);
  return from + (to - from) * t;
}
bool Approximately(float a, float b) {
  // Near zero the relative part vanishes, so the second term keeps a minimum tolerance of about
  // 9.5e-7.
  return std::fabs(b - a) <
         std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1.1920929e-7f * 8.f);
}

template <class V>
V NormalizedOf(V v) {
  float len = glm::length(v);
  return len > 1e-5f ? v / len : V(0.f);
}
Vector3 Normalized(Vector3 v) {
  return NormalizedOf(v);
}
Vector2 Normalized(Vector2 v) {
  return NormalizedOf(v);
}
Vector4 Normalized(Vector4 v) {
  return NormalizedOf(v);
}

Quaternion AngleAxis(float degrees, Vector3 axis) {
  return glm::angleAxis(degrees * kDegToRad, Normalized(axis));
}

Quaternion Euler(Vector3 d) {
  // Z first, then X, then Y: q = qy * qx * qz.
  return AngleAxis(d.y, {0, 1, 0}) * AngleAxis(d.x, {1, 0, 0}) * AngleAxis(d.z, {0, 0, 1});
}

Vector3 EulerAngles(Quaternion q) {
  // R = Ry Rx Rz: R[1][2] = -sin x, R[0][2] / R[2][2] give y, R[1][0] / R[1][1] give z.
  // GLM indexes matrices by column first.
  glm::mat3 m = glm::mat3_cast(glm::normalize(q));
  // Rounding can push the sine just past 1, where asin would give NaN.
  float sx = Clamp(-m[2][1], -1.f, 1.f);
  float x = std::asin(sx), y, z;
  if (std::fabs(sx) < 0.99999f) {
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {  // pitch of +-90 degrees: yaw and roll turn about the same axis
    // Roll is set to zero and yaw takes the whole turn: Euler(90, 30, 10) reads back as (90, 20,
    // 0).
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0.f;
  }
  auto wrap = [](float rad) {
    float d = Repeat(rad * kRadToDeg, 360.f);
    // A tiny negative angle such as -1e-6 rounds up to 360 when wrapped; it is reported as 0.
    return d >= 360.f - 1e-4f ? 0.f : d;
  };
  return {wrap(x), wrap(y), wrap(z)};
}

float Angle(Quaternion a, Quaternion b) {
  // q and -q are the same rotation, hence fabs. The dot product is the cosine of half the angle,
  // so 0.7071 stands for 90 degrees.
  float d = std::fabs(glm::dot(glm::normalize(a), glm::normalize(b)));
  return d >= 1.f ? 0.f : 2.f * std::acos(d) * kRadToDeg;
}

Matrix4 TRS(Vector3 t, Quaternion r, Vector3 s) {
  return glm::scale(glm::translate(Matrix4(1.f), t) * glm::mat4_cast(r), s);
}

namespace {
std::string Format(const char* fmt, auto... v) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, static_cast<double>(v)...);
  return buf;
}
}  // namespace

std::string ToString(Vector2 v) {
  return Format("(%.2f, %.2f)", v.x, v.y);
}
std::string ToString(Vector3 v) {
  return Format("(%.2f, %.2f, %.2f)", v.x, v.y, v.z);
}
std::string ToString(Vector4 v) {
  return Format("(%.2f, %.2f, %.2f, %.2f)", v.x, v.y, v.z, v.w);
}
std::string ToString(Quaternion q) {
  return Format("(%.4f, %.4f, %.4f, %.4f)", q.x, q.y, q.z, q.w);
}
std::string ToString(const Matrix4& m) {
  std::string s;
  for (int row = 0; row < 4; ++row)
    s += Format("%.4f\t%.4f\t%.4f\t%.4f\n", m[0][row], m[1][row], m[2][row], m[3][row]);
  return s;
}
std::string ToString(const Color& c) {
  return Format("RGBA(%.3f, %.3f, %.3f, %.3f)", c.r, c.g, c.b, c.a);
}
std::string ToString(Color32 c) {
  return "RGBA(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
         ", " + std::to_string(c.a) + ")";
}
std::string ToString(const Rect& r) {
  return Format("(x:%.2f, y:%.2f, width:%.2f, height:%.2f)", r.x, r.y, r.width, r.height);
}
std::string ToString(const Bounds& b) {
  return "Center: " + ToString(b.center) + ", Extents: " + ToString(b.extents);
}

}  // namespace math

double Random::Value() {
  // The top 53 bits as a fraction: the same on every platform.
  return static_cast<double>(gen_() >> 11) * 0x1.0p-53;
}

float Random::Range(float lo, float hi) {
  // The fraction is below 1 but can round up to 1 as a float, so hi itself can come out.
  return lo + static_cast<float>(Value()) * (hi - lo);
}

int64_t Random::RangeInt(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  // Rejection keeps every value equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  uint64_t v;
  // limit is a multiple of span. On a scale of 0..15 with span 6 it would be 12: draws of 12 to 15
  // are repeated, and each remainder has two sources.
  do v = gen_();
  while (v >= limit);
  return lo + static_cast<int64_t>(v % span);
}

Vector2 Random::InsideUnitCircle() {
  for (;;) {
    Vector2 p(Range(-1.f, 1.f), Range(-1.f, 1.f));
    if (glm::dot(p, p) <= 1.f) return p;
  }
}

Vector3 Random::OnUnitSphere() {
  for (;;) {
    Vector3 p(Range(-1.f, 1.f), Range(-1.f, 1.f), Range(-1.f, 1.f));
    float d = glm::dot(p, p);
    // Corners of the cube are rejected, or directions towards them would come up more often; the
    // lower bound keeps the division away from zero.
    if (d > 1e-6f && d <= 1.f) return p / std::sqrt(d);
  }
}

}  // namespace eh::engine
