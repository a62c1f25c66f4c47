// Name store and codec costs: loading an `.iv_list` of 100,000 names, encoding new and known
// paths, decoding stored names, and the heap each loaded name keeps (mallinfo2 deltas).
#include "names/checksum_hash.h"
#include "names/path_encryptor.h"
#include "platform/logging/log.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>

namespace norvex::daemon {
namespace {

constexpr std::uint32_t nameCount = 100000;
const char* keyText = "0123456789abcdefFEDCBA98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";

std::string nameFor(std::uint32_t number) { return "Quarterly report " + std::to_string(number) + ".docx"; }

// A storage folder, removed at the end; optionally holding an `.iv_list` of `names` names (written
// by the code under test itself: only the costs are measured here).
class BenchStorage {
public:
  // `colliding`: every checksum shares its first 8 bytes, as a crafted list would.
  explicit BenchStorage(std::uint32_t names, bool colliding = false) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("norvex-names-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    settings_.method = EncryptionMethod::AES_CTR_256;
    settings_.storage = path_.u16string();
    settings_.key = std::u16string(keyText, keyText + 64);
    if (names > 0) {
      // Genuine records (the load checks each name against its checksum) with random IVs; a
      // crafted list instead gets checksums sharing their first 8 bytes, which are not genuine.
      std::vector<std::uint8_t> file;
      {
        PathEncryptor cipher(settings_);
        std::mt19937 generator(42);
        for (std::uint32_t number = 1; number <= names; ++number) {
          NameChecksum checksum;
          NameIv iv;
          for (auto& b : iv) {
            b = static_cast<std::uint8_t>(generator());
          }
          const std::string name = nameFor(number);
          const std::vector<std::uint8_t> plain(name.begin(), name.end());
          SHA256(plain.data(), plain.size(), checksum.data());
          // The first record stays genuine: a list where no record opens under the key is refused
          // at load, before any cost worth measuring.
          if (colliding && number > 1) {
            std::fill_n(checksum.begin(), 8, std::uint8_t{0x5a});
          }
          appendNameRecord(file, number, checksum, iv, cipher.encryptName(plain, iv));
        }
      }
      std::ofstream out(path_ / ".iv_list", std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
  }
  ~BenchStorage() { std::filesystem::remove_all(path_); }
  const NameStoreSettings& settings() const { return settings_; }
  std::u16string under(const std::string& relative) const {
    return settings_.storage + u"\\" + std::u16string(relative.begin(), relative.end());
  }

private:
  std::filesystem::path path_;
  NameStoreSettings settings_;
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

// A list of 40,000 records whose checksums share their first 8 bytes: the load must stay about
// as fast as for distinct checksums, whatever the checksum map hashes.
void BM_LoadCollidingIvList(benchmark::State& state) {
  quietLog();
  BenchStorage storage(static_cast<std::uint32_t>(state.range(0)), true);
  for (auto _ : state) {
    auto encryptor = std::make_unique<PathEncryptor>(storage.settings());
    benchmark::DoNotOptimize(encryptor->lastNumber());
    state.PauseTiming();
    encryptor.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadCollidingIvList)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first 8 bytes as the whole hash, as the map hashed before it was seeded: the reference the
// seeded hash is measured against.
struct FirstEightBytes {
  std::size_t operator()(const NameChecksum& checksum) const noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
      value = value << 8 | checksum[static_cast<std::size_t>(i)];
    }
    return static_cast<std::size_t>(value);
  }
};

// Filling the checksum map with 40,000 checksums (arg 1: 1 when they share their first 8 bytes).
template <typename Hash> void BM_ChecksumMap(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  std::vector<NameChecksum> checksums(count);
  std::mt19937 generator(5);
  for (auto& checksum : checksums) {
    for (auto& b : checksum) {
      b = static_cast<std::uint8_t>(generator());
    }
    if (state.range(1) != 0) {
      std::fill_n(checksum.begin(), 8, std::uint8_t{0x5a});
    }
  }
  for (auto _ : state) {
    std::unordered_map<NameChecksum, std::uint32_t, Hash> map;
    map.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      map[checksums[i]] = i;
    }
    benchmark::DoNotOptimize(map.size());
  }
}
BENCHMARK_TEMPLATE(BM_ChecksumMap, ChecksumHash)->Args({40000, 0})->Args({40000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChecksumMap, FirstEightBytes)
    ->Args({40000, 0})
    ->Args({40000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
