// What the translation of a path of the volume into a path of the storage folder found.
#pragma once

#include <cstdint>
#include <string>

namespace norvex::daemon {

struct StoragePath {
  enum class Outcome {
    Translated,    // `path` is the storage path (the item there may or may not exist)
    NameUnknown,   // the last component has no number: nothing by that name was ever made
    FolderUnknown, // a folder on the way has no number, or is not there to create in
    Reserved,      // the name store's own files: never reachable through the volume
    Refused,       // a new name could not be numbered or recorded (see `error`)
  };
  Outcome outcome = Outcome::Translated;
  std::u16string path;
  // Refused because the name's record could not be appended: the Win32 error of that write
  // (a full disk stays a full disk to the program); 0 when another cause refused it.
  std::uint32_t error = 0;
  // The translation follows from the names alone, so it holds for the life of the store; false
  // when it depended on which items a folder holds (and may change when they do).
  bool lasting = true;

  bool translated() const { return outcome == Outcome::Translated; }
  // Nothing is there by that path, as a missing storage item would be.
  bool missing() const { return outcome == Outcome::NameUnknown || outcome == Outcome::FolderUnknown; }
};

} // namespace norvex::daemon
