// The wp4 command as users meet it: it never writes over an input, reports
// every path it cannot read, never walks its own output, reads standard
// input, names its outputs by the -o rule, never blocks on a FIFO, shows
// names safely, and cleans up when interrupted. One table of cases, each a
// small tree, a command line, the exit status, a message and the files
// after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli.h"
#include "host_testing.h"

using namespace wp4test;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

std::string Replace(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

Bytes SampleBytes() { return FileBytes(Sample("sample.wp4")); }
std::string SampleText() { return RunWp4({"text", Sample("sample.wp4")}).out; }

// Feeds `bytes` to a pipe from a thread; the read end is the child's stdin.
struct PipeIn {
    int fds[2] = {-1, -1};
    std::thread writer;
    explicit PipeIn(Bytes bytes) {
        if (pipe2(fds, O_CLOEXEC) != 0) return;  // no child may keep the write end open
        writer = std::thread([this, b = std::move(bytes)] {
            size_t at = 0;
            while (at < b.size()) {
                ssize_t w = ::write(fds[1], b.data() + at, b.size() - at);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            ::close(fds[1]);
        });
    }
    ~PipeIn() {
        if (writer.joinable()) writer.join();
        ::close(fds[0]);
    }
};

struct Case {
    const char *name;
    std::function<void(const std::string &dir)> setup;
    std::vector<std::string> args;  // "{D}" stands for the case's directory
    int code;
    std::string err;                // a part of standard error ("{D}" too); "" when it must be empty
    // file -> "sample", "text", "absent", "exists", "link", "mode 600", "unchanged" (as the setup left it),
    // "holds TEXT", "begins TEXT", "lines N", "locked" (LockedSample), "empty"
    std::vector<std::pair<std::string, std::string>> after;
    std::string stdinFile = "";     // piped to standard input ("{D}" too)
};

void Put(const std::string &dir, const std::string &name, const Bytes &b = SampleBytes()) {
    WriteFile(dir + "/" + name, b);
}

const std::string kLong(247, 'n');  // NAME.txt is 251 bytes, its .part name no longer

// An encrypted WordPerfect 4.2 document: the marker, then bytes the filter
// cannot read.
const Bytes kLocked = {0xFE, 0xFF, 0x61, 0x61, 0x10, 0x00, 0x42, 0x9A, 0x31, 0x07, 0xC4, 0x5E, 0x88, 0x20};

// Sets the modification time of `path` `seconds` from now.
void Age(const std::string &path, long seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One line of a report of wp4, as an earlier run wrote it.
Bytes ReportLineBytes() {
    return Text("{\"input\":{\"path\":\"x.wp4\"},\"result\":\"failed\",\"tool\":{\"name\":\"wp4\",\"version\":\"0\","
                "\"filter\":{\"name\":\"WordPerfect 4\",\"number\":120,\"id\":1023}},\"options\":{\"format\":"
                "\"text\",\"codepage\":437,\"subdocs\":\"end\",\"force\":false},\"seconds\":0}\n");
}

// The sample locked with the password "Key" (the file pw holds it as
// "key"), and a password of its checksum that is not it.
Bytes LockedSample() { return LockByHand(SampleBytes(), "Key"); }
const char kSameChecksum[] = "!4{";
void PutLocked(const std::string &d) {
    Put(d, "s.wp4", LockedSample());
    Put(d, "pw", Text("key\n"));
}
void PutMixed(const std::string &d) {
    Put(d, "in/a.wp4");
    Put(d, "in/s.wp4", LockedSample());
    Put(d, "pw", Text("key\n"));
}

const Case kCases[] = {
    // An output never replaces an input.
    {"output named like its input", [](auto &d) { Put(d, "memo.txt"); }, {"text", "-o", "{D}", "{D}/memo.txt"}, 1,
     "{D}/memo.txt: not converted: its output {D}/memo.txt is this file itself", {{"memo.txt", "sample"}}},
    {"tree converted into itself",
     [](auto &d) { Put(d, "memo.txt"); Put(d, "a.wp4"); }, {"text", "-r", "{D}", "-o", "{D}"}, 1,
     "2 files: 1 converted, 0 with warnings, 1 failed", {{"memo.txt", "sample"}, {"a.txt", "text"}}},
    {"output is a link to the input",
     [](auto &d) { Put(d, "x.wp4"); ::symlink("x.wp4", (d + "/x.txt").c_str()); }, {"text", "-o", "{D}/", "{D}/x.wp4"}, 1,
     "is this file itself", {{"x.wp4", "sample"}}},
    {"output is a hard link to the input",
     [](auto &d) { Put(d, "h.wp4"); fs::create_directories(d + "/out"); ::link((d + "/h.wp4").c_str(), (d + "/out/h.txt").c_str()); },
     {"text", "-o", "{D}/out", "{D}/h.wp4"}, 1, "is this file itself", {{"h.wp4", "sample"}}},
    {"output is another input",
     [](auto &d) { Put(d, "a.wp4"); Put(d, "a.txt"); }, {"text", "-o", "{D}", "{D}/a.wp4", "{D}/a.txt"}, 1,
     "{D}/a.wp4: not converted: its output {D}/a.txt is the input {D}/a.txt", {{"a.txt", "sample"}, {"a.wp4", "sample"}}},
    {"-o FILE naming the input", [](auto &d) { Put(d, "m.wp4"); }, {"text", "{D}/m.wp4", "-o", "{D}/m.wp4"}, 1,
     "is this file itself", {{"m.wp4", "sample"}}},
    // -r reports what it cannot read and never walks its own output.
    {"broken link in the tree",
     [](auto &d) { Put(d, "in/a.wp4"); ::symlink("gone.wp4", (d + "/in/b.wp4").c_str()); },
     {"text", "-r", "{D}/in", "-o", "{D}/out"}, 1, "{D}/in/b.wp4: broken symbolic link", {{"out/a.txt", "text"}}},
    {"missing tree", [](auto &) {}, {"text", "-r", "{D}/none", "-o", "{D}/out"}, 1,
     "0 files: 0 converted, 0 with warnings, 0 failed, 1 path not read", {}},
    {"output directory inside the tree",
     [](auto &d) { Put(d, "a.wp4"); Put(d, "out/a.txt", Text("an earlier output")); },
     {"text", "-r", "{D}", "-o", "{D}/out"}, 0, "1 file: 1 converted", {{"out/a.txt", "text"}, {"out/out", "absent"}}},
    {"an earlier output in the tree does not take its document's name",
     [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/a.txt", Text("Gr\xc3\xbc\xc3\x9f" "e, an earlier output in UTF-8\n")); },
     {"text", "-r", "{D}/in", "-o", "{D}/out"}, 0, "1 converted, 0 with warnings, 0 failed, 1 not WordPerfect 4",
     {{"out/a.txt", "text"}}},
    {"a skipped file leaves no directory behind",
     [](auto &d) { Put(d, "in/a.wp4"); WriteFile(d + "/in/pdfs/x.pdf", Text("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n")); },
     {"text", "-r", "{D}/in", "-o", "{D}/out"}, 0, "1 not WordPerfect 4", {{"out/a.txt", "text"}, {"out/pdfs", "absent"}}},
    // Temporary names fit wherever the output name fits.
    {"a 251-byte output name", [](auto &d) { Put(d, kLong + ".wp4"); }, {"text", "-o", "{D}/out/", "{D}/" + kLong + ".wp4"}, 0,
     "", {{"out/" + kLong + ".txt", "text"}}},
    {"a 251-byte output name replaced", [](auto &d) { Put(d, kLong + ".wp4"); Put(d, "out/" + kLong + ".txt", Text("old\n")); },
     {"text", "-o", "{D}/out/", "{D}/" + kLong + ".wp4"}, 0, "", {{"out/" + kLong + ".txt", "text"}}},
    // Where the output goes.
    {"-o FILE with one input", [](auto &d) { Put(d, "a.wp4"); }, {"text", "{D}/a.wp4", "-o", "{D}/plain"}, 0, "",
     {{"plain", "text"}}},
    {"-o DIR/ with one input", [](auto &d) { Put(d, "a.wp4"); }, {"text", "{D}/a.wp4", "-o", "{D}/dir/"}, 0, "",
     {{"dir/a.txt", "text"}}},
    {"-o - with one input", [](auto &d) { Put(d, "a.wp4"); }, {"text", "{D}/a.wp4", "-o", "-"}, 0, "", {}},
    // An output that is no regular file is written in place, never replaced
    // (through links here, so that a fault could not replace the device).
    {"-o a link to /dev/null", [](auto &d) { Put(d, "a.wp4"); ::symlink("/dev/null", (d + "/null").c_str()); },
     {"text", "{D}/a.wp4", "-o", "{D}/null"}, 0, "", {{"null", "link"}}},
    {"-o a link to /dev/full", [](auto &d) { Put(d, "a.wp4"); ::symlink("/dev/full", (d + "/full").c_str()); },
     {"text", "{D}/a.wp4", "-o", "{D}/full"}, 3, "cannot write {D}/full: No space left on device", {{"full", "link"}}},
    {"-o a link to a file replaces the file, keeping the link and the file's permissions",
     [](auto &d) {
         Put(d, "a.wp4");
         Put(d, "real.txt", Text("old"));
         ::chmod((d + "/real.txt").c_str(), 0600);
         ::symlink("real.txt", (d + "/link.txt").c_str());
     },
     {"text", "{D}/a.wp4", "-o", "{D}/link.txt"}, 0, "", {{"link.txt", "link"}, {"real.txt", "text"}, {"real.txt", "mode 600"}}},
    {"standard input cannot name a file in -o DIR", [](auto &) {}, {"text", "-o", "{D}/dir/", "-"}, 2,
     "standard input has no name", {}},
    {"standard input as '-'", [](auto &d) { Put(d, "a.wp4"); }, {"text", "-", "-o", "{D}/from-stdin"}, 0, "",
     {{"from-stdin", "text"}}, "{D}/a.wp4"},
    {"standard input when no FILE is named", [](auto &d) { Put(d, "a.wp4"); }, {"text", "-o", "{D}/piped"}, 0, "",
     {{"piped", "text"}}, "{D}/a.wp4"},
    // The names of a descriptor (/dev/stdin, and /dev/fd/N as <(...) gives
    // it) read the pipe it is, as '-' does.
    {"/dev/stdin, a pipe", [](auto &d) { Put(d, "a.wp4"); }, {"text", "/dev/stdin", "-o", "{D}/s.txt"}, 0, "",
     {{"s.txt", "text"}}, "{D}/a.wp4"},
    {"/dev/fd/0, a pipe", [](auto &d) { Put(d, "a.wp4"); }, {"text", "/dev/fd/0", "-o", "{D}/f.txt"}, 0, "",
     {{"f.txt", "text"}}, "{D}/a.wp4"},
    {"/proc/self/fd/0, a pipe", [](auto &d) { Put(d, "a.wp4"); }, {"text", "/proc/self/fd/0", "-o", "{D}/p.txt"}, 0, "",
     {{"p.txt", "text"}}, "{D}/a.wp4"},
    // Files that are not documents, refused at once.
    {"a FIFO never blocks", [](auto &d) { ::mkfifo((d + "/fifo.wp4").c_str(), 0600); }, {"text", "{D}/fifo.wp4"}, 1,
     "{D}/fifo.wp4: not a regular file", {}},
    {"a FIFO behind a link is no descriptor's name",
     [](auto &d) { ::mkfifo((d + "/fifo").c_str(), 0600); ::symlink("fifo", (d + "/fd").c_str()); }, {"text", "{D}/fd"}, 1,
     "{D}/fd: not a regular file", {}},
    // --from N: the paragraphs info counts (the sample's last hard return
    // is followed by nothing: no 18th paragraph).
    {"--from past the last paragraph", [](auto &) {}, {"text", "--from", "18", Sample("sample.wp4"), "-o", "{D}/t.txt"}, 1,
     Sample("sample.wp4") + ": --from 18: the document has 17 paragraphs", {{"t.txt", "absent"}}},
    {"--from the last paragraph", [](auto &) {}, {"text", "--from", "17", Sample("sample.wp4"), "-o", "{D}/t.txt"}, 0, "",
     {{"t.txt", "exists"}}},
    // An --index that is no file to read says so.
    {"--index DIR", [](auto &d) { fs::create_directories(d + "/idx"); },
     {"text", "--from", "2", "--index", "{D}/idx", Sample("sample.wp4")}, 1, "the index {D}/idx is a directory", {}},
    {"--index /dev/zero", [](auto &) {}, {"text", "--from", "2", "--index", "/dev/zero", Sample("sample.wp4")}, 1,
     "the index /dev/zero is not a regular file", {}},
    {"a broken link named", [](auto &d) { ::symlink("gone", (d + "/b.wp4").c_str()); }, {"text", "{D}/b.wp4"}, 1,
     "{D}/b.wp4: cannot open: broken symbolic link", {}},
    {"a file that stats as empty but holds data", [](auto &) {}, {"text", "/proc/self/status"}, 0, "", {}},
    // Names are shown safely, whatever their bytes.
    {"control characters in a name", [](auto &) {}, {"text", "{D}/bad\n\x1b[31m\xff.wp4"}, 1,
     "{D}/bad\\n\\x1B[31m\\xFF.wp4: cannot open", {}},
    {"bidirectional controls in a name", [](auto &) {}, {"text", "{D}/\u00E9a\u202Etxt\u2066\u2069\u200E\u200F\u061C\u202A.wp4"}, 1,
     "{D}/\u00E9a\\u202Etxt\\u2066\\u2069\\u200E\\u200F\\u061C\\u202A.wp4: cannot open", {}},
    // The report is an output too: never an input, another output or a
    // file of another kind; refused before anything is read or written.
    {"--report takes a document (its name forgotten before *.wp4)", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); },
     {"text", "--report", "{D}/a.wp4", "{D}/b.wp4", "-o", "{D}/out/"}, 2,
     "wp4: --report {D}/a.wp4: refused: not a report of wp4 (line 1 is not one of its JSON lines)",
     {{"a.wp4", "sample"}, {"out", "absent"}}},
    {"--report names an input", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); },
     {"text", "{D}/a.wp4", "{D}/b.wp4", "--report", "{D}/b.wp4", "-o", "{D}/out/"}, 2,
     "wp4: --report {D}/b.wp4: refused: it is the input {D}/b.wp4 of this run\n", {{"b.wp4", "sample"}, {"out", "absent"}}},
    {"--report names an input under -r", [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/r.jsonl", ReportLineBytes()); },
     {"text", "-r", "{D}/in", "-o", "{D}/out", "--report", "{D}/in/r.jsonl"}, 2, "it is the input {D}/in/r.jsonl of this run",
     {{"in/r.jsonl", "unchanged"}, {"out", "absent"}}},
    {"--report is a hard link to an input",
     [](auto &d) { Put(d, "a.wp4"); ::link((d + "/a.wp4").c_str(), (d + "/r.jsonl").c_str()); },
     {"text", "--report", "{D}/r.jsonl", "{D}/a.wp4", "-o", "{D}/out/"}, 2, "it is the input {D}/a.wp4 of this run",
     {{"a.wp4", "sample"}}},
    {"--report names the output", [](auto &d) { Put(d, "a.wp4"); }, {"text", "{D}/a.wp4", "-o", "{D}/a.txt", "--report", "{D}/a.txt"},
     2, "wp4: --report {D}/a.txt: refused: it is the output of {D}/a.wp4\n", {{"a.txt", "absent"}}},
    {"--report is a link to an output that does not exist yet",
     [](auto &d) { Put(d, "a.wp4"); ::symlink("out/a.txt", (d + "/r.jsonl").c_str()); },
     {"text", "-o", "{D}/out/", "{D}/a.wp4", "--report", "{D}/r.jsonl"}, 2, "it is the output of {D}/a.wp4",
     {{"out", "absent"}, {"r.jsonl", "link"}}},
    {"--report is standard output, where the text goes", [](auto &d) { Put(d, "a.wp4"); },
     {"text", "{D}/a.wp4", "--report", "/dev/stdout"}, 2, "refused: it is standard output, where the conversions go", {}},
    {"--report is the index read", [](auto &d) { Put(d, "a.wp4"); Put(d, "a.index.jsonl", Text("{}\n")); },
     {"text", "--from", "2", "--index", "{D}/a.index.jsonl", "{D}/a.wp4", "--report", "{D}/a.index.jsonl"}, 2,
     "it is the file of --index, an input of this run", {{"a.index.jsonl", "unchanged"}}},
    {"--report is a file that is no report", [](auto &d) { Put(d, "a.wp4"); Put(d, "notes.txt", Text("call the printer\n")); },
     {"text", "{D}/a.wp4", "-o", "{D}/a.txt", "--report", "{D}/notes.txt"}, 2,
     "wp4: --report {D}/notes.txt: refused: not a report of wp4 (line 1 is not one of its JSON lines); name a new file, or a "
     "report wp4 wrote\n",
     {{"notes.txt", "unchanged"}, {"a.txt", "absent"}}},
    {"--report whose last line is cut short",
     [](auto &d) {
         Bytes b = ReportLineBytes();
         b.insert(b.end(), {'{', '"', 'i'});
         Put(d, "a.wp4");
         Put(d, "r.jsonl", b);
     },
     {"text", "{D}/a.wp4", "--report", "{D}/r.jsonl"}, 2, "not a report of wp4 (its last line is cut short)", {{"r.jsonl", "unchanged"}}},
    {"--report appends to a report", [](auto &d) { Put(d, "a.wp4"); Put(d, "r.jsonl", ReportLineBytes()); },
     {"text", "{D}/a.wp4", "-o", "{D}/a.txt", "--report", "{D}/r.jsonl"}, 0, "", {{"r.jsonl", "lines 2"}, {"a.txt", "text"}}},
    {"--report to a new or an empty file", [](auto &d) { Put(d, "a.wp4"); Put(d, "empty.jsonl", Bytes{}); },
     {"text", "-o", "{D}/out/", "{D}/a.wp4", "--report", "{D}/empty.jsonl"}, 0, "", {{"empty.jsonl", "lines 1"}}},
    // A descriptor named by -o is written through, never replaced.
    {"-o a descriptor that is not open", [](auto &d) { Put(d, "a.wp4"); }, {"text", "{D}/a.wp4", "-o", "/dev/fd/987"}, 3,
     "wp4: cannot write /dev/fd/987: Bad file descriptor\n", {}},
    {"-o a descriptor open for reading only", [](auto &d) { Put(d, "a.wp4"); }, {"text", "{D}/a.wp4", "-o", "/proc/self/fd/0"}, 3,
     "wp4: cannot write /proc/self/fd/0: the descriptor is open for reading only\n", {}},
    {"-r DIR to a descriptor", [](auto &d) { Put(d, "in/a.wp4"); }, {"text", "-r", "{D}/in", "-o", "/dev/stdout"}, 2,
     "-r DIR writes files: -o /dev/stdout is a descriptor, not a directory", {}},
    // A WordPerfect 4 document is never an output, unless asked.
    {"-o names a document (-o *.wp4)", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); }, {"text", "-o", "{D}/a.wp4", "{D}/b.wp4"}, 1,
     "wp4: {D}/b.wp4: not converted: its output {D}/a.wp4 is a WordPerfect 4 document (--overwrite-document replaces it)\n",
     {{"a.wp4", "sample"}, {"b.wp4", "sample"}}},
    {"-o names an encrypted document", [](auto &d) { Put(d, "a.wp4"); Put(d, "locked.wp4", kLocked); },
     {"text", "{D}/a.wp4", "-o", "{D}/locked.wp4"}, 1, "its output {D}/locked.wp4 is an encrypted WordPerfect 4.2 document",
     {{"locked.wp4", "unchanged"}}},
    {"-o a link to a document", [](auto &d) { Put(d, "a.wp4"); Put(d, "doc.wp4"); ::symlink("doc.wp4", (d + "/out.txt").c_str()); },
     {"text", "{D}/a.wp4", "-o", "{D}/out.txt"}, 1, "is a WordPerfect 4 document", {{"doc.wp4", "sample"}, {"out.txt", "link"}}},
    {"a document where a directory's output goes", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); Put(d, "out/a.txt"); },
     {"text", "-o", "{D}/out", "{D}/a.wp4", "{D}/b.wp4"}, 1, "2 files: 1 converted, 0 with warnings, 1 failed",
     {{"out/a.txt", "sample"}, {"out/b.txt", "text"}}},
    {"--force converts inputs, it does not replace documents", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); },
     {"text", "--force", "-o", "{D}/a.wp4", "{D}/b.wp4"}, 1, "is a WordPerfect 4 document", {{"a.wp4", "sample"}}},
    {"--overwrite-document replaces one", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); },
     {"text", "--overwrite-document", "-o", "{D}/a.wp4", "{D}/b.wp4"}, 0, "", {{"a.wp4", "text"}}},
    {"plain text in the output's place is replaced", [](auto &d) { Put(d, "a.wp4"); Put(d, "a.txt", Text("an earlier output\n")); },
     {"text", "{D}/a.wp4", "-o", "{D}/a.txt"}, 0, "", {{"a.txt", "text"}}},
    {"an index never replaces a document", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); },
     {"index", "{D}/b.wp4", "-o", "{D}/a.wp4"}, 1, "is a WordPerfect 4 document", {{"a.wp4", "sample"}}},
    // Resuming: --no-clobber keeps what exists, --update what is no older
    // than its input; both are counted as skipped.
    {"--no-clobber keeps an output that exists",
     [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/b.wp4"); Put(d, "out/a.txt", Text("from the run before\n")); },
     {"text", "--no-clobber", "-r", "{D}/in", "-o", "{D}/out"}, 0, "2 files: 1 converted, 0 with warnings, 0 failed, 1 skipped (",
     {{"out/a.txt", "holds from the run before\n"}, {"out/b.txt", "text"}}},
    {"--no-clobber -v names what it keeps", [](auto &d) { Put(d, "a.wp4"); Put(d, "a.txt", Text("kept\n")); },
     {"text", "--no-clobber", "-v", "{D}/a.wp4", "-o", "{D}/a.txt"}, 0, "wp4: {D}/a.wp4: skipped: {D}/a.txt exists\n",
     {{"a.txt", "holds kept\n"}}},
    {"--update converts what is newer than its output",
     [](auto &d) {
         Put(d, "in/old.wp4");
         Put(d, "in/new.wp4");
         Put(d, "out/old.txt", Text("up to date\n"));
         Put(d, "out/new.txt", Text("stale\n"));
         Age(d + "/in/old.wp4", -3600);
         Age(d + "/out/new.txt", -3600);
     },
     {"text", "--update", "-r", "{D}/in", "-o", "{D}/out"}, 0, "2 files: 1 converted, 0 with warnings, 0 failed, 1 skipped (",
     {{"out/old.txt", "holds up to date\n"}, {"out/new.txt", "text"}}},
    {"--no-clobber has nothing to keep on standard output", [](auto &d) { Put(d, "a.wp4"); }, {"text", "--no-clobber", "{D}/a.wp4"}, 0,
     "", {}},
    // --keep-extension: the whole input name.
    {"--keep-extension keeps a.wp4 and a.doc apart", [](auto &d) { Put(d, "a.wp4"); Put(d, "a.doc"); },
     {"text", "--keep-extension", "-o", "{D}/out/", "{D}/a.wp4", "{D}/a.doc"}, 0, "2 files: 2 converted",
     {{"out/a.wp4.txt", "text"}, {"out/a.doc.txt", "text"}, {"out/a.txt", "absent"}}},
    // wp4 convert: the writer from the extension, or --to.
    {"convert .TXT", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4", "-o", "{D}/a.TXT"}, 0, "", {{"a.TXT", "text"}}},
    {"convert .htm", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4", "-o", "{D}/a.htm"}, 0, "",
     {{"a.htm", "begins <!DOCTYPE html>"}}},
    {"convert .fodt", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4", "-o", "{D}/a.fodt"}, 0, "",
     {{"a.fodt", "begins <?xml"}}},
    {"convert .docx", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4", "-o", "{D}/a.docx"}, 0, "", {{"a.docx", "begins PK"}}},
    {"convert .json", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4", "-o", "{D}/a.json", "--pandoc-api", "1.23"}, 0, "",
     {{"a.json", "begins {\"pandoc-api-version\":[1,23"}}},
    {"convert --to into a directory", [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/b.wp4"); },
     {"convert", "--to", "md", "-r", "{D}/in", "-o", "{D}/out"}, 0, "2 files: 2 converted", {{"out/a.md", "exists"}, {"out/b.md", "exists"}}},
    {"convert --to fodt names .fodt files", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "--to", "fodt", "-o", "{D}/out/", "{D}/a.wp4"}, 0,
     "", {{"out/a.fodt", "begins <?xml"}}},
    {"convert --to wins over the extension", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "--to", "text", "{D}/a.wp4", "-o", "{D}/a.html"}, 0,
     "", {{"a.html", "text"}}},
    {"convert: an unknown extension", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4", "-o", "{D}/a.xyz"}, 2,
     "wp4: {D}/a.xyz: unknown extension .xyz to choose the writer by: give --to FORMAT (text, html, md, json, odt, fodt, docx, pdf)\n",
     {{"a.xyz", "absent"}}},
    {"convert: no extension", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4", "-o", "{D}/plain"}, 2, "no extension", {}},
    {"convert: standard output needs --to", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "{D}/a.wp4"}, 2,
     "convert to standard output needs --to FORMAT", {}},
    {"convert: several inputs need --to", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); },
     {"convert", "{D}/a.wp4", "{D}/b.wp4", "-o", "{D}/out.txt"}, 2, "needs --to FORMAT", {{"out.txt", "absent"}}},
    {"convert: an option the writer does not take", [](auto &d) { Put(d, "a.wp4"); },
     {"convert", "{D}/a.wp4", "-o", "{D}/a.html", "--wrap", "72"}, 2, "option --wrap does not apply to html (chosen by {D}/a.html)",
     {{"a.html", "absent"}}},
    {"convert: --flat is chosen by .fodt", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "--flat", "{D}/a.wp4", "-o", "{D}/a.odt"}, 2,
     "option --flat does not apply to convert", {}},
    {"convert: --to takes the writers' names", [](auto &d) { Put(d, "a.wp4"); }, {"convert", "--to", "rtf", "{D}/a.wp4"}, 2,
     "--to takes text, html, md, json, odt, fodt, docx, pdf", {}},
    {"--to belongs to convert", [](auto &d) { Put(d, "a.wp4"); }, {"text", "--to", "html", "{D}/a.wp4"}, 2,
     "option --to does not apply to text", {}},
    // -q and -v.
    {"-q drops warnings", [](auto &) {}, {"text", "-q", Sample("damaged.wp4")}, 0, "", {}},
    {"-q keeps errors", [](auto &) {}, {"text", "-q", "--strict", Sample("damaged.wp4")}, 1, "error: malformed code", {}},
    {"-v names each file done", [](auto &d) { Put(d, "a.wp4"); Put(d, "b.wp4"); }, {"text", "-v", "-o", "{D}/o", "{D}/a.wp4", "{D}/b.wp4"}, 0,
     "{D}/b.wp4 -> {D}/o/b.txt", {}},
    {"-q -q is -q", [](auto &) {}, {"text", "-q", "-q", Sample("damaged.wp4")}, 0, "", {}},
    {"-v -v: what the identifier said of each file", [](auto &d) { Put(d, "in/a.wp4"); },
     {"text", "-v", "-v", "-r", "{D}/in", "-o", "{D}/o"}, 0, "{D}/in/a.wp4 -> {D}/o/a.txt (wp4 0.99: ", {{"o/a.txt", "text"}}},
    {"-v -v: the hidden names the walk skips", [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/.b.wp4"); },
     {"text", "-vv", "-r", "{D}/in", "-o", "{D}/o"}, 0, "{D}/in/.b.wp4: hidden name, skipped", {{"o/.b.txt", "absent"}}},
    // An optional value goes after '='; the word after the option is a FILE,
    // unless it is one of the values, which is refused.
    {"--layout margin: the hint, and nothing converted", [](auto &d) { Put(d, "a.wp4"); },
     {"text", "--layout", "margin", "{D}/a.wp4", "-o", "{D}/a.txt"}, 2,
     "wp4: --layout takes its value after '=': write --layout=margin\n", {{"a.txt", "absent"}}},
    {"--layout FILE is the layout of FILE", [](auto &d) { Put(d, "a.wp4"); },
     {"text", "--layout", "{D}/a.wp4", "-o", "{D}/a.txt"}, 0, "", {{"a.txt", "exists"}}},
    // Files the identifier is not sure of: counted apart, or skipped.
    {"uncertain files are converted and counted apart",
     [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/notes.txt", Text("plain text, no codes\n")); },
     {"text", "-r", "{D}/in", "-o", "{D}/o"}, 0, "2 files: 2 converted (1 uncertain), 0 with warnings, 0 failed (",
     {{"o/a.txt", "text"}, {"o/notes.txt", "exists"}}},
    {"--skip-uncertain in a tree",
     [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/notes.txt", Text("plain text, no codes\n")); },
     {"text", "--skip-uncertain", "-r", "{D}/in", "-o", "{D}/o"}, 0,
     "2 files: 1 converted, 0 with warnings, 0 failed, 1 uncertain skipped (", {{"o/a.txt", "text"}, {"o/notes.txt", "absent"}}},
    {"--skip-uncertain on a file named", [](auto &d) { Put(d, "notes.txt", Text("plain text, no codes\n")); },
     {"html", "--skip-uncertain", "{D}/notes.txt", "-o", "{D}/notes.html"}, 0,
     "wp4: {D}/notes.txt: may not be a WordPerfect 4 document (no function codes: plain text); skipped\n",
     {{"notes.html", "absent"}}},
    {"--skip-uncertain and --force exclude each other", [](auto &) {},
     {"text", "--skip-uncertain", "--force", Sample("sample.wp4")}, 2, "--force and --skip-uncertain exclude each other", {}},
    // identify: 0 whatever the verdicts, 4 with --fail-on-other for not-wp4.
    {"identify lists another format with status 0", [](auto &d) { Put(d, "x.pdf", Text("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")); },
     {"identify", Sample("sample.wp4"), "{D}/x.pdf"}, 0, "", {}},
    {"identify --fail-on-other: 4 for another format", [](auto &d) { Put(d, "x.pdf", Text("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")); },
     {"identify", "--fail-on-other", Sample("sample.wp4"), "{D}/x.pdf"}, 4, "", {}},
    {"identify --fail-on-other -r: 4 for another format in the tree",
     [](auto &d) { Put(d, "in/a.wp4"); Put(d, "in/x.pdf", Text("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")); },
     {"identify", "--fail-on-other", "-r", "{D}/in"}, 4, "", {}},
    {"identify --fail-on-other: an uncertain file passes", [](auto &d) { Put(d, "notes.txt", Text("plain text\n")); },
     {"identify", "--fail-on-other", Sample("sample.wp4"), "{D}/notes.txt"}, 0, "", {}},
    // Locked documents: the original never changes, a wrong password writes nothing.
    {"a locked document with its password", PutLocked,
     {"text", "--password-file", "{D}/pw", "{D}/s.wp4", "-o", "{D}/s.txt"}, 0, "", {{"s.txt", "text"}, {"s.wp4", "locked"}}},
    {"a locked document without its password", PutLocked, {"text", "{D}/s.wp4", "-o", "{D}/s.txt"}, 5,
     "{D}/s.wp4: encrypted WordPerfect 4.2 document; not decoded", {{"s.txt", "absent"}}},
    {"a wrong password", PutLocked, {"text", "--password", "lock", "{D}/s.wp4", "-o", "{D}/s.txt"}, 5,
     "{D}/s.wp4: wrong password (its checksum is not the locked document's)\n", {{"s.txt", "absent"}, {"s.wp4", "locked"}}},
    {"a password of the same checksum", PutLocked, {"html", "--password", kSameChecksum, "{D}/s.wp4", "-o", "{D}/s.html"}, 5,
     "{D}/s.wp4: the password's checksum matches, but ", {{"s.html", "absent"}}},
    {"--force converts what it decrypts to", PutLocked,
     {"text", "--force", "--password", kSameChecksum, "{D}/s.wp4", "-o", "{D}/s.txt"}, 0, "*", {{"s.txt", "exists"}}},
    {"a locked file cut short inside its header",
     [](auto &d) { PutLocked(d); Put(d, "c.wp4", Bytes{0xFE, 0xFF, 0x61, 0x61, 0x12}); },
     {"text", "--password-file", "{D}/pw", "{D}/c.wp4", "-o", "{D}/c.txt"}, 1,
     "{D}/c.wp4: the locked document is cut short inside its header", {{"c.txt", "absent"}}},
    {"an empty locked document", [](auto &d) { PutLocked(d); Put(d, "e.wp4", LockByHand({}, "Key")); },
     {"text", "--password-file", "{D}/pw", "{D}/e.wp4", "-o", "{D}/e.txt"}, 0, "{D}/e.wp4: empty file, read as an empty document",
     {{"e.txt", "empty"}}},
    {"a locked document on standard input", PutLocked, {"text", "--password-file", "{D}/pw", "-o", "{D}/o.txt"}, 0, "",
     {{"o.txt", "text"}}, "{D}/s.wp4"},
    {"a tree of locked and plain documents, with the password", PutMixed,
     {"text", "-r", "{D}/in", "-o", "{D}/out", "--password-file", "{D}/pw"}, 0, "2 files: 2 converted",
     {{"out/a.txt", "text"}, {"out/s.txt", "text"}}},
    {"a tree of locked and plain documents, without it", PutMixed, {"text", "-r", "{D}/in", "-o", "{D}/out"}, 5,
     "2 files: 1 converted, 0 with warnings, 0 failed, 1 encrypted (", {{"out/a.txt", "text"}, {"out/s.txt", "absent"}}},
    {"a tree of locked and plain documents, with a wrong password", PutMixed,
     {"text", "-r", "{D}/in", "-o", "{D}/out", "--password", "lock"}, 5,
     "2 files: 1 converted, 0 with warnings, 0 failed, 1 wrong password (", {{"out/a.txt", "text"}, {"out/s.txt", "absent"}}},
    {"--recover-password", PutLocked, {"text", "--recover-password", "{D}/s.wp4", "-o", "{D}/s.txt"}, 0, "",
     {{"s.txt", "text"}}},
    {"decrypt writes the plain document", PutLocked,
     {"decrypt", "--password-file", "{D}/pw", "{D}/s.wp4", "-o", "{D}/plain.wp4"}, 0, "",
     {{"plain.wp4", "sample"}, {"s.wp4", "locked"}}},
    {"decrypt names its output NAME.wp4", PutLocked, {"decrypt", "--password-file", "{D}/pw", "{D}/s.wp4", "-o", "{D}/out/"}, 0,
     "", {{"out/s.wp4", "sample"}}},
    {"decrypt without a password", PutLocked, {"decrypt", "{D}/s.wp4"}, 2, "decrypt needs the password", {}},
    {"decrypt of a plain document", [](auto &d) { PutLocked(d); Put(d, "a.wp4"); },
     {"decrypt", "--password-file", "{D}/pw", "{D}/a.wp4", "-o", "{D}/x.wp4"}, 4,
     "{D}/a.wp4: not a locked document; nothing to decrypt", {{"x.wp4", "absent"}}},
    {"encrypt", [](auto &d) { PutLocked(d); Put(d, "a.wp4"); },
     {"encrypt", "--password-file", "{D}/pw", "{D}/a.wp4", "-o", "{D}/l.wp4"}, 0, "", {{"l.wp4", "locked"}}},
    {"encrypt of a locked document", PutLocked, {"encrypt", "--password-file", "{D}/pw", "{D}/s.wp4", "-o", "{D}/l.wp4"}, 5,
     "{D}/s.wp4: locked already; not locked again", {{"l.wp4", "absent"}}},
    {"encrypt without a password", [](auto &d) { Put(d, "a.wp4"); }, {"encrypt", "{D}/a.wp4"}, 2,
     "encrypt needs a password", {}},
    {"--password and --password-file", PutLocked, {"text", "--password", "x", "--password-file", "{D}/pw", "{D}/s.wp4"}, 2,
     "--password and --password-file exclude each other", {}},
    {"a password file that cannot be read", PutLocked, {"text", "--password-file", "{D}/none", "{D}/s.wp4"}, 2,
     "cannot read the password file {D}/none: No such file or directory", {}},
    {"a password file whose first line is empty", [](auto &d) { PutLocked(d); Put(d, "pw0", Text("\nkey\n")); },
     {"text", "--password-file", "{D}/pw0", "{D}/s.wp4"}, 2, "the first line of the password file {D}/pw0 is empty", {}},
    {"a password the code page cannot hold", PutLocked, {"text", "--password", "\xE2\x82\xAC", "{D}/s.wp4"}, 2,
     "the password has a character code page 437 does not hold", {}},
};

TEST(CliSafety, EveryCase) {
    std::string sampleText = SampleText();
    for (const Case &c : kCases) {
        TempDir dir;
        c.setup(dir.path);
        std::map<std::string, Bytes> before;
        for (const auto &[file, what] : c.after)
            if (what == "unchanged") before[file] = FileBytes(dir / file);
        auto sub = [&](const std::string &s) { return Replace(s, "{D}", dir.path); };
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(sub(a));
        RunResult r;
        if (!c.stdinFile.empty()) {
            PipeIn in(FileBytes(sub(c.stdinFile)));
            r = RunWp4(args, -1, -1, in.fds[0]);
        } else {
            r = RunWp4(args);
        }
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << c.name;
        } else if (c.err != "*") {  // "*": whatever it says
            EXPECT_TRUE(Contains(r.err, sub(c.err))) << c.name << "\n" << r.err;
        }
        for (const auto &[file, what] : c.after) {
            std::string path = dir / file;
            if (what == "absent") {
                EXPECT_FALSE(fs::exists(path)) << c.name << ": " << file;
            } else if (what == "exists") {
                EXPECT_TRUE(fs::exists(path)) << c.name << ": " << file;
            } else if (what == "sample") {
                EXPECT_EQ(FileBytes(path), SampleBytes()) << c.name << ": " << file;
            } else if (what == "text") {
                EXPECT_EQ(ReadFile(path), sampleText) << c.name << ": " << file;
            } else if (what == "link") {
                EXPECT_TRUE(fs::is_symlink(path)) << c.name << ": " << file << " is no longer a link";
            } else if (what == "locked") {
                EXPECT_EQ(FileBytes(path), LockedSample()) << c.name << ": " << file;
            } else if (what == "empty") {
                EXPECT_TRUE(fs::exists(path) && fs::file_size(path) == 0) << c.name << ": " << file;
            } else if (what == "exists") {
                EXPECT_TRUE(fs::exists(path)) << c.name << ": " << file;
            } else if (what == "mode 600") {
                struct stat st;
                EXPECT_TRUE(::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600) << c.name << ": " << file;
            } else if (what == "unchanged") {
                EXPECT_EQ(FileBytes(path), before[file]) << c.name << ": " << file;
            } else if (what.compare(0, 6, "holds ") == 0) {
                EXPECT_EQ(ReadFile(path), what.substr(6)) << c.name << ": " << file;
            } else if (what.compare(0, 7, "begins ") == 0) {
                EXPECT_EQ(ReadFile(path).substr(0, what.size() - 7), what.substr(7)) << c.name << ": " << file;
            } else if (what.compare(0, 6, "lines ") == 0) {
                std::string text = ReadFile(path);
                EXPECT_EQ(std::to_string(std::count(text.begin(), text.end(), '\n')), what.substr(6)) << c.name << ": " << file;
            } else if (what == "exists") {
                EXPECT_TRUE(fs::exists(path)) << c.name << ": " << file;
            } else {
                ADD_FAILURE() << c.name << ": no check " << what;
            }
        }
        // No temporary file is ever left behind.
        for (auto &e : fs::recursive_directory_iterator(dir.path))
            EXPECT_NE(e.path().extension(), ".part") << c.name << ": " << e.path();
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null") && fs::is_character_file("/dev/full"));
}

TEST(CliSafety, StandardInputGivesTheFilesOutput) {
    for (const char *name : {"sample.wp4", "damaged.wp4"}) {
        RunResult direct = RunWp4({"html", Sample(name)});
        PipeIn in(FileBytes(Sample(name)));
        RunResult piped = RunWp4({"html"}, -1, -1, in.fds[0]);
        // The page's title is the file name; through a pipe there is none.
        EXPECT_EQ(Replace(piped.out, "standard input", name), direct.out) << name;
        int fd = ::open(Sample(name).c_str(), O_RDONLY);
        RunResult redirected = RunWp4({"text", "-"}, -1, -1, fd);
        ::close(fd);
        EXPECT_EQ(redirected.out, RunWp4({"text", Sample(name)}).out) << name;
    }
    // Standard output that is the input file itself is refused, untouched.
    TempDir dir;
    WriteFile(dir / "m.wp4", SampleBytes());
    int fd = ::open((dir / "m.wp4").c_str(), O_WRONLY | O_APPEND);
    RunResult r = RunWp4({"text", dir / "m.wp4"}, fd);
    ::close(fd);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "not converted: standard output is this file")) << r.err;
    EXPECT_EQ(FileBytes(dir / "m.wp4"), SampleBytes());
}

// A shell's <(...) names a pipe by /dev/fd/N, N not 0: read as the pipe
// it is, like '-'.
TEST(CliSafety, ProcessSubstitutionReadsThePipe) {
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to make a <(...)";
    TempDir dir;
    std::string cmd = "/bin/bash -c '\"$0\" text <(cat \"$1\") > \"$2\" 2> \"$3\"' " + std::string(WP4_CLI) + " " +
                      Sample("sample.wp4") + " " + (dir / "out") + " " + (dir / "err");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir / "err");
    EXPECT_EQ(ReadFile(dir / "out"), SampleText());
    EXPECT_EQ(ReadFile(dir / "err"), "");
}

TEST(CliSafety, NoFileNoTerminalReadsStandardInputButATerminalIsAUsageError) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int tty = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    RunResult r = RunWp4({"text"}, -1, -1, tty);
    ::close(tty);
    ::close(master);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.err, "text needs a FILE, -r DIR, or standard input that is not a terminal")) << r.err;
}

// Runs `script` with /bin/sh in `dir`, $WP4 the command, standard input
// and output /dev/null (the script redirects them), as the user nobody when
// `asNobody`. Answers the exit status (125: nobody could not be taken) and
// standard error.
RunResult RunShell(const std::string &script, const std::string &dir, bool asNobody = false) {
    RunResult r;
    int errPipe[2];
    if (pipe(errPipe) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(errPipe[1], 2);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("WP4", WP4_CLI, 1);
        execl("/bin/sh", "sh", "-c", script.c_str(), (char *)nullptr);
        _exit(127);
    }
    ::close(errPipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    ::close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// -o /dev/stdout, /dev/fd/N, /proc/self/fd/N and links to them are the
// descriptor the shell set up, written where it stands as >> writes: what
// the shell wrote before and after stays, and nothing is renamed.
TEST(CliSafety, DescriptorOutputsAreWrittenThrough) {
    TempDir dir;
    ::chmod(dir.path.c_str(), 0755);
    WriteFile(dir / "s.wp4", SampleBytes());
    ::chmod((dir / "s.wp4").c_str(), 0644);
    ::symlink("/dev/stdout", (dir / "to-stdout").c_str());
    ::symlink("/dev/fd/4", (dir / "to-fd4").c_str());
    const std::string around = "BEFORE\n" + SampleText() + "AFTER\n";
    const struct {
        const char *name;
        const char *script;
        std::string g;  // g.txt after
    } cases[] = {
        {"/dev/stdout", "{ echo BEFORE; \"$WP4\" text s.wp4 -o /dev/stdout; echo AFTER; } > g.txt", around},
        {"/dev/fd/3", "{ echo BEFORE; \"$WP4\" text s.wp4 -o /dev/fd/3; echo AFTER; } > g.txt 3>&1", around},
        {"/proc/self/fd/1", "{ echo BEFORE; \"$WP4\" text s.wp4 -o /proc/self/fd/1; echo AFTER; } > g.txt", around},
        {"a link to /dev/stdout", "{ echo BEFORE; \"$WP4\" text s.wp4 -o to-stdout; echo AFTER; } > g.txt", around},
        {"a link to /dev/fd/4", "{ echo BEFORE; \"$WP4\" text s.wp4 -o to-fd4 4>&1; echo AFTER; } > g.txt", around},
        {"appended, as >>", "echo BEFORE > g.txt; \"$WP4\" text s.wp4 -o /dev/stdout >> g.txt; echo AFTER >> g.txt", around},
        {"two documents in one stream", "\"$WP4\" text s.wp4 s.wp4 -o /dev/stdout > g.txt",
         "==> s.wp4 <==\n" + SampleText() + "\n==> s.wp4 <==\n" + SampleText()},
        {"a pipe", "\"$WP4\" odt s.wp4 -o /dev/stdout | head -c 2 > g.txt", "PK"},
    };
    for (const auto &c : cases) {
        RunResult r = RunShell(c.script, dir.path);
        EXPECT_EQ(r.code, 0) << c.name << "\n" << r.err;
        EXPECT_TRUE(r.err.empty() || r.err.compare(0, 13, "wp4: 2 files:") == 0) << c.name << "\n" << r.err;
        EXPECT_EQ(ReadFile(dir / "g.txt"), c.g) << c.name;
        EXPECT_TRUE(fs::is_symlink(dir / "to-stdout")) << c.name;
        ::unlink((dir / "g.txt").c_str());
    }

    // A document the descriptor leads to is not written either.
    WriteFile(dir / "doc.wp4", SampleBytes());
    RunResult document = RunShell("\"$WP4\" text s.wp4 -o /dev/stdout >> doc.wp4", dir.path);
    EXPECT_EQ(document.code, 1) << document.err;
    EXPECT_TRUE(Contains(document.err, "its output /dev/stdout is a WordPerfect 4 document")) << document.err;
    EXPECT_EQ(FileBytes(dir / "doc.wp4"), SampleBytes());

    // A file that may be written in a directory that may not: the shell's
    // >> works, and so does -o /dev/stdout, where -o FILE cannot make its
    // temporary file. Root writes anywhere: it runs as nobody.
    bool root = ::geteuid() == 0;
    fs::create_directories(dir / "ro");
    WriteFile(dir / "ro/g.txt", Text("BEFORE\n"));
    ::chmod((dir / "ro/g.txt").c_str(), 0666);
    ::chmod((dir / "ro").c_str(), 0555);
    RunResult probe = RunShell("test -x \"$WP4\" && test -r ../s.wp4 && ! test -w .", dir / "ro", root);
    if (probe.code != 0) {
        ::chmod((dir / "ro").c_str(), 0755);
        GTEST_SKIP() << "no user here who may run wp4 but not write the read-only directory";
    }
    RunResult r = RunShell("\"$WP4\" text ../s.wp4 -o /dev/stdout >> g.txt && echo AFTER >> g.txt", dir / "ro", root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "ro/g.txt"), around);
    RunResult named = RunShell("\"$WP4\" text ../s.wp4 -o g.txt", dir / "ro", root);
    EXPECT_EQ(named.code, 3) << named.err;
    EXPECT_TRUE(Contains(named.err, "cannot write g.txt: Permission denied")) << named.err;
    EXPECT_EQ(ReadFile(dir / "ro/g.txt"), around);
    ::chmod((dir / "ro").c_str(), 0755);
}

// As root converting into a user's tree: the replaced output stays the
// user's, with its group and mode, whether named or in directory mode.
TEST(CliSafety, AReplacedOutputKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user: run the suite as root for this test";
    TempDir dir;
    WriteFile(dir / "a.wp4", SampleBytes());
    for (const char *name : {"named.txt", "out/a.txt"}) {
        WriteFile(dir / name, Text("the user's old output\n"));
        ASSERT_EQ(::chown((dir / name).c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod((dir / name).c_str(), 0640), 0);
    }
    EXPECT_EQ(RunWp4({"text", dir / "a.wp4", "-o", dir / "named.txt"}).code, 0);
    EXPECT_EQ(RunWp4({"text", dir / "a.wp4", "-o", dir / "out/"}).code, 0);
    for (const char *name : {"named.txt", "out/a.txt"}) {
        struct stat st;
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u) << name;
        EXPECT_EQ(st.st_gid, 5678u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        EXPECT_EQ(ReadFile(dir / name), SampleText()) << name;
    }
}

// ODT, DOCX and PDF are never written to a terminal (a pseudo-terminal
// here, as standard output or named by -o), as gzip keeps compressed data
// off one; the text formats, the flat ODT among them, are.
TEST(CliSafety, BinaryFormatsAreNeverWrittenToATerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string name = ptsname(master);
    int tty = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    // What reaches the terminal is read away, so a text written there never blocks.
    std::thread drain([master] {
        char buf[4096];
        while (::read(master, buf, sizeof buf) > 0) {
        }
    });
    const std::string doc = Sample("sample.wp4");
    std::vector<std::vector<std::string>> refused = {
        {"odt", doc}, {"docx", doc}, {"convert", "--to", "odt", doc}, {"docx", doc, "-o", name}, {"odt", doc, "-o", "/dev/stdout"}};
    if (!wp4cli::FindProgram("soffice").empty()) refused.push_back({"pdf", doc});
    for (const auto &args : refused) {
        RunResult r = RunWp4(args, tty);
        EXPECT_EQ(r.code, 2) << args[0] << " " << args.back();
        EXPECT_EQ(r.err, "wp4: " + std::string(args[0] == "convert" ? "odt" : args[0]) +
                             " writes a binary file, not to a terminal: give -o FILE\n")
            << args.back();
    }
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"text", doc}, {"odt", "--flat", doc}, {"convert", "--to", "fodt", doc}, {"md", doc}}) {
        RunResult r = RunWp4(args, tty);
        EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << "\n" << r.err;
    }
    ::close(tty);
    drain.join();  // the last descriptor of the terminal is gone: read fails
    ::close(master);
}

// A directory that cannot be read, met by a user who may not read it. Root
// reads every directory, so as root wp4 runs as the user nobody.
TEST(CliSafety, UnreadableDirectoryIsReportedAndCounted) {
    TempDir dir;
    WriteFile(dir / "in/a.wp4", SampleBytes());
    WriteFile(dir / "in/locked/b.wp4", SampleBytes());
    fs::create_directories(dir / "out");
    ::chmod(dir.path.c_str(), 0755);
    ::chmod((dir / "in").c_str(), 0755);
    ::chmod((dir / "in/a.wp4").c_str(), 0644);
    ::chmod((dir / "out").c_str(), 0777);
    ::chmod((dir / "in/locked").c_str(), 0);
    uid_t as = ::geteuid() == 0 ? 65534 : ::geteuid();
    // Whether that user can read a world-readable file here at all.
    int probe[2];
    ASSERT_EQ(pipe(probe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (as != ::geteuid() && (setgid(65534) != 0 || setuid(as) != 0)) _exit(3);
        int ok = ::access(WP4_CLI, X_OK) == 0 && ::access((dir / "in/a.wp4").c_str(), R_OK) == 0 &&
                 ::access((dir / "in/locked").c_str(), R_OK) != 0;
        _exit(ok ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(probe[0]);
    ::close(probe[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::chmod((dir / "in/locked").c_str(), 0755);
        GTEST_SKIP() << "no user here who cannot read the locked directory but can run wp4";
    }
    int outPipe[2], errPipe[2];
    ASSERT_EQ(pipe(outPipe), 0);
    ASSERT_EQ(pipe(errPipe), 0);
    pid = fork();
    if (pid == 0) {
        if (as != ::geteuid() && (setgid(65534) != 0 || setuid(as) != 0)) _exit(3);
        dup2(errPipe[1], 2);
        dup2(outPipe[1], 1);
        int null = ::open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execl(WP4_CLI, WP4_CLI, "text", "-r", (dir / "in").c_str(), "-o", (dir / "out").c_str(), (char *)nullptr);
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(errPipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    ::close(errPipe[0]);
    ::close(outPipe[0]);
    waitpid(pid, &status, 0);
    ::chmod((dir / "in/locked").c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    EXPECT_TRUE(Contains(err, dir / "in/locked: cannot read the directory: Permission denied")) << err;
    EXPECT_TRUE(Contains(err, "1 file: 1 converted, 0 with warnings, 0 failed, 1 path not read")) << err;
    EXPECT_TRUE(fs::exists(dir / "out/a.txt"));
}

// Four documents long enough to be caught in the middle of a conversion
// (~8 MB of text each), in DIR/in.
void PutLongDocuments(const TempDir &dir) {
    Bytes big;
    std::string line = "A long line of text that goes on and on for the interrupt test.\n";
    for (int i = 0; i < 130000; ++i) big.insert(big.end(), line.begin(), line.end());
    for (int i = 0; i < 4; ++i) WriteFile(dir / ("in/d" + std::to_string(i) + ".wp4"), big);
}

// Starts `argv` (argv[0] a path) with standard error to *err and nothing
// else open; `ignore`, when not 0, is ignored in it from the start, as
// nohup and a shell's trap '' leave a signal.
pid_t StartWith(const std::vector<std::string> &argv, int *err, int ignore = 0) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        dup2(errPipe[1], 2);
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (ignore) std::signal(ignore, SIG_IGN);
        execv(a[0], a.data());
        _exit(127);
    }
    ::close(errPipe[1]);
    *err = errPipe[0];
    return pid;
}

// Waits (20 s at most) until `pid` writes an output under `out`: a
// temporary file there, or a file it holds open there (an output not yet
// linked into place has no name: /proc shows it as "OUT/#INODE (deleted)").
bool SeenInFlight(const std::string &out, pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(out, ec)) {
            for (auto &e : fs::directory_iterator(out, ec))
                if (e.path().extension() == ".part") return true;
            const std::string under = fs::canonical(out, ec).string() + "/";
            for (auto &e : fs::directory_iterator(fds, ec))
                if (fs::read_symlink(e.path(), ec).string().compare(0, under.size(), under) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Reads `fd` to its end, closes it and reaps `pid`: its wait status.
int Finish(pid_t pid, int fd, std::string *text) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
    ::close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Ctrl-C in the middle of a batch: the files in flight leave no temporary
// file, the summary so far is printed, and wp4 dies by the signal.
TEST(CliSafety, InterruptRemovesPartialOutputs) {
    TempDir dir;
    PutLongDocuments(dir);
    const size_t htmlSize = RunWp4({"html", dir / "in/d0.wp4"}).out.size();  // each of the four
    for (int sig : {SIGINT, SIGTERM}) {
        std::string out = dir / ("out" + std::to_string(sig));
        int err = -1;
        pid_t pid = StartWith({WP4_CLI, "html", "-j", "2", "-r", dir / "in", "-o", out}, &err);
        ASSERT_GT(pid, 0);
        // Wait for the first temporary file, then interrupt.
        bool inFlight = SeenInFlight(out, pid);
        ::kill(pid, sig);
        std::string text;
        int status = Finish(pid, err, &text);
        if (!inFlight) {
            ADD_FAILURE() << "no conversion was seen in flight";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << text;
        EXPECT_TRUE(Contains(text, "wp4: interrupted: 4 files: ")) << text;
        for (auto &e : fs::recursive_directory_iterator(out)) {
            EXPECT_NE(e.path().extension(), ".part") << e.path();
            // What is there was finished: no output is in place half-written.
            if (e.path().extension() == ".html") {
                EXPECT_EQ(fs::file_size(e.path()), htmlSize) << e.path();
            }
        }
    }
}

// A run killed outright (SIGKILL) leaves its temporary file: the next run
// into that directory removes it, and only what is certainly such a file:
// of this host, its process gone, untouched for 10 minutes, a regular file
// named by the pattern. Directories the run does not write into stay as
// they are.
TEST(CliSafety, StalePartsOfKilledRunsAreRemoved) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string host = wp4cli::PartHost(), other = host == "elsewhere" ? "faraway" : "elsewhere";
    auto part = [&](const std::string &name, const std::string &h, long pid) {
        return "." + name + "." + h + "." + std::to_string(pid) + "-3.part";
    };
    TempDir dir;
    Put(dir.path, "a.wp4");
    const std::string stale = part("x.txt", host, dead), staleDotted = part("b.c.txt", host, dead);
    struct Planted {
        std::string name;
        long age;  // seconds before now
        bool removed;
    } planted[] = {
        {stale, 3600, true},
        {staleDotted, 11 * 60, true},
        {part("live.txt", host, ::getpid()), 3600, false},
        {part("init.txt", host, 1), 3600, false},  // another user's: kill() answers EPERM
        {part("new.txt", host, dead), 60, false},
        {part("there.txt", other, dead), 3600, false},
        {"." + host + "." + std::to_string(dead) + "-3.part", 3600, false},  // no NAME
        {".old.txt." + std::to_string(dead) + "-3.part", 3600, false},       // no HOST
        {part("x.txt", host, dead).substr(1), 3600, false},                  // not hidden
        {part("x.txt", host, dead) + "~", 3600, false},
        {"." + std::string("x.txt.") + host + "." + std::to_string(dead) + ".part", 3600, false},  // no -N
    };
    for (const Planted &p : planted) {
        WriteFile(dir / ("out/" + p.name), Text("partial"));
        Age(dir / ("out/" + p.name), -p.age);
    }
    // A link and a directory of the pattern, and a stale file in a
    // directory this run does not write into.
    const std::string link = part("link.txt", host, dead), sub = part("dir.txt", host, dead);
    WriteFile(dir / "target", Text("kept"));
    Age(dir / "target", -3600);
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / ("out/" + link)).c_str()), 0);
    struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, (dir / ("out/" + link)).c_str(), old, AT_SYMLINK_NOFOLLOW);
    fs::create_directories(dir / ("out/" + sub));
    Age(dir / ("out/" + sub), -3600);
    WriteFile(dir / ("aside/" + stale), Text("partial"));
    Age(dir / ("aside/" + stale), -3600);

    RunResult r = RunWp4({"text", "-v", "-o", dir / "out/", dir / "a.wp4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out/a.txt"), SampleText());
    for (const Planted &p : planted) {
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / ("out/" + p.name))), !p.removed) << p.name;
        std::string line = "wp4: " + dir / ("out/" + p.name) + ": removed, left by an earlier run that was killed\n";
        EXPECT_EQ(Contains(r.err, line), p.removed) << p.name << "\n" << r.err;
    }
    EXPECT_TRUE(fs::is_symlink(dir / ("out/" + link)));
    EXPECT_EQ(ReadFile(dir / "target"), "kept");
    EXPECT_TRUE(fs::is_directory(dir / ("out/" + sub)));
    EXPECT_TRUE(fs::exists(dir / ("aside/" + stale)));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;  // the two removed, the conversion
}

// A signal ignored when wp4 starts stays ignored, as every Unix filter
// leaves it: under nohup, or in a job a shell started after trap '', the
// batch goes on to its end when the signal comes. A signal that was not
// ignored still interrupts and cleans up. Ignoring works alike for every
// user, so this runs as whoever runs the tests.
TEST(CliSafety, SignalsIgnoredAtStartStayIgnored) {
    TempDir dir;
    PutLongDocuments(dir);
    const char *const kTrap = "trap '' \"$1\"; shift; exec \"$@\"";
    const struct {
        const char *name;
        std::vector<std::string> launcher;  // runs wp4 with the signal ignored
        int sig;                            // sent while files are in flight
        bool completes;                     // false: interrupted, wp4 dies by sig
    } cases[] = {
        {"nohup, then SIGHUP", {"/usr/bin/nohup"}, SIGHUP, true},
        {"trap '' INT, then SIGINT", {"/bin/sh", "-c", kTrap, "sh", "INT"}, SIGINT, true},
        {"trap '' TERM, then SIGTERM", {"/bin/sh", "-c", kTrap, "sh", "TERM"}, SIGTERM, true},
        {"trap '' QUIT, then SIGQUIT", {"/bin/sh", "-c", kTrap, "sh", "QUIT"}, SIGQUIT, true},
        {"nohup, then SIGINT", {"/usr/bin/nohup"}, SIGINT, false},
    };
    const size_t htmlSize = RunWp4({"html", dir / "in/d0.wp4"}).out.size();  // each of the four
    int n = 0;
    for (const auto &c : cases) {
        if (::access(c.launcher[0].c_str(), X_OK) != 0) {
            std::cout << "[  SKIPPED ] " << c.name << ": no " << c.launcher[0] << "\n";
            continue;
        }
        std::string out = dir / ("out" + std::to_string(n++));
        std::vector<std::string> argv = c.launcher;
        for (const std::string &a : {std::string(WP4_CLI), std::string("html"), std::string("-j"), std::string("2"),
                                     std::string("-r"), dir / "in", std::string("-o"), out})
            argv.push_back(a);
        int err = -1;
        pid_t pid = StartWith(argv, &err);
        ASSERT_GT(pid, 0);
        bool inFlight = SeenInFlight(out, pid);
        ::kill(pid, c.sig);
        std::string text;
        int status = Finish(pid, err, &text);
        ASSERT_TRUE(inFlight) << c.name << ": no conversion was seen in flight\n" << text;
        if (c.completes) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << "\n" << text;
            EXPECT_TRUE(Contains(text, "wp4: 4 files: 4 converted")) << c.name << "\n" << text;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(fs::file_size(out + "/d" + std::to_string(i) + ".html"), htmlSize) << c.name;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name << "\n" << text;
            EXPECT_TRUE(Contains(text, "wp4: interrupted: 4 files: ")) << c.name << "\n" << text;
        }
        for (auto &e : fs::recursive_directory_iterator(out)) EXPECT_NE(e.path().extension(), ".part") << c.name;
    }
}

// ---------------------------------------------------------------------------
// wp4 pdf and the LibreOffice it starts, through a stand-in soffice first on
// the PATH (a shell script; no LibreOffice needed): the script does what
// FAKE_SOFFICE_MODE says, and like LibreOffice it starts a child (its
// soffice.bin) and makes files in $TMPDIR. wp4 runs with a TMPDIR of the
// case's own, so "nothing left" is exact: that directory ends empty, and no
// process carrying the case's FAKE_SOFFICE_DIR in its environment is alive.

const char kFakeSoffice[] = R"(#!/bin/sh
while read -r k v; do case $k in SigBlk:|SigIgn:) echo "$k $v";; esac; done < /proc/$$/status >> "$FAKE_SOFFICE_DIR/signals"
out=
for a; do [ "$prev" = --outdir ] && out=$a; prev=$a; done
mkdir -p "$out" "$TMPDIR/lu-fake.tmp" && : > "$TMPDIR/lu-fake.tmp/scratch"
pdf() { printf '%%PDF-1.7\n%%fake\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%%%EOF\n' > "$out/document.pdf"; }
case $FAKE_SOFFICE_MODE in
hang) sleep 300 & echo $! >> "$FAKE_SOFFICE_DIR/started"; wait ;;
pdf) pdf ;;
stray) sleep 300 & pdf ;;
none) echo 'Error: source file could not be loaded' ;;
cut) printf '%%PDF-1.7\n%%fake\n1 0 obj\n<<' > "$out/document.pdf" ;;
fails) pdf; echo 'soffice.bin: crashed'; exit 1 ;;
spy) for a; do echo "$a"; last=$a; done > "$FAKE_SOFFICE_DIR/args"; env > "$FAKE_SOFFICE_DIR/env"
     cp "$last" "$FAKE_SOFFICE_DIR/given.odt"; pdf ;;
esac
)";

struct FakeSoffice {
    TempDir dir;  // bin/soffice, tmp/ (wp4's TMPDIR), in/, out/, started
    FakeSoffice() {
        WriteFile(dir / "bin/soffice", Text(kFakeSoffice));
        ::chmod((dir / "bin/soffice").c_str(), 0755);
        fs::create_directories(dir / "tmp");
        WriteFile(dir / "in/a.wp4", SampleBytes());
        WriteFile(dir / "in/b.wp4", SampleBytes());
        WriteFile(dir / "in/c.wp4", SampleBytes());
    }
    std::string sub(const std::string &s) const { return Replace(s, "{D}", dir.path); }

    // Starts wp4 with the stand-in; its standard error is read from *err.
    // `more`: further environment; `ignore`, when not 0, is ignored from the start (as nohup does).
    pid_t start(const std::vector<std::string> &args, const std::string &mode, int *err,
                const std::vector<std::string> &more = {}, int ignore = 0) const {
        std::vector<std::string> env = {"PATH=" + dir / "bin" + ":/usr/bin:/bin", "TMPDIR=" + dir / "tmp",
                                        "FAKE_SOFFICE_DIR=" + dir.path, "FAKE_SOFFICE_MODE=" + mode};
        env.insert(env.end(), more.begin(), more.end());
        std::vector<std::string> argv = {WP4_CLI};
        for (const std::string &a : args) argv.push_back(sub(a));
        int errPipe[2];
        if (pipe2(errPipe, O_CLOEXEC) != 0) return -1;  // LibreOffice must not hold it open
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> a, e;
            for (std::string &s : argv) a.push_back(s.data());
            for (std::string &s : env) e.push_back(s.data());
            a.push_back(nullptr);
            e.push_back(nullptr);
            int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            dup2(null, 0);
            dup2(null, 1);
            dup2(errPipe[1], 2);
            if (ignore) std::signal(ignore, SIG_IGN);
            execve(WP4_CLI, a.data(), e.data());
            _exit(127);
        }
        ::close(errPipe[1]);
        *err = errPipe[0];
        return pid;
    }
    // Reads standard error to its end and reaps wp4: its wait status.
    static int finish(pid_t pid, int err, std::string *text) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        ::close(err);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // Waits for `n` stand-ins to be running (each has started its child).
    bool waitStarted(size_t n) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string s = ReadFile(dir / "started");
            if (static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The processes still alive that wp4 started (zombies have no
    // environment left); they are killed, so a failing case leaves none.
    std::vector<std::string> survivors() const {
        std::string mark = "FAKE_SOFFICE_DIR=" + dir.path;
        std::vector<std::string> alive;
        std::error_code ec;
        for (auto &e : fs::directory_iterator("/proc", ec)) {
            std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string env = ReadFile(e.path() / "environ");
            for (size_t at = 0; at < env.size();) {
                size_t end = env.find('\0', at);
                if (end == std::string::npos) end = env.size();
                if (env.compare(at, end - at, mark) == 0) {
                    alive.push_back(pid + " " + ReadFile(e.path() / "comm"));
                    ::kill(std::stoi(pid), SIGKILL);
                }
                at = end + 1;
            }
        }
        return alive;
    }
    // What is left under `sub` of the case's directory.
    std::vector<std::string> left(const std::string &sub) const {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto &e : fs::recursive_directory_iterator(dir / sub, ec)) files.push_back(e.path().string());
        return files;
    }
};

// Interrupted while LibreOffice converts: one file or a batch, each signal
// that ends a run. LibreOffice is stopped, its directory and the partial
// outputs are gone, and wp4 dies by the signal.
TEST(CliPdf, InterruptStopsLibreOfficeAndLeavesNothing) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        int sig;
        size_t inFlight;  // LibreOffices running when the signal comes
    } cases[] = {
        {"one file, SIGINT", {"pdf", "{D}/in/a.wp4", "-o", "{D}/out/a.pdf"}, SIGINT, 1},
        {"one file, SIGTERM", {"pdf", "{D}/in/a.wp4", "-o", "{D}/out/a.pdf"}, SIGTERM, 1},
        {"one file to standard output, SIGHUP", {"pdf", "{D}/in/a.wp4"}, SIGHUP, 1},
        {"a batch, SIGINT", {"pdf", "-r", "{D}/in", "-o", "{D}/out", "-j", "2"}, SIGINT, 2},
        {"a batch, SIGTERM", {"pdf", "-r", "{D}/in", "-o", "{D}/out", "-j", "3"}, SIGTERM, 3},
    };
    for (const auto &c : cases) {
        FakeSoffice fake;
        int err = -1;
        pid_t pid = fake.start(c.args, "hang", &err);
        ASSERT_GT(pid, 0);
        bool started = fake.waitStarted(c.inFlight);
        ::kill(pid, c.sig);
        std::string text;
        int status = FakeSoffice::finish(pid, err, &text);
        ASSERT_TRUE(started) << c.name << ": LibreOffice was not seen running\n" << text;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name << "\n" << text;
        EXPECT_EQ(fake.survivors(), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(fake.left("tmp"), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(fake.left("out"), std::vector<std::string>{}) << c.name;
        if (c.inFlight > 1) {
            EXPECT_TRUE(Contains(text, "wp4: interrupted: 3 files: 0 converted")) << c.name << "\n" << text;
        }
    }
}

// The signals LibreOffice starts with: none blocked (wp4 blocks the ones
// it watches, and SIGPIPE), every one at its default, but one ignored when
// wp4 started stays ignored, as exec leaves it: under nohup LibreOffice
// ignores SIGHUP too. The stand-in reads its own status with builtins: a
// shell that forks blocks every signal until the child has started.
TEST(CliPdf, LibreOfficeKeepsTheSignalsIgnoredAtStart) {
    auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
    for (int ignored : {0, SIGHUP, SIGINT}) {
        FakeSoffice fake;
        int err = -1;
        pid_t pid = fake.start({"pdf", "{D}/in/a.wp4", "-o", "{D}/out/a.pdf"}, "pdf", &err, {}, ignored);
        ASSERT_GT(pid, 0);
        std::string text;
        int status = FakeSoffice::finish(pid, err, &text);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        std::string seen = ReadFile(fake.dir / "signals");
        std::smatch blk, ign;
        ASSERT_TRUE(std::regex_search(seen, blk, std::regex("SigBlk:\\s*([0-9a-f]+)"))) << seen;
        ASSERT_TRUE(std::regex_search(seen, ign, std::regex("SigIgn:\\s*([0-9a-f]+)"))) << seen;
        uint64_t blocked = std::stoull(blk[1], nullptr, 16), ignoring = std::stoull(ign[1], nullptr, 16);
        EXPECT_EQ(blocked, 0u) << ignored << "\n" << seen;
        uint64_t watched = bit(SIGHUP) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGTERM) | bit(SIGPIPE);
        EXPECT_EQ(ignoring & watched, ignored ? bit(ignored) : 0) << ignored << "\n" << seen;
    }
}

// What LibreOffice does, and what wp4 pdf makes of it: only a whole PDF
// from a LibreOffice that succeeded is a converted file, one that hangs is
// stopped after --timeout, and nothing of it is left either way.
TEST(CliPdf, LibreOfficeFailuresAreFailuresAndAHangEnds) {
    const struct {
        const char *mode;
        std::vector<std::string> extra;
        int code;
        std::string err;  // "" when it must be empty
    } cases[] = {
        {"pdf", {}, 0, ""},
        {"stray", {}, 0, ""},  // a child left running is stopped all the same
        {"none", {}, 1, "{D}/in/a.wp4: LibreOffice made no PDF (exit status 0: Error: source file could not be loaded)\n"},
        {"cut", {}, 1, "{D}/in/a.wp4: LibreOffice made no whole PDF (exit status 0)\n"},
        {"fails", {}, 1, "{D}/in/a.wp4: LibreOffice failed (exit status 1: soffice.bin: crashed)\n"},
        {"hang", {"--timeout", "1"}, 1,
         "{D}/in/a.wp4: LibreOffice did not finish within 1 s and was stopped (--timeout SECONDS sets the limit)\n"},
    };
    for (const auto &c : cases) {
        FakeSoffice fake;
        std::vector<std::string> args = {"pdf", "{D}/in/a.wp4", "-o", "{D}/out/a.pdf"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        int err = -1;
        pid_t pid = fake.start(args, c.mode, &err);
        ASSERT_GT(pid, 0);
        std::string text;
        int status = FakeSoffice::finish(pid, err, &text);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << c.mode << "\n" << text;
        EXPECT_EQ(text, c.err.empty() ? "" : "wp4: " + fake.sub(c.err)) << c.mode;
        EXPECT_EQ(fake.survivors(), std::vector<std::string>{}) << c.mode;
        EXPECT_EQ(fake.left("tmp"), std::vector<std::string>{}) << c.mode;
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(fake.dir / "out/a.pdf").substr(0, 14), "%PDF-1.7\n%fake") << c.mode;
            EXPECT_EQ(fake.left("out"), std::vector<std::string>{fake.dir / "out/a.pdf"}) << c.mode;
        } else {
            EXPECT_EQ(fake.left("out"), std::vector<std::string>{}) << c.mode;
        }
    }
}

// A locked document: LibreOffice is handed the ODT of the decrypted
// document, the plain document's very bytes, and never the password, in
// its arguments or its environment.
TEST(CliPdf, LibreOfficeGetsTheDecryptedOdtNeverThePassword) {
    const std::string secret = "Xylophone 88";
    for (bool fromEnvironment : {false, true}) {
        FakeSoffice fake;
        WriteFile(fake.dir / "in/locked/a.wp4", LockByHand(SampleBytes(), secret));
        std::vector<std::string> args = {"pdf", "{D}/in/locked/a.wp4", "-o", "{D}/out/a.pdf"};
        if (!fromEnvironment) args.insert(args.begin() + 1, {"--password", secret});
        int err = -1;
        pid_t pid = fake.start(args, "spy", &err, fromEnvironment ? std::vector<std::string>{"WP4_PASSWORD=" + secret}
                                                                  : std::vector<std::string>{});
        ASSERT_GT(pid, 0);
        std::string text;
        int status = FakeSoffice::finish(pid, err, &text);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        ASSERT_EQ(RunWp4({"odt", fake.dir / "in/a.wp4", "-o", fake.dir / "plain.odt"}).code, 0);
        EXPECT_EQ(FileBytes(fake.dir / "given.odt"), FileBytes(fake.dir / "plain.odt"));
        for (const char *seen : {"args", "env"}) {
            std::string s = ReadFile(fake.dir / seen);
            EXPECT_FALSE(s.empty()) << seen;
            for (const std::string &form : {secret, std::string("XYLOPHONE 88")})
                EXPECT_FALSE(Contains(s, form)) << seen << ": " << s;
        }
        EXPECT_FALSE(Contains(ReadFile(fake.dir / "env"), "WP4_PASSWORD"));
    }
}

// A file past the filter's 4 GiB: a warning naming where decoding stopped;
// with --strict an error, and nothing is converted. The file is sparse: it
// costs no disk.
// Runs wp4 with standard error on a pseudo-terminal (80 columns), nothing
// on standard input and output, and only the environment `env`: what the
// terminal received (its "\n" as "\r\n"), and the exit status.
std::string OnTerminal(const std::vector<std::string> &args, std::vector<std::string> env, int *code) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    int tty = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ::ioctl(tty, TIOCSWINSZ, &ws);
    std::vector<std::string> argv = {WP4_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a, e;
        for (std::string &x : argv) a.push_back(x.data());
        for (std::string &x : env) e.push_back(x.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, 0);
        dup2(null, 1);
        dup2(tty, 2);
        execve(WP4_CLI, a.data(), e.data());
        _exit(127);
    }
    ::close(tty);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) got.append(buf, static_cast<size_t>(n));  // EIO once wp4 has closed it
    ::close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return got;
}

// Progress on standard error's terminal: redrawn in place with the
// terminal's own sequences where it can, else plain lines (the first at
// once) without an escape sequence; wp4 pdf's counts files, not bytes.
TEST(CliSafety, ProgressOnATerminalThatCannotRedrawIsPlainLines) {
    TempDir dir;
    Put(dir.path, "a.wp4");
    Put(dir.path, "b.wp4");
    const struct {
        const char *term;  // null: TERM unset
        bool redraws;
    } cases[] = {{"xterm", true}, {"dumb", false}, {"no-such-terminal", false}, {nullptr, false}};
    for (const auto &c : cases) {
        std::string name = c.term ? c.term : "unset";
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        if (c.term) env.push_back(std::string("TERM=") + c.term);
        int code = -1;
        std::string got = OnTerminal({"text", "-o", dir / ("out-" + name), dir / "a.wp4", dir / "b.wp4"}, env, &code);
        EXPECT_EQ(code, 0) << name << "\n" << got;
        EXPECT_TRUE(Contains(got, "2 files: 2 converted, 0 with warnings, 0 failed")) << name << "\n" << got;
        if (c.redraws) {
            EXPECT_TRUE(Contains(got, "\r\033[K[")) << name << "\n" << got;
        } else {
            EXPECT_EQ(got.find('\033'), std::string::npos) << name << "\n" << got;
            EXPECT_TRUE(Contains(got, "wp4: 0%: 0/2 files, 0.0 MB/0.0 MB\r\n")) << name << "\n" << got;
        }
    }
    // LibreOffice's time comes after the filter has read the file: files.
    FakeSoffice fake;
    int code = -1;
    std::string got = OnTerminal({"pdf", "-o", fake.dir / "out", fake.dir / "in/a.wp4", fake.dir / "in/b.wp4",
                                  fake.dir / "in/c.wp4"},
                                 {"PATH=" + fake.dir / "bin" + ":/usr/bin:/bin", "TMPDIR=" + fake.dir / "tmp",
                                  "FAKE_SOFFICE_DIR=" + fake.dir.path, "FAKE_SOFFICE_MODE=pdf", "TERM=dumb"},
                                 &code);
    EXPECT_EQ(code, 0) << got;
    EXPECT_TRUE(Contains(got, "wp4: 0%: 0/3 files\r\n")) << got;
}

TEST(CliSafety, DataPastFourGibIsNotDroppedInSilence) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "decoding 4 GiB takes too long under a sanitizer";
#endif
    TempDir dir;
    std::string path = dir / "huge.wp4";
    WriteFile(path, Text("Start"));
    ASSERT_EQ(::truncate(path.c_str(), 0x100000010LL), 0);
    RunResult r = RunWp4({"info", path});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Contains(r.err, "warning: decoding stopped at byte offset 4294967295")) << r.err;
    RunResult strict = RunWp4({"info", "--strict", path});
    EXPECT_EQ(strict.code, 1);
    EXPECT_TRUE(Contains(strict.err, "error: decoding stopped at byte offset 4294967295")) << strict.err;
}

TEST(CliSafety, InfoCountsADocument) {
    RunResult r = RunWp4({"info", Sample("sample.wp4")});
    EXPECT_EQ(r.code, 0);
    for (const char *line : {"size: 722 bytes\n", "paragraphs: 17\n", "hard pages: 1\n", "headers/footers: 2\n",
                             "notes: 1\n", "page subdocuments: 0\n", "malformed codes: 0\n"})
        EXPECT_TRUE(Contains(r.out, line)) << line << r.out;
    RunResult damaged = RunWp4({"info", Sample("damaged.wp4")});
    EXPECT_TRUE(Contains(damaged.out, "malformed codes: 2 (first at byte offsets 32, 73)\n")) << damaged.out;
}

// ---------------------------------------------------------------------------
// The index: compact, read in part, bound to its document.

Bytes ManyParagraphs(int n, char fill = 'x') {
    Bytes doc;
    for (int i = 1; i <= n; ++i) {
        std::string p = "Paragraph " + std::to_string(i) + " holds a few words " + std::string(20, fill) + ".";
        doc.insert(doc.end(), p.begin(), p.end());
        doc.push_back(i % 7 == 0 ? 0x9D : 0x0A);  // bold on now and then: state a checkpoint must carry
        if (i % 7 == 0) doc.push_back(0x0A);
    }
    return doc;
}

TEST(CliIndex, CompactAndExact) {
    TempDir dir;
    Bytes doc = ManyParagraphs(6000);  // ~330 KiB
    WriteFile(dir / "d.wp4", doc);
    RunResult made = RunWp4({"index", dir / "d.wp4"});
    ASSERT_EQ(made.code, 0) << made.err;
    WriteFile(dir / "d.index.jsonl", Bytes(made.out.begin(), made.out.end()));
    EXPECT_LE(made.out.size() * 20, doc.size()) << "at most 5 % of the document";
    // Every line is JSON; checkpoints at least one per 64 KiB.
    std::istringstream lines(made.out);
    std::string line;
    std::vector<uint32_t> checkpoints;
    nlohmann::json last;
    while (std::getline(lines, line)) {
        last = nlohmann::json::parse(line);
        if (last.contains("paragraph")) checkpoints.push_back(last["paragraph"].get<uint32_t>());
    }
    EXPECT_GE(checkpoints.size(), doc.size() / 65536);
    // The end line counts the paragraphs as info does.
    EXPECT_EQ(last, nlohmann::json::parse(R"({"end":true,"paragraphs":6000})"));
    EXPECT_TRUE(Contains(RunWp4({"info", dir / "d.wp4"}).out, "paragraphs: 6000\n"));
    std::vector<uint32_t> froms = {2, 5999, 6000, 6001};
    for (uint32_t c : checkpoints) froms.insert(froms.end(), {c - 1, c, c + 1});
    for (uint32_t n : froms) {
        RunResult skim = RunWp4({"text", "--from", std::to_string(n), dir / "d.wp4"});
        RunResult indexed = RunWp4({"text", "--from", std::to_string(n), "--index", dir / "d.index.jsonl", dir / "d.wp4"});
        EXPECT_EQ(indexed.code, skim.code) << n << indexed.err;
        EXPECT_EQ(indexed.out, skim.out) << "from " << n;
    }
}

TEST(CliIndex, RefusesAnIndexOfAnotherDocumentOrADamagedOne) {
    TempDir dir;
    Bytes doc = ManyParagraphs(5000);  // ~270 KiB: four checkpoints
    WriteFile(dir / "d.wp4", doc);
    std::string index = RunWp4({"index", dir / "d.wp4"}).out;
    size_t second = index.find("\n{\"paragraph\":");
    ASSERT_NE(second, std::string::npos);
    std::vector<nlohmann::json> cps;
    std::istringstream lines(index.substr(second + 1));
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 13, "{\"paragraph\":") == 0) cps.push_back(nlohmann::json::parse(line));
    ASSERT_GE(cps.size(), 3u);
    auto offset = [&](size_t k) { return cps[k]["offset"].get<uint32_t>(); };
    auto after = [&](size_t k) { return std::to_string(cps[k]["paragraph"].get<uint32_t>() + 3); };
    // Another document of the same size: other bytes at its start, or at a
    // checkpoint.
    WriteFile(dir / "other.wp4", ManyParagraphs(5000, 'y'));
    Bytes near = doc;
    near[offset(0) + 5] ^= 0x01;
    WriteFile(dir / "near.wp4", near);
    // One byte changed 30,000 bytes after the first checkpoint, the size the
    // same: a letter becomes a hard return, so every paragraph after it
    // moves on by one. Used from the next checkpoint, and from one whose
    // 64 KiB sample does not reach it.
    Bytes changed = doc;
    size_t at = offset(0) + 30000;
    while (changed[at] == 0x0A || changed[at] == 0x9D) ++at;
    changed[at] = 0x0A;
    WriteFile(dir / "changed.wp4", changed);
    ASSERT_GT(offset(2), at + 64 * 1024 + 1);
    std::string from = after(0);
    auto changedSince = [&](size_t k) {
        return "was made for another version of this document: its bytes before byte offset " + std::to_string(offset(k)) +
               " have changed since it was made: make it again";
    };
    const struct {
        const char *name;
        std::string index;
        std::string doc;
        std::string message;
        std::string from = "";  // "": past the first checkpoint
    } cases[] = {
        {"other document", index, "other.wp4", "was made for another document"},
        {"changed near a checkpoint", index, "near.wp4", "does not belong to this document"},
        {"changed 30,000 bytes after a checkpoint, size unchanged", index, "changed.wp4", changedSince(1), after(1)},
        {"changed far before the checkpoint used", index, "changed.wp4", changedSince(2), after(2)},
        {"the earliest format, bound by samples only", Replace(index, "\"version\":3,", "\"version\":1,"), "d.wp4",
         "is of index format 1, which this wp4 no longer uses"},
        {"the format without the codes that carry on", Replace(index, "\"version\":3,", "\"version\":2,"), "d.wp4",
         "is of index format 2, which this wp4 no longer uses"},
        {"another size", index, "short.wp4", "was made for a file of another size"},
        {"not an index", "{\"paragraphs\": 3", "d.wp4", "is not an index written by wp4 index"},
        {"cut short", index.substr(0, second + 1), "d.wp4", "is damaged: it ends before its end line"},
        {"a damaged record", Replace(index, "\"record\":\"", "\"record\":\"!"), "d.wp4", "is damaged"},
        {"another version", Replace(index, "\"tool\":\"wp4 ", "\"tool\":\"wp4 9"), "d.wp4", "make it again"},
    };
    WriteFile(dir / "short.wp4", ManyParagraphs(10));
    for (const auto &c : cases) {
        WriteFile(dir / "i.jsonl", Bytes(c.index.begin(), c.index.end()));
        RunResult r = RunWp4({"text", "--from", c.from.empty() ? from : c.from, "--index", dir / "i.jsonl", dir / c.doc});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
    RunResult missing = RunWp4({"text", "--from", "2", "--index", dir / "none.jsonl", dir / "d.wp4"});
    EXPECT_TRUE(Contains(missing.err, "cannot read the index")) << missing.err;
    // The same bytes in another file (new times): every byte before the
    // checkpoint is checked, and the index serves it.
    WriteFile(dir / "copy.wp4", doc);
    WriteFile(dir / "i.jsonl", Bytes(index.begin(), index.end()));
    RunResult copy = RunWp4({"text", "--from", after(2), "--index", dir / "i.jsonl", dir / "copy.wp4"});
    EXPECT_EQ(copy.code, 0) << copy.err;
    EXPECT_EQ(copy.out, RunWp4({"text", "--from", after(2), dir / "d.wp4"}).out);
}

TEST(CliIndex, AnyFileNameGivesValidJson) {
    TempDir dir;
    std::string name = dir / "bad\xff\x01name.wp4";
    WriteFile(name, SampleBytes());
    RunResult r = RunWp4({"index", name});
    EXPECT_EQ(r.code, 0);
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    nlohmann::json head = nlohmann::json::parse(line);  // throws on invalid UTF-8
    EXPECT_EQ(head["file"], "bad\xEF\xBF\xBD\x01name.wp4");
    EXPECT_EQ(head["file_bytes"], "YmFk/wFuYW1lLndwNA==");  // base64 of the name's bytes
    std::string plain = RunWp4({"index", Sample("sample.wp4")}).out;
    EXPECT_FALSE(nlohmann::json::parse(plain.substr(0, plain.find('\n'))).contains("file_bytes"))
        << "a UTF-8 name is all there is";
}

}  // namespace
