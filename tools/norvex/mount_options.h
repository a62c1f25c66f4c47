// What `norvex mount` is asked to do, as given on the command line, and how it becomes the
// daemon's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace norvex::tool {

struct MountOptions {
  std::string storage; // empty: the default place
  std::string mount;   // empty: the default place
  std::string keyFile; // empty: the default place
  std::string method;  // empty: from the key file, AES_CTR_256 for a new key
  std::string label = "Norvex";
  std::string quota; // empty: the size of the disk that holds the storage folder
  std::string logLevel = "WARNING";
  std::string logFile;
  bool logConsole = false; // the daemon's output on this terminal instead of norvex's log folder
  std::string fuseOptions;
  bool console = false;
  bool foreground = false;
  bool readOnly = false;
  bool allowNonEmpty = false;
  bool keepMountPoint = false; // the mount point is the system's (an /etc/fstab line): it stays afterwards
  std::string passFile;
  std::string extpass;
  std::string daemonProgram; // empty: norvexd beside this program
};

// Declares the positional arguments and options of the mount command on `command`.
void addMountOptions(CLI::App& command, MountOptions& options);

// --passfile and --extpass (exclusive of each other) on `command`.
void addPassphraseOptions(CLI::App& command, std::string& passFile, std::string& extpass);

// A byte count: digits, optionally followed by K, M, G or T (powers of 1024). nullopt otherwise.
std::optional<std::uint64_t> parseByteCount(const std::string& text);

} // namespace norvex::tool
