// Test host: a file object over a byte vector that records its calls, and
// output routines that record every call with its arguments as text, so
// cases read as "bytes -> calls".
#ifndef WP4_TESTS_HARNESS_H
#define WP4_TESTS_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/kit/calls.h"
#include "tests/kit/writer.h"
#include "wp4filter.h"

namespace wp4test {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// The kit's document writer and its usual subdocuments.
using wp4kit::Doc;
using wp4kit::HeaderWith;
using wp4kit::NoteWith;
using wp4kit::PageWith;

// A host file object over memory. Every routine call is logged; failures
// and short reads can be switched on.
struct MemFile {
    HostFileRoutines rtns;  // must stay first: the filter sees a HostFile
    Bytes data;
    uint32_t pos = 0;
    uint32_t maxRead = 0xFFFFFFFF;  // largest count one Read hands out
    int failReads = 0;              // the next n Reads fail
    bool failSeek = false;
    bool failTell = false;
    std::vector<std::string> log;   // "Read 2048 -> 100", "Seek 0 0", "Tell -> 5"

    explicit MemFile(Bytes d = {});
    HostFile file() { return reinterpret_cast<HostFile>(&rtns); }
    static MemFile *of(HostFile f) { return reinterpret_cast<MemFile *>(f); }
};

// Records output routine calls. The recorder's address reaches the routines
// through the two user words.
struct Recorder {
    Calls calls;
    // SOBreak's answer, by kind; defaults to 0 (go on).
    std::function<int32_t(int32_t kind)> breakAnswer = [](int32_t) { return 0; };
    const WpfProc *proc = nullptr;  // to report a SOTab record's slot

    void install(WpfProc *p);  // every routine the filter calls, and the user words
    // The recording routines' calls (tests/kit/calls.h), kept as text.
    void record(const wp4kit::Call &c);
    void recordTab(const TabStop *t);
    int32_t recordBreak(const wp4kit::Call &c);
};

// Drives one document through the entry points: alloc, local up, routines,
// open, section. Reads are made by the caller or by readAll().
struct Session {
    MemFile file;
    Recorder rec;
    WpfProc *proc = nullptr;
    CharStream *stream = nullptr;
    FilterInfo info{};

    explicit Session(Bytes data, std::function<int32_t(int32_t)> breakAnswer = nullptr);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // One read call; its result is recorded as "=> 0" or "=> -1".
    int32_t read();
    // Read calls until one returns -1 (at most `limit` calls).
    void readUntilFail(int limit = 10000);
    // Read calls until end of file: until a call returned -1 right after
    // SOBreak(2,0).
    void readAll(int limit = 100000);
    // Calls recorded so far, then cleared.
    Calls take();
};

// The calls of the replay with every default.
Calls DefaultReplay();
// An expected list in which the entry "replay" stands for DefaultReplay().
Calls Expand(const Calls &l);
// The replay with every default but `margins` / spacing changed is built
// by tests themselves from these helpers.
std::string Tab(int slot, int type, int align, int leader, int pos);

// A printable rendering of a call list, one per line, for failure messages.
std::string Join(const Calls &c);

// Byte vector from a list of integers, strings appended as their bytes.
Bytes B(std::initializer_list<int> v);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(const char *s);

// One read call over `doc` on a freshly opened stream: the calls after the
// default replay, ending with the result ("=> 0" / "=> -1"). When the replay
// is not the default one the whole list comes back, so a test shows it.
Calls FirstRead(const Bytes &doc);

// A table row "bytes -> calls" for FirstRead: `out` lists the calls after
// the default replay; the read call then ends with the end-of-file break, or
// with SOError(1) when `fails` is set ("=> -1" either way).
struct ReadCase {
    const char *name;
    Bytes in;
    Calls out;
    bool fails = false;
};
// Checks every row (a failing row names itself and prints what it wanted).
void ExpectFirstReads(const std::vector<ReadCase> &cases);

// A tab set code 0xF1: 52 unused bytes, the bitmap with a bit for each of
// `columns` (0..255), the type nibbles in column order (high nibble first;
// missing types are 0), then `closing`.
Bytes TabSetCode(std::initializer_list<int> columns, std::initializer_list<int> types = {},
                 int closing = 0xF1);

}  // namespace wp4test

#endif
