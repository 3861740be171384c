// The Java bridge against raw JNI, in one run:
//   - a static int call: a prepared bridge method, and a call by name (cached per
//     class), against raw JNI with cached ids (both with the exception check JNI needs)
//   - a first call by name (class, reflection, match, call) against FindClass +
//     GetStaticMethodID + call
//   - a proxy call from Java into the host against the same Java call of a Java object
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/common/Ratios.h"
#include "java/ClassInfo.h"
#include "java/JavaObject.h"
#include "java/JavaProxy.h"
#include "java/JniCore.h"
#include "java/Jvm.h"

namespace {

using eh::java::JavaMethod;
using eh::java::JavaObject;
using eh::java::JavaValue;
namespace detail = eh::java::detail;

constexpr const char* kClass = "org.emberhost.bench.BenchTarget";
constexpr const char* kSlashed = "org/emberhost/bench/BenchTarget";

void BM_RawCachedStatic(benchmark::State& state) {
  JNIEnv* env = detail::Env();
  const JavaObject handle = JavaObject::Class(kClass);  // owns the global reference
  jclass cls = static_cast<jclass>(handle.get());
  jmethodID add = env->GetStaticMethodID(cls, "add", "(II)I");
  int s = 0;
  for (auto _ : state) {
    s += env->CallStaticIntMethod(cls, add, s & 7, 1);
    if (env->ExceptionCheck()) state.SkipWithError("exception");
  }
  benchmark::DoNotOptimize(s);
}

void BM_BridgePreparedStatic(benchmark::State& state) {
  JavaMethod add = JavaMethod::Static(JavaObject::Class(kClass), "add", 0, 0);
  int s = 0;
  for (auto _ : state) s += add.Call<int>(s & 7, 1);
  benchmark::DoNotOptimize(s);
}

void BM_BridgeByNameStatic(benchmark::State& state) {
  JavaObject cls = JavaObject::Class(kClass);
  int s = 0;
  for (auto _ : state) s += cls.CallStatic<int>("add", s & 7, 1);
  benchmark::DoNotOptimize(s);
}

void BM_RawFirstCall(benchmark::State& state) {
  JNIEnv* env = detail::Env();
  int s = 0;
  for (auto _ : state) {
    jclass cls = env->FindClass(kSlashed);
    jmethodID add = env->GetStaticMethodID(cls, "add", "(II)I");
    s += env->CallStaticIntMethod(cls, add, 1, 2);
    env->DeleteLocalRef(cls);
  }
  benchmark::DoNotOptimize(s);
}

void BM_BridgeFirstCall(benchmark::State& state) {
  int s = 0;
  for (auto _ : state) {
    detail::ForgetClasses();  // every round is the first call of the class
    s += JavaObject::Class(kClass).CallStatic<int>("add", 1, 2);
  }
  benchmark::DoNotOptimize(s);
}

class Adder : public eh::java::JavaProxy {
 public:
  Adder() : JavaProxy("org.emberhost.bench.BenchTarget$Adder") {}
  JavaValue Invoke(std::string_view, std::span<const JavaValue> args) override {
    return std::get<int32_t>(args[0]) + 1;
  }
};

constexpr int kPerRound = 1000;

void BM_ProxyFromJava(benchmark::State& state) {
  JavaObject proxy = eh::java::MakeJavaProxy(std::make_shared<Adder>());
  JavaMethod many = JavaMethod::Static(JavaObject::Class(kClass), "callMany", proxy, 0);
  int s = 0;
  for (auto _ : state) s += many.Call<int>(proxy, kPerRound);
  benchmark::DoNotOptimize(s);
  state.SetItemsProcessed(state.iterations() * kPerRound);
}

void BM_JavaInterfaceCall(benchmark::State& state) {
  JavaMethod many = JavaMethod::Static(JavaObject::Class(kClass), "callManyJava", 0);
  int s = 0;
  for (auto _ : state) s += many.Call<int>(kPerRound);
  benchmark::DoNotOptimize(s);
  state.SetItemsProcessed(state.iterations() * kPerRound);
}

BENCHMARK(BM_RawCachedStatic);
BENCHMARK(BM_BridgePreparedStatic);
BENCHMARK(BM_BridgeByNameStatic);
BENCHMARK(BM_RawFirstCall);
BENCHMARK(BM_BridgeFirstCall);
BENCHMARK(BM_ProxyFromJava);
BENCHMARK(BM_JavaInterfaceCall);

}  // namespace

int main(int argc, char** argv) {
  eh::java::JvmOptions o;
  o.classPath = eh::java::BuiltClassPath();
  o.classPath.push_back(EH_BENCH_JAR);
  eh::java::StartEmbeddedJvm(o);
  // Defaults, overridden by the command line: repetitions in random order, so both sides
  // of a pair see the same disturbances; the ratios are given for the fastest and the
  // median repetition.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=7";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {reps, interleave});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  eh::bench::Ratios r;
  benchmark::RunSpecifiedBenchmarks(&r);
  r.PrintMinMedian("cached static int call, prepared method vs raw JNI with cached ids",
                   "BM_BridgePreparedStatic", "BM_RawCachedStatic", 1.05);
  r.PrintMinMedian("cached static int call, by name vs raw JNI with cached ids",
                   "BM_BridgeByNameStatic", "BM_RawCachedStatic", 1.3);
  r.PrintMinMedian("first call by name vs raw lookup plus call", "BM_BridgeFirstCall",
                   "BM_RawFirstCall");
  const double proxy = r.Median("BM_ProxyFromJava") / kPerRound,
               plain = r.Median("BM_JavaInterfaceCall") / kPerRound;
  std::printf(
      "proxy call from Java into the host (median): %.1f ns per call vs %.1f ns for a Java "
      "object, ratio "
      "%.1f\n",
      proxy, plain, plain > 0 ? proxy / plain : 0);
  return 0;
}
