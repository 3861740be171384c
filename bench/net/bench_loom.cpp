// The main-thread work queue under load: four producer threads hand small items to
// Loom::QueueOnMainThread while one frame loop (Engine::Step) drains and runs them,
// against the least a queue of this kind can do: the same producers pushing the same
// std::function items into a vector under a mutex, and a consumer that swaps the vector
// out and runs them. Ratio = ours / baseline time for the same number of items.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/Ratios.h"
#include "engine/Engine.h"
#include "net/Loom.h"

namespace {

constexpr int kProducers = 4;
constexpr int kItemsPerProducer = 25'000;
constexpr int64_t kItems = int64_t{kProducers} * kItemsPerProducer;

// Starts the producers, each calling push(item) kItemsPerProducer times; the item adds
// its value to sum (the consumer's work). Answers the threads to join.
template <class Push>
std::vector<std::thread> StartProducers(Push push, int64_t& sum) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([push, &sum, p] {
      for (int i = 0; i < kItemsPerProducer; ++i) {
        const int64_t v = int64_t{p} * kItemsPerProducer + i;
        push(std::function<void()>([&sum, v] { sum += v; }));
      }
    });
  return producers;
}

constexpr int64_t ExpectedSum() {
  return kItems * (kItems - 1) / 2;
}

void BM_LoomFourProducers(benchmark::State& state) {
  eh::engine::Engine engine(eh::engine::EngineConfig{});
  eh::net::Loom::ResetForTests();
  eh::net::Loom::Initialize();
  engine.Step(0);
  for (auto _ : state) {
    int64_t sum = 0;  // frame loop only: the items run there
    auto producers = StartProducers(
        [](std::function<void()> f) { eh::net::Loom::QueueOnMainThread(std::move(f)); }, sum);
    while (sum != ExpectedSum()) engine.Step(0);
    for (auto& t : producers) t.join();
    engine.Step(0);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  eh::net::Loom::ResetForTests();
}

void BM_MutexVectorSwap(benchmark::State& state) {
  std::mutex mu;
  std::vector<std::function<void()>> queue, working;
  for (auto _ : state) {
    int64_t sum = 0;
    auto producers = StartProducers(
        [&](std::function<void()> f) {
          std::lock_guard lk(mu);
          queue.push_back(std::move(f));
        },
        sum);
    while (sum != ExpectedSum()) {
      {
        std::lock_guard lk(mu);
        working.swap(queue);
      }
      for (auto& f : working) f();
      working.clear();
    }
    for (auto& t : producers) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_LoomFourProducers)->UseRealTime();
BENCHMARK(BM_MutexVectorSwap)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  ratios.Print("100,000 items from 4 producers through Loom + Engine::Step vs mutex+vector swap",
               "BM_LoomFourProducers", "BM_MutexVectorSwap");
  benchmark::Shutdown();
  return 0;
}
