// Expected `.iv_list` bytes built by hand with OpenSSL one-shot calls, not with the code under
// test: SHA-256 through EVP_Digest, and the AES-256-GCM keystream as AES-256-ECB of the counter
// blocks IV || BE32(2), IV || BE32(3), ... (the counter blocks GCM uses for its payload).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace norvex::daemon::test {

using Bytes = std::vector<std::uint8_t>;
using Iv = std::array<std::uint8_t, 12>;

Bytes bytesFromHex(const std::string& hex);
Bytes bytesOf(const std::string& text);
Bytes sha256(const Bytes& data);
Bytes nameKeystream(const Bytes& key, const Iv& iv, std::size_t length);
// One whole record: number (LE), SHA-256 of the name, IV, length (LE), name XOR keystream.
Bytes referenceRecord(std::uint32_t number, const std::string& name, const Iv& iv, const Bytes& key);

} // namespace norvex::daemon::test
