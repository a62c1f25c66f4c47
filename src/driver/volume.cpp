/*
 * Implements Volume. Each path lookup goes through cached, which first consults the path cache. On
 * a miss it roots the volume path under the storage folder and asks the name store to find or
 * create it, and it caches only lasting translations. File objects are EncryptedFile instances
 * built from the factory and the shared IV table. The guard methods throw on a null file object
 * and otherwise forward the call.
 */
#include "driver/volume.h"

#include <stdexcept>

namespace norvex::daemon {

Volume::Volume(const VolumeSettings& settings, std::unique_ptr<NameStore> names, EncryptorFactory& factory)
    : settings_(settings), factory_(factory), names_(std::move(names)), seal_(settings.storage, factory.itemTagKey()) {}

std::u16string Volume::rootedPath(const std::u16string& path) const {
  if (!path.empty() && (path.front() == u'/' || path.front() == u'\\')) {
    return settings_.storage + path;
  }
  return settings_.storage + u"\\" + path;
}

void Volume::mounted() { names_->initialise(); }

StoragePath Volume::findPath(const std::u16string& volumePath) { return cached(volumePath, false); }

StoragePath Volume::createPath(const std::u16string& volumePath) { return cached(volumePath, true); }

StoragePath Volume::cached(const std::u16string& volumePath, bool creating) {
  // A cache hit answers Translated without asking the name store, for createPath as well as
  // findPath.
  if (const std::u16string* found = pathCache_.find(volumePath)) {
    return {StoragePath::Outcome::Translated, *found};
  }
  const std::u16string rooted = rootedPath(volumePath);
  // The name store is given the rooted path, but the cache is keyed by the volume path exactly as
  // it arrived.
  StoragePath path = creating ? names_->create(rooted) : names_->find(rooted);
  // A translation that depended on which items a folder holds (a plain item of an earlier build, a
  // conflict copy, one of a name's several numbers) can change with them; it is looked up afresh
  // each time.
  if (path.translated() && path.lasting) {
    pathCache_.insert(volumePath, path.path);
  }
  return path;
}

std::vector<std::u16string> Volume::shownNames(const std::u16string& storageFolder, const std::u16string& storedName) {
  return names_->shownNames(storageFolder, storedName);
}

std::unique_ptr<VirtualFile> Volume::openFile(std::unique_ptr<BackingFile> backing, EngineStart start) {
  // Every file object is given a pointer to sharedIvs_, so the table must outlive all of them.
  return std::make_unique<EncryptedFile>(factory_, std::move(backing), &sharedIvs_, start);
}

std::uint64_t Volume::headerSize() const { return factory_.headerSize(); }

std::uint64_t Volume::readGuard(VirtualFile* file, void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while reading");
  }
  return file->read(buffer, length, offset);
}

std::uint64_t Volume::writeGuard(VirtualFile* file, const void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while writing");
  }
  return file->write(buffer, length, offset);
}

BOOL Volume::flushGuard(VirtualFile* file) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while flushing");
  }
  return file->flush();
}

std::uint64_t Volume::sizeGuard(VirtualFile* file) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while getting file size");
  }
  return file->size();
}

// Unlike the other guards, this one accepts an empty pointer and destroys the file object the
// pointer holds.
void Volume::releaseGuard(std::unique_ptr<VirtualFile>& file) { file.reset(); }

} // namespace norvex::daemon
