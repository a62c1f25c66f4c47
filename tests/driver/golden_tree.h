// The contents of the committed golden storage folder (testdata/driver/golden), as plain paths.
// The folder itself was written by the reference writer (format_reference.h) with counting IVs;
// DriverGoldenFolder.MatchesTheReferenceWriter rebuilds it and compares every byte, and rewrites it when
// NORVEX_WRITE_GOLDEN=1 is set.
#pragma once

#include "format_reference.h"

#include <string>

namespace norvex::daemon::test {

// AES_CTR_128 with a key text that holds letters: the content key (letters count from 0) and the
// name key (ordinary hexadecimal, doubled) differ.
inline constexpr const char* goldenKey = "0123456789abcdefABCDEF0123456789";
inline constexpr EncryptionMethod goldenMethod = EncryptionMethod::AES_CTR_128;

inline std::string goldenLargeContents() {
  std::string data(100'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>((i * 7 + i / 251) % 256);
  }
  return data;
}

inline reference::Tree goldenTree() {
  return {
      {"Dokumente/", ""},
      {"Dokumente/Bericht über Prüfung.txt", "Prüfung bestanden.\n"},
      {"Dokumente/Entwürfe/", ""},
      {"Dokumente/Entwürfe/日本語.md", "# 見出し\nThe counter runs past one block here.\n"},
      {"Dokumente/readme.txt", "the same name as at the root\n"},
      {"daten.bin", goldenLargeContents()},
      {"empty", ""},
      {"readme.txt", "plain ASCII name\n"},
      {"\xF0\x9F\x98\x80 smile.txt", "a name outside the Basic Multilingual Plane\n"},
  };
}

} // namespace norvex::daemon::test
