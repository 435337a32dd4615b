// readString and field.
#include <benchmark/benchmark.h>

#include "inputs.hpp"
#include "json_read.hpp"

namespace {

// Request texts begin with the array's '[', so their literal starts at 1. The bare escape texts
// start with the quote itself, at 0. Assumes a non-empty text.
std::size_t literalStart(const std::string& text) { return text[0] == '[' ? 1 : 0; }

// Fresh: a new `out` per call, as the page bridge does. Reused: one string across calls, to show
// what the allocations cost.
enum class Out { Fresh, Reused };

// In Reused mode the same string is passed on every iteration and is never cleared here, so it
// keeps its capacity and whatever readString leaves in it.
void BM_readString(benchmark::State& state, const std::string& text, Out mode) {
    const std::size_t pos = literalStart(text);
    std::string reused;
    for (auto _ : state) {
        // Constructed on every iteration even in Reused mode, which keeps both modes' loop bodies
        // the same apart from which string is used.
        std::string fresh;
        std::string& out = mode == Out::Fresh ? fresh : reused;
        benchmark::DoNotOptimize(hxv::readString(text, pos, out));
        // Marks the decoded bytes as observed, so the writes into out cannot be dropped.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_readString, typical_message, bench::kTypicalRequest, Out::Fresh);
BENCHMARK_CAPTURE(BM_readString, plain_message, bench::kPlainRequest, Out::Fresh);
BENCHMARK_CAPTURE(BM_readString, worst_u_escapes_1024, bench::kUnicodeEscapes, Out::Fresh);
BENCHMARK_CAPTURE(BM_readString, worst_quote_escapes_1024, bench::kQuoteEscapes, Out::Fresh);
BENCHMARK_CAPTURE(BM_readString, reused_out_typical_message, bench::kTypicalRequest, Out::Reused);
BENCHMARK_CAPTURE(BM_readString, reused_out_worst_u_escapes_1024, bench::kUnicodeEscapes, Out::Reused);
BENCHMARK_CAPTURE(BM_readString, reused_out_worst_quote_escapes_1024, bench::kQuoteEscapes, Out::Reused);

// Times key lookup plus string decoding on whole command lines. In the late-key case the search
// has to pass about 1000 quote bytes before it reaches "cmd".
void BM_field(benchmark::State& state, const std::string& line, const char* key) {
    for (auto _ : state) benchmark::DoNotOptimize(hxv::field(line, key));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK_CAPTURE(BM_field, cmd_of_volume, bench::kVolumeLine, "cmd");
BENCHMARK_CAPTURE(BM_field, url_of_navigate, bench::kNavigateLine, "url");
BENCHMARK_CAPTURE(BM_field, worst_escaped_url_1024, bench::kEscapedNavigateLine, "url");
BENCHMARK_CAPTURE(BM_field, worst_late_key_1024, bench::kLateKeyLine, "cmd");

}  // namespace
