/*
 * Drives a DokanDriver's callbacks in-process for tests. The constructor builds volume and
 * name-store settings over a storage folder, picks or builds an encryptor factory, creates the
 * driver, copies its mount options, fills the operation table and calls Mounted. The destructor
 * calls Unmounted and then destroys the driver. Each request gets a DOKAN_FILE_INFO from
 * freshInfo, which points at the copied options. create returns an Open record that carries that
 * info through write, read and close. The helpers putFile, contents and sizeOf each open the file,
 * act on it and close it, in that order.
 */
#include "operation_volume.h"

#include "driver/callbacks.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace norvex::daemon::test {

// Wraps toStoredUtf8, the same conversion storageItem uses for stored names.
std::string utf8(const std::u16string& text) { return toStoredUtf8(text); }

// An empty storage path makes the other constructor use a "storage" folder inside the temporary
// folder.
OperationVolume::OperationVolume() : OperationVolume({}, utf8(testKey), EncryptionMethod::AES_CTR_256) {}

OperationVolume::OperationVolume(const std::filesystem::path& storage, const std::string& keyText,
                                 EncryptionMethod method, std::unique_ptr<EncryptorFactory> replacement)
    : storage_(storage.empty() ? folder.path() / "storage" : storage) {
  // Does nothing if the folder already exists, so an existing storage folder passed in is kept as
  // it is.
  std::filesystem::create_directories(storage_);
  settings.storage = fromStoredUtf8(storage_.string());
  settings.mount = fromStoredUtf8((folder.path() / "mount").string());
  settings.brand = u"Norvex test volume";
  settings.quota = 10'000'000;
  names.method = method;
  names.storage = settings.storage;
  {
    // The key text is widened to UTF-16 and its code units are copied into names.key. The block
    // ends the temporary string right after the copy.
    const std::u16string key = fromStoredUtf8(keyText);
    names.key.assign(key.begin(), key.end());
  }
  // A factory passed in takes precedence. Otherwise one is built from the method and key just
  // stored in names.
  factory = replacement ? std::move(replacement) : buildEncryptorFactory(names.method, names.key);
  // The driver holds *factory by reference. factory is declared before driver, so it outlives the
  // driver.
  driver = std::make_unique<DokanDriver>(settings, names, *factory);
  // The options are copied before any freshInfo call, because every info record points at this
  // member.
  options = driver->mountOptions();
  fillOperations(operations);
  DOKAN_FILE_INFO info = freshInfo();
  // Every later helper goes through this operation table, so it must be filled and mounted before
  // the first create.
  EXPECT_EQ(operations.Mounted(&info), STATUS_SUCCESS);
}

OperationVolume::~OperationVolume() {
  // Unmounted runs while the driver still exists. The explicit reset then destroys the driver
  // before the remaining members.
  DOKAN_FILE_INFO info = freshInfo();
  operations.Unmounted(&info);
  driver.reset();
}

DOKAN_FILE_INFO OperationVolume::freshInfo() {
  // Zero-initialised, so Context, IsDirectory, DeleteOnClose and WriteToEndOfFile start at 0. A
  // record from here therefore carries no open file.
  DOKAN_FILE_INFO info{};
  info.DokanOptions = &options;
  return info;
}

Open OperationVolume::create(const std::u16string& path, ULONG disposition, ULONG createOptions, ACCESS_MASK access,
                             ULONG attributes, bool directoryRequest) {
  Open open;
  open.path = path;
  open.info = freshInfo();
  // createFolder and openFolder pass true; the file helpers leave this at 0.
  open.info.IsDirectory = directoryRequest ? 1 : 0;
  DOKAN_IO_SECURITY_CONTEXT security{};
  // Every open asks to share read, write and delete, so the helpers never request exclusive
  // access. The resulting Context stays in open.info for later calls.
  open.status = operations.ZwCreateFile(path.c_str(), &security, access, attributes,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                        createOptions, &open.info);
  return open;
}

void OperationVolume::close(Open& open, bool deleteOnClose) {
  // The flag is set on the record before Cleanup, the first of the two calls, so both calls see
  // it.
  open.info.DeleteOnClose = deleteOnClose ? 1 : 0;
  operations.Cleanup(open.path.c_str(), &open.info);
  operations.CloseFile(open.path.c_str(), &open.info);
}

NTSTATUS OperationVolume::write(Open& open, const std::string& data, LONGLONG offset, DWORD* written) {
  // count starts at 0, so *written is 0 if the callback sets nothing. The data size is narrowed to
  // DWORD.
  DWORD count = 0;
  const NTSTATUS status =
      operations.WriteFile(open.path.c_str(), data.data(), static_cast<DWORD>(data.size()), &count, offset, &open.info);
  if (written != nullptr) {
    *written = count;
  }
  return status;
}

std::string OperationVolume::read(Open& open, DWORD length, LONGLONG offset, NTSTATUS* status) {
  // The buffer is zero-filled to the requested length and then shrunk to the count returned. A
  // read at or past the end therefore yields an empty string.
  std::string buffer(length, '\0');
  DWORD count = 0;
  const NTSTATUS result = operations.ReadFile(open.path.c_str(), buffer.data(), length, &count, offset, &open.info);
  if (status != nullptr) {
    *status = result;
  }
  buffer.resize(count);
  return buffer;
}

void OperationVolume::putFile(const std::u16string& path, const std::string& data) {
  // FILE_OVERWRITE_IF truncates an existing file. A collision status is accepted as well, since it
  // may come back when the file already existed.
  Open open = create(path, FILE_OVERWRITE_IF);
  ASSERT_TRUE(open.status == STATUS_SUCCESS || open.status == STATUS_OBJECT_NAME_COLLISION) << std::hex << open.status;
  DWORD written = 0;
  EXPECT_EQ(write(open, data, 0, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, data.size());
  close(open);
}

std::string OperationVolume::contents(const std::u16string& path) {
  Open open = openFile(path);
  EXPECT_EQ(open.status, STATUS_SUCCESS) << utf8(path);
  const std::uint64_t size = sizeOf(path);
  // Asking for 16 bytes more than the reported size lets the returned length show the true end.
  // read trims the result to the bytes actually returned.
  std::string data = read(open, static_cast<DWORD>(size + 16), 0);
  close(open);
  return data;
}

std::vector<std::pair<std::u16string, std::uint64_t>>
OperationVolume::list(const std::u16string& path, const std::u16string& pattern, NTSTATUS* status) {
  // The callback is a captureless lambda passed as a function pointer, so it cannot capture
  // entries. It reaches them through this pointer, which is cleared once the call returns.
  static thread_local std::vector<std::pair<std::u16string, std::uint64_t>>* sinkTarget = nullptr;
  std::vector<std::pair<std::u16string, std::uint64_t>> entries;
  sinkTarget = &entries;
  DOKAN_FILE_INFO info = freshInfo();
  const NTSTATUS result = operations.FindFilesWithPattern(
      path.c_str(), pattern.c_str(),
      [](PWIN32_FIND_DATAW entry, PDOKAN_FILE_INFO) -> int {
        // Joins the two 32-bit halves; for example, high 1 and low 5 give 4,294,967,301.
        const std::uint64_t size = (static_cast<std::uint64_t>(entry->nFileSizeHigh) << 32) | entry->nFileSizeLow;
        sinkTarget->emplace_back(std::u16string(entry->cFileName), size);
        return 0;
      },
      &info);
  sinkTarget = nullptr;
  if (status != nullptr) {
    *status = result;
  }
  return entries;
}

std::uint64_t OperationVolume::sizeOf(const std::u16string& path) {
  Open open = openFile(path);
  BY_HANDLE_FILE_INFORMATION information{};
  // The result is read from the local information after close. A failed call leaves it zeroed, so
  // the size returned is 0.
  EXPECT_EQ(operations.GetFileInformation(path.c_str(), &information, &open.info), STATUS_SUCCESS);
  close(open);
  return (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

std::filesystem::path OperationVolume::storageItem(const std::u16string& path) {
  // A name never made has no stored item: an empty path, which never exists.
  std::u16string storagePath = driver->volume().findPath(path).path;
  // Backslashes become forward slashes before the text is handed to std::filesystem::path.
  for (char16_t& unit : storagePath) {
    if (unit == u'\\') {
      unit = u'/';
    }
  }
  return std::filesystem::path(toStoredUtf8(storagePath));
}

} // namespace norvex::daemon::test
