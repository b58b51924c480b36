// Fuzz target: a whole document through the entry points, saved, disturbed and restored at every return.
// The checks live in tests/kit/filter_checks.h, shared with the replay of fuzz/regressions/.
#include <cstdio>
#include <cstdlib>

#include "tests/kit/filter_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string why = wp4check::CheckDocument(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    return 0;
}
