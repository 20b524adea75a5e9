// The JSON reader on wide objects and long arrays: time must grow linearly with the
// number of members (a 100,000-key object well under a second).
#include <benchmark/benchmark.h>

#include <string>

#include "support/json/Json.h"

namespace {

std::string wideObject(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

void BM_ParseWideObject(benchmark::State& state) {
  const std::string text = wideObject(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vesperline::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseWideObject)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond);

void BM_ParseLongArray(benchmark::State& state) {
  std::string text = "[";
  for (int i = 0; i < state.range(0); ++i) text += i > 0 ? ",0" : "0";
  text += "]";
  for (auto _ : state) benchmark::DoNotOptimize(vesperline::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseLongArray)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
