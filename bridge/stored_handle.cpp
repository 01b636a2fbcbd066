// The host handle mcn_main was given; every stub reads it afresh.
#include "bridge.h"

host_handle *stored_host_handle;
