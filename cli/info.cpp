// wp4 info: the filter's identity and every answer of VwGetInfo.
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace wp4cli {

namespace {

enum class Width { U16, U16List, Text, U32 };

struct InfoId {
    uint16_t id;
    Width width;
    const char *meaning;  // "" when the filter gives the value no meaning
};

const InfoId kIds[] = {
    {1, Width::U16, "size of the resumable record"},
    {2, Width::U16, "size of the state block before the routine table"},
    {3, Width::U16, ""},
    {4, Width::U16, ""},
    {5, Width::U16, ""},
    {6, Width::U16, ""},
    {7, Width::U16List, "identity record ids"},
    {8, Width::Text, "build date"},
    {9, Width::Text, "build time"},
    {10, Width::U16, ""},
    {11, Width::U16, ""},
    {12, Width::U32, ""},
};

}  // namespace

int RunInfo(const wp4host::Filter &filter) {
    const FilterIdentity &id = filter.Identity[0];
    char name[sizeof id.Name + 1] = {};
    std::memcpy(name, id.Name, sizeof id.Name);
    std::printf("identity: id 0x%04X, filter number %u, name \"%s\"\n", id.Id, id.FilterNumber, name);

    FilterInfo info{};
    if (WpfProc *proc = filter.AllocProc()) {
        filter.StreamOpen(nullptr, nullptr, nullptr, &info, proc);
        filter.FreeProc(proc);
        char fname[sizeof info.FilterName + 1] = {};
        std::memcpy(fname, info.FilterName, sizeof info.FilterName);
        std::printf("stream open: filter number %u, sub-number %u, name \"%s\"\n", info.FilterNumber,
                    info.FilterSubNumber, fname);
    }

    for (const InfoId &q : kIds) {
        // Room for the longest answer, zero-filled so a text always ends.
        alignas(4) unsigned char buf[64] = {};
        uint16_t answered = filter.GetInfo(buf, q.id, nullptr);
        std::printf("info %u: ", q.id);
        if (!answered) {
            std::printf("(no answer)\n");
            continue;
        }
        uint16_t u16;
        uint32_t u32;
        std::memcpy(&u16, buf, sizeof u16);
        std::memcpy(&u32, buf, sizeof u32);
        switch (q.width) {
        case Width::U16: std::printf("%u", u16); break;
        case Width::U16List: std::printf("0x%04X", u16); break;
        case Width::Text: std::printf("\"%.*s\"", static_cast<int>(sizeof buf - 1), reinterpret_cast<char *>(buf)); break;
        case Width::U32: std::printf("0x%08X", u32); break;
        }
        std::printf(*q.meaning ? " (%s)\n" : "\n", q.meaning);
    }
    std::fflush(stdout);
    return std::ferror(stdout) ? kExitOutput : kExitOk;
}

}  // namespace wp4cli
