/*
 * Carries out ls, cat, export and import on a drive reached through a direct session, without a
 * mount. Each run function opens the storage, turns the typed path into a drive path, and either
 * prints items or hands the top item to an exporter or importer. Exporter, TarExporter and
 * Importer walk a tree depth first in sorted name order, recursing through their own item method.
 * A failing item is reported on err and counted, and its siblings go on. Each keeps a Tally and a
 * CopyProgress, which finish turns into the closing line and an exit code.
 */
#include "storage_files.h"

#include "copy_progress.h"
#include "host/plain_file.h"
#include "host/plain_items.h"
#include "tar_stream.h"
#include "user_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace norvex::tool {
namespace {

namespace fs = std::filesystem;

// Session calls report failures as a negated errno, so the sign is flipped before lookup: -ENOENT
// gives the text for ENOENT.
std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

// Throws with the drive's path and the reason the request gave.
void check(int result, const std::string& what, const std::string& path) {
  // Only zero is success; any other result becomes an exception naming the action and the drive
  // path.
  if (result != 0) {
    throw std::runtime_error("Unable to " + what + " '" + path + "' in the drive: " + errnoText(result));
  }
}

std::string joined(const std::string& folder, const std::string& name) {
  // The root is a special case, so joining "/" and "a" gives "/a" rather than "//a".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string lastName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "/a/b" gives "b"; a path without a slash is returned whole, and "/" gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PlainItem driveItem(daemon::DirectSession& session, const std::string& path) {
  struct stat st {};
  check(session.stat(path, st), "look at", path);
  return plainItemOf(st);
}

// The item at `path` of the drive, or nullopt when nothing is there.
std::optional<PlainItem> driveItemIfAny(daemon::DirectSession& session, const std::string& path) {
  struct stat st {};
  const int result = session.stat(path, st);
  // Only a missing item counts as absent; any other failure of the stat still throws.
  if (result == -ENOENT) {
    return std::nullopt;
  }
  check(result, "look at", path);
  return plainItemOf(st);
}

char typeLetter(PlainKind kind) {
  switch (kind) {
  case PlainKind::folder: return 'd';
  case PlainKind::link: return 'l';
  case PlainKind::file: return '-';
  case PlainKind::other: return '?';
  }
  return '?';
}

std::string modeText(const PlainItem& item) {
  std::string text(10, '-');
  text[0] = typeLetter(item.kind);
  static const char letters[] = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    // The mask walks down from 0400 (owner read) to 0001 (others execute), one bit for each letter
    // position from 1 to 9.
    if ((item.mode & (0400u >> bit)) != 0) {
      text[static_cast<std::size_t>(bit + 1)] = letters[bit];
    }
  }
  // Set-id and sticky bits overlay the execute letters, lowercase when execute is also set: 04755
  // reads "-rwsr-xr-x", and 02644 reads "-rw-r-Sr--".
  if ((item.mode & 04000) != 0) {
    text[3] = (item.mode & 0100) != 0 ? 's' : 'S';
  }
  if ((item.mode & 02000) != 0) {
    text[6] = (item.mode & 0010) != 0 ? 's' : 'S';
  }
  if ((item.mode & 01000) != 0) {
    text[9] = (item.mode & 0001) != 0 ? 't' : 'T';
  }
  return text;
}

std::string timeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r gives UTC whatever the local zone; the 19 formatted characters fit the 32-byte
  // buffer.
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

void listLine(daemon::DirectSession& session, const std::string& path, const std::string& name, std::ostream& out) {
  const PlainItem item = driveItem(session, path);
  out << modeText(item) << ' ' << item.uid << ' ' << item.gid << ' ' << item.size << ' '
      << timeText(item.modifiedSeconds) << ' ' << name;
  if (item.kind == PlainKind::link) {
    std::string target;
    check(session.readLink(path, target), "read the link", path);
    out << " -> " << target;
  }
  out << '\n';
}

// The folders above `path` in the drive that are missing, as mkdir -p makes them (shown with the
// defaults of an item without metadata).
void makeParents(daemon::DirectSession& session, const std::string& path) {
  // The search starts at index 1 to skip the leading slash, and the last part is never made: for
  // "/a/b/c" this makes "/a" and then "/a/b", and leaves "/a/b/c" to the caller.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (const int made = session.makeFolder(folder, 0755); made != 0 && made != -EEXIST) {
      check(made, "make the folder", folder);
    }
  }
}

// The drive keeps times in steps of 100 ns: a time finer than that is the same time once stored.
bool sameContents(const PlainItem& a, const PlainItem& b) {
  // Both must be plain files; nanoseconds of 150 and 199 both give 1 after the division, so the
  // two times count as equal.
  return a.kind == PlainKind::file && b.kind == PlainKind::file && a.size == b.size &&
         a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds / 100 == b.modifiedNanoseconds / 100;
}

// What one export or import did, for its closing line.
struct Tally {
  std::size_t files = 0;
  std::size_t unchanged = 0; // files skipped: the same size and modification time already there
  std::size_t folders = 0;
  std::size_t links = 0;
  std::size_t skipped = 0; // special files, which neither side copies
  std::size_t failed = 0;
};

void printTally(const Tally& tally, std::uint64_t bytes, const char* verb, std::ostream& out) {
  out << verb << ' ' << tally.files << " files (" << byteText(bytes) << "), " << tally.folders << " folders and "
      << tally.links << " links; " << tally.unchanged << " files were already up to date";
  if (tally.skipped > 0) {
    out << "; " << tally.skipped << " special files were left out";
  }
  if (tally.failed > 0) {
    out << "; " << tally.failed << " items failed (see above)";
  }
  out << ".\n";
}

// One export: the drive's items to a plain folder.
class Exporter {
public:
  Exporter(daemon::DirectSession& session, std::ostream& err)
      : session_(session), err_(err), progress_(err, errorsGoToTerminal()), asRoot_(runsAsRoot()) {}

  // Every item, top or nested, goes through here, so an exception from any one of them is written
  // to err and counted, and its parent's walk goes on with the next name.
  void item(const std::string& from, const std::string& to) {
    try {
      const PlainItem item = driveItem(session_, from);
      switch (item.kind) {
      case PlainKind::folder: folder(from, to, item); break;
      case PlainKind::file: file(from, to, item); break;
      case PlainKind::link: link(from, to, item); break;
      case PlainKind::other:
        err_ << "norvex: '" << from << "' is a special file; it was left out\n";
        ++tally_.skipped;
        break;
      }
    } catch (const std::exception& error) {
      err_ << "norvex: " << error.what() << "\n";
      ++tally_.failed;
    }
  }

  int finish(std::ostream& out) {
    progress_.finish();
    printTally(tally_, progress_.bytes(), "Exported", out);
    // Any failed item makes the command end with 1, even though the rest was copied.
    return tally_.failed > 0 ? 1 : 0;
  }

private:
  // Anything but a folder in the way goes; a folder in the way of a file or link is refused.
  std::optional<PlainItem> clear(const std::string& to, PlainKind wanted) {
    // Returns what is already there when it is of the wanted kind, which lets file and link skip
    // work; nullopt means the place is free. A file or link in the way of a folder is removed.
    std::optional<PlainItem> there = lookAt(to);
    if (!there || there->kind == wanted) {
      return there;
    }
    if (there->kind == PlainKind::folder) {
      throw std::runtime_error("'" + to + "' is a folder; the drive holds a file or link there");
    }
    fs::remove(to);
    return std::nullopt;
  }

  void finishItem(const std::string& to, const PlainItem& item) {
    // Owners are set only as root, and before the mode, since a change of owner can clear set-id
    // bits.
    if (asRoot_) {
      setPlainOwner(to, item.uid, item.gid);
    }
    // A link gets no mode, because fs::permissions without nofollow would change the file the link
    // points to.
    if (item.kind != PlainKind::link) {
      fs::permissions(to, static_cast<fs::perms>(item.mode), fs::perm_options::replace);
    }
    // The time is set last because writing contents or children would move it again.
    setPlainModified(to, item.modifiedSeconds, item.modifiedNanoseconds);
  }

  void folder(const std::string& from, const std::string& to, const PlainItem& item) {
    // An existing folder is reused, so exporting into an earlier export merges with it.
    if (!clear(to, PlainKind::folder)) {
      fs::create_directory(to);
    }
    // Writable by us while it fills; its own mode comes last.
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
    std::vector<std::string> names;
    check(session_.list(from, names), "list", from);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      this->item(joined(from, name), to + "/" + name);
    }
    finishItem(to, item);
    ++tally_.folders;
  }

  void file(const std::string& from, const std::string& to, const PlainItem& item) {
    const std::optional<PlainItem> there = clear(to, PlainKind::file);
    // A skipped file still goes through finishItem, so its mode, owner and time are brought in
    // line with the drive.
    if (there && sameContents(*there, item)) {
      ++tally_.unchanged;
    } else {
      PlainFile copy = PlainFile::forWriting(to);
      const int read = session_.readFile(from, [&](const char* data, std::size_t size) {
        copy.write(data, size);
        progress_.addBytes(size);
        return true;
      });
      check(read, "read", from);
      copy.close();
      ++tally_.files;
      progress_.addFile();
    }
    finishItem(to, item);
  }

  void link(const std::string& from, const std::string& to, const PlainItem& item) {
    std::string target;
    // The target is read before anything in the way is removed, so a link that cannot be read
    // leaves the destination as it was.
    check(session_.readLink(from, target), "read the link", from);
    const std::optional<PlainItem> there = clear(to, PlainKind::link);
    // A link that already holds the same target text is kept, and any other is replaced; links are
    // counted either way.
    if (!there || fs::read_symlink(to).string() != target) {
      if (there) {
        fs::remove(to);
      }
      // The target text is stored as it is, relative or absolute, and is not checked to exist.
      fs::create_symlink(target, to);
    }
    finishItem(to, item);
    ++tally_.links;
  }

  daemon::DirectSession& session_;
  std::ostream& err_;
  CopyProgress progress_;
  bool asRoot_;
  Tally tally_;
};

// One export as a tar stream: names relative to the exported item (a file: its own name), folders
// before what they hold.
class TarExporter {
public:
  TarExporter(daemon::DirectSession& session, std::ostream& err)
      : session_(session), err_(err), progress_(err, errorsGoToTerminal()) {}

  // `name` is empty for the top folder, which is not an entry of its own.
  void item(const std::string& from, const std::string& name) {
    try {
      const PlainItem item = driveItem(session_, from);
      switch (item.kind) {
      case PlainKind::folder: folder(from, name, item); break;
      case PlainKind::file: file(from, name, item); break;
      case PlainKind::link: {
        std::string target;
        check(session_.readLink(from, target), "read the link", from);
        // Only the write to the stream is guarded, so a link whose target cannot be read is
        // counted as failed and does not end the export.
        guard([&] { tar_.addLink(name, item, target); });
        ++tally_.links;
        break;
      }
      case PlainKind::other:
        err_ << "norvex: '" << from << "' is a special file; it was left out\n";
        ++tally_.skipped;
        break;
      }
    } catch (const TarFailure&) {
      throw;
    } catch (const std::exception& error) {
      err_ << "norvex: " << error.what() << "\n";
      ++tally_.failed;
    }
  }

  int finish(std::ostream& out) {
    tar_.close();
    progress_.finish();
    printTally(tally_, progress_.bytes(), "Exported", out);
    return tally_.failed > 0 ? 1 : 0;
  }

private:
  // A stream that can no longer be written ends the export: nothing after it could be read back.
  struct TarFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  void folder(const std::string& from, const std::string& name, const PlainItem& item) {
    std::vector<std::string> names;
    // The listing comes before the entry is written, so a folder that cannot be listed is counted
    // as failed and leaves no entry.
    check(session_.list(from, names), "list", from);
    if (!name.empty()) {
      guard([&] { tar_.addFolder(name, item); });
      ++tally_.folders;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) {
      // Names are relative to the exported folder: for a top folder that holds a/b, the entries
      // are "a" and "a/b", with no leading slash.
      this->item(joined(from, entry), name.empty() ? entry : name + "/" + entry);
    }
  }

  void file(const std::string& from, const std::string& name, const PlainItem& item) {
    // read carries the session's result out of the nested callbacks; it stays 0 if addFile never
    // calls the writer.
    int read = 0;
    guard([&] {
      tar_.addFile(name, item, [&](const TarStream::Writer& write) {
        read = session_.readFile(from, [&](const char* data, std::size_t size) {
          write(data, size);
          progress_.addBytes(size);
          return true;
        });
      });
    });
    // The entry is whole (padded) even when the read failed; the failure is still reported.
    check(read, "read", from);
    // A file is counted only once its read has succeeded.
    ++tally_.files;
    progress_.addFile();
  }

  // Turns any exception from a stream write into a TarFailure with the same message, which item
  // lets through.
  template <class Write> void guard(Write&& write) {
    try {
      write();
    } catch (const std::exception& error) {
      throw TarFailure(error.what());
    }
  }

  daemon::DirectSession& session_;
  std::ostream& err_;
  CopyProgress progress_;
  TarStream tar_;
  Tally tally_;
};

// One import: a plain folder's items to the drive.
class Importer {
public:
  Importer(daemon::DirectSession& session, std::ostream& err)
      : session_(session), err_(err), progress_(err, errorsGoToTerminal()), asRoot_(runsAsRoot()) {}

  // Unlike the exporters, this takes the plain item its caller already looked at, so each source
  // item is looked at once.
  void item(const std::string& from, const PlainItem& item, const std::string& to) {
    try {
      switch (item.kind) {
      case PlainKind::folder: folder(from, to, item); break;
      case PlainKind::file: file(from, to, item); break;
      case PlainKind::link: link(from, to, item); break;
      case PlainKind::other:
        err_ << "norvex: '" << from << "' is a special file; it was left out\n";
        ++tally_.skipped;
        break;
      }
    } catch (const std::exception& error) {
      err_ << "norvex: " << error.what() << "\n";
      ++tally_.failed;
    }
  }

  int finish(std::ostream& out) {
    progress_.finish();
    printTally(tally_, progress_.bytes(), "Imported", out);
    return tally_.failed > 0 ? 1 : 0;
  }

private:
  std::optional<PlainItem> clear(const std::string& to, PlainKind wanted) {
    // Mirrors Exporter::clear on the drive side: an item of another kind is removed through the
    // session, but a drive folder is never removed to make room.
    std::optional<PlainItem> there = driveItemIfAny(session_, to);
    if (!there || there->kind == wanted) {
      return there;
    }
    if (there->kind == PlainKind::folder) {
      throw std::runtime_error("'" + to + "' is a folder in the drive; the import has a file or link there");
    }
    check(session_.remove(to), "remove", to);
    return std::nullopt;
  }

  void finishItem(const std::string& to, const PlainItem& item) {
    if (asRoot_) {
      check(session_.setOwner(to, item.uid, item.gid), "set the owner of", to);
    }
    if (item.kind != PlainKind::link) {
      check(session_.setMode(to, item.mode), "set the mode of", to);
    }
    check(session_.setModified(
              to, {static_cast<time_t>(item.modifiedSeconds), static_cast<long>(item.modifiedNanoseconds)}),
          "set the modification time of", to);
  }

  void folder(const std::string& from, const std::string& to, const PlainItem& item) {
    if (!clear(to, PlainKind::folder)) {
      // A new folder starts as 0700 so it can be filled; finishItem sets the plain folder's own
      // mode afterwards.
      check(session_.makeFolder(to, 0700), "make the folder", to);
    }
    std::vector<std::string> names;
    // directory_iterator throws when the folder cannot be read, which fails this folder before any
    // of its entries is imported.
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = from + "/" + name;
      // An entry for which lookAt finds nothing is passed over without being counted.
      if (const std::optional<PlainItem> found = lookAt(path)) {
        this->item(path, *found, joined(to, name));
      }
    }
    finishItem(to, item);
    ++tally_.folders;
  }

  void file(const std::string& from, const std::string& to, const PlainItem& item) {
    const std::optional<PlainItem> there = clear(to, PlainKind::file);
    if (there && sameContents(*there, item)) {
      ++tally_.unchanged;
    } else {
      PlainFile source = PlainFile::forReading(from);
      std::string failure;
      // Exceptions are kept from crossing the session's callback: the message is saved and -EIO is
      // returned in its place.
      const int written = session_.writeFile(to, 0600, [&](char* buffer, std::size_t size) -> long {
        try {
          const std::size_t count = source.read(buffer, size);
          progress_.addBytes(count);
          return static_cast<long>(count);
        } catch (const std::exception& error) {
          failure = error.what();
          return -EIO;
        }
      });
      // The saved message is thrown ahead of the session's result, so the user sees the plain
      // file's own reason rather than the text for EIO.
      if (!failure.empty()) {
        throw std::runtime_error(failure);
      }
      check(written, "write", to);
      ++tally_.files;
      progress_.addFile();
    }
    finishItem(to, item);
  }

  void link(const std::string& from, const std::string& to, const PlainItem& item) {
    const std::string target = fs::read_symlink(from).string();
    const std::optional<PlainItem> there = clear(to, PlainKind::link);
    std::string stored;
    // A link whose target cannot be read back is treated as different and made again.
    if (!there || session_.readLink(to, stored) != 0 || stored != target) {
      if (there) {
        check(session_.remove(to), "remove", to);
      }
      check(session_.makeLink(target, to), "make the link", to);
    }
    finishItem(to, item);
    ++tally_.links;
  }

  daemon::DirectSession& session_;
  std::ostream& err_;
  CopyProgress progress_;
  bool asRoot_;
  Tally tally_;
};

} // namespace

int runList(const StorageAccess& access, const std::string& typed, std::ostream& out) {
  const std::string path = drivePath(typed);
  // The second argument is true for ls, cat and export and false only for import, the one command
  // here that writes to the drive.
  DirectStorage storage(access, true);
  daemon::DirectSession& session = storage.session();
  const PlainItem item = driveItem(session, path);
  // A non-folder prints one line under its last name; a folder prints its children, not itself.
  // Unlike export, any failing item ends the listing.
  if (item.kind != PlainKind::folder) {
    listLine(session, path, lastName(path), out);
    return 0;
  }
  std::vector<std::string> names;
  check(session.list(path, names), "list", path);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    listLine(session, joined(path, name), name, out);
  }
  return 0;
}

int runCat(const StorageAccess& access, const std::string& typed, std::ostream& out) {
  const std::string path = drivePath(typed);
  DirectStorage storage(access, true);
  daemon::DirectSession& session = storage.session();
  const PlainItem item = driveItem(session, path);
  if (item.kind == PlainKind::folder) {
    throw std::runtime_error("'" + path + "' is a folder in the drive; norvex ls lists it");
  }
  if (item.kind == PlainKind::link) {
    // Its target may name anything, in the drive or outside it: cat never follows it.
    std::string target;
    check(session.readLink(path, target), "read the link", path);
    throw std::runtime_error("'" + path + "' is a link to '" + target + "' in the drive");
  }
  if (item.kind != PlainKind::file) {
    throw std::runtime_error("'" + path + "' is a special file in the drive");
  }
  check(session.readFile(path,
                         [&](const char* data, std::size_t size) {
                           out.write(data, static_cast<std::streamsize>(size));
                           // The stream's state is handed back to the session, so a failed write
                           // returns false.
                           return static_cast<bool>(out);
                         }),
        "read", path);
  // The flush makes a failed write of buffered bytes show up as an error here.
  out.flush();
  if (!out) {
    throw std::runtime_error("Unable to write '" + path + "' to the standard output");
  }
  return 0;
}

int runExport(const StorageAccess& access, const std::string& typed, const std::string& destination, std::ostream& out,
              std::ostream& err) {
  const std::string path = drivePath(typed);
  if (destination == "-" && outputGoesToTerminal()) {
    throw std::runtime_error("A tar stream is not written to a terminal; redirect the standard output (> FILE)");
  }
  DirectStorage storage(access, true);
  daemon::DirectSession& session = storage.session();
  if (destination == "-") {
    TarExporter exporter(session, err);
    const PlainItem item = driveItem(session, path);
    // A folder's contents go at the top of the stream with no entry of their own; a file or link
    // becomes one entry under its last name.
    exporter.item(path, item.kind == PlainKind::folder ? "" : lastName(path));
    return exporter.finish(out);
  }
  std::string to = absolutePath(destination);
  // A slash is added to both sides so that the storage folder itself and anything beneath it
  // match, while a sibling such as "/s/data2" beside "/s/data" does not.
  if ((to + "/").rfind(storage.storage() + "/", 0) == 0) {
    throw std::runtime_error("'" + to + "' lies in the storage folder; export to a folder outside it");
  }
  const PlainItem item = driveItem(session, path);
  // A non-folder sent to an existing folder lands inside it under its own name. A missing
  // destination gets its parent folders made and takes the destination's name. An existing folder
  // that receives a folder is filled in place.
  if (const auto there = lookAt(to); there && there->kind == PlainKind::folder && item.kind != PlainKind::folder) {
    to = (fs::path(to) / lastName(path)).string();
  } else if (!there) {
    fs::create_directories(fs::path(to).parent_path());
  }
  Exporter exporter(session, err);
  exporter.item(path, to);
  return exporter.finish(out);
}

int runImport(const StorageAccess& access, const std::string& source, const std::string& typed, std::ostream& out,
              std::ostream& err) {
  std::string path = drivePath(typed);
  std::string from = absolutePath(source);
  // The source is looked at before the storage is opened, so a missing source fails without
  // touching the drive.
  std::optional<PlainItem> item = lookAt(from);
  if (!item) {
    throw std::runtime_error("'" + from + "' does not exist");
  }
  if (item->kind == PlainKind::link) {
    // The source the person named is followed; links beneath it never are.
    from = fs::canonical(from).string();
    item = lookAt(from);
  }
  DirectStorage storage(access, false);
  daemon::DirectSession& session = storage.session();
  // Placement follows export. Because from has already been resolved here, a linked source placed
  // into a drive folder takes its target's last name.
  if (const auto there = driveItemIfAny(session, path);
      there && there->kind == PlainKind::folder && item->kind != PlainKind::folder) {
    path = joined(path, lastName(from));
  } else if (!there) {
    // Only the folders above path are made; the Importer makes path itself as a folder, file or
    // link.
    makeParents(session, path);
  }
  Importer importer(session, err);
  importer.item(from, *item, path);
  return importer.finish(out);
}

} // namespace norvex::tool
