// The Win32 subset of this platform in one include, for the code above the platform layer.
#pragma once

#include "platform/win32/attributes.h"
#include "platform/win32/directories.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/hard_link.h"
#include "platform/win32/last_error.h"
#include "platform/win32/pipes.h"
#include "platform/win32/security.h"
#include "platform/win32/shell.h"
#include "platform/win32/times.h"
#include "platform/win32/types.h"
#include "platform/win32/volume.h"
