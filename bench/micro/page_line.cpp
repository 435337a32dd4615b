// The page line encoding (what the bridge builds before emit decides whether to write it).
#include <benchmark/benchmark.h>

#include "host_lines.hpp"
#include "inputs.hpp"

namespace {

void BM_pageLine(benchmark::State& state, const std::string& message) {
    for (auto _ : state) {
        std::string line = hxv::pageLine(message);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK_CAPTURE(BM_pageLine, typical_message, bench::kTypicalMessage);
BENCHMARK_CAPTURE(BM_pageLine, worst_written_167_controls, bench::kLargestWrittenMessage);
BENCHMARK_CAPTURE(BM_pageLine, worst_1004_controls, bench::kControlMessage);

}  // namespace
