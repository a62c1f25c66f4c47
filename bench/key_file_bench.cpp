// The passphrase check of a key file: one scrypt derivation and one AES-256-GCM open, at the
// parameters `norvex init` writes and at the small ones the tests use. This is what `norvex mount`
// spends before the daemon starts.
#include "wrapped_key.h"

#include <benchmark/benchmark.h>

namespace {

using norvex::tool::ScryptParameters;

void unwrap(benchmark::State& state) {
  const ScryptParameters parameters{std::uint64_t{1} << state.range(0), 8, 1};
  const auto wrapped = norvex::tool::wrapKey(std::string(32, 'k'), "a passphrase", parameters, std::string(16, 's'),
                                             std::string(12, 'n'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(norvex::tool::unwrapKey(wrapped, "a passphrase"));
  }
  state.counters["MiB"] = static_cast<double>(128ull * 8 * parameters.n) / (1 << 20);
}
BENCHMARK(unwrap)->Arg(10)->Arg(17)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
