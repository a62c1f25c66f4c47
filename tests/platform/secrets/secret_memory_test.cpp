// Secret buffers: wiped before they are given back, kept out of core dumps.
#include "platform/secrets/secret_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace norvex::daemon {
namespace {

// What the release hook saw: each buffer's address and whether it held only zero bytes.
struct Released {
  const void* memory;
  bool wiped;
};
std::vector<Released>* released = nullptr;

void watch(const unsigned char* memory, std::size_t bytes) {
  released->push_back({memory, std::all_of(memory, memory + bytes, [](unsigned char b) { return b == 0; })});
}

class SecretMemory : public testing::Test {
protected:
  void SetUp() override {
    released = &seen_;
    secret_memory::setReleaseObserver(watch);
  }
  void TearDown() override {
    secret_memory::setReleaseObserver(nullptr);
    released = nullptr;
  }
  bool sawWiped(const void* memory) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const Released& r) { return r.memory == memory && r.wiped; });
  }
  std::vector<Released> seen_;
};

TEST_F(SecretMemory, EveryBufferIsWipedWhenGivenBack) {
  const void* first = nullptr;
  const void* grown = nullptr;
  {
    SecretBytes key(32, 0xA5);
    first = key.data();
    key.resize(key.capacity() + 1, 0x5A); // growth gives the first buffer back
    grown = key.data();
    ASSERT_NE(first, grown);
    EXPECT_TRUE(sawWiped(first));
    EXPECT_EQ(key[0], 0xA5); // the contents moved over
  }
  EXPECT_TRUE(sawWiped(grown));

  const void* text = nullptr;
  {
    const SecretU16String keyText(64, u'7'); // past the string's short-text buffer
    text = keyText.data();
  }
  EXPECT_TRUE(sawWiped(text));
  for (const Released& r : seen_) {
    EXPECT_TRUE(r.wiped) << r.memory;
  }
}

// The kernel lists the advice among a mapping's flags ("dd": do not dump).
std::string flagsOfMappingAt(const void* memory) {
  std::ifstream maps("/proc/self/smaps");
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return "(no mapping)";
}

TEST(SecretMemoryPages, AreKeptOutOfCoreDumps) {
  const SecretBytes key(32, 1);
  EXPECT_NE(flagsOfMappingAt(key.data()).find(" dd "), std::string::npos) << flagsOfMappingAt(key.data());
}

TEST(SecretMemoryPages, ComeZeroedAndHoldWhatIsAsked) {
  auto* memory = static_cast<unsigned char*>(secret_memory::allocate(10000));
  EXPECT_TRUE(std::all_of(memory, memory + 10000, [](unsigned char b) { return b == 0; }));
  std::fill(memory, memory + 10000, 0x11);
  secret_memory::release(memory, 10000);
}

} // namespace
} // namespace norvex::daemon
