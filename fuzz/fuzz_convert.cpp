// Fuzz target: the host kit's text and HTML converters on arbitrary
// documents. The checks live in convert.h, shared with the replay of
// fuzz/regressions/.
#include <cstdio>
#include <cstdlib>

#include "tests/kit/convert_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string why = wp4check::CheckConverters(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    return 0;
}
