// The per-user places where the bare `norvex mount` keeps its drive, following the XDG base
// directory conventions. Reads the environment only; creates nothing.
#pragma once

#include <string>

namespace norvex::tool {

struct DefaultPlaces {
  std::string storage; // $XDG_DATA_HOME/norvex/storage (data home defaults to ~/.local/share)
  std::string mount;   // ~/Norvex
  std::string keyFile; // $XDG_CONFIG_HOME/norvex/key (config home defaults to ~/.config)
};

// Throws std::runtime_error when HOME is unset or empty (then no default can be given).
DefaultPlaces defaultPlaces();

// $XDG_STATE_HOME/norvex (state home defaults to ~/.local/state): logs and crash reports.
// Throws std::runtime_error when HOME is unset and XDG_STATE_HOME is not absolute.
std::string stateFolder();

// Where the records of mounted drives live: $XDG_RUNTIME_DIR/norvex/drives, or
// stateFolder()/drives without a runtime folder.
std::string driveRecordFolder();

// A path a person typed, absolute, without "." and ".." parts or a trailing '/' ("/" stays "/").
std::string absolutePath(const std::string& path);

} // namespace norvex::tool
