// The daemon's settings: read once from the environment at start-up, then read-only.
#pragma once

#include "crypto/encryption_method.h"
#include "platform/secrets/secret_memory.h"

#include <cstdint>
#include <memory>
#include <string>

namespace norvex::daemon {

// Environment variable names.
inline constexpr const char* logLevelVariable = "ARVENTA_LOG_LEVEL";
inline constexpr const char* logFileVariable = "ARVENTA_LOG_FILE";
inline constexpr const char* storageVariable = "ARVENTA_STORAGE";
inline constexpr const char* mountVariable = "ARVENTA_MOUNT";
inline constexpr const char* methodVariable = "ARVENTA_METHOD";
inline constexpr const char* keyVariable = "ARVENTA_KEY";
inline constexpr const char* volumeIconVariable = "ARVENTA_VOLUME_ICON";
inline constexpr const char* brandVariable = "ARVENTA_BRAND";
inline constexpr const char* nameIntVariable = "ARVENTA_NAME_INT";
inline constexpr const char* quotaVariable = "ARVENTA_QUOTA";
inline constexpr const char* fuseOptionsVariable = "ARVENTA_FUSE_OPTIONS";
inline constexpr const char* nameNumbersVariable = "ARVENTA_NAME_NUMBERS";
inline constexpr const char* keepMountVariable = "ARVENTA_KEEP_MOUNT";

struct Settings {
  EncryptionMethod method = EncryptionMethod::None;
  std::u16string mount;
  std::u16string storage;
  SecretU16String key; // hexadecimal text exactly as read; a secret: never logged, wiped when freed
  std::u16string volumeIcon;
  std::u16string brand;
  std::u16string nameInt;     // control pipe name without the "\\.\pipe\" prefix
  std::int64_t quota = 0;     // bytes
  std::u16string fuseOptions; // extra mount options for the kernel, comma-separated (e.g. "allow_other")
  // ARVENTA_NAME_NUMBERS "random": new names get numbers drawn at random, for storage folders that
  // several devices sync; unset or "sequential": "highest + 1".
  bool randomNameNumbers = false;
  bool keepMount = false; // ARVENTA_KEEP_MOUNT=1: the mount directory is left in place after the unmount
};

// Reads and checks the settings; the first failure ends the reading (later variables are not
// read). Throws std::runtime_error (a missing storage folder or mount point, an unknown method,
// a missing key while a method is set, an unknown name numbering), std::invalid_argument
// "invalid stoll argument" (a quota with no leading number) or std::out_of_range "stoll argument
// out of range". Once ARVENTA_KEY has been read its value is wiped and the variable removed from
// the process environment, so no child process inherits it and /proc/PID/environ does not show
// it. Main thread, start-up only (it reads and changes the environment).
std::unique_ptr<Settings> readSettings();

} // namespace norvex::daemon
