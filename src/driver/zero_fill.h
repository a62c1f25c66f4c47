// Extending a file: bytes that were never written must read as zeros. The storage layer would
// leave zero ciphertext in a gap, which decrypts to keystream; so every extension goes through
// here and stores encrypted zeros instead. Used on the volume's callback thread.
#pragma once

#include "crypto/virtual_file.h"

#include <cstdint>

namespace norvex::daemon {

// Writes encrypted zeros from the file's current end up to `newSize`; nothing when the file is
// already that long. Throws WriteError when the file object stores fewer bytes than asked (a
// refusing engine), and passes the storage layer's exceptions on.
void extendWithZeros(VirtualFile& file, std::uint64_t newSize);

} // namespace norvex::daemon
