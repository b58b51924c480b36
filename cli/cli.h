// The wp4 command: what its pieces share.
#ifndef WP4_CLI_H
#define WP4_CLI_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wp4host.hpp"

namespace wp4cli {

// Exit codes (also in --help and the README).
enum Exit {
    kExitOk = 0,         // every file converted (warnings allowed)
    kExitFailed = 1,     // some file could not be read or converted
    kExitUsage = 2,      // bad command line, or the module cannot be loaded
    kExitOutput = 3,     // some output could not be written
};

struct Options {
    std::string command;               // text, html, trace, index, info
    std::vector<std::string> inputs;   // files named on the command line
    std::string tree;                  // -r DIR
    std::string outdir;                // -o OUTDIR
    unsigned jobs = 0;                 // -j N; 0: the number of cores
    std::string module;                // --module PATH
    uint32_t from = 1;                 // --from N
    std::string index;                 // --index FILE
    wp4host::ConvertOptions::Subdocs subdocs = wp4host::ConvertOptions::Subdocs::End;
    bool strict = false;               // --strict
    bool progress = true;              // --no-progress turns it off
};

// Parses argv. Answers kExitOk with *opts filled, or prints the help or
// version (answering kExitOk with opts->command empty), or prints a usage
// error and answers kExitUsage.
int ParseOptions(int argc, char **argv, Options *opts);

// stderr, shared by the workers: whole lines, and the progress bar kept
// below them when stderr is a terminal.
class Console {
public:
    void line(const std::string &text);  // "wp4: " is prefixed
    void bar(const std::string &text);   // redrawn in place
    void clearBar();

private:
    std::mutex mutex_;
    std::string bar_;
};

// What became of one input file.
struct FileResult {
    enum Status { Ok, Failed, OutputFailed } status = Ok;
    bool warned = false;
    uint64_t bytes = 0;
    std::vector<std::string> messages;  // "PATH: ..." lines
};

// Converts one file (text, html, trace or index) into `out`.
// `outName` names the output in messages.
FileResult ConvertFile(const Options &opts, const wp4host::Filter &filter, const std::string &path,
                       wp4host::Output &out, const std::string &outName);

// The trace of one document: one line per output routine call, one per
// read call. Answers the malformed codes met.
wp4host::MalformedCodes WriteTrace(const wp4host::Filter &filter, wp4host::FileObject &file,
                                           wp4host::Output &out);

// The paragraph index of one document as JSON. Answers the malformed codes
// met.
wp4host::MalformedCodes WriteIndex(const wp4host::Filter &filter, wp4host::FileObject &file,
                                           const std::string &name, wp4host::Output &out);
// The bookmark of paragraph `number` from an index written by WriteIndex.
// On failure answers false with *error set.
bool ReadIndex(const std::string &indexPath, uint32_t number, int64_t size, wp4host::Bookmark *b,
               std::string *error);

// wp4 info.
int RunInfo(const wp4host::Filter &filter);

// Every input (files and -r tree), converted to stdout or -o OUTDIR.
int RunBatch(const Options &opts, const wp4host::Filter &filter);

}  // namespace wp4cli

#endif
