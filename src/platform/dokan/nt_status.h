// NTSTATUS: the 32-bit status every filesystem callback returns to the Dokan layer. Negative
// values (severity bits 11) are errors, 0x8xxxxxxx warnings, the rest success.
#pragma once

#include "platform/win32/types.h"

using NTSTATUS = LONG;

// The values are given as the unsigned hexadecimal forms that logs and documentation use.
constexpr NTSTATUS ntStatus(DWORD value) { return static_cast<NTSTATUS>(value); }
// This tests the sign of the value as a LONG. ntStatus's cast turns every DWORD from 0x80000000 up
// into a negative number (the conversion is modulo 2^32, defined since C++20). So warnings fail
// this test just as errors do, and only values below 0x80000000 pass.
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// Zero, the plain success; the constants below are kept in ascending order of value, each value
// listed once.
inline constexpr NTSTATUS STATUS_SUCCESS = ntStatus(0x00000000);
// 0x40000000 is below 0x80000000, so NT_SUCCESS holds for it: a callback that returns it still
// reports success, though not STATUS_SUCCESS itself.
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = ntStatus(0x40000000);
// The 0x8xxxxxxx warnings start here. As a LONG, 0x80000005 is 2147483653 - 4294967296 =
// -2147483643, so NT_SUCCESS is false for it and for the two warnings after it.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = ntStatus(0x80000005);
inline constexpr NTSTATUS STATUS_NO_MORE_FILES = ntStatus(0x80000006);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = ntStatus(0x80000011);
// The 0xCxxxxxxx errors start here and run to the end of the list; each one is negative as a LONG.
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = ntStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = ntStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = ntStatus(0xC0000005);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = ntStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = ntStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = ntStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = ntStatus(0xC000000F);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = ntStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_END_OF_FILE = ntStatus(0xC0000011);
inline constexpr NTSTATUS STATUS_NO_MEMORY = ntStatus(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = ntStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = ntStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = ntStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = ntStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = ntStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_INVALID = ntStatus(0xC0000039);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = ntStatus(0xC000003A);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_SYNTAX_BAD = ntStatus(0xC000003B);
inline constexpr NTSTATUS STATUS_DATA_ERROR = ntStatus(0xC000003E);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = ntStatus(0xC0000043);
inline constexpr NTSTATUS STATUS_FILE_LOCK_CONFLICT = ntStatus(0xC0000054);
inline constexpr NTSTATUS STATUS_LOCK_NOT_GRANTED = ntStatus(0xC0000055);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = ntStatus(0xC0000056);
inline constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = ntStatus(0xC0000061);
inline constexpr NTSTATUS STATUS_INVALID_SECURITY_DESCR = ntStatus(0xC0000079);
inline constexpr NTSTATUS STATUS_DISK_FULL = ntStatus(0xC000007F);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = ntStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_MEMORY_NOT_ALLOCATED = ntStatus(0xC00000A0);
// Like every constant here, this is inline constexpr: one definition shared by every translation
// unit that includes the header, and usable in constant expressions such as case labels.
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = ntStatus(0xC00000A2);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = ntStatus(0xC00000A3);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = ntStatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = ntStatus(0xC00000BA);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = ntStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = ntStatus(0xC00000D4);
inline constexpr NTSTATUS STATUS_INVALID_USER_BUFFER = ntStatus(0xC00000E8);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = ntStatus(0xC0000101);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = ntStatus(0xC0000103);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = ntStatus(0xC0000106);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = ntStatus(0xC000011F);
inline constexpr NTSTATUS STATUS_CANCELLED = ntStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = ntStatus(0xC0000121);
inline constexpr NTSTATUS STATUS_PIPE_BROKEN = ntStatus(0xC000014B);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = ntStatus(0xC0000185);
inline constexpr NTSTATUS STATUS_TOO_MANY_LINKS = ntStatus(0xC0000265);
inline constexpr NTSTATUS STATUS_REPARSE_POINT_NOT_RESOLVED = ntStatus(0xC0000280);
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = ntStatus(0xC0000904);
// This is the only value here above 0xC0000FFF; it is still negative as a LONG and fails
// NT_SUCCESS like the other errors.
inline constexpr NTSTATUS STATUS_GENERIC_COMMAND_FAILED = ntStatus(0xC0150026);
