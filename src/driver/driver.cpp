/*
 * Maps volume paths to storage paths and back through the path encryptor, and keeps translated
 * results in a bounded path cache. It wraps storage files in encrypted file objects that share one
 * IV store. mounted initialises the path encryptor before the mounted callback runs, so lookups
 * made in reaction to it find it ready. The guard methods throw runtime_error on a null file
 * pointer instead of calling through it.
 */
#include "driver/driver.h"

#include "crypto/encrypted_file.h"
#include "platform/process/exit_codes.h"

#include <stdexcept>

namespace norvex::daemon {

Driver::Driver(const Settings& settings, EncryptorFactory& factory)
    : settings(settings), factory(factory), storageConfinement(settings.storage), pathEncryptor(settings) {}

Driver::~Driver() = default;

std::uint32_t Driver::exec() { return exitNormal; }

void Driver::stop() {}

void Driver::finish() {}

std::u16string Driver::rootedPath(const std::u16string& path) const { return path; }

// Moves both callbacks out of the pair; either may be empty, and then mounted or unmounted skips
// the call.
void Driver::setCallbacks(std::pair<Callback, Callback> callbacks) {
  onMounted = std::move(callbacks.first);
  onUnmounted = std::move(callbacks.second);
}

void Driver::mounted() {
  pathEncryptor.initialise();
  if (onMounted) {
    onMounted();
  }
}

void Driver::unmounted() {
  if (onUnmounted) {
    onUnmounted();
  }
}

StoragePath Driver::findPath(const std::u16string& volumePath) { return cached(volumePath, false); }

StoragePath Driver::createPath(const std::u16string& volumePath) { return cached(volumePath, true); }

// A cache hit returns Translated without asking the path encryptor, even when creating. A miss
// asks create or find on the rooted path and caches only a translated result, so any other outcome
// is asked afresh on the next call. Example: findPath of a name absent from storage caches
// nothing, so a later createPath of it still reaches pathEncryptor.create.
StoragePath Driver::cached(const std::u16string& volumePath, bool creating) {
  if (const std::u16string* found = pathCache.find(volumePath)) {
    return {StoragePath::Outcome::Translated, *found};
  }
  const std::u16string rooted = rootedPath(volumePath);
  StoragePath path = creating ? pathEncryptor.create(rooted) : pathEncryptor.find(rooted);
  // A name with a '*' may map to a plain item of an earlier build, which can go away; it is looked
  // up afresh each time.
  if (path.translated() && volumePath.find(u'*') == std::u16string::npos) {
    pathCache.insert(volumePath, path.path);
  }
  return path;
}

std::u16string Driver::plainName(const std::u16string& storedName) {
  return pathEncryptor.decode(rootedPath(storedName));
}

// Each file object is handed the address of the driver's own sharedIvs, which is valid only while
// the driver lives.
std::unique_ptr<VirtualFile> Driver::openFile(std::unique_ptr<BackingFile> backing, EngineStart start) {
  return std::make_unique<EncryptedFile>(factory, std::move(backing), &sharedIvs, start);
}

std::uint64_t Driver::headerSize() const { return factory.headerSize(); }

// Checks only for null; the count returned is the file's own, with no check of offset or length
// here.
std::uint64_t Driver::readGuard(VirtualFile* file, void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while reading");
  }
  return file->read(buffer, length, offset);
}

std::uint64_t Driver::writeGuard(VirtualFile* file, const void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while writing");
  }
  return file->write(buffer, length, offset);
}

BOOL Driver::flushGuard(VirtualFile* file) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while flushing");
  }
  return file->flush();
}

std::uint64_t Driver::sizeGuard(VirtualFile* file) {
  if (file == nullptr) {
    throw std::runtime_error("Invalid handle while getting file size");
  }
  return file->size();
}

// Destroys the file object and leaves the pointer null; unlike the other guards it accepts a
// pointer that is already null.
void Driver::releaseGuard(std::unique_ptr<VirtualFile>& file) { file.reset(); }

} // namespace norvex::daemon
