// The volume reading and the whole per-line decision of the command loop.
#include <benchmark/benchmark.h>

#include "command.hpp"
#include "inputs.hpp"
#include "json_read.hpp"

namespace {

// Times readVolume alone over the whole line. Bytes processed are iterations times line length, so
// the 23-byte typical line and the 1024-byte worst cases report comparable throughput.
void BM_readVolume(benchmark::State& state, const std::string& line) {
    for (auto _ : state) benchmark::DoNotOptimize(hxv::readVolume(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK_CAPTURE(BM_readVolume, typical, bench::kVolumeLine);
BENCHMARK_CAPTURE(BM_readVolume, worst_long_number_1024, bench::kLongNumberLine);
BENCHMARK_CAPTURE(BM_readVolume, worst_no_key_1024, bench::kLateKeyLine);

// Times the full per-line decision, including building the Action's text.
void BM_decideCommand(benchmark::State& state, const std::string& line) {
    for (auto _ : state) {
        hxv::Action a = hxv::decideCommand(line);
        // Handing the text's buffer to DoNotOptimize keeps the Action, and the work that built it,
        // from being optimized away.
        benchmark::DoNotOptimize(a.text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK_CAPTURE(BM_decideCommand, volume, bench::kVolumeLine);
BENCHMARK_CAPTURE(BM_decideCommand, play, bench::kPlayLine);
BENCHMARK_CAPTURE(BM_decideCommand, navigate, bench::kNavigateLine);
// The three 1024-byte lines stress escapes in the address, a key search across many quotes, and a
// long run of leading zeros.
BENCHMARK_CAPTURE(BM_decideCommand, worst_escaped_navigate_1024, bench::kEscapedNavigateLine);
BENCHMARK_CAPTURE(BM_decideCommand, worst_late_key_1024, bench::kLateKeyLine);
BENCHMARK_CAPTURE(BM_decideCommand, worst_long_number_1024, bench::kLongNumberLine);

}  // namespace
