// Deletion at clean-up, folder emptiness, and renames through the open handle.
#include "operation_volume.h"

#include "platform/win32/windows.h"

#include <gtest/gtest.h>

namespace norvex::daemon::test {
namespace {

// DeleteFile only answers whether deletion may happen; the storage item stays until Cleanup runs
// with DeleteOnClose set, which also clears the context.
TEST(DriverDelete, FileGoesOnlyAtCleanupWithDeleteOnClose) {
  OperationVolume volume;
  volume.putFile(u"\\doomed", "x");
  const auto item = volume.storageItem(u"\\doomed");
  Open open = volume.openFile(u"\\doomed");
  open.info.DeleteOnClose = 1;
  EXPECT_EQ(volume.operations.DeleteFile(u"\\doomed", &open.info), STATUS_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(item));
  LogCapture log;
  volume.operations.Cleanup(u"\\doomed", &open.info);
  EXPECT_FALSE(std::filesystem::exists(item));
  EXPECT_EQ(open.info.Context, 0u);
  // The info message carries no path; only the debug message names the file.
  EXPECT_TRUE(log.mentions(log::Severity::info, "File deleted"));
  EXPECT_TRUE(log.mentions(log::Severity::debug, "File \\doomed deleted"));
  // The close after the clean-up finds nothing left to release.
  volume.operations.CloseFile(u"\\doomed", &open.info);
}

// Even with DeleteOnClose set, CloseFile removes neither a file nor a folder, though it still
// releases the context.
TEST(DriverDelete, CloseFileNeverDeletes) {
  OperationVolume volume;
  volume.putFile(u"\\kept", "x");
  Open file = volume.openFile(u"\\kept");
  file.info.DeleteOnClose = 1;
  volume.operations.CloseFile(u"\\kept", &file.info);
  EXPECT_EQ(file.info.Context, 0u);
  EXPECT_TRUE(std::filesystem::exists(volume.storageItem(u"\\kept")));

  Open made = volume.createFolder(u"\\keptdir");
  made.info.DeleteOnClose = 1;
  volume.operations.CloseFile(u"\\keptdir", &made.info);
  EXPECT_TRUE(std::filesystem::is_directory(volume.storageItem(u"\\keptdir")));
}

// The requests below use fresh info with no open item, so the answer comes from looking at the
// storage folder alone.
TEST(DriverDelete, FolderRequestsAnswerByEmptiness) {
  OperationVolume volume;
  Open full = volume.createFolder(u"\\full");
  volume.close(full);
  volume.putFile(u"\\full\\inside", "x");
  Open empty = volume.createFolder(u"\\empty");
  volume.close(empty);
  volume.putFile(u"\\plain", "x");

  LogCapture log;
  struct Row {
    const char16_t* path;
    NTSTATUS expected;
  };
  // A folder holding a file is refused, an empty one allowed, a plain file answers access denied
  // and a missing path answers path not found.
  const Row rows[] = {
      {u"\\full", STATUS_DIRECTORY_NOT_EMPTY},
      {u"\\empty", STATUS_SUCCESS},
      {u"\\plain", STATUS_ACCESS_DENIED},
      {u"\\vanished", STATUS_OBJECT_PATH_NOT_FOUND},
  };
  for (const Row& row : rows) {
    DOKAN_FILE_INFO info = volume.freshInfo();
    info.IsDirectory = 1;
    info.DeleteOnClose = 1;
    EXPECT_EQ(volume.operations.DeleteDirectory(row.path, &info), row.expected) << utf8(row.path);
  }
  // The debug message names the stored name of the blocking item, not its plain name, so the
  // expected text is built from the storage path.
  const std::string stored = volume.storageItem(u"\\full\\inside").filename().string();
  EXPECT_TRUE(log.mentions(log::Severity::info, "Cannot delete folder as it is not empty."));
  EXPECT_TRUE(log.mentions(log::Severity::debug,
                           "Cannot delete folder \\full as it is not empty (found file '" + stored + "')."));
  EXPECT_TRUE(log.mentions(log::Severity::info, "Folder is safe to delete."));
  EXPECT_TRUE(log.mentions(log::Severity::debug, "File \\plain is not a folder."));
  EXPECT_TRUE(log.mentions(log::Severity::debug, "Unable to find folder \\vanished"));
}

// DeleteDirectory with DeleteOnClose cleared is a withdrawn request: it still answers success and
// only logs it.
TEST(DriverDelete, WithdrawnRequestAnswersSuccessAndEmptyFolderGoesAtCleanup) {
  OperationVolume volume;
  Open folder = volume.createFolder(u"\\gone");
  LogCapture log;
  folder.info.DeleteOnClose = 0;
  EXPECT_EQ(volume.operations.DeleteDirectory(u"\\gone", &folder.info), STATUS_SUCCESS);
  EXPECT_TRUE(log.mentions(log::Severity::verbose, "Notification that deletion is no longer requested."));
  folder.info.DeleteOnClose = 1;
  EXPECT_EQ(volume.operations.DeleteDirectory(u"\\gone", &folder.info), STATUS_SUCCESS);
  const auto item = volume.storageItem(u"\\gone");
  // The empty folder is removed only when its handle is closed.
  volume.close(folder, true);
  EXPECT_FALSE(std::filesystem::exists(item));
  EXPECT_TRUE(log.mentions(log::Severity::info, "Folder deleted"));
}

// Each tag is the fully qualified name of the step that logs, and the message carries the path at
// that step.
TEST(DriverDelete, EachStepLogsItsPathUnderItsOperationTag) {
  OperationVolume volume;
  volume.putFile(u"\\file", "x");
  Open folder = volume.createFolder(u"\\folder");
  Open file = volume.openFile(u"\\file");
  LogCapture log;
  DOKAN_FILE_INFO request = volume.freshInfo();
  request.IsDirectory = 1;
  request.DeleteOnClose = 1;
  EXPECT_EQ(volume.operations.DeleteDirectory(u"\\folder", &request), STATUS_SUCCESS);
  // A rename goes through the info of the open file handle, not through a fresh request.
  EXPECT_EQ(volume.operations.MoveFile(u"\\file", u"\\renamed", FALSE, &file.info), STATUS_SUCCESS);
  volume.close(file);
  volume.close(folder);

  struct Row {
    const char* tag;
    const char* message;
  };
  const Row rows[] = {
      {"norvex::daemon::DokanDriverImpl::canDeleteFolder", "file: \\folder"},
      {"norvex::daemon::DokanDriverImpl::moveFile", "new file: \\renamed"},
      {"norvex::daemon::DokanDriverImpl::cleanupFile", "file: \\file"},
      {"norvex::daemon::DokanDriverImpl::cleanupFolder", "file: \\folder"},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(log.contains(log::Severity::verbose, row.tag, row.message)) << row.tag;
  }
  // The clean-up runs once per handle, however many of Cleanup and CloseFile arrive.
  EXPECT_EQ(log.count(log::Severity::verbose, "file: \\file"), 1);
}

// Covers a rename inside the root, a move into a subfolder and the rename of a folder with
// content.
TEST(DriverMove, RenamesInPlaceAndAcrossFolders) {
  OperationVolume volume;
  Open sub = volume.createFolder(u"\\sub");
  volume.close(sub);
  volume.putFile(u"\\old.txt", "moving");

  Open open = volume.openFile(u"\\old.txt");
  EXPECT_EQ(volume.operations.MoveFile(u"\\old.txt", u"\\new.txt", FALSE, &open.info), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_FALSE(std::filesystem::exists(volume.storageItem(u"\\old.txt")));
  // A file renamed at the root stays directly under the storage folder.
  EXPECT_EQ(volume.storageItem(u"\\new.txt").parent_path(), volume.storage());
  EXPECT_EQ(volume.contents(u"\\new.txt"), "moving");

  open = volume.openFile(u"\\new.txt");
  EXPECT_EQ(volume.operations.MoveFile(u"\\new.txt", u"\\sub\\deeper.txt", FALSE, &open.info), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_EQ(volume.contents(u"\\sub\\deeper.txt"), "moving");
  EXPECT_TRUE(std::filesystem::exists(volume.storageItem(u"\\sub\\deeper.txt")));

  // A renamed folder keeps the stored names of what it holds.
  Open folder = volume.openFolder(u"\\sub");
  EXPECT_EQ(volume.operations.MoveFile(u"\\sub", u"\\renamed", FALSE, &folder.info), STATUS_SUCCESS);
  volume.close(folder);
  EXPECT_EQ(volume.contents(u"\\renamed\\deeper.txt"), "moving");
}

// Without the replace flag an existing target answers ERROR_ALREADY_EXISTS converted to an
// NTSTATUS; with it, the target takes the source's content.
TEST(DriverMove, ReplacesAnExistingTargetOnlyWhenAsked) {
  OperationVolume volume;
  volume.putFile(u"\\source", "source");
  volume.putFile(u"\\target", "target");
  Open open = volume.openFile(u"\\source");
  EXPECT_EQ(volume.operations.MoveFile(u"\\source", u"\\target", FALSE, &open.info),
            DokanNtStatusFromWin32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(volume.operations.MoveFile(u"\\source", u"\\target", TRUE, &open.info), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_EQ(volume.contents(u"\\target"), "source");
  EXPECT_FALSE(std::filesystem::exists(volume.storageItem(u"\\source")));
}

// "first " is 6 bytes, so the write at offset 6 after the rename appends to it in the renamed
// file.
TEST(DriverMove, OpenFileKeepsWritingIntoTheRenamedFile) {
  OperationVolume volume;
  Open open = volume.createFile(u"\\draft");
  EXPECT_EQ(volume.write(open, "first ", 0), STATUS_SUCCESS);
  EXPECT_EQ(volume.operations.MoveFile(u"\\draft", u"\\final", FALSE, &open.info), STATUS_SUCCESS);
  EXPECT_EQ(volume.write(open, "second", 6), STATUS_SUCCESS);
  volume.close(open);
  EXPECT_EQ(volume.contents(u"\\final"), "first second");
  EXPECT_FALSE(std::filesystem::exists(volume.storageItem(u"\\draft")));
}

// A fresh info carries no open item, so there is no handle to rename through.
TEST(DriverMove, WithoutAnOpenItemIsAnInvalidHandle) {
  OperationVolume volume;
  DOKAN_FILE_INFO info = volume.freshInfo();
  EXPECT_EQ(volume.operations.MoveFile(u"\\a", u"\\b", FALSE, &info), STATUS_INVALID_HANDLE);
}

} // namespace
} // namespace norvex::daemon::test
