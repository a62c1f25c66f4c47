// The exceptions of storage access. A failing Win32 call on a storage file becomes a
// WindowsSysCall carrying the call's label and the Win32 error code of that moment; the driver
// turns it into a filesystem status. The three other types complete the vocabulary the driver
// catches one by one; nothing in storage access raises them today.
#pragma once

#include "platform/win32/types.h"

#include <stdexcept>

namespace norvex::daemon {

class WindowsSysCall : public std::runtime_error {
public:
  // Takes the calling thread's last error, so construct it right after the failing call.
  explicit WindowsSysCall(const char* label);
  WindowsSysCall(const char* label, DWORD code) : std::runtime_error(label), errorCode(code) {}

  DWORD errorCode;
};

class BadFileDescriptor : public std::runtime_error {
public:
  BadFileDescriptor() : std::runtime_error("Bad file descriptor") {}
};

class WriteError : public std::runtime_error {
public:
  WriteError() : std::runtime_error("Write error") {}
};

class OperationNotSupported : public std::runtime_error {
public:
  OperationNotSupported() : std::runtime_error("Operation not supported") {}
};

} // namespace norvex::daemon
