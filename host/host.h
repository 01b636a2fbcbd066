// Every part of the host stand-in at once, while includers still name it
// rather than the parts they use.
#ifndef LUMZPRLS_HOST_H
#define LUMZPRLS_HOST_H

#include "../bridge/bridge.h"
#include "../listing/entries.h"
#include "../listing/records.h"
#include "call.h"
#include "image.h"
#include "listing.h"
#include "pool.h"
#include "process.h"

#endif
