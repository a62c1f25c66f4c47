/*
 * Implements the reference reader and writer with one-shot OpenSSL calls. decode first reads the
 * .iv_list records into a map from stored number to plain name, then walks the storage folder,
 * turning each numeric path component back into its name and decrypting each file after its 8-byte
 * IV. encode goes the other way: a lambda numbers each distinct name on first use and appends its
 * record to the list, files are written under their numbered paths, and .iv_list is written last.
 * Both derive the name key and the content key from the same key text through different digit
 * tables.
 */
#include "format_reference.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>

namespace norvex::daemon::test::reference {
namespace {

// With contentTable, lowercase 'a' to 'f' count from 0 and uppercase letters from 'A' as 0;
// otherwise letters are ordinary hexadecimal 10 to 15. Anything else throws.
int digit(char c, bool contentTable) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (contentTable) {
    if (c >= 'a' && c <= 'f') {
      return c - 'a';
    }
    if (c >= 'A' && c <= '`') {
      return c - 'A';
    }
  } else {
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
  }
  throw std::runtime_error("not a key digit");
}

Bytes keyBytes(const std::string& text, bool contentTable) {
  Bytes bytes;
  // Reads two characters per byte, so a trailing odd character is dropped; "0a" gives 10 in the
  // ordinary table and 0 in the content table.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(digit(text[i], contentTable) * 16 + digit(text[i + 1], contentTable)));
  }
  return bytes;
}

// One-shot encryption; CTR and the GCM keystream are their own inverse.
Bytes transform(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& input) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // For GCM the IV length must be set after the cipher is chosen and before key and IV are given.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      (EVP_CIPHER_mode(cipher) == EVP_CIPH_GCM_MODE &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1) ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) {
    throw std::runtime_error("cipher set-up failed");
  }
  // The output is sized with room to spare for the update, then cut back to the input length;
  // empty input skips the update and yields empty output.
  Bytes output(input.size() + 16);
  int length = 0;
  if (!input.empty() &&
      EVP_EncryptUpdate(ctx.get(), output.data(), &length, input.data(), static_cast<int>(input.size())) != 1) {
    throw std::runtime_error("cipher failed");
  }
  output.resize(input.size());
  return output;
}

const EVP_CIPHER* contentCipher(EncryptionMethod method) {
  return method == EncryptionMethod::AES_CTR_128 ? EVP_aes_128_ctr() : EVP_aes_256_ctr();
}

Bytes counterBlock(const Bytes& fileIv) {
  Bytes block(fileIv);
  // The 8-byte file IV fills the first half; the zeroed second half is the block index starting at
  // 0.
  block.resize(16, 0); // block index 0, big-endian
  return block;
}

// UTF-8 (ordinary, from the test's text) to UTF-8 with every UTF-16 unit encoded on its own.
std::string perUnitUtf8(const std::string& text) {
  const std::u16string units = std::filesystem::path(text).u16string();
  std::string out;
  for (const char16_t unit : units) {
    // Each unit is encoded alone, so a surrogate pair becomes two 3-byte sequences; 'é' (0xE9)
    // takes the two-byte branch: 0xC3 0xA9.
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

std::string ordinaryUtf8(const std::string& perUnit) {
  std::u16string units;
  for (std::size_t i = 0; i < perUnit.size();) {
    const auto byte = static_cast<unsigned char>(perUnit[i]);
    // at() throws when a sequence runs past the end of the text.
    const auto next = [&](std::size_t k) { return static_cast<unsigned char>(perUnit.at(i + k)) & 0x3F; };
    if (byte < 0x80) {
      units += static_cast<char16_t>(byte);
      i += 1;
    } else if (byte < 0xE0) {
      units += static_cast<char16_t>(((byte & 0x1F) << 6) | next(1));
      i += 2;
    } else {
      units += static_cast<char16_t>(((byte & 0x0F) << 12) | (next(1) << 6) | next(2));
      i += 3;
    }
  }
  // Converting the units through path rejoins surrogate pairs into ordinary UTF-8.
  const auto text = std::filesystem::path(units).u8string();
  return std::string(text.begin(), text.end());
}

Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields empty bytes, so a missing .iv_list gives no names.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t littleEndian(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putLittleEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// Splits on '/' and drops empty parts, so "dir/" gives {"dir"} and "a//b" gives {"a", "b"}.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (const char c : path) {
    if (c == '/') {
      if (!current.empty()) {
        parts.push_back(current);
      }
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    parts.push_back(current);
  }
  return parts;
}

} // namespace

Bytes contentKey(const std::string& keyText) { return keyBytes(keyText, true); }

Bytes nameKey(const std::string& keyText) {
  Bytes key = keyBytes(keyText, false);
  // A 16-byte name key is repeated to 32 bytes, the key length AES-256-GCM uses.
  if (key.size() == 16) {
    key.insert(key.end(), key.begin(), key.end());
  }
  return key;
}

Tree decode(const std::filesystem::path& storage, const std::string& keyText, EncryptionMethod method) {
  const Bytes names = nameKey(keyText);
  const Bytes content = contentKey(keyText);
  std::map<std::uint32_t, std::string> plainOf;
  const Bytes list = readAll(storage / ".iv_list");
  // Each record is 4 bytes of number, 32 of checksum, 12 of IV and 4 of length, 52 in all,
  // followed by the encrypted name; the checksum is skipped.
  for (std::size_t at = 0; at + 52 <= list.size();) {
    const std::uint32_t number = littleEndian(&list[at]);
    const Bytes iv(list.begin() + static_cast<std::ptrdiff_t>(at + 36),
                   list.begin() + static_cast<std::ptrdiff_t>(at + 48));
    const std::uint32_t length = littleEndian(&list[at + 48]);
    const Bytes encrypted(list.begin() + static_cast<std::ptrdiff_t>(at + 52),
                          list.begin() + static_cast<std::ptrdiff_t>(at + 52 + length));
    const Bytes plain = transform(EVP_aes_256_gcm(), names, iv, encrypted);
    plainOf[number] = ordinaryUtf8(std::string(plain.begin(), plain.end()));
    at += 52 + length;
  }
  Tree tree;
  for (auto it = std::filesystem::recursive_directory_iterator(storage);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::filesystem::path relative = std::filesystem::relative(it->path(), storage);
    // Only the root .iv_list is skipped; every other item must have a numeric name.
    if (relative == ".iv_list") {
      continue;
    }
    std::string plainPath;
    for (const auto& part : relative) {
      // at() throws when a stored number has no record in .iv_list.
      plainPath += (plainPath.empty() ? "" : "/") + plainOf.at(static_cast<std::uint32_t>(std::stoul(part.string())));
    }
    if (it->is_directory()) {
      // Folders are keyed with a trailing '/', matching the Tree convention.
      tree[plainPath + "/"] = "";
    } else {
      const Bytes stored = readAll(it->path());
      const Bytes iv(stored.begin(), stored.begin() + 8);
      const Bytes plain =
          transform(contentCipher(method), content, counterBlock(iv), Bytes(stored.begin() + 8, stored.end()));
      tree[plainPath] = std::string(plain.begin(), plain.end());
    }
  }
  return tree;
}

void encode(const Tree& tree, const std::filesystem::path& storage, const std::string& keyText, EncryptionMethod method,
            const std::function<Bytes(std::size_t)>& nextIv) {
  const Bytes names = nameKey(keyText);
  const Bytes content = contentKey(keyText);
  std::filesystem::create_directories(storage);
  std::map<std::string, std::uint32_t> numberOf;
  Bytes list;
  // Numbers are keyed by name text alone, so the same name in two folders shares one number and
  // one record.
  const auto number = [&](const std::string& name) {
    const auto found = numberOf.find(name);
    if (found != numberOf.end()) {
      return found->second;
    }
    // Numbers start at 1 and follow first use; the Tree map's sorted order makes them
    // reproducible.
    const std::uint32_t assigned = static_cast<std::uint32_t>(numberOf.size() + 1);
    numberOf[name] = assigned;
    const std::string stored = perUnitUtf8(name);
    const Bytes plain(stored.begin(), stored.end());
    std::array<unsigned char, SHA256_DIGEST_LENGTH> checksum{};
    SHA256(plain.data(), plain.size(), checksum.data());
    // Name IVs are 12 bytes and file IVs 8, drawn from the same source in call order.
    const Bytes iv = nextIv(12);
    const Bytes encrypted = transform(EVP_aes_256_gcm(), names, iv, plain);
    putLittleEndian(list, assigned);
    list.insert(list.end(), checksum.begin(), checksum.end());
    list.insert(list.end(), iv.begin(), iv.end());
    putLittleEndian(list, static_cast<std::uint32_t>(encrypted.size()));
    list.insert(list.end(), encrypted.begin(), encrypted.end());
    return assigned;
  };
  for (const auto& [path, data] : tree) {
    std::filesystem::path target = storage;
    for (const std::string& part : components(path)) {
      target /= std::to_string(number(part));
    }
    // Folder entries create only their directory and store no content.
    if (path.ends_with('/')) {
      std::filesystem::create_directories(target);
      continue;
    }
    std::filesystem::create_directories(target.parent_path());
    const Bytes iv = nextIv(8);
    Bytes stored(iv);
    const Bytes encrypted =
        transform(contentCipher(method), content, counterBlock(iv), Bytes(data.begin(), data.end()));
    stored.insert(stored.end(), encrypted.begin(), encrypted.end());
    writeAll(target, stored);
  }
  // The list is written after every name has been numbered.
  writeAll(storage / ".iv_list", list);
}

// The counter sits behind a shared pointer, so every copy of the returned function advances the
// same count.
std::function<Bytes(std::size_t)> countingIvs() {
  auto counter = std::make_shared<unsigned>(0);
  return [counter](std::size_t length) {
    Bytes iv(length);
    for (std::size_t i = 0; i < length; ++i) {
      // Call k sets byte i to 0xA0 + k + 7·i modulo 256, so the first 8-byte IV starts A0 A7 AE
      // and the next starts A1 A8 AF.
      iv[i] = static_cast<unsigned char>(0xA0 + *counter + 7 * i);
    }
    ++*counter;
    return iv;
  };
}

} // namespace norvex::daemon::test::reference
