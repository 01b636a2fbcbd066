// Every bridge stub beside the routine it stands for, for the tests that
// call each one straight; they link bridge/stubs.S themselves.
#ifndef LUMZPRLS_TESTS_STUB_CASES_H
#define LUMZPRLS_TESTS_STUB_CASES_H

#include <cstdint>

#include "bridge/bridge.h"
#include "host/call.h"

using any_stub = int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

struct stub_case {
    host::routine id;
    void *stub;
};

const stub_case stubs[] = {
#define HOST_ROUTINE(module, number, name, result, params) {host::routine::name, (void *)name},
#include "bridge/host_routines.h"
#undef HOST_ROUTINE
};

#endif
