/*
 * Derives the per-user folders from HOME and the XDG variables: defaults for storage, mount point
 * and key file, the state folder, and the drive record folder, which falls back to the state
 * folder. absolutePath brings a typed path to one form.
 */
#include "user_folders.h"

#include <filesystem>

#include <cstdlib>
#include <stdexcept>

namespace norvex::tool {
namespace {

std::string variable(const char* name) {
  // An unset variable reads as empty, the same as one set to nothing.
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The conventions ignore relative values: they would depend on the current folder.
std::string baseFolder(const char* name, const std::string& fallback) {
  const std::string value = variable(name);
  return (!value.empty() && value.front() == '/') ? value : fallback;
}

} // namespace

DefaultPlaces defaultPlaces() {
  const std::string home = variable("HOME");
  if (home.empty()) {
    throw std::runtime_error("HOME is not set; give the storage folder, mount point and key file explicitly");
  }
  return DefaultPlaces{
      baseFolder("XDG_DATA_HOME", home + "/.local/share") + "/norvex/storage",
      home + "/Norvex",
      baseFolder("XDG_CONFIG_HOME", home + "/.config") + "/norvex/key",
  };
}

std::string stateFolder() {
  const std::string home = variable("HOME");
  // With HOME empty, an absolute XDG_STATE_HOME still yields a folder; only when both fail is
  // there none.
  const std::string state = baseFolder("XDG_STATE_HOME", home.empty() ? "" : home + "/.local/state");
  if (state.empty()) {
    throw std::runtime_error("HOME is not set; norvex has no folder for its logs and state");
  }
  return state + "/norvex";
}

std::string driveRecordFolder() {
  const std::string runtime = baseFolder("XDG_RUNTIME_DIR", "");
  // Without an absolute runtime folder this goes through stateFolder and can throw as it does.
  return (runtime.empty() ? stateFolder() : runtime + "/norvex") + "/drives";
}

std::string absolutePath(const std::string& path) {
  // For example, "x/../y/" typed in /home/u becomes "/home/u/y/", then "/home/u/y" after the loop.
  std::string text = std::filesystem::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

} // namespace norvex::tool
