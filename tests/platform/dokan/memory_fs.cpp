/*
 * An in-memory file system that the Dokan tests mount, with one handler for each DOKAN_OPERATIONS
 * callback. Paths map to shared Nodes. ZwCreateFile puts a heap Open (path plus node) in
 * info->Context, later callbacks reach it through openOf, and CloseFile deletes it. Each handler
 * logs a line first. It then returns any answer the test injected for "callback path", and only
 * after that takes fs.mutex to change the nodes. One non-recursive mutex guards nodes, answers,
 * the log and the Mounted/Unmounted events. This is why record and injected, which lock it
 * themselves, are always called before the handler's own lock_guard.
 */
#include "memory_fs.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/text/utf.h"

namespace norvex::daemon::fixtures {
namespace {

using Fs = MemoryFs;

// Cuts at the last backslash: "\\d\\x" gives "\\d", and "\\a" (slash at 0) gives the root "\\".
std::u16string parentOf(const std::u16string& path) {
  const auto slash = path.rfind(u'\\');
  return slash == 0 ? u"\\" : path.substr(0, slash);
}

// Only direct children count: for folder "\\d", "\\d\\x" is a child but "\\d\\x\\y" and "\\dd" are
// not. The root uses "\\" itself as the prefix.
bool isChild(const std::u16string& folder, const std::u16string& path) {
  if (path == folder || path.size() <= folder.size()) {
    return false;
  }
  const std::u16string prefix = folder == u"\\" ? folder : folder + u"\\";
  return path.compare(0, prefix.size(), prefix) == 0 && path.find(u'\\', prefix.size()) == std::u16string::npos;
}

// Indexes the names by the disposition value, FILE_SUPERSEDE (0) through FILE_OVERWRITE_IF (5).
// Anything larger logs "?".
const char* dispositionName(ULONG disposition) {
  static const char* names[] = {"supersede", "open", "create", "open_if", "overwrite", "overwrite_if"};
  return disposition <= FILE_OVERWRITE_IF ? names[disposition] : "?";
}

// Builds letters from the three rights checked, for example read plus delete gives "rd". A mask
// with none of them logs "a".
std::string accessText(ACCESS_MASK access) {
  std::string text;
  if (access & FILE_READ_DATA) {
    text += 'r';
  }
  if (access & FILE_WRITE_DATA) {
    text += 'w';
  }
  if (access & DELETE) {
    text += 'd';
  }
  return text.empty() ? "a" : text;
}

// A link is a file marked REPARSE_POINT; the other attributes are not kept.
constexpr DWORD keptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;

// Returns the Open that zwCreateFile stored in Context. It is valid only between that call and
// closeFile.
Fs::Open* openOf(PDOKAN_FILE_INFO info) {
  return reinterpret_cast<Fs::Open*>(static_cast<std::uintptr_t>(info->Context));
}

// Logs a line such as "ZwCreateFile \\a open nondir r". An injected answer is looked up both for
// the callback alone and for the callback with its disposition, and either one skips all real
// work.
NTSTATUS zwCreateFile(LPCWSTR name, PDOKAN_IO_SECURITY_CONTEXT, ACCESS_MASK access, ULONG attributes, ULONG,
                      ULONG disposition, ULONG options, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  const std::u16string path(name);
  const char* kind = (options & FILE_DIRECTORY_FILE) ? "dir" : (options & FILE_NON_DIRECTORY_FILE) ? "nondir" : "any";
  fs.record("ZwCreateFile " + utf8(path) + " " + dispositionName(disposition) + " " + kind + " " + accessText(access));
  NTSTATUS status = STATUS_SUCCESS;
  if (fs.injected("ZwCreateFile", name, status) ||
      fs.injected(std::string("ZwCreateFile ") + dispositionName(disposition), name, status)) {
    return status;
  }
  std::lock_guard lock(fs.mutex);
  auto found = fs.nodes.find(path);
  std::shared_ptr<Fs::Node> node;
  if (found != fs.nodes.end()) {
    node = found->second;
    // An existing node must match a directory-only or file-only request before the disposition is
    // looked at.
    if (node->folder && (options & FILE_NON_DIRECTORY_FILE)) {
      return STATUS_FILE_IS_A_DIRECTORY;
    }
    if (!node->folder && (options & FILE_DIRECTORY_FILE)) {
      return STATUS_NOT_A_DIRECTORY;
    }
    if (disposition == FILE_CREATE) {
      return STATUS_OBJECT_NAME_COLLISION;
    }
    // Overwriting dispositions empty an existing file; folders keep their state.
    if (!node->folder &&
        (disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF || disposition == FILE_SUPERSEDE)) {
      node->data.clear();
    }
    info->IsDirectory = node->folder ? 1 : 0;
    // For open_if, overwrite_if and supersede on an existing name, STATUS_OBJECT_NAME_COLLISION is
    // the answer, yet the handle below is still created and the open succeeds.
    status = (disposition == FILE_OPEN_IF || disposition == FILE_OVERWRITE_IF || disposition == FILE_SUPERSEDE)
                 ? STATUS_OBJECT_NAME_COLLISION
                 : STATUS_SUCCESS;
  } else {
    auto parent = fs.nodes.find(parentOf(path));
    // A new name needs its parent to exist and be a folder. Otherwise the path, not the name, is
    // reported missing.
    if (parent == fs.nodes.end() || !parent->second->folder) {
      return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    node = std::make_shared<Fs::Node>();
    // Whether a new node is a folder comes from info->IsDirectory as it arrives. Only the
    // read-only and reparse-point bits are stored.
    node->folder = info->IsDirectory != 0;
    node->attributes = attributes & keptAttributes;
    fs.nodes[path] = node;
  }
  // The Open is owned through Context until closeFile deletes it. Its shared_ptr keeps the node
  // alive even if the name is erased first.
  info->Context = reinterpret_cast<std::uintptr_t>(new Fs::Open{path, node});
  return status;
}

void cleanup(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("Cleanup " + utf8(name) + (info->DeleteOnClose ? " del" : ""));
  NTSTATUS ignored;
  // Delete-on-close erases the name here, at cleanup. An injected Cleanup answer only suppresses
  // that erase, since the status is discarded.
  if (info->DeleteOnClose && !fs.injected("Cleanup", name, ignored)) {
    std::lock_guard lock(fs.mutex);
    fs.nodes.erase(std::u16string(name));
  }
}

void closeFile(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Fs::of(info).record("CloseFile " + utf8(name));
  delete openOf(info);
  info->Context = 0;
}

// Copies from offset up to the end, for example 10 bytes, offset 4 and length 100 give 6. An
// offset at or past the end succeeds with 0 bytes.
NTSTATUS readFile(LPCWSTR name, LPVOID buffer, DWORD length, LPDWORD done, LONGLONG offset, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("ReadFile " + utf8(name));
  NTSTATUS status;
  if (fs.injected("ReadFile", name, status)) {
    return status;
  }
  std::lock_guard lock(fs.mutex);
  const std::string& data = openOf(info)->node->data;
  *done = 0;
  if (offset < static_cast<LONGLONG>(data.size())) {
    *done = static_cast<DWORD>(std::min<std::size_t>(length, data.size() - offset));
    std::memcpy(buffer, data.data() + offset, *done);
  }
  return STATUS_SUCCESS;
}

NTSTATUS writeFile(LPCWSTR name, LPCVOID buffer, DWORD length, LPDWORD done, LONGLONG offset, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("WriteFile " + utf8(name) + " off=" + std::to_string(offset) + " len=" + std::to_string(length) +
            (info->WriteToEndOfFile ? " end" : ""));
  NTSTATUS status;
  if (fs.injected("WriteFile", name, status)) {
    return status;
  }
  std::lock_guard lock(fs.mutex);
  std::string& data = openOf(info)->node->data;
  // Write-to-end ignores the offset. A write past the end first grows the data with zero bytes,
  // for example "before" (6) with " after" at offset 6 grows to 12.
  const std::size_t at = info->WriteToEndOfFile ? data.size() : static_cast<std::size_t>(offset);
  if (data.size() < at + length) {
    data.resize(at + length);
  }
  std::memcpy(data.data() + at, buffer, length);
  *done = length;
  return STATUS_SUCCESS;
}

NTSTATUS flushFileBuffers(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Fs::of(info).record("FlushFileBuffers " + utf8(name));
  return STATUS_SUCCESS;
}

NTSTATUS getFileInformation(LPCWSTR name, LPBY_HANDLE_FILE_INFORMATION out, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("GetFileInformation " + utf8(name));
  NTSTATUS status;
  if (fs.injected("GetFileInformation", name, status)) {
    return status;
  }
  std::lock_guard lock(fs.mutex);
  // The node comes from the open handle, so a renamed or deleted name still answers for the open
  // file.
  const Fs::Node& node = *openOf(info)->node;
  out->dwFileAttributes = node.attributes | (node.folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  // A plain file with no kept attribute reports FILE_ATTRIBUTE_NORMAL instead of 0.
  if (out->dwFileAttributes == 0) {
    out->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  out->nFileSizeLow = static_cast<DWORD>(node.data.size());
  // Splits the size into 32-bit halves. The link count is always 1.
  out->nFileSizeHigh = static_cast<DWORD>(std::uint64_t{node.data.size()} >> 32);
  out->ftLastAccessTime = node.accessTime;
  out->ftLastWriteTime = node.writeTime;
  out->nNumberOfLinks = 1;
  return STATUS_SUCCESS;
}

NTSTATUS findFiles(LPCWSTR name, PFillFindData fill, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("FindFiles " + utf8(name));
  std::vector<WIN32_FIND_DATAW> entries;
  {
    std::lock_guard lock(fs.mutex);
    for (const auto& [path, node] : fs.nodes) {
      if (!isChild(name, path)) {
        continue;
      }
      WIN32_FIND_DATAW entry{};
      const std::u16string leaf = path.substr(path.rfind(u'\\') + 1);
      std::copy(leaf.begin(), leaf.end(), entry.cFileName);
      // Listings report only the directory or normal attribute and the low 32 bits of the size,
      // unlike getFileInformation.
      entry.dwFileAttributes = node->folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
      entry.nFileSizeLow = static_cast<DWORD>(node->data.size());
      entries.push_back(entry);
    }
  }
  for (WIN32_FIND_DATAW& entry : entries) {
    fill(&entry, info);
  }
  return STATUS_SUCCESS;
}

NTSTATUS setFileAttributes(LPCWSTR name, DWORD attributes, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", attributes);
  fs.record("SetFileAttributes " + utf8(name) + " " + hex);
  std::lock_guard lock(fs.mutex);
  // Only the read-only and reparse-point bits are kept. A reparse-point bit marks a link.
  openOf(info)->node->attributes = attributes & keptAttributes;
  return STATUS_SUCCESS;
}

NTSTATUS setFileTime(LPCWSTR name, const FILETIME* creation, const FILETIME* access, const FILETIME* write,
                     PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("SetFileTime " + utf8(name) + " c=" + (creation ? "set" : "-") + " a=" + (access ? "set" : "-") +
            " w=" + (write ? "set" : "-"));
  std::lock_guard lock(fs.mutex);
  Fs::Node& node = *openOf(info)->node;
  // A null time pointer leaves that time as it is. The creation time is logged but never stored.
  if (access) {
    node.accessTime = *access;
  }
  if (write) {
    node.writeTime = *write;
  }
  return STATUS_SUCCESS;
}

// Only answers: success or the injected status. The name is actually removed by cleanup when
// DeleteOnClose is set.
NTSTATUS deleteFile(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("DeleteFile " + utf8(name) + (info->DeleteOnClose ? " del" : ""));
  NTSTATUS status = STATUS_SUCCESS;
  fs.injected("DeleteFile", name, status);
  return status;
}

NTSTATUS deleteDirectory(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("DeleteDirectory " + utf8(name) + (info->DeleteOnClose ? " del" : ""));
  NTSTATUS status = STATUS_SUCCESS;
  if (fs.injected("DeleteDirectory", name, status)) {
    return status;
  }
  std::lock_guard lock(fs.mutex);
  // Any direct child refuses the removal. Like deleteFile, the folder itself goes only at cleanup.
  for (const auto& entry : fs.nodes) {
    if (isChild(name, entry.first)) {
      return STATUS_DIRECTORY_NOT_EMPTY;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS moveFile(LPCWSTR name, LPCWSTR newName, BOOL replace, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("MoveFile " + utf8(name) + " " + utf8(newName) + (replace ? " replace" : " noreplace"));
  NTSTATUS status = STATUS_SUCCESS;
  if (fs.injected("MoveFile", name, status)) {
    return status;
  }
  std::lock_guard lock(fs.mutex);
  const std::u16string from(name);
  const std::u16string to(newName);
  // An existing target is refused unless replace is set. With replace, the assignment below
  // overwrites the target's node.
  if (fs.nodes.count(to) != 0 && !replace) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  if (fs.nodes.count(parentOf(to)) == 0) {
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  std::map<std::u16string, std::shared_ptr<Fs::Node>> moved;
  for (auto it = fs.nodes.begin(); it != fs.nodes.end();) {
    const std::u16string& path = it->first;
    // Takes the name and every path beneath it: moving "\\d" to "\\e" turns "\\d\\x" into
    // "\\e\\x", while "\\dd" is left, since it lacks "\\d\\". The moved entries are gathered
    // first, so erasing during the loop stays valid and the new keys are not visited again.
    if (path == from || path.compare(0, from.size() + 1, from + u"\\") == 0) {
      moved[to + path.substr(from.size())] = it->second;
      it = fs.nodes.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& entry : moved) {
    fs.nodes[entry.first] = entry.second;
  }
  // The handle follows its new name for the calls that remain.
  openOf(info)->path = to;
  return STATUS_SUCCESS;
}

NTSTATUS setEndOfFile(LPCWSTR name, LONGLONG size, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("SetEndOfFile " + utf8(name) + " " + std::to_string(size));
  std::lock_guard lock(fs.mutex);
  // Shrinks or zero-extends the data to exactly the given size.
  openOf(info)->node->data.resize(static_cast<std::size_t>(size));
  return STATUS_SUCCESS;
}

// Like the system's driver: an allocation below the size cuts the file; a larger one only
// reserves room (nothing to hold in memory) and keeps the size.
NTSTATUS setAllocationSize(LPCWSTR name, LONGLONG size, PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  fs.record("SetAllocationSize " + utf8(name) + " " + std::to_string(size));
  std::lock_guard lock(fs.mutex);
  auto& data = openOf(info)->node->data;
  if (static_cast<std::size_t>(size) < data.size()) {
    data.resize(static_cast<std::size_t>(size));
  }
  return STATUS_SUCCESS;
}

// Fixed figures: 256 MiB available, 1 GiB total, 512 MiB free.
NTSTATUS getDiskFreeSpace(PULONGLONG available, PULONGLONG total, PULONGLONG totalFree, PDOKAN_FILE_INFO info) {
  Fs::of(info).record("GetDiskFreeSpace");
  *available = 256ull << 20;
  *total = 1ull << 30;
  *totalFree = 512ull << 20;
  return STATUS_SUCCESS;
}

NTSTATUS getVolumeInformation(LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serial, LPDWORD maximumLength,
                              LPDWORD flags, LPWSTR fileSystemName, DWORD fileSystemNameSize, PDOKAN_FILE_INFO info) {
  Fs::of(info).record("GetVolumeInformation");
  // Sizes are counted in characters: "mem" plus its terminator is 4 UTF-16 units (8 bytes), and
  // "NTFS" plus its terminator is 5 (10 bytes).
  if (volumeNameSize > 4) {
    std::memcpy(volumeName, u"mem", 8);
  }
  if (fileSystemNameSize > 5) {
    std::memcpy(fileSystemName, u"NTFS", 10);
  }
  *serial = 1;
  *maximumLength = 200;
  *flags = 0;
  return STATUS_SUCCESS;
}

NTSTATUS mounted(PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  // Removes the mount point from inside the Mounted callback when a test asks for it. This happens
  // before fs.mutex is taken, and the event is still recorded afterwards.
  if (!fs.removeInMounted.empty()) {
    DokanRemoveMountPoint(fs.removeInMounted.c_str());
  }
  std::lock_guard lock(fs.mutex);
  // Each event wakes the waiters in waitForEvent.
  fs.happened.push_back("Mounted");
  fs.eventsChanged.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS unmounted(PDOKAN_FILE_INFO info) {
  Fs& fs = Fs::of(info);
  std::lock_guard lock(fs.mutex);
  fs.happened.push_back("Unmounted");
  fs.eventsChanged.notify_all();
  return STATUS_SUCCESS;
}

} // namespace

// Text that fails to convert logs as "?".
std::string utf8(std::u16string_view text) { return utf16ToUtf8(text).value_or("?"); }

// The root "\\" exists from the start, so top-level names find a parent folder.
MemoryFs::MemoryFs() { addFolder(u"\\"); }

// GlobalContext must hold this object's address, as the tests set it before DokanMain.
MemoryFs& MemoryFs::of(PDOKAN_FILE_INFO info) {
  return *reinterpret_cast<MemoryFs*>(static_cast<std::uintptr_t>(info->DokanOptions->GlobalContext));
}

DOKAN_OPERATIONS MemoryFs::operations() {
  // Value-initialized, so any callback not assigned below stays null.
  DOKAN_OPERATIONS ops{};
  ops.ZwCreateFile = zwCreateFile;
  ops.Cleanup = cleanup;
  ops.CloseFile = closeFile;
  ops.ReadFile = readFile;
  ops.WriteFile = writeFile;
  ops.FlushFileBuffers = flushFileBuffers;
  ops.GetFileInformation = getFileInformation;
  ops.FindFiles = findFiles;
  ops.SetFileAttributes = setFileAttributes;
  ops.SetFileTime = setFileTime;
  ops.DeleteFile = deleteFile;
  ops.DeleteDirectory = deleteDirectory;
  ops.MoveFile = moveFile;
  ops.SetEndOfFile = setEndOfFile;
  ops.SetAllocationSize = setAllocationSize;
  ops.GetDiskFreeSpace = getDiskFreeSpace;
  ops.GetVolumeInformation = getVolumeInformation;
  ops.Mounted = mounted;
  ops.Unmounted = unmounted;
  return ops;
}

// Replaces whatever node the path had and does not check that the parent exists.
void MemoryFs::addFile(const std::u16string& path, const std::string& contents, DWORD attributes) {
  std::lock_guard lock(mutex);
  auto node = std::make_shared<Node>();
  node->data = contents;
  node->attributes = attributes;
  nodes[path] = node;
}

void MemoryFs::addFolder(const std::u16string& path) {
  std::lock_guard lock(mutex);
  auto node = std::make_shared<Node>();
  node->folder = true;
  nodes[path] = node;
}

bool MemoryFs::exists(const std::u16string& path) {
  std::lock_guard lock(mutex);
  return nodes.count(path) != 0;
}

std::string MemoryFs::contents(const std::u16string& path) {
  std::lock_guard lock(mutex);
  auto found = nodes.find(path);
  return found == nodes.end() ? "<missing>" : found->second->data;
}

DWORD MemoryFs::attributes(const std::u16string& path) {
  std::lock_guard lock(mutex);
  auto found = nodes.find(path);
  // A missing path answers INVALID_FILE_ATTRIBUTES.
  return found == nodes.end() ? INVALID_FILE_ATTRIBUTES : found->second->attributes;
}

void MemoryFs::answer(const std::string& callback, const std::u16string& path, NTSTATUS status) {
  std::lock_guard lock(mutex);
  // The key joins callback and path, for example "ZwCreateFile open \\a", which zwCreateFile looks
  // up for that disposition only.
  answers[callback + " " + utf8(path)] = status;
}

void MemoryFs::clearAnswers() {
  std::lock_guard lock(mutex);
  answers.clear();
}

// Returns true and sets status when an answer was injected. Otherwise status is left untouched.
bool MemoryFs::injected(const std::string& callback, LPCWSTR path, NTSTATUS& status) {
  std::lock_guard lock(mutex);
  auto found = answers.find(callback + " " + utf8(path));
  if (found == answers.end()) {
    return false;
  }
  status = found->second;
  return true;
}

void MemoryFs::record(const std::string& line) {
  std::lock_guard lock(mutex);
  // Lines keep the order in which callbacks from any serving thread reached the lock.
  calls.push_back(line);
}

std::vector<std::string> MemoryFs::log() {
  std::lock_guard lock(mutex);
  return calls;
}

void MemoryFs::clearLog() {
  std::lock_guard lock(mutex);
  calls.clear();
}

std::vector<std::string> MemoryFs::events() {
  std::lock_guard lock(mutex);
  return happened;
}

// The predicate also sees events recorded before the call, so a past event returns at once.
// Returns false only when the wait times out.
bool MemoryFs::waitForEvent(const std::string& event, int seconds) {
  std::unique_lock lock(mutex);
  return eventsChanged.wait_for(lock, std::chrono::seconds(seconds),
                                [&] { return std::find(happened.begin(), happened.end(), event) != happened.end(); });
}

} // namespace norvex::daemon::fixtures
