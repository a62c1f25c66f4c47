// The object behind a HANDLE of this layer. Created by CreateFileW/FindFirstFileW, destroyed by
// CloseHandle/FindClose; one thread uses a handle at a time, as the layer's callers do.
#pragma once

#include "platform/win32/types.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace norvex::daemon {

enum class HandleKind { File, Directory, Pipe, Find };

struct HandleObject {
  // Marks a live object, so that a handle of the wrong kind (or one already closed, while its
  // memory is still ours) is refused rather than used.
  static constexpr std::uint32_t liveMark = 0x4E565831;

  HandleObject(HandleKind kind, int fd, std::string path);
  ~HandleObject();
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  std::uint32_t mark = liveMark;
  HandleKind kind;
  int fd;           // -1 for a find handle
  std::string path; // POSIX path of the item; follows renames made through this handle
  bool canRead = false;
  bool canWrite = false;
  bool attributesOnly = false;           // an O_PATH descriptor: no data; metadata through its link
  std::int64_t position = 0;             // file handles: the file pointer (file_pointer.h)
  std::vector<WIN32_FIND_DATAW> entries; // find handles: the snapshot
  std::size_t nextEntry = 0;
};

inline HANDLE toHandle(HandleObject* object) { return object; }

// The object of a live handle of one of `kinds`; nullptr and ERROR_INVALID_HANDLE otherwise.
HandleObject* handleObject(HANDLE handle, std::initializer_list<HandleKind> kinds);

} // namespace norvex::daemon
