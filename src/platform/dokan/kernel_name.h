// The mapping between one name as the kernel gives it (any bytes but '/' and NUL) and the UTF-16
// name the callbacks see. Every name Linux allows maps, and maps back to the same bytes:
// - a valid UTF-8 sequence becomes its code point, except U+F05C (see below);
// - '\' becomes U+F05C, since a backslash separates names on the callbacks' side;
// - every other byte (one that starts no valid UTF-8 sequence, or one of the three bytes of a
//   genuine U+F05C) becomes U+DC00 plus the byte: U+DC80..U+DCFF, one per byte.
// Back: U+F05C is '\', a lone U+DC80..U+DCFF is its byte, the rest is UTF-8. A name that no kernel
// name maps to (a lone surrogate outside that range, '/', NUL, or escapes that would read back as
// valid UTF-8) has no kernel form. docs/names.md holds the rule with examples. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::daemon {

// The longest name, in bytes, that an item made through the volume may have (Linux NAME_MAX).
inline constexpr std::size_t kernelNameMax = 255;

inline constexpr char16_t backslashStandIn = 0xF05C;
inline constexpr char16_t firstByteEscape = 0xDC80; // the escape of byte 0x80
inline constexpr char16_t lastByteEscape = 0xDCFF;  // the escape of byte 0xFF

// Never fails; `name` should hold no '/' or NUL (they pass through unchanged).
std::u16string volumeNameFromKernel(std::string_view name);

// nullopt when no kernel name maps to `name` (see above), or when it is empty.
std::optional<std::string> kernelNameFromVolume(std::u16string_view name);

} // namespace norvex::daemon
