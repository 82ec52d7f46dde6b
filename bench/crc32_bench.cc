// crcUpper over an area tag and over a 4 KB message text.
#include <benchmark/benchmark.h>

#include <string>

#include "common/crc32.h"

namespace {

// Builds text of exactly size bytes cycling 'a' to 'z': 64 gives the alphabet twice plus
// "abcdefghijkl".
std::string makeText(size_t size) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

void benchCrcUpper(benchmark::State& state) {
  const std::string text = makeText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(norva::crcUpper(text));
  }
  // Bytes processed is the text length times the iterations, so the 64 and 4096 runs compare by
  // throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(benchCrcUpper)->Arg(64)->Arg(4096);

}  // namespace
