// A volume served without a kernel: the Dokan callbacks of a DokanDriver called directly, with
// DOKAN_FILE_INFO records as the Dokan layer would pass them, over a temporary storage folder.
#pragma once

#include "crypto/encryptor_factory.h"
#include "driver/dokan_driver.h"
#include "platform/dokan/dokan.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace norvex::daemon::test {

// One open of the volume: the record Dokan keeps from ZwCreateFile to CloseFile.
struct Open {
  DOKAN_FILE_INFO info{};
  NTSTATUS status = 0;
  std::u16string path;
};

// The 64 hexadecimal digits the operation tests use (letters included, so content and name keys
// differ).
inline constexpr const char16_t* testKey = u"00112233445566778899aabbccddeeff0123456789abcdefABCDEF9876543210";

class OperationVolume {
public:
  // A new storage folder, AES_CTR_256 with testKey.
  OperationVolume();
  // An existing storage folder. `factory` replaces the one the settings would give.
  OperationVolume(const std::filesystem::path& storage, const std::string& keyText, EncryptionMethod method,
                  std::unique_ptr<EncryptorFactory> factory = nullptr);
  ~OperationVolume();

  const std::filesystem::path& storage() const { return storage_; }

  // ZwCreateFile with kernel values. `directoryRequest` is Dokan's IsDirectory for the request.
  Open create(const std::u16string& path, ULONG disposition, ULONG createOptions = FILE_NON_DIRECTORY_FILE,
              ACCESS_MASK access = FILE_GENERIC_READ | FILE_GENERIC_WRITE, ULONG attributes = FILE_ATTRIBUTE_NORMAL,
              bool directoryRequest = false);
  Open openFile(const std::u16string& path) { return create(path, FILE_OPEN); }
  Open createFile(const std::u16string& path) { return create(path, FILE_CREATE); }
  Open createFolder(const std::u16string& path) {
    return create(path, FILE_CREATE, FILE_DIRECTORY_FILE, FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, true);
  }
  Open openFolder(const std::u16string& path) {
    return create(path, FILE_OPEN, FILE_DIRECTORY_FILE, FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, true);
  }
  // Cleanup (with the delete flag) then CloseFile, as the end of every kernel handle.
  void close(Open& open, bool deleteOnClose = false);

  NTSTATUS write(Open& open, const std::string& data, LONGLONG offset, DWORD* written = nullptr);
  std::string read(Open& open, DWORD length, LONGLONG offset, NTSTATUS* status = nullptr);
  // Opens, writes the whole text at offset 0 and closes.
  void putFile(const std::u16string& path, const std::string& data);
  // Opens, reads everything and closes.
  std::string contents(const std::u16string& path);
  // The plain names (and sizes) that FindFilesWithPattern reports for a folder.
  std::vector<std::pair<std::u16string, std::uint64_t>>
  list(const std::u16string& path, const std::u16string& pattern = u"*", NTSTATUS* status = nullptr);
  std::uint64_t sizeOf(const std::u16string& path);
  // The storage item a volume path maps to.
  std::filesystem::path storageItem(const std::u16string& path);

  DOKAN_FILE_INFO freshInfo();

  TempFolder folder{"norvex-driver"};
  std::filesystem::path storage_;
  VolumeSettings settings;
  NameStoreSettings names;
  std::unique_ptr<EncryptorFactory> factory;
  std::unique_ptr<DokanDriver> driver;
  DOKAN_OPTIONS options{};
  DOKAN_OPERATIONS operations{};
};

std::string utf8(const std::u16string& text);

} // namespace norvex::daemon::test
