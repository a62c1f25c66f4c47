#include "platform/text/error_text.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace norvex::daemon {
namespace {

// One row per code the Win32 layer sets; the texts are the system's own wording, shortened.
constexpr Win32ErrorText table[] = {
    {0, "ERROR_SUCCESS", "The operation completed successfully"},                // no error
    {1, "ERROR_INVALID_FUNCTION", "Incorrect function"},                         // an unsupported request
    {2, "ERROR_FILE_NOT_FOUND", "The system cannot find the file specified"},    // ENOENT on the last part
    {3, "ERROR_PATH_NOT_FOUND", "The system cannot find the path specified"},    // ENOENT/ENOTDIR on a parent
    {4, "ERROR_TOO_MANY_OPEN_FILES", "The system cannot open the file"},         // EMFILE, ENFILE
    {5, "ERROR_ACCESS_DENIED", "Access is denied"},                              // EACCES, EPERM
    {6, "ERROR_INVALID_HANDLE", "The handle is invalid"},                        // EBADF
    {8, "ERROR_NOT_ENOUGH_MEMORY", "Not enough memory resources are available"}, // ENOMEM
    {12, "ERROR_INVALID_ACCESS", "The access code is invalid"},                  // a bad access mask
    {13, "ERROR_INVALID_DATA", "The data is invalid"},                           // malformed input
    {14, "ERROR_OUTOFMEMORY", "Not enough memory resources are available"},      // allocation failed
    {16, "ERROR_CURRENT_DIRECTORY", "The directory cannot be removed"},          // removing the current folder
    {17, "ERROR_NOT_SAME_DEVICE", "The system cannot move the file to a different disk drive"}, // EXDEV
    {18, "ERROR_NO_MORE_FILES", "There are no more files"},                                     // end of a listing
    {19, "ERROR_WRITE_PROTECT", "The media is write protected"},                                // EROFS
    {21, "ERROR_NOT_READY", "The device is not ready"}, // ENOTCONN on a stale mount
    {24, "ERROR_BAD_LENGTH", "The program issued a command but the command length is incorrect"}, // buffer too small
    {29, "ERROR_WRITE_FAULT", "The system cannot write to the specified device"},                 // a failed write
    {30, "ERROR_READ_FAULT", "The system cannot read from the specified device"},                 // a failed read
    {31, "ERROR_GEN_FAILURE", "A device attached to the system is not functioning"},              // EIO and the rest
    {32, "ERROR_SHARING_VIOLATION",
     "The process cannot access the file because it is being used by another process"}, // share mode
    {33, "ERROR_LOCK_VIOLATION", "Another process has locked a portion of the file"},   // a byte-range lock
    {38, "ERROR_HANDLE_EOF", "Reached the end of the file"},                            // read past the end
    {39, "ERROR_HANDLE_DISK_FULL", "The disk is full"},                                 // ENOSPC on a handle
    {50, "ERROR_NOT_SUPPORTED", "The request is not supported"},                        // EOPNOTSUPP
    {53, "ERROR_BAD_NETPATH", "The network path was not found"},                        // a remote path
    {55, "ERROR_DEV_NOT_EXIST", "The specified network resource or device is no longer available"}, // ENODEV, ENXIO
    {80, "ERROR_FILE_EXISTS", "The file exists"},                                                   // EEXIST on create
    {82, "ERROR_CANNOT_MAKE", "The directory or file cannot be created"},                           // creation failed
    {87, "ERROR_INVALID_PARAMETER", "The parameter is incorrect"},                                  // EINVAL
    {109, "ERROR_BROKEN_PIPE", "The pipe has been ended"},                                          // EPIPE, peer gone
    {111, "ERROR_BUFFER_OVERFLOW", "The file name is too long"},                              // a name past the buffer
    {112, "ERROR_DISK_FULL", "There is not enough space on the disk"},                        // ENOSPC, EDQUOT
    {120, "ERROR_CALL_NOT_IMPLEMENTED", "This function is not supported on this system"},     // ENOSYS
    {121, "ERROR_SEM_TIMEOUT", "The semaphore timeout period has expired"},                   // ETIMEDOUT
    {122, "ERROR_INSUFFICIENT_BUFFER", "The data area passed to a system call is too small"}, // a short buffer
    {123, "ERROR_INVALID_NAME", "The filename, directory name, or volume label syntax is incorrect"}, // bad path text
    {124, "ERROR_INVALID_LEVEL", "The system call level is not correct"}, // an unknown info class
    {131, "ERROR_NEGATIVE_SEEK",
     "An attempt was made to move the file pointer before the beginning of the file"},   // seek < 0
    {145, "ERROR_DIR_NOT_EMPTY", "The directory is not empty"},                          // ENOTEMPTY
    {161, "ERROR_BAD_PATHNAME", "The specified path is invalid"},                        // a path that cannot be mapped
    {170, "ERROR_BUSY", "The requested resource is in use"},                             // EBUSY
    {183, "ERROR_ALREADY_EXISTS", "Cannot create a file when that file already exists"}, // EEXIST
    {203, "ERROR_ENVVAR_NOT_FOUND",
     "The system could not find the environment option that was entered"},           // unset variable
    {206, "ERROR_FILENAME_EXCED_RANGE", "The filename or extension is too long"},    // ENAMETOOLONG
    {223, "ERROR_FILE_TOO_LARGE", "The file size exceeds the limit allowed"},        // EFBIG
    {230, "ERROR_BAD_PIPE", "The pipe state is invalid"},                            // a pipe in the wrong state
    {231, "ERROR_PIPE_BUSY", "All pipe instances are busy"},                         // ECONNREFUSED, EAGAIN on connect
    {232, "ERROR_NO_DATA", "The pipe is being closed"},                              // a closing pipe
    {233, "ERROR_PIPE_NOT_CONNECTED", "No process is on the other end of the pipe"}, // ENOTCONN
    {234, "ERROR_MORE_DATA", "More data is available"},                              // a partial message
    {267, "ERROR_DIRECTORY", "The directory name is invalid"},                       // a folder was expected
    {534, "ERROR_ARITHMETIC_OVERFLOW", "Arithmetic result exceeded 32 bits"},        // EOVERFLOW
    {535, "ERROR_PIPE_CONNECTED", "There is a process on other end of the pipe"},    // already connected
    {995, "ERROR_OPERATION_ABORTED", "The I/O operation has been aborted"},          // ECANCELED
    {997, "ERROR_IO_PENDING", "Overlapped I/O operation is in progress"},            // EINPROGRESS
    {998, "ERROR_NOACCESS", "Invalid access to memory location"},                    // EFAULT
    {1117, "ERROR_IO_DEVICE", "The request could not be performed because of an I/O device error"}, // EIO on a device
    {1142, "ERROR_TOO_MANY_LINKS",
     "An attempt was made to create more links on a file than the file system supports"}, // EMLINK
    {1314, "ERROR_PRIVILEGE_NOT_HELD", "A required privilege is not held by the client"}, // a privileged call
};

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool endsWithWord(const std::string& text, std::size_t end, std::string_view word) {
  if (end < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[end - word.size() + i])) != word[i]) {
      return false;
    }
  }
  return true;
}

} // namespace

const Win32ErrorText* findWin32ErrorText(std::uint32_t code) {
  const auto found = std::lower_bound(std::begin(table), std::end(table), code,
                                      [](const Win32ErrorText& row, std::uint32_t value) { return row.code < value; });
  return found != std::end(table) && found->code == code ? found : nullptr;
}

std::string describeWin32Error(std::uint32_t code) {
  const Win32ErrorText* entry = findWin32ErrorText(code);
  if (entry == nullptr) {
    return std::to_string(code) + " (unknown error)";
  }
  return std::to_string(code) + " (" + std::string(entry->name) + ": " + std::string(entry->text) + ")";
}

std::string annotateWin32Errors(const std::string& line) {
  std::string result;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!isDigit(line[i]) ||
        (i > 0 && (isDigit(line[i - 1]) || std::isalpha(static_cast<unsigned char>(line[i - 1]))))) {
      result += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && isDigit(line[end])) {
      ++end;
    }
    const std::string number = line.substr(i, end - i);
    const bool afterError = endsWithWord(line, i, "error ") || endsWithWord(line, i, "error: ");
    const bool endsLine = end == line.size() && i >= 2 && (line[i - 1] == ' ') &&
                          (line[i - 2] == ':' || std::isalpha(static_cast<unsigned char>(line[i - 2])));
    const bool wordFollows = end < line.size() && std::isalnum(static_cast<unsigned char>(line[end]));
    const Win32ErrorText* entry = number.size() <= 5 && !wordFollows && (afterError || endsLine)
                                      ? findWin32ErrorText(std::stoul(number))
                                      : nullptr;
    result += number;
    if (entry != nullptr && entry->code != 0) {
      result += " (" + std::string(entry->name) + ": " + std::string(entry->text) + ")";
    }
    i = end;
  }
  return result;
}

} // namespace norvex::daemon
