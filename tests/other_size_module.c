/*
 * A module that looks like the filter to a host but reports the sizes of
 * another build of the interface: what a filter built from an older or
 * newer header answers. OTHER_RECORD and OTHER_BLOCK are its answers to
 * VwGetInfo 1 (the saved record) and 2 (the fixed part of the state block).
 * Its entry points do nothing; a host must refuse it before calling any.
 */
#include <string.h>

#include "wp4filter.h"

static void Nothing(void) {}

static uint16_t Info(void *buffer, uint16_t id, void *unused) {
    uint16_t v = id == 1 ? OTHER_RECORD : id == 2 ? OTHER_BLOCK : 0;
    (void)unused;
    if (id != 1 && id != 2) return 0;
    memcpy(buffer, &v, sizeof v);
    return 1;
}

WPF_API void **VwGetRtns(void **table, uint16_t capacity) {
    for (uint16_t i = 0; i < capacity && i <= WPF_RTN_DOSPECIAL; ++i) table[i] = (void *)Nothing;
    table[WPF_RTN_GETINFO] = (void *)Info;
    return table;
}

WPF_API uint32_t VwCharTell(CharStream *stream) {
    (void)stream;
    return 0;
}

WPF_API const FilterIdentity WpfOverlayId[1] = {{0x03FF, 120, "WordPerfect 4"}};
