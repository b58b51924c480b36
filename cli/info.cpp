// wp4 info: without FILE the filter's identity and every answer of
// VwGetInfo, each labelled; with FILE a document's counts.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "wp4structure.hpp"

namespace wp4cli {

namespace {

enum class Width { U16, U16List, Text, U32 };

struct InfoId {
    uint16_t id;
    Width width;
    const char *meaning;
};

// What each id answers. Ids 3 to 6, 10 and 11 are fixed numbers the filter
// reports for hosts that ask; it gives them no use of its own.
const InfoId kIds[] = {
    {1, Width::U16, "size of the resumable record (VwGetData, VwSetData)"},
    {2, Width::U16, "size of the state block before the output routine table"},
    {3, Width::U16, "a fixed value; the filter makes no use of it"},
    {4, Width::U16, "a fixed value; the filter makes no use of it"},
    {5, Width::U16, "a fixed value; the filter makes no use of it"},
    {6, Width::U16, "a fixed value; the filter makes no use of it"},
    {7, Width::U16List, "identity record ids (WpfOverlayId)"},
    {8, Width::Text, "build date"},
    {9, Width::Text, "build time"},
    {10, Width::U16, "a fixed value; the filter makes no use of it"},
    {11, Width::U16, "a fixed value; the filter makes no use of it"},
    {12, Width::U32, "fixed 32-bit word (shows the machine's byte order)"},
};

}  // namespace

// The counts are the structure layer's, the same the report, the index and
// the converters use.
void ProduceInfo(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job,
                 wp4host::Output &out) {
    wp4host::Structure structure(wp4host::ConvertOptions::Subdocs::End, true);
    wp4host::Reader reader(filter, file, structure);
    if (!reader.ok()) return job.fail(Job::Failed, job.DisplayName() + ": out of memory");
    structure.begin();
    while (reader.readParagraph()) {
    }
    structure.finish();
    const wp4host::Counts &c = structure.counts();
    const wp4host::MalformedCodes &m = reader.malformed();
    std::string offsets;
    for (size_t i = 0; i < m.first.size() && i < wp4host::JobPolicy::kMalformedTold; ++i) offsets += (i ? ", " : "") + std::to_string(m.first[i].offset);
    auto row = [](const char *name, const std::string &value) { return std::string(name) + ": " + value + "\n"; };
    auto n = [](uint64_t v) { return std::to_string(v); };
    out.write(row("file", Shown(job.DisplayName())) + row("size", n(file.size()) + " bytes") +
              row("paragraphs", n(c.paragraphs)) + row("words", n(c.words)) + row("characters", n(c.characters)) +
              row("hard pages", n(c.hardPages)) + row("headers/footers", n(c.headersFooters)) +
              row("notes", n(c.notes)) + row("page subdocuments", n(c.pageSubdocs)) +
              row("malformed codes", n(m.count) + (m.count ? " (first at byte offset" + std::string(m.first.size() > 1 ? "s " : " ") + offsets + ")" : "")));
    // The counts report damage themselves; --strict still fails the file.
    if (opts.strict) ReportMalformed(opts, m, job);
}

int RunInfo(const wp4host::Filter &filter) {
    const FilterIdentity &id = filter.identity();
    char name[sizeof id.Name + 1] = {};
    std::memcpy(name, id.Name, sizeof id.Name);
    std::printf("identity: id 0x%04X, filter number %u, name \"%s\"\n", id.Id, id.FilterNumber, name);

    FilterInfo info{};
    if (filter.describe(&info)) {
        char fname[sizeof info.FilterName + 1] = {};
        std::memcpy(fname, info.FilterName, sizeof info.FilterName);
        std::printf("stream open: filter number %u, sub-number %u, name \"%s\"\n", info.FilterNumber,
                    info.FilterSubNumber, fname);
    }

    for (const InfoId &q : kIds) {
        // Room for the longest answer, zero-filled so a text always ends.
        alignas(4) unsigned char buf[64] = {};
        uint16_t answered = filter.info(q.id, buf);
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
        std::printf(" (%s)\n", q.meaning);
    }
    std::fflush(stdout);
    if (std::ferror(stdout)) {
        if (errno == EPIPE) DieOfClosedPipe();
        std::fprintf(stderr, "wp4: cannot write standard output: %s\n", std::strerror(errno));
        return kExitOutput;
    }
    return kExitOk;
}

}  // namespace wp4cli
