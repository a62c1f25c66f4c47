// Named pipes, client side. "\\.\pipe\NAME" is the Unix stream socket $XDG_RUNTIME_DIR/NAME
// (or /tmp/NAME); CreateFileW connects to it (ERROR_FILE_NOT_FOUND when nothing listens,
// ERROR_PIPE_BUSY when the listen queue is full, ERROR_INVALID_NAME for a bad name) and refuses
// a server run by another user than ours or root (ERROR_ACCESS_DENIED, nothing sent), since the
// server of the control pipe can order the daemon to delete its storage.
#pragma once

#include "platform/win32/types.h"

// TRUE once the listener has room in its queue, within nTimeOut ms (NMPWAIT_WAIT_FOREVER waits
// without end); ERROR_FILE_NOT_FOUND when nothing listens, ERROR_SEM_TIMEOUT at the time-out.
BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut);
// Never waits. Copies up to nBufferSize waiting bytes without consuming them and reports how
// many are waiting; ERROR_BROKEN_PIPE once the peer has closed and nothing is left.
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// Shuts the connection down in both directions; the handle still needs CloseHandle.
BOOL DisconnectNamedPipe(HANDLE hNamedPipe);
