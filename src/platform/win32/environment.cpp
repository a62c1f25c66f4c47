/*
 * Reads one variable from the process environment with getenv, converting the UTF-16 name to UTF-8
 * and the value back with the strict converters of utf.h.
 */
#include "platform/win32/environment.h"

#include "platform/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cstdlib>

using namespace norvex::daemon;

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (lpName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto name = utf16ToUtf8(lpName);
  // A name that is empty, holds '=' or is invalid UTF-16 cannot name a variable, so it is reported
  // as not found.
  if (!name || name->empty() || name->find('=') != std::string::npos) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const char* raw = std::getenv(name->c_str());
  if (raw == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  auto value = utf8ToUtf16(raw);
  if (!value) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  // Example: for the value "abc", nSize 3 returns 4 and copies nothing; nSize 4 copies "abc" with
  // its terminator and returns 3.
  if (lpBuffer == nullptr || value->size() + 1 > nSize) {
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value->size() + 1);
  }
  std::copy(value->begin(), value->end(), lpBuffer);
  lpBuffer[value->size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(value->size());
}
