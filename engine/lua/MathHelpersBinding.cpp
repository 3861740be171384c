// Binds MathHelpers (number functions and constants) and RandomNumbers (a seeded
// generator) over engine/Math.h. Thread: frame loop only.
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/lua/ValueClass.h"

namespace eh::script {

namespace {

namespace math = engine::math;

// A type of its own for the binding to register, with the engine generator's constructors
// inherited so that make_shared can pass the seed straight on. It adds no state: the sequence
// lives in the base object, one for each generator a script makes.
struct RandomNumbers : engine::Random {
  using Random::Random;
};

// A tag type: the class has static members and constants only.
struct MathHelpers {};

}  // namespace

// The functions take and compute in float, while Lua numbers are usually doubles, so arguments
// lose precision on the way in: 16777217 arrives as 16777216. Keep large counters and clock values
// out of them where single steps matter.
void BindMathHelpers(LuaEnv& env) {
  // The constants are cast to double so that they are bound as ordinary Lua numbers whatever type
  // the engine declares them with. Sign is worked out here and not in engine::math: it only tests
  // v < 0, so zero, and NaN as well, gives 1 and the result is never 0.
  BindClass<MathHelpers>(env, "MathHelpers")
      .Constant("Pi", static_cast<double>(math::kPi), "The ratio of a circle to its diameter.")
      .Constant("Deg2Rad", static_cast<double>(math::kDegToRad),
                "Degrees to radians: multiply by it.")
      .Constant("Rad2Deg", static_cast<double>(math::kRadToDeg),
                "Radians to degrees: multiply by it.")
      .StaticMethod(
          "Clamp", [](float v, float lo, float hi) { return math::Clamp(v, lo, hi); },
          Params("v, lo, hi"), "The value kept within lo..hi.")
      .StaticMethod(
          "Clamp01", [](float v) { return math::Clamp01(v); }, Params("v"),
          "The value kept within 0..1.")
      .StaticMethod(
          "Lerp", [](float a, float b, float t) { return math::Lerp(a, b, t); }, Params("a, b, t"),
          "a to b by t, t kept within 0..1.")
      .StaticMethod(
          "LerpUnclamped", [](float a, float b, float t) { return math::LerpUnclamped(a, b, t); },
          Params("a, b, t"), "a to b by t, beyond 0..1 too.")
      .StaticMethod(
          "InverseLerp", [](float a, float b, float v) { return math::InverseLerp(a, b, v); },
          Params("a, b, v"), "Where v lies from a to b, 0..1 (0 when a equals b).")
      .StaticMethod(
          "MoveTowards", [](float c, float t, float d) { return math::MoveTowards(c, t, d); },
          Params("current, target, maxDelta"), "current moved towards target by at most maxDelta.")
      .StaticMethod(
          "DeltaAngle", [](float a, float b) { return math::DeltaAngle(a, b); },
          Params("current, target"),
          "The shortest turn from one angle to another in degrees, -180..180.")
      .StaticMethod(
          "Repeat", [](float v, float len) { return math::Repeat(v, len); }, Params("v, length"),
          "v wrapped into 0..length.")
      .StaticMethod(
          "PingPong", [](float v, float len) { return math::PingPong(v, len); },
          Params("v, length"), "v bounced between 0 and length.")
      .StaticMethod(
          "SmoothStep", [](float a, float b, float t) { return math::SmoothStep(a, b, t); },
          Params("from, to, t"), "from to to by t along a smooth S curve.")
      .StaticMethod(
          "Approximately", [](float a, float b) { return math::Approximately(a, b); },
          Params("a, b"), "Whether two numbers are equal within a small tolerance.")
      .StaticMethod(
          "Sign", [](float v) { return v < 0 ? -1.f : 1.f; }, Params("v"),
          "-1 for negative numbers, else 1.");
}

// The drawing methods take the generator by non-const reference because a draw may move its
// sequence on. Results therefore depend on the order of calls: one more draw in between can change
// what later ones return. Separate generators keep separate sequences. RangeInt passes its bounds
// as 64-bit integers, unlike Range, which goes through float.
void BindRandomNumbers(LuaEnv& env) {
  BindClass<RandomNumbers>(env, "RandomNumbers")
      .Factory(
          [](std::optional<int64_t> seed) {
            // Without a seed the fixed 5489 is used, not the clock, so two generators made with no
            // argument give the same numbers; a script that wants variety must pass its own seed.
            // The cast wraps negative seeds instead of refusing them: -1 becomes
            // 18446744073709551615. Seed uses the same cast, so r.Seed(7) starts where
            // RandomNumbers(7) does.
            return std::make_shared<RandomNumbers>(static_cast<uint64_t>(seed.value_or(5489)));
          },
          Params("seed"),
          "A generator of numbers, the same ones for the same seed on every machine.")
      .Method(
          "Seed", [](RandomNumbers& r, int64_t s) { r.Seed(static_cast<uint64_t>(s)); },
          Params("seed"), "Starts the sequence of numbers again from that seed.")
      .Method(
          "Value", [](RandomNumbers& r) { return r.Value(); }, "A number in 0..1 (1 excluded).")
      .Method(
          "Range",
          [](RandomNumbers& r, double lo, double hi) {
            // The bounds are narrowed to float and the result widened back, so it has float
            // precision only: a bound of 0.1 is really about 0.1000000015.
            return static_cast<double>(r.Range(static_cast<float>(lo), static_cast<float>(hi)));
          },
          Params("lo, hi"), "A number in lo..hi.")
      .Method(
          "RangeInt", [](RandomNumbers& r, int64_t lo, int64_t hi) { return r.RangeInt(lo, hi); },
          Params("lo, hi"), "An integer in lo..hi-1 (lo when hi <= lo).")
      .Method(
          "InsideUnitCircle", [](RandomNumbers& r) { return r.InsideUnitCircle(); },
          "A Vector2 inside the circle of radius 1.")
      .Method(
          "OnUnitSphere", [](RandomNumbers& r) { return r.OnUnitSphere(); },
          "A Vector3 of length 1.");
}

}  // namespace eh::script
