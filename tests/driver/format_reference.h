// An independent reader and writer of the storage folder format, written from the format's
// description with one-shot OpenSSL calls and sharing no code with the daemon: it checks that
// what the driver stores can be read by anyone who knows the format, and builds the golden folder.
//
// Format: each item of the volume is an item of the storage folder named by the decimal number of
// its name; `.iv_list` at the root holds records (number u32 LE, SHA-256 of the name, 12-byte IV,
// length u32 LE, the name under AES-256-GCM keystream with the name key). A file is an 8-byte IV
// followed by its contents under AES-CTR (counter block: IV, then the big-endian block index).
// Names are UTF-8 with each UTF-16 unit encoded on its own.
#pragma once

#include "crypto/encryption_method.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norvex::daemon::test::reference {

using Bytes = std::vector<unsigned char>;

// A volume's contents: plain paths ("dir/file", UTF-8, '/' between components) of files with their
// contents; folders are the paths ending in '/'.
using Tree = std::map<std::string, std::string>;

// The content key: pairs of digits where letters count from 0 ('a' and 'A' are 0, up to 'Z' 25).
Bytes contentKey(const std::string& keyText);
// The name key: ordinary hexadecimal, doubled when it is 16 bytes long.
Bytes nameKey(const std::string& keyText);

// Reads a whole storage folder back into plain paths and contents.
Tree decode(const std::filesystem::path& storage, const std::string& keyText, EncryptionMethod method);

// Writes `tree` as a storage folder. IVs come from `nextIv` (so the result can be reproduced);
// names are numbered from 1 in the order in which the sorted paths first use them.
void encode(const Tree& tree, const std::filesystem::path& storage, const std::string& keyText, EncryptionMethod method,
            const std::function<Bytes(std::size_t)>& nextIv);

// A deterministic IV source: bytes of a counter, for reproducible golden folders.
std::function<Bytes(std::size_t)> countingIvs();

} // namespace norvex::daemon::test::reference
