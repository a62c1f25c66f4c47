// The per-open record the Dokan layer hands to every callback, and the security context of an
// open request. One DOKAN_FILE_INFO lives from ZwCreateFile to CloseFile of one kernel handle;
// the layer owns it, the filesystem owns whatever it stores in Context.
#pragma once

#include "platform/win32/types.h"

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG64 = std::uint64_t;
using PULONG = ULONG*;
using PULONGLONG = ULONGLONG*;

struct DOKAN_OPTIONS;

struct DOKAN_FILE_INFO {
  // The filesystem's own value for this open (0 until it stores one).
  ULONG64 Context;
  // Reserved for the Dokan layer.
  ULONG64 DokanContext;
  // The options DokanMain was given; their GlobalContext reaches the filesystem's object.
  DOKAN_OPTIONS* DokanOptions;
  // The process that made the request (0 when the kernel does not say).
  ULONG ProcessId;
  // Set by the layer for folder requests; the filesystem sets it when it opens a folder.
  UCHAR IsDirectory;
  // Set when the item is to be deleted at Cleanup.
  UCHAR DeleteOnClose;
  UCHAR PagingIo;
  UCHAR SynchronousIo;
  UCHAR Nocache;
  // Writes through this open go to the end of the file, whatever their offset.
  UCHAR WriteToEndOfFile;
};
using PDOKAN_FILE_INFO = DOKAN_FILE_INFO*;

struct DOKAN_ACCESS_STATE {
  ACCESS_MASK RemainingDesiredAccess;
  ACCESS_MASK PreviouslyGrantedAccess;
  ACCESS_MASK OriginalDesiredAccess;
  // The descriptor a creating request asks for; null when the request carries none.
  PSECURITY_DESCRIPTOR SecurityDescriptor;
};
using PDOKAN_ACCESS_STATE = DOKAN_ACCESS_STATE*;

struct DOKAN_IO_SECURITY_CONTEXT {
  DOKAN_ACCESS_STATE AccessState;
  ACCESS_MASK DesiredAccess;
};
using PDOKAN_IO_SECURITY_CONTEXT = DOKAN_IO_SECURITY_CONTEXT*;
