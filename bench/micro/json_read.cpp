// readString and field. readString gets a fresh `out` per call, as the page bridge does; the
// ReusedOut variant keeps one string across calls to show what the allocations cost.
#include <benchmark/benchmark.h>

#include "inputs.hpp"
#include "json_read.hpp"

namespace {

std::size_t literalStart(const std::string& text) { return text[0] == '[' ? 1 : 0; }

void BM_readString(benchmark::State& state, const std::string& text) {
    const std::size_t pos = literalStart(text);
    for (auto _ : state) {
        std::string out;
        benchmark::DoNotOptimize(hxv::readString(text, pos, out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_readString, typical_message, bench::kTypicalRequest);
BENCHMARK_CAPTURE(BM_readString, plain_message, bench::kPlainRequest);
BENCHMARK_CAPTURE(BM_readString, worst_u_escapes_1024, bench::kUnicodeEscapes);
BENCHMARK_CAPTURE(BM_readString, worst_quote_escapes_1024, bench::kQuoteEscapes);

void BM_readStringReusedOut(benchmark::State& state, const std::string& text) {
    const std::size_t pos = literalStart(text);
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hxv::readString(text, pos, out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_readStringReusedOut, typical_message, bench::kTypicalRequest);
BENCHMARK_CAPTURE(BM_readStringReusedOut, worst_u_escapes_1024, bench::kUnicodeEscapes);
BENCHMARK_CAPTURE(BM_readStringReusedOut, worst_quote_escapes_1024, bench::kQuoteEscapes);

void BM_field(benchmark::State& state, const std::string& line, const char* key) {
    for (auto _ : state) benchmark::DoNotOptimize(hxv::field(line, key));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK_CAPTURE(BM_field, cmd_of_volume, bench::kVolumeLine, "cmd");
BENCHMARK_CAPTURE(BM_field, url_of_navigate, bench::kNavigateLine, "url");
BENCHMARK_CAPTURE(BM_field, worst_escaped_url_1024, bench::kEscapedNavigateLine, "url");
BENCHMARK_CAPTURE(BM_field, worst_late_key_1024, bench::kLateKeyLine, "cmd");

}  // namespace
