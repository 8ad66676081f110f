// libFuzzer target: each input is a sequence of pool operations, run on a
// pool over a memory block and on a custom pool, with the model and the
// invariants checked after every operation. A difference aborts, which the
// fuzzer records as a finding.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "pool_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    poolcheck::Figures figures;
    std::string error;
    if (!poolcheck::runInput(data, size, &figures, &error)) {
        fprintf(stderr, "pool fuzz: %s\n", error.c_str());
        abort();
    }
    return 0;
}
