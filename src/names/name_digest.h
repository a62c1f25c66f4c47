// SHA-256 of names, the checksum each name record carries. The digest is fetched from the library
// once per thread: the one-shot call fetches it anew each time, under a lock and a name search,
// which made checking every record of a large `.iv_list` at load cost three times the rest.
// Any thread (each has its own context).
#pragma once

#include "names/name_record.h"

#include <cstdint>
#include <span>

namespace norvex::daemon {

// Throws std::runtime_error when the library cannot give the digest.
NameChecksum nameDigest(std::span<const std::uint8_t> bytes);

} // namespace norvex::daemon
