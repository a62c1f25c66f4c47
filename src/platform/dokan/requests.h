// The FUSE high-level operations of the layer, each turning one kernel request into the
// callback sequence a Windows kernel would send (see dokan.h). Internal to the layer.
#pragma once

#include "platform/dokan/fuse_api.h"

namespace norvex::daemon {

// The table DokanMain gives to fuse_new.
fuse_operations requestTable();

// Opening, closing, creating, deleting and renaming (open_requests.cpp).
int openRequest(const char* path, fuse_file_info* fi);
int createRequest(const char* path, mode_t mode, fuse_file_info* fi);
int opendirRequest(const char* path, fuse_file_info* fi);
int releaseRequest(const char* path, fuse_file_info* fi);
int mkdirRequest(const char* path, mode_t mode);
int mknodRequest(const char* path, mode_t mode, dev_t device);
int unlinkRequest(const char* path);
int rmdirRequest(const char* path);
int renameRequest(const char* from, const char* to, unsigned int flags);

// Symbolic and hard links (link_requests.cpp).
int symlinkRequest(const char* target, const char* path);
int readlinkRequest(const char* path, char* buffer, size_t size);
int linkRequest(const char* path, const char* newPath);

// Contents (data_requests.cpp).
int readRequest(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi);
int writeRequest(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi);
int truncateRequest(const char* path, off_t size, fuse_file_info* fi);
int fallocateRequest(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi);
int fsyncRequest(const char* path, int dataOnly, fuse_file_info* fi);

// Information about items and the volume (info_requests.cpp).
int getattrRequest(const char* path, struct stat* out, fuse_file_info* fi);
int chmodRequest(const char* path, mode_t mode, fuse_file_info* fi);
int chownRequest(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi);
int utimensRequest(const char* path, const struct timespec times[2], fuse_file_info* fi);
int readdirRequest(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
                   fuse_readdir_flags flags);
int statfsRequest(const char* path, struct statvfs* out);

} // namespace norvex::daemon
