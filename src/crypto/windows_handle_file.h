// A BackingFile over a Win32 file handle opened for synchronous access. Every operation
// positions the handle's file pointer and then transfers, in system calls of at most 100,000
// bytes. A failing call throws WindowsSysCall with its label ("Read from file", ...).
//
// Ownership: the handle is owned from construction on and closed by the destructor.
// Threading: one caller at a time (the file pointer is shared state).
#pragma once

#include "crypto/backing_file.h"
#include "platform/win32/files.h"

namespace norvex::daemon {

// The Win32 calls a WindowsHandleFile makes. Tests substitute their own to observe the calls.
struct FileCalls {
  BOOL (*setFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD) = &::SetFilePointerEx;
  BOOL (*readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = &::ReadFile;
  BOOL (*writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = &::WriteFile;
  BOOL (*setEndOfFile)(HANDLE) = &::SetEndOfFile;
  BOOL (*setFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = &::SetFileInformationByHandle;
  BOOL (*getFileSizeEx)(HANDLE, PLARGE_INTEGER) = &::GetFileSizeEx;
  BOOL (*flushFileBuffers)(HANDLE) = &::FlushFileBuffers;
  BOOL (*closeHandle)(HANDLE) = &::CloseHandle;
};

class WindowsHandleFile : public BackingFile {
public:
  explicit WindowsHandleFile(HANDLE handle, const FileCalls& calls = FileCalls{});
  ~WindowsHandleFile() override;
  WindowsHandleFile(const WindowsHandleFile&) = delete;
  WindowsHandleFile& operator=(const WindowsHandleFile&) = delete;

  // -1 when GetFileSizeEx fails.
  std::int64_t size() override;
  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  // Stops early (short count) if the system accepts no bytes, instead of retrying forever.
  std::uint64_t write(const void* buffer, std::uint64_t length, std::uint64_t offset) override;
  BOOL flush() override;
  void truncate(std::uint64_t size) override;
  // The allocation of SetFileInformationByHandle ("Reserve file space"), which would cut a longer
  // file: asked only beyond the file's size.
  void reserve(std::uint64_t size) override;
  std::optional<FileIdentity> identity() override;

private:
  void seek(std::uint64_t offset, const char* label);

  HANDLE handle_;
  FileCalls calls_;
};

} // namespace norvex::daemon
