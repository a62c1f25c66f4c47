// Name store and codec costs: loading an `.iv_list` of 100,000 names, encoding new and known
// paths, decoding stored names, and the heap each loaded name keeps (mallinfo2 deltas).
#include "names/path_encryptor.h"
#include "platform/log.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace norvex::daemon {
namespace {

constexpr std::uint32_t nameCount = 100000;
const char* keyText = "0123456789abcdefFEDCBA98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";

std::string nameFor(std::uint32_t number) { return "Quarterly report " + std::to_string(number) + ".docx"; }

// A storage folder, removed at the end; optionally holding an `.iv_list` of `names` names (written
// by the code under test itself: only the costs are measured here).
class BenchStorage {
public:
  explicit BenchStorage(std::uint32_t names) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("norvex-names-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    settings_.method = EncryptionMethod::AES_CTR_256;
    settings_.storage = path_.u16string();
    settings_.key = std::u16string(keyText, keyText + 64);
    if (names > 0) {
      // Records with random IVs and encrypted bytes of realistic length; SHA-256 and the cipher
      // are not needed to measure loading.
      std::mt19937 generator(42);
      std::vector<std::uint8_t> file;
      for (std::uint32_t number = 1; number <= names; ++number) {
        NameChecksum checksum;
        NameIv iv;
        for (auto& b : checksum) {
          b = static_cast<std::uint8_t>(generator());
        }
        for (auto& b : iv) {
          b = static_cast<std::uint8_t>(generator());
        }
        const std::string name = nameFor(number);
        appendNameRecord(file, number, checksum, iv, std::vector<std::uint8_t>(name.begin(), name.end()));
      }
      std::ofstream out(path_ / ".iv_list", std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
  }
  ~BenchStorage() { std::filesystem::remove_all(path_); }
  const Settings& settings() const { return settings_; }
  std::u16string under(const std::string& relative) const {
    return settings_.storage + u"\\" + std::u16string(relative.begin(), relative.end());
  }

private:
  std::filesystem::path path_;
  Settings settings_;
};

void quietLog() { log::setMaxSeverity(log::Severity::warning); }

void BM_LoadIvList(benchmark::State& state) {
  quietLog();
  const auto names = static_cast<std::uint32_t>(state.range(0));
  BenchStorage storage(names);
  double bytesPerName = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto encryptor = std::make_unique<PathEncryptor>(storage.settings());
    const std::size_t after = mallinfo2().uordblks;
    benchmark::DoNotOptimize(encryptor->lastNumber());
    state.PauseTiming();
    bytesPerName = static_cast<double>(after - before) / names;
    encryptor.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_name"] = bytesPerName;
  state.counters["ns_per_name"] = benchmark::Counter(
      static_cast<double>(names), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadIvList)->Arg(nameCount)->Unit(benchmark::kMillisecond);

void BM_EncodeNewPath(benchmark::State& state) {
  quietLog();
  BenchStorage storage(0);
  PathEncryptor encryptor(storage.settings());
  encryptor.initialise();
  std::uint32_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encryptor.encode(storage.under("Documents\\new file " + std::to_string(++next))));
  }
}
BENCHMARK(BM_EncodeNewPath);

void BM_EncodeKnownPath(benchmark::State& state) {
  quietLog();
  BenchStorage storage(nameCount);
  PathEncryptor encryptor(storage.settings());
  std::vector<std::u16string> paths;
  std::mt19937 generator(7);
  for (int i = 0; i < 1024; ++i) {
    paths.push_back(storage.under(nameFor(generator() % nameCount + 1) + "\\" + nameFor(generator() % nameCount + 1)));
  }
  for (const auto& path : paths) { // every name is numbered before timing starts
    encryptor.encode(path);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encryptor.encode(paths[i++ % paths.size()]));
  }
}
BENCHMARK(BM_EncodeKnownPath);

void BM_DecodeStoredPath(benchmark::State& state) {
  quietLog();
  BenchStorage storage(nameCount);
  PathEncryptor encryptor(storage.settings());
  std::vector<std::u16string> paths;
  std::mt19937 generator(9);
  for (int i = 0; i < 1024; ++i) {
    paths.push_back(storage.under(std::to_string(generator() % nameCount + 1) + "\\" +
                                  std::to_string(generator() % nameCount + 1)));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encryptor.decode(paths[i++ % paths.size()]));
  }
}
BENCHMARK(BM_DecodeStoredPath);

} // namespace
} // namespace norvex::daemon

BENCHMARK_MAIN();
