// Opening and creating files and folders through ZwCreateFile, as the kernel's side asks.
#include "operation_volume.h"

#include "crypto/storage_errors.h"
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <fstream>

namespace norvex::daemon::test {
namespace {

// A contentsAfter of nullptr means the open fails and no storage item may exist afterwards.
struct DispositionRow {
  const char* name;
  ULONG disposition;
  bool exists;
  NTSTATUS expected;
  // What the file holds afterwards (when the open succeeded): "" emptied or new, "old" kept.
  const char* contentsAfter;
};

TEST(DriverOpenCreate, FileDispositionsOnExistingAndMissingFiles) {
  const DispositionRow rows[] = {
      {"create new, exists", FILE_CREATE, true, DokanNtStatusFromWin32(ERROR_FILE_EXISTS), "old"},
      {"create new, missing", FILE_CREATE, false, STATUS_SUCCESS, ""},
      {"create always, exists", FILE_OVERWRITE_IF, true, STATUS_OBJECT_NAME_COLLISION, ""},
      {"create always, missing", FILE_OVERWRITE_IF, false, STATUS_SUCCESS, ""},
      {"supersede, exists", FILE_SUPERSEDE, true, STATUS_OBJECT_NAME_COLLISION, ""},
      {"open existing, exists", FILE_OPEN, true, STATUS_SUCCESS, "old"},
      {"open existing, missing", FILE_OPEN, false, DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND), nullptr},
      {"open always, exists", FILE_OPEN_IF, true, STATUS_OBJECT_NAME_COLLISION, "old"},
      {"open always, missing", FILE_OPEN_IF, false, STATUS_SUCCESS, ""},
      {"truncate existing, exists", FILE_OVERWRITE, true, STATUS_SUCCESS, ""},
      {"truncate existing, missing", FILE_OVERWRITE, false, DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND), nullptr},
  };
  for (const DispositionRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh volume, so one row's file never shows up in another row.
    OperationVolume volume;
    if (row.exists) {
      volume.putFile(u"\\file.txt", "old");
    }
    Open open = volume.create(u"\\file.txt", row.disposition);
    EXPECT_EQ(open.status, row.expected);
    // The refused creation answers with the collision status too, but leaves nothing open.
    const bool opened = row.contentsAfter != nullptr && !(row.disposition == FILE_CREATE && row.exists);
    EXPECT_EQ(open.info.Context != 0, opened);
    volume.close(open);
    if (row.contentsAfter != nullptr) {
      EXPECT_EQ(volume.contents(u"\\file.txt"), row.contentsAfter);
      // A new or emptied file is its IV header alone in the storage folder.
      if (std::string(row.contentsAfter).empty()) {
        // The empty check covers both new and truncated files, so an overwrite also leaves exactly
        // the header and no old data.
        EXPECT_EQ(std::filesystem::file_size(volume.storageItem(u"\\file.txt")), 8u);
      }
    } else {
      EXPECT_FALSE(std::filesystem::exists(volume.storageItem(u"\\file.txt")));
    }
  }
}

TEST(DriverOpenCreate, EmptiedFileGetsANewIv) {
  OperationVolume volume;
  volume.putFile(u"\\a", "contents");
  const auto item = volume.storageItem(u"\\a");
  // The first 8 storage bytes are the header, read once before and once after the overwrite.
  std::string before(8, '\0');
  {
    std::ifstream in(item, std::ios::binary);
    in.read(before.data(), 8);
  }
  Open open = volume.create(u"\\a", FILE_OVERWRITE_IF);
  volume.close(open);
  std::string after(8, '\0');
  {
    std::ifstream in(item, std::ios::binary);
    in.read(after.data(), 8);
  }
  // Overwriting an existing file has to write a different header, not keep the old one.
  EXPECT_NE(before, after);
}

TEST(DriverOpenCreate, FolderDispositions) {
  struct Row {
    const char* name;
    ULONG disposition;
    bool exists;
    NTSTATUS expected;
  };
  const Row rows[] = {
      {"create new, exists", FILE_CREATE, true, DokanNtStatusFromWin32(ERROR_ALREADY_EXISTS)},
      {"create new, missing", FILE_CREATE, false, STATUS_SUCCESS},
      {"open always, exists", FILE_OPEN_IF, true, STATUS_OBJECT_NAME_COLLISION},
      {"open always, missing", FILE_OPEN_IF, false, STATUS_SUCCESS},
      {"open existing, exists", FILE_OPEN, true, STATUS_SUCCESS},
      {"open existing, missing", FILE_OPEN, false, DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OperationVolume volume;
    if (row.exists) {
      Open made = volume.createFolder(u"\\dir");
      ASSERT_EQ(made.status, STATUS_SUCCESS);
      volume.close(made);
    }
    Open open =
        volume.create(u"\\dir", row.disposition, FILE_DIRECTORY_FILE, FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, true);
    EXPECT_EQ(open.status, row.expected);
    volume.close(open);
    // For example, "open always, exists" returns the collision status but the folder was already
    // there, while "open existing, missing" fails and must leave no folder.
    EXPECT_EQ(std::filesystem::is_directory(volume.storageItem(u"\\dir")), row.exists || row.expected == 0);
  }
}

TEST(DriverOpenCreate, ExistingFolderOpenedWithoutFolderRequestBecomesAFolderHandle) {
  OperationVolume volume;
  Open made = volume.createFolder(u"\\dir");
  volume.close(made);

  // With no folder request at all, the existing folder is still opened as a folder.
  Open open = volume.create(u"\\dir", FILE_OPEN, 0, FILE_GENERIC_READ);
  EXPECT_EQ(open.status, STATUS_SUCCESS);
  EXPECT_EQ(open.info.IsDirectory, 1);
  EXPECT_NE(open.info.Context, 0u);
  volume.close(open);
  // close clears the Context of the Open it is given, which shows the handle was released.
  EXPECT_EQ(open.info.Context, 0u);
}

TEST(DriverOpenCreate, FolderAsRegularFileIsRefusedWithBothLines) {
  OperationVolume volume;
  Open made = volume.createFolder(u"\\dir");
  volume.close(made);
  LogCapture log;
  // Asking for a non-folder on a folder must fail with nothing opened, logging an error line and a
  // debug line that names the folder.
  Open open = volume.create(u"\\dir", FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  EXPECT_EQ(open.status, STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_EQ(open.info.Context, 0u);
  EXPECT_TRUE(log.mentions(log::Severity::error, "Requested to open folder as a regular file"));
  EXPECT_TRUE(log.mentions(log::Severity::debug, "Folder name: \\dir"));
}

TEST(DriverOpenCreate, EveryOpenLogsItsVolumePathUnderTheOperationTag) {
  OperationVolume volume;
  LogCapture log;
  EXPECT_EQ(volume.openFile(u"\\absent").status, DokanNtStatusFromWin32(ERROR_FILE_NOT_FOUND));
  Open made = volume.createFile(u"\\made");
  volume.close(made);
  // The tag is the full function name. Both the failed open and the successful one must log their
  // volume path under it at verbose level.
  const std::string tag = "norvex::daemon::DokanDriverImpl::createFileHandle";
  EXPECT_TRUE(log.contains(log::Severity::verbose, tag, "file: \\absent"));
  EXPECT_TRUE(log.contains(log::Severity::verbose, tag, "file: \\made"));
}

TEST(DriverOpenCreate, FolderRequestOnAPlainFileIsNotADirectory) {
  OperationVolume volume;
  volume.putFile(u"\\file", "x");
  // Even open-if must neither make a folder over the plain file nor open it.
  for (const ULONG disposition : {FILE_OPEN_IF, FILE_OPEN}) {
    Open open =
        volume.create(u"\\file", disposition, FILE_DIRECTORY_FILE, FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, true);
    EXPECT_EQ(open.status, STATUS_NOT_A_DIRECTORY) << disposition;
    EXPECT_EQ(open.info.Context, 0u);
  }
}

TEST(DriverOpenCreate, HiddenAndSystemFilesAreOnlyOverwrittenWithTheirAttributeRepeated) {
  for (const DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    for (const ULONG disposition : {FILE_OVERWRITE_IF, FILE_OVERWRITE}) {
      SCOPED_TRACE(std::to_string(attribute) + "/" + std::to_string(disposition));
      OperationVolume volume;
      // Each attribute and disposition pair starts on a fresh volume holding a file with contents.
      volume.putFile(u"\\secret", "keep me");
      DOKAN_FILE_INFO info = volume.freshInfo();
      ASSERT_EQ(volume.operations.SetFileAttributes(u"\\secret", attribute, &info), STATUS_SUCCESS);

      // Without the attribute repeated in the request, the overwrite is refused and the contents
      // stay.
      Open refused = volume.create(u"\\secret", disposition);
      EXPECT_EQ(refused.status, STATUS_ACCESS_DENIED);
      EXPECT_EQ(refused.info.Context, 0u);
      EXPECT_EQ(volume.contents(u"\\secret"), "keep me");

      Open accepted = volume.create(u"\\secret", disposition, FILE_NON_DIRECTORY_FILE,
                                    FILE_GENERIC_READ | FILE_GENERIC_WRITE, attribute);
      // With the attribute repeated, the overwrite goes ahead. Overwrite-if on an existing file
      // reports the collision status, plain overwrite reports success, and both leave the file
      // empty.
      EXPECT_EQ(accepted.status, disposition == FILE_OVERWRITE_IF ? STATUS_OBJECT_NAME_COLLISION : STATUS_SUCCESS);
      volume.close(accepted);
      EXPECT_EQ(volume.contents(u"\\secret"), "");
    }
  }
}

TEST(DriverOpenCreate, WriteOnlyOpenCanStillUseTheIvHeader) {
  OperationVolume volume;
  volume.putFile(u"\\w", "0123456789");
  Open open = volume.create(u"\\w", FILE_OPEN, FILE_NON_DIRECTORY_FILE, FILE_GENERIC_WRITE);
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  DWORD written = 0;
  // Without read access the file object could not read the IV and every write would fail.
  EXPECT_EQ(volume.write(open, "abc", 3, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 3u);
  volume.close(open);
  // The three bytes replaced positions 3 to 5 and the bytes around them still read back unchanged.
  // So the write encrypted with the file's existing IV, which it had to read through a write-only
  // request.
  EXPECT_EQ(volume.contents(u"\\w"), "012abc6789");
}

// Looking up names numbers nothing; only an item that comes into being gets a number.
TEST(DriverOpenCreate, MissingNamesFailAndAreNotNumbered) {
  OperationVolume volume;
  // .iv_list in the storage folder grows with each numbered item, so its size shows whether any
  // number was handed out.
  const auto listSize = [&] { return std::filesystem::file_size(volume.storage() / ".iv_list"); };
  const auto before = listSize();
  struct Row {
    const char16_t* path;
    ULONG disposition;
    DWORD error;
  };
  const Row rows[] = {
      {u"\\absent", FILE_OPEN, ERROR_FILE_NOT_FOUND},
      {u"\\absent", FILE_OVERWRITE, ERROR_FILE_NOT_FOUND},
      {u"\\nowhere\\file", FILE_OPEN, ERROR_PATH_NOT_FOUND},
      {u"\\nowhere\\file", FILE_CREATE, ERROR_PATH_NOT_FOUND}, // no folder to make it in
      {u"\\nowhere\\file", FILE_OPEN_IF, ERROR_PATH_NOT_FOUND},
  };
  for (const Row& row : rows) {
    Open open = volume.create(row.path, row.disposition);
    EXPECT_EQ(open.status, DokanNtStatusFromWin32(row.error)) << utf8(row.path) << " " << row.disposition;
    EXPECT_EQ(open.info.Context, 0u);
  }
  EXPECT_EQ(listSize(), before);

  Open made = volume.createFile(u"\\made");
  ASSERT_EQ(made.status, STATUS_SUCCESS);
  volume.close(made);
  EXPECT_GT(listSize(), before);
  const std::string stored = volume.storageItem(u"\\made").string();
  // The first item numbered on a fresh volume is stored under the name "1".
  EXPECT_TRUE(stored.ends_with("/storage/1")) << stored;
}

TEST(DriverOpenCreate, RootIsTheStorageFolder) {
  OperationVolume volume;
  Open open = volume.create(u"\\", FILE_OPEN, 0, FILE_GENERIC_READ);
  EXPECT_EQ(open.status, STATUS_SUCCESS);
  EXPECT_EQ(open.info.IsDirectory, 1);
  volume.close(open);
  EXPECT_EQ(volume.driver->volume().rootedPath(u"\\a"), volume.settings.storage + u"\\a");
  // A volume path with or without its leading backslash maps to the same storage path.
  EXPECT_EQ(volume.driver->volume().rootedPath(u"a"), volume.settings.storage + u"\\a");
}

// The directory iterator holds a descriptor of its own while counting. It does so on every call,
// so two counts still compare fairly.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(DriverOpenCreate, StorageHandleIsClosedWhenTheFileObjectCannotBeBuilt) {
  // A random generator that fails: a new file cannot get its IV, so its file object is never built.
  auto failing = std::make_unique<AesEncryptorFactory>(std::vector<unsigned char>(32, 7), EncryptionMethod::AES_CTR_256,
                                                       [](unsigned char*, int) { return 0; });
  OperationVolume volume({}, utf8(testKey), EncryptionMethod::AES_CTR_256, std::move(failing));
  // The name store keeps `.iv_list` open from its first record on: counted after that.
  EXPECT_EQ(volume.createFile(u"\\first").status, STATUS_GENERIC_COMMAND_FAILED);
  const std::size_t before = openDescriptors();
  LogCapture log;
  Open open = volume.createFile(u"\\no-iv");
  EXPECT_EQ(open.status, STATUS_GENERIC_COMMAND_FAILED);
  EXPECT_EQ(open.info.Context, 0u);
  EXPECT_TRUE(log.mentions(log::Severity::error, "Exception: "));
  // An equal count shows that the storage handle opened for "\no-iv" was closed again when
  // building the file object threw.
  EXPECT_EQ(openDescriptors(), before);
}

// The real factory over storage files whose writes fail with ERROR_DISK_FULL while `full` is set,
// as a storage folder on a full disk does.
class FullDiskFactory : public EncryptorFactory {
public:
  // full_ is a reference to the caller's flag, so flipping that flag changes every wrapper built
  // from this factory. The flag must outlive the factory.
  explicit FullDiskFactory(const bool& full)
      : full_(full), real_(std::vector<unsigned char>(32, 7), EncryptionMethod::AES_CTR_256) {}
  std::unique_ptr<AESEncryptor> buildEncryptor(BackingFile& file, StorageHeader* header) const override {
    // The wrapper lives only for this call. Header writes made while building the encryptor go
    // through it and fail while the disk is full.
    FullDiskFile storage(file, full_);
    return real_.buildEncryptor(storage, header);
  }
  // The other calls go to the real factory unchanged.
  std::unique_ptr<AESEncryptor> engineFor(const AESEncryptor::Bytes& iv) const override { return real_.engineFor(iv); }
  std::uint64_t headerSize() const override { return real_.headerSize(); }
  std::span<const unsigned char> itemTagKey() const override { return real_.itemTagKey(); }

private:
  struct FullDiskFile : BackingFile {
    FullDiskFile(BackingFile& real, const bool& full) : real(real), full(full) {}
    std::int64_t size() override { return real.size(); }
    std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override {
      return real.read(buffer, length, offset);
    }
    // Only growing or writing storage fails while full. size, read, flush and truncate pass
    // through, so existing data stays readable.
    std::uint64_t write(const void* buffer, std::uint64_t length, std::uint64_t offset) override {
      if (full) {
        throw WindowsSysCall("Write to file", ERROR_DISK_FULL);
      }
      return real.write(buffer, length, offset);
    }
    BOOL flush() override { return real.flush(); }
    void truncate(std::uint64_t size) override { real.truncate(size); }
    void reserve(std::uint64_t size) override {
      if (full) {
        throw WindowsSysCall("Reserve file space", ERROR_DISK_FULL);
      }
      real.reserve(size);
    }
    BackingFile& real;
    const bool& full;
  };
  const bool& full_;
  AesEncryptorFactory real_;
};

TEST(DriverOpenCreate, NoRoomForTheIvHeaderFailsTheOpenAsADiskFullAndLeavesNoNewFile) {
  bool full = false;
  OperationVolume volume({}, utf8(testKey), EncryptionMethod::AES_CTR_256, std::make_unique<FullDiskFactory>(full));
  volume.putFile(u"\\kept", "kept");
  Open emptied = volume.create(u"\\emptied", FILE_CREATE);
  volume.close(emptied);
  // With its header gone, opening this file must write a header first, which the full disk
  // refuses.
  std::filesystem::resize_file(volume.storageItem(u"\\emptied"), 0); // no header yet, as after a crash

  full = true;
  const NTSTATUS diskFull = DokanNtStatusFromWin32(ERROR_DISK_FULL);
  // Each disposition that would make "\new" fails as a full disk with nothing open. No storage
  // item may be left behind, not even an empty one.
  for (const ULONG disposition : {FILE_CREATE, FILE_OPEN_IF, FILE_OVERWRITE_IF}) {
    Open open = volume.create(u"\\new", disposition);
    EXPECT_EQ(open.status, diskFull) << disposition;
    EXPECT_EQ(open.info.Context, 0u);
    EXPECT_FALSE(std::filesystem::exists(volume.storageItem(u"\\new"))) << disposition;
  }
  // An existing file that needs its header fails alike, and stays.
  Open existing = volume.create(u"\\emptied", FILE_OPEN);
  EXPECT_EQ(existing.status, diskFull);
  EXPECT_TRUE(std::filesystem::exists(volume.storageItem(u"\\emptied")));
  // Reading an existing file needs no write, so it still works on the full disk.
  EXPECT_EQ(volume.contents(u"\\kept"), "kept");

  full = false;
  // Once there is room again, the same name can be created, so the failed attempts left nothing
  // that gets in the way.
  volume.putFile(u"\\new", "room again");
  EXPECT_EQ(volume.contents(u"\\new"), "room again");
}

} // namespace
} // namespace norvex::daemon::test
