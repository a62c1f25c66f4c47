// The cost of the storage folder's confined resolution: GetFileAttributesW on 10,000 files two
// folders deep, as the system resolves them (a folder not confined: the resolution before
// confinement existed), and confined through openat2 and through the component walk.
#include "platform/text/utf.h"
#include "platform/win32/beneath.h"
#include "platform/win32/confinement.h"
#include "platform/win32/windows.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace norvex::daemon {
namespace {

// 100 folders of 100 files each make the 10,000 paths that every timed iteration looks up.
constexpr int folders = 100;
constexpr int filesPerFolder = 100;

class BenchTree {
public:
  BenchTree() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("norvex-confinement-bench-" + std::to_string(random()));
    for (int folder = 0; folder < folders; ++folder) {
      auto dir = root_ / "1" / std::to_string(folder);
      std::filesystem::create_directories(dir);
      for (int file = 0; file < filesPerFolder; ++file) {
        auto path = dir / std::to_string(file);
        std::ofstream(path) << "x";
        // Paths are converted to UTF-16 here, once, so the timed loop measures only the lookups.
        paths_.push_back(*utf8ToUtf16(path.string()));
      }
    }
  }
  ~BenchTree() { std::filesystem::remove_all(root_); }
  std::u16string root() const { return *utf8ToUtf16(root_.string()); }
  const std::vector<std::u16string>& paths() const { return paths_; }

private:
  std::filesystem::path root_;
  std::vector<std::u16string> paths_;
};

// The tree is built on first use and removed at program exit by the destructor, so all three runs
// share one set of files.
BenchTree& tree() {
  static BenchTree instance;
  return instance;
}

void statAll(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& path : tree().paths()) {
      DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A refused lookup ends the run with an error, so it cannot pass for a fast result.
        state.SkipWithError("a file could not be looked at");
        return;
      }
      benchmark::DoNotOptimize(attributes);
    }
  }
  // The item count is iterations times 10,000, so the reported rate is per file looked up.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree().paths().size()));
}

void BM_StatNotConfined(benchmark::State& state) { statAll(state); }

void BM_StatConfined(benchmark::State& state) {
  // Argument 0 forces openat2 and argument 1 the component walk. The confinement is active for the
  // whole of statAll.
  setBeneathMethod(state.range(0) == 0 ? BeneathMethod::Openat2 : BeneathMethod::ComponentWalk);
  FolderConfinement confinement(tree().root());
  statAll(state);
  // The method is restored even after an error skip, because statAll always returns here.
  setBeneathMethod(BeneathMethod::Automatic);
}

BENCHMARK(BM_StatNotConfined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatConfined)->Arg(0)->Arg(1)->ArgNames({"walk"})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvex::daemon

BENCHMARK_MAIN();
