// Reference transforms for the tests, computed with OpenSSL directly and not with the engines
// under test: the keystream of byte n is byte n mod 16 of AES-ECB(key, nonce || BE64(n / 16)),
// and a one-shot counter-mode transform over a counter block given byte by byte.
#pragma once

#include <cstdint>
#include <vector>

namespace norvex::daemon::test {

using Bytes = std::vector<unsigned char>;

// Keystream bytes [offset, offset + length) of the content cipher for an 8-byte nonce; the
// key's length (16 or 32) selects AES-128 or AES-256.
Bytes referenceKeystream(const Bytes& key, const Bytes& nonce, std::uint64_t offset, std::size_t length);

// AES-ECB of one 16-byte block.
Bytes aesBlock(const Bytes& key, const Bytes& block);

// One call of OpenSSL counter mode over `input` with the explicit 16-byte counter block.
Bytes oneShotCtr(const Bytes& key, const Bytes& counterBlock, const Bytes& input);

Bytes xorBytes(const Bytes& a, const Bytes& b);
// Deterministic filler bytes for plaintexts.
Bytes patternBytes(std::size_t length, unsigned seed = 1);
Bytes fromHex(const char* hex);

} // namespace norvex::daemon::test
