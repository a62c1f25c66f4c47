// The one place that selects the libfuse3 interface version; include this, never <fuse.h>.
// Internal to the Dokan layer: no public header of the layer may include it.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse.h>
#include <fuse_lowlevel.h>
