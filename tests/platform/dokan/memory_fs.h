// A small in-memory filesystem written against the Dokan callbacks, for testing the layer. It
// records every callback as one line of text ("ZwCreateFile \\a open nondir rw", "Cleanup \\a
// del", ...) and answers chosen callbacks with chosen statuses. Thread-safe (one mutex).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dokan/dokan.h"

namespace norvex::daemon::fixtures {

class MemoryFs {
public:
  MemoryFs();

  // The table to mount; options.GlobalContext must point at this object.
  static DOKAN_OPERATIONS operations();

  void addFile(const std::u16string& path, const std::string& contents, DWORD attributes = 0);
  void addFolder(const std::u16string& path);
  bool exists(const std::u16string& path);
  std::string contents(const std::u16string& path);
  DWORD attributes(const std::u16string& path);

  // `callback` answers `status` (without acting) for `path`, e.g. ("DeleteFile", u"\\a");
  // "ZwCreateFile open" (a disposition name) only for that disposition.
  // "Cleanup" makes the delete at clean-up fail silently.
  void answer(const std::string& callback, const std::u16string& path, NTSTATUS status);
  void clearAnswers();

  std::vector<std::string> log();
  void clearLog();

  // "Mounted"/"Unmounted" in the order they came.
  std::vector<std::string> events();
  bool waitForEvent(const std::string& event, int seconds);

  // When set, Mounted calls DokanRemoveMountPoint on it (a stop from inside a callback).
  std::u16string removeInMounted;

  // Entry points of the callbacks.
  static MemoryFs& of(PDOKAN_FILE_INFO info);
  struct Node {
    bool folder = false;
    std::string data;
    DWORD attributes = 0;
    FILETIME accessTime{};
    FILETIME writeTime{};
  };
  struct Open {
    std::u16string path;
    std::shared_ptr<Node> node;
  };

  std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<Node>> nodes;
  std::map<std::string, NTSTATUS> answers;
  std::vector<std::string> calls;
  std::vector<std::string> happened;
  std::condition_variable eventsChanged;

  void record(const std::string& line);
  bool injected(const std::string& callback, LPCWSTR path, NTSTATUS& status);
};

std::string utf8(std::u16string_view text);

} // namespace norvex::daemon::fixtures
