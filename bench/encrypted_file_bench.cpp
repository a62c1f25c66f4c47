// Sequential transfers of 256 MiB through EncryptedFile over a storage file in the page cache,
// against raw EVP AES-CTR over the same amount of data. Each EncryptedFile benchmark reports
// `ratio_to_raw`, its throughput as a fraction of the raw cipher's (goal: at least 0.85).
#include "crypto/encrypted_file.h"
#include "crypto/windows_handle_file.h"
#include "platform/win32/windows.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

constexpr std::uint64_t totalBytes = 256ULL << 20;
constexpr std::size_t requestBytes = 1 << 20; // one transfer call, as a large kernel request

using Bytes = std::vector<unsigned char>;
constexpr std::size_t encryptedChunkSizeForBench = 65'536; // the encrypted file's chunk

EncryptionMethod methodOf(const benchmark::State& state) { return static_cast<EncryptionMethod>(state.range(0)); }

Bytes keyFor(EncryptionMethod method) { return Bytes(keyLength(method), 0x5A); }

// Raw cipher throughput in bytes per CPU second (as the benchmarks below count it, so other
// load on the machine does not skew the ratio): one context, Updates of `requestBytes` over
// the same buffer, best of three passes over `totalBytes`.
double rawCtrBytesPerSecond(EncryptionMethod method) {
  static std::map<EncryptionMethod, double> measured;
  if (auto it = measured.find(method); it != measured.end()) {
    return it->second;
  }
  const Bytes key = keyFor(method);
  const Bytes iv(16, 0);
  Bytes in(requestBytes, 0x11), out(requestBytes);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  double best = 0;
  for (int pass = 0; pass < 3; ++pass) {
    EVP_EncryptInit_ex(ctx, method == EncryptionMethod::AES_CTR_128 ? EVP_aes_128_ctr() : EVP_aes_256_ctr(), nullptr,
                       key.data(), iv.data());
    const std::clock_t start = std::clock();
    for (std::uint64_t done = 0; done < totalBytes; done += requestBytes) {
      int n = 0;
      EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(requestBytes));
      benchmark::DoNotOptimize(out.data());
    }
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    best = std::max(best, static_cast<double>(totalBytes) / seconds);
  }
  EVP_CIPHER_CTX_free(ctx);
  return measured[method] = best;
}

// A storage file in the temporary folder (tmpfs or the page cache), removed afterwards.
class StorageFile {
public:
  StorageFile() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("norvex-bench-" + std::to_string(random()));
  }
  ~StorageFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::unique_ptr<BackingFile> open() const {
    const std::string narrow = path_.string();
    const std::u16string wide(narrow.begin(), narrow.end());
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return std::make_unique<WindowsHandleFile>(handle);
  }

private:
  std::filesystem::path path_;
};

void writeAll(EncryptedFile& file, const Bytes& buffer) {
  for (std::uint64_t offset = 0; offset < totalBytes; offset += requestBytes) {
    file.write(buffer.data(), requestBytes, offset);
  }
}

// `cpuSeconds`: the CPU time of the timed passes, measured as the raw figure is.
void reportRatio(benchmark::State& state, EncryptionMethod method, double cpuSeconds) {
  const double bytes = static_cast<double>(state.iterations() * totalBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["raw_bytes_per_second"] = rawCtrBytesPerSecond(method);
  state.counters["ratio_to_raw"] = bytes / cpuSeconds / rawCtrBytesPerSecond(method);
}

void BM_RawEvpCtr(benchmark::State& state) {
  const EncryptionMethod method = methodOf(state);
  const Bytes key = keyFor(method);
  const Bytes iv(16, 0);
  Bytes in(requestBytes, 0x11), out(requestBytes);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx, method == EncryptionMethod::AES_CTR_128 ? EVP_aes_128_ctr() : EVP_aes_256_ctr(), nullptr,
                       key.data(), iv.data());
    for (std::uint64_t done = 0; done < totalBytes; done += requestBytes) {
      int n = 0;
      EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(requestBytes));
      benchmark::DoNotOptimize(out.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

void BM_EncryptedFileSequentialWrite(benchmark::State& state) {
  const EncryptionMethod method = methodOf(state);
  AesEncryptorFactory factory(keyFor(method), method);
  StorageFile storage;
  EncryptedFile file(factory, storage.open());
  const Bytes buffer(requestBytes, 0x22);
  writeAll(file, buffer); // the pages exist before the timed passes overwrite them
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    writeAll(file, buffer);
  }
  reportRatio(state, method, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
}

void BM_EncryptedFileSequentialRead(benchmark::State& state) {
  const EncryptionMethod method = methodOf(state);
  AesEncryptorFactory factory(keyFor(method), method);
  StorageFile storage;
  EncryptedFile file(factory, storage.open());
  Bytes buffer(requestBytes, 0x33);
  writeAll(file, buffer);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    for (std::uint64_t offset = 0; offset < totalBytes; offset += requestBytes) {
      benchmark::DoNotOptimize(file.read(buffer.data(), requestBytes, offset));
    }
  }
  reportRatio(state, method, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
}

// The storage transfer alone (no cipher), to show what the copy through the system costs.
void BM_StorageFileSequentialReadWrite(benchmark::State& state) {
  StorageFile storage;
  auto file = storage.open();
  Bytes buffer(encryptedChunkSizeForBench, 0x44);
  for (std::uint64_t offset = 0; offset < totalBytes; offset += buffer.size()) {
    file->write(buffer.data(), buffer.size(), offset);
  }
  for (auto _ : state) {
    for (std::uint64_t offset = 0; offset < totalBytes; offset += buffer.size()) {
      if (state.range(0) == 0) {
        benchmark::DoNotOptimize(file->read(buffer.data(), buffer.size(), offset));
      } else {
        benchmark::DoNotOptimize(file->write(buffer.data(), buffer.size(), offset));
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

void methods(benchmark::internal::Benchmark* b) {
  b->ArgName("method")
      ->Arg(static_cast<int>(EncryptionMethod::AES_CTR_128))
      ->Arg(static_cast<int>(EncryptionMethod::AES_CTR_256))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
}

BENCHMARK(BM_RawEvpCtr)->Apply(methods);
BENCHMARK(BM_EncryptedFileSequentialWrite)->Apply(methods);
BENCHMARK(BM_EncryptedFileSequentialRead)->Apply(methods);
BENCHMARK(BM_StorageFileSequentialReadWrite)->ArgName("write")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvex::daemon

BENCHMARK_MAIN();
