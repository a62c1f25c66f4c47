// The words of the control protocol and the names shared with the controlling application: the
// JSON keys and request names, the poll events, the pipe prefix and the method names.
//
// Constants only, so that the controlling application can include this header without linking
// anything of the daemon. Every subsystem takes these words from here and spells none of them.
#pragma once

#include "crypto/encryption_method.h"

namespace norvex::daemon::protocol {

// Members of a request {"body":...,"id":N,"request":"..."} and of an answer {"id":N,"body":...}.
inline constexpr char keyId[] = "id";
inline constexpr char keyRequest[] = "request";
inline constexpr char keyBody[] = "body";

// Request names.
inline constexpr char requestPoll[] = "poll";
inline constexpr char requestReady[] = "ready";

// The body of "ready": {"pid":P}.
inline constexpr char keyPid[] = "pid";

// The body of an answer to "poll": {"event":"..."} with the event's further members.
inline constexpr char keyEvent[] = "event";
inline constexpr char eventExit[] = "exit";
inline constexpr char eventExitClean[] = "exit_clean";
inline constexpr char eventLog[] = "log";
inline constexpr char keyLevel[] = "level";
inline constexpr char eventSizeInfo[] = "size_info";
inline constexpr char keySize[] = "size";

// The control pipe is this prefix followed by the pipe name of the settings: \\.\pipe\NAME
inline constexpr char16_t pipePrefix[] = u"\\\\.\\pipe\\";

// Content encryption methods as the settings name them (spelled beside the enumeration, below
// this module, so that the settings need not reach up here).
using daemon::methodAesCtr128;
using daemon::methodAesCtr256;

} // namespace norvex::daemon::protocol
