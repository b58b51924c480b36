// The wp4 command: what its pieces share.
//
//   commands.cpp  the command table, the option table and the exit-status
//                 table; help texts are made from them
//   options.cpp   the command line, parsed by the option table
//   input.cpp     opening an input: regular files, standard input, files
//                 whose size stat cannot tell
//   plan.cpp      the batch plan: walk the trees, check, name the outputs
//   batch.cpp     running the plan (workers, standard output, signals) and
//                 the summary
//   convert.cpp   one job: one input through the command's producer
//   console.cpp   standard error: safe names, whole lines, the progress bar
//   terminal.cpp  what the terminal can do, by its terminfo description
//   index.cpp     the paragraph index (wp4 index, --from N --index)
//   info.cpp      wp4 info: the filter's identity, or a document's counts
//   trace.cpp     wp4 trace
//   identify.cpp  wp4 identify, and the check converting commands make first
//   report.cpp    --report: one JSON line per input
//   locked.cpp    locked documents: the password options, decrypt, encrypt,
//                 unlock
#ifndef WP4_CLI_H
#define WP4_CLI_H

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wp4host.hpp"
#include "wp4layout.hpp"

namespace wp4cli {

// ---------------------------------------------------------------------------
// Exit statuses. A run over several files exits with the most severe status
// met, in the order of kSeverity; an interrupted run dies by its signal
// (the shell reports 128 + the signal's number) after cleaning up.
enum Exit {
    kExitOk = 0,         // every file done (warnings allowed)
    kExitFailed = 1,     // an input could not be read or converted
    kExitUsage = 2,      // bad command line, or the filter module cannot be loaded
    kExitOutput = 3,     // an output could not be written
    kExitNotWp4 = 4,     // not a WordPerfect 4 document
    kExitEncrypted = 5,  // an encrypted document, not decoded
};

struct Command;
struct ExitRow {
    int code;
    const char *meaning;
    // The commands that can give it (wp4 help COMMAND lists only theirs);
    // null: every command.
    bool (*givenBy)(const Command &) = nullptr;
};
extern const ExitRow kExitTable[];
extern const size_t kExitTableSize;

// The more severe of two statuses: 2 > 3 > 1 > 5 > 4 > 0 (an interrupt never
// gets here: it ends the process by its signal).
int Worse(int a, int b);

// ---------------------------------------------------------------------------
// Options

struct Options {
    std::string command;               // a row of the command table
    std::vector<std::string> inputs;   // files named ("-": standard input)
    std::string tree;                  // -r DIR
    std::string output;                // -o FILE|DIR|-
    unsigned jobs = 0;                 // -j N; 0: the number of cores
    std::string module;                // --module PATH
    uint32_t from = 1;                 // --from N
    std::string index;                 // --index FILE
    wp4host::ConvertOptions::Subdocs subdocs = wp4host::ConvertOptions::Subdocs::End;
    bool strict = false;               // --strict
    bool progress = true;              // --no-progress turns it off
    bool quiet = false;                // -q: no warnings (given again: the same)
    bool verbose = false;              // -v: a line per file done
    unsigned verbosity = 0;            // how many times -v was given
    bool force = false;                // --force: convert whatever it is
    bool failOnOther = false;          // --fail-on-other: a tree's other files give 4
    std::string report;                // --report FILE
    std::string format = "table";      // identify --format table|csv|json|jsonl
    int codePage = 437;                // --codepage N
    int pandocApi = 0;                 // json --pandoc-api 1.N; 0: pandoc's own, or the default
    bool layout = false;               // text --layout[=page|margin]: laid out in columns
    wp4host::LayoutOptions layoutOptions;  // --layout's origin, --columns-per-inch N
    // text: --wrap N, --eol, --form-feeds, --encoding
    uint32_t wrap = 0;
    wp4host::ConvertOptions::Eol eol = wp4host::ConvertOptions::Eol::Lf;
    wp4host::ConvertOptions::FormFeeds formFeeds = wp4host::ConvertOptions::FormFeeds::Keep;
    wp4host::ConvertOptions::Encoding encoding = wp4host::ConvertOptions::Encoding::Utf8;
    bool flat = false;                 // odt --flat: one flat .fodt
    unsigned timeout = 300;            // pdf --timeout SECONDS: LibreOffice's time per file
    bool noClobber = false;            // --no-clobber: outputs that exist are kept, their inputs skipped
    bool update = false;               // --update: only inputs newer than their output
    bool keepExtension = false;        // --keep-extension: a.wp4 -> a.wp4.txt
    bool overwriteDocument = false;    // --overwrite-document: -o may replace a WordPerfect 4 document
    bool skipUncertain = false;        // --skip-uncertain: files the identifier is unsure of are skipped
    std::string to;                    // convert --to FORMAT
    // The password of locked documents: --password PW, --password-file FILE
    // (its first line) or $WP4_PASSWORD. Never shown, never recorded. Once
    // the options are read it holds the password's key (LockKey).
    std::string password;
    bool havePassword = false;
    std::string passwordFile;
    bool recoverPassword = false;      // --recover-password: a locked document without its password
    // wp4 serve: where it listens and what bounds it (cli/serve.cpp).
    struct Serve {
        std::string listen = "127.0.0.1:9998";  // --listen HOST:PORT
        std::string tokenFile;                  // --token-file FILE
        unsigned queue = 256;                   // --queue N: conversions waiting for a worker
        uint64_t maxBody = 4ull << 30;          // --max-body SIZE
        uint64_t maxOutput = 4ull << 30;        // --max-output SIZE
        unsigned readTimeout = 10;              // --read-timeout SECONDS
        unsigned grace = 30;                    // --grace SECONDS
        std::string log;                        // --log FILE ("": standard error)
        unsigned maxConnections = 512;          // --max-connections N
    } serve;
};

// ---------------------------------------------------------------------------
// The command table

class Console;
struct Job;

// What a command writes for one document into `out`, with the document
// open as `file`; problems go into the job's result.
using Produce = void (*)(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file,
                         Job &job, wp4host::Output &out);

enum OptionId : unsigned {
    kOptHelp,
    kOptModule,
    kOptOutput,
    kOptRecursive,
    kOptJobs,
    kOptStrict,
    kOptNoProgress,
    kOptQuiet,
    kOptVerbose,
    kOptSubdocs,
    kOptFrom,
    kOptIndex,
    kOptForce,
    kOptFailOnOther,
    kOptReport,
    kOptFormat,
    kOptCodePage,
    kOptLayout,
    kOptColumnsPerInch,
    kOptWrap,
    kOptEol,
    kOptFormFeeds,
    kOptEncoding,
    kOptFlat,
    kOptPandocApi,
    kOptTimeout,
    kOptNoClobber,
    kOptUpdate,
    kOptKeepExtension,
    kOptOverwriteDocument,
    kOptSkipUncertain,
    kOptTo,
    kOptPassword,
    kOptPasswordFile,
    kOptRecoverPassword,
    kOptListen,
    kOptTokenFile,
    kOptQueue,
    kOptMaxBody,
    kOptMaxOutput,
    kOptReadTimeout,
    kOptGrace,
    kOptLog,
    kOptMaxConnections,
    kOptCount
};
static_assert(kOptCount <= 64, "the option sets are 64-bit masks");
constexpr uint64_t Bit(OptionId id) { return uint64_t{1} << id; }

struct Command {
    const char *name;
    const char *extension;  // of its output files ("" when it writes none)
    bool needsFile;         // false: runs without FILE too (info)
    bool oneStream;         // several documents may share standard output
    uint64_t options;       // Bit(id) of every option it takes
    const char *summary;    // one line, for wp4 --help and the README
    const char *synopsis;   // "wp4 text [OPTIONS] [FILE...]"
    const char *help;       // what it writes, for wp4 help COMMAND
    Produce produce;        // null: no per-file output (help)
    bool identifies = false;  // converts: identifies each input first
    bool binary = false;      // writes bytes a terminal must not get (odt but --flat, docx, pdf)
    // Its time goes into the files after the filter has read them
    // (LibreOffice's for pdf): the progress bar counts files, not bytes.
    bool progressByFiles = false;
};

// A writer wp4 convert may choose: FORMAT of --to, the command that writes
// it (odt with flat for fodt), and the extensions of -o FILE that choose it.
struct Format {
    const char *name;
    const char *command;
    bool flat;
    const char *extensions[2];
};
extern const Format kFormats[];
extern const size_t kFormatCount;
const Format *FormatNamed(const std::string &name);
// wp4 convert: sets o->command (and o->flat) to the writer --to or the
// extension of -o FILE chooses, and checks that the writer takes every
// option `given` (Bit(id) each). Answers "" or the usage message.
std::string ChooseWriter(uint64_t given, Options *o);

struct OptionRow {
    OptionId id;
    const char *shortName;  // "-o" or null
    const char *longName;   // "--output"
    const char *value;      // the value's name ("DIR") or null for a flag
    const char *help;       // one or more lines
    bool repeatable;        // false: given twice is a usage error
    bool optionalValue = false;  // the value may be left out (--layout, --layout=margin)
};

extern const Command kCommands[];
extern const size_t kCommandCount;
extern const OptionRow kOptions[];
extern const size_t kOptionCount;

const Command *FindCommand(const std::string &name);
const OptionRow &OptionOf(OptionId id);
// The help texts, made from the tables.
std::string MainHelp();
std::string CommandHelp(const Command &c);
// What wp4 alone prints: the usage in a few lines.
std::string ShortUsage();
// The README's options table (Markdown): each option, the commands that
// take it and its help in one line. wp4 help --markdown-options prints it.
std::string OptionsMarkdown();

// Parses argv. Answers kExitOk with *opts filled, or prints the help or
// version (answering kExitOk with opts->command empty), or prints a usage
// error and answers kExitUsage (kExitOutput when standard output failed).
int ParseOptions(int argc, char **argv, Options *opts);
// One option's value, checked and stored as the command line stores it;
// "" or the usage message. (wp4 serve takes the document options of a
// request this way.)
std::string SetOption(OptionId id, const std::string &value, Options *opts);
// Options that do not go together, `given` the Bit() of each option set;
// "" or the usage message.
std::string OptionConflict(const Options &opts, uint64_t given);

// ---------------------------------------------------------------------------
// The terminal named by $TERM (terminal.cpp).
struct Terminal {
    std::string problem;    // why a full-screen program cannot run on it; "" when it can
    std::string clearLine;  // to the start of the line and clear it; "" when it has no way (TERM=dumb)
};
Terminal DescribeTerminal(int fd);

// ---------------------------------------------------------------------------
// Standard error, shared by the workers: whole lines, control characters
// escaped, and the progress bar kept below them when stderr is a terminal.
class Console {
public:
    explicit Console(bool quiet = false) : quiet_(quiet) {}
    void line(const std::string &text);     // "wp4: " is prefixed
    void warning(const std::string &text);  // a line, unless -q
    // Before the first bar: answers whether the terminal on standard error
    // can redraw a line in place. Where it cannot (TERM=dumb, a type
    // without a description), progress is a plain line now and then.
    bool startBars();
    void bar(const std::string &text);      // redrawn in place, cut to the width
    void clearBar();
    // Clears the bar for good: bar() draws nothing after this.
    void endBars();
    // The terminal's width, or 80.
    static unsigned Width();

private:
    std::mutex mutex_;
    std::string bar_;
    std::string clear_ = "\r\033[K";  // the terminal's (startBars)
    bool quiet_;
    bool ended_ = false;
};

// A name as it may be shown: control characters and bytes that are not
// UTF-8 as \n, \t, \xNN escapes.
std::string Shown(const std::string &name);

// ---------------------------------------------------------------------------
// Inputs

// What fstat says of a file, to tell whether it changed while it was read
// (as tar and gzip tell it): its size, and its modification and status
// change times in nanoseconds since the epoch (a write moves both; a
// writer that puts the modification time back cannot move the other).
struct Stamp {
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool operator==(const Stamp &o) const { return size == o.size && mtime == o.mtime && ctime == o.ctime; }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};

// A descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Descriptor &operator=(Descriptor &&o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Descriptor();
    int get() const { return fd_; }

private:
    int fd_;
};

// An input opened for the filter. "-" is standard input; a pipe or a file
// whose size stat cannot tell (/proc) is first copied into an unlinked
// temporary file, so the filter can seek in it. A FIFO or device named as a
// document is refused at once without blocking; the names of a descriptor
// the process holds (/dev/stdin, /dev/fd/N, /proc/self/fd/N, as a shell's
// <(...) gives them) are read as that descriptor, a pipe like "-".
struct Input {
    std::unique_ptr<wp4host::FileObject> file;
    uint64_t size = 0;       // the whole input, also past 4 GiB
    bool copied = false;     // read into a temporary file first
    std::string error;       // why it could not be opened
    bool outputError = false;  // the temporary file failed (exit 3)
    // A file read in place (not copied): its stamp when opened, and a
    // descriptor of it to take the stamp again once it has been read.
    std::optional<Stamp> stamp;
    Descriptor watch;
};
// `counter`, when given, is raised by every byte the filter reads.
Input OpenInput(const std::string &path, std::atomic<uint64_t> *counter);
// A file read in place changed since it was opened ("file changed as we
// read it"): its stamp now is not the one it had.
bool ChangedSinceOpened(const Input &in);

// An unlinked temporary file in $TMPDIR (or /tmp), named in *dir; -1 and
// errno when it cannot be made.
int TemporaryFile(std::string *dir);

// The filter's offsets reach 4 GiB; a larger input ends there (the kit's
// policy tells it).
using wp4host::kFilterLimit;

// This host's name as an output's temporary file carries it
// (".NAME.HOST.PID-N.part"): gethostname(2)'s bytes other than ASCII
// letters, digits and '-' as '_', at most 64 of them; "localhost" when
// there is none.
std::string PartHost();

// ---------------------------------------------------------------------------
// What a run has in flight, undone when SIGHUP, SIGINT, SIGQUIT or SIGTERM
// ends it (batch.cpp): temporary files, temporary directories, and the
// programs it started, each in a process group of its own. The signals are
// blocked in every thread (the mask is set before the workers start), so
// only a watcher thread receives them, by sigtimedwait(). It kills the
// process groups and reaps them, removes the directories and files, calls
// onSignal and ends the process by the same signal.
//
// A signal that was ignored when wp4 started (nohup ignores SIGHUP, a
// shell's `trap '' INT` SIGINT, a background job of a shell without job
// control SIGINT and SIGQUIT) is not watched and stays ignored, as every
// Unix filter leaves it: the run goes on. The programs spawn() starts get
// the same: every signal at its default except those ignored at start,
// which stay ignored, as exec(2) itself leaves them.
//
// Once a signal has come nothing new is made or started, and everything
// made is removed. Directories and programs are made and registered in one
// step under one lock, which the watcher takes and never gives back. The
// temporary files, made and renamed by every worker for every file, are
// registered in shards of their own instead, and the open(2) and rename(2)
// run outside any lock:
//   - a name is registered in its shard, under the shard's lock, before
//     the call that makes or renames it, and the shard counts the call as
//     in flight; registering is refused (the worker waits for the end)
//     once the shard is stopping;
//   - after the call, under the lock again, the call is counted done, and
//     a name whose open failed, or that was renamed into place, leaves the
//     shard; a name is removed from the disk before it leaves the shard;
//   - the watcher marks each shard stopping, waits under its lock until no
//     call is in flight, then removes every name the shard holds.
// So no call begins in a shard after the watcher has marked it, every call
// begun before has ended when the watcher removes the shard's names, and
// those names are every temporary file on the disk: a file renamed into
// place is complete and stays. An unnamed output (O_TMPFILE) has no name to
// remove and goes with the process; its linkat(2) into place is counted in
// flight in the shard of the output's name as a rename is, so none is
// linked once the shard is stopping, and one linked is complete and stays.
class Interrupts {
public:
    explicit Interrupts(std::function<void(int)> onSignal);
    // A registry only, for a program that watches the signals itself (wp4
    // serve): no signal is blocked or watched here.
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts &) = delete;
    Interrupts &operator=(const Interrupts &) = delete;

    // A new temporary file; -1 and errno when it cannot be made.
    int create(const std::string &part);
    // Renames the temporary file into place (when `keep`) or removes it.
    // Answers the errno of a failed rename, or 0.
    int finish(const std::string &part, const std::string &output, bool keep);
    // Links the unnamed file `fd` (open(2) with O_TMPFILE) as `output`,
    // which must not exist: a complete file, made whole or not at all, and
    // nothing on the disk for a signal to remove before. Answers the errno
    // of a failed linkat(2) (EEXIST: something is there now), or 0.
    int link(int fd, const std::string &output);

    // A new private directory NAME-XXXXXX in $TMPDIR (else /tmp); "" and
    // errno when it cannot be made.
    std::string makeDirectory(const char *name);
    // Removes the directory with everything in it.
    void removeDirectory(const std::string &path);

    // Starts the program args[0] (a path) with the environment `env` and the
    // standard streams `actions` sets up, in a process group of its own,
    // with no signal blocked and every one at its default but those ignored
    // when wp4 started. Answers its pid, or -1 with errno.
    pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
                const posix_spawn_file_actions_t *actions);
    // Waits for a program of spawn() to end, `seconds` at most, then kills
    // whatever is left of its process group and reaps it. Answers its exit
    // status (128 + the signal that ended it), or -1 when it ran past the
    // time and was killed.
    int wait(pid_t pid, unsigned seconds);
    // What the watcher does on a signal, for a registry: kills the process
    // groups, removes the directories and files, and keeps the lock, so
    // nothing new is made or started after it.
    void undo();

private:
    struct Shard {
        std::mutex mutex;
        std::condition_variable settled;  // inFlight came to 0
        std::set<std::string> parts;      // temporary files that are, or may be, on the disk
        unsigned inFlight = 0;            // open(2) and rename(2) calls begun and not ended
        bool stopping = false;            // a signal came: no call begins
    };
    static constexpr size_t kShards = 64;
    Shard &shardOf(const std::string &part);
    // Registers a call on `part` (inserting it first when `insert`); once
    // the shard is stopping, waits for the end of the process instead.
    void begin(Shard &s, const std::string &part, bool insert);
    // The call has ended; `made` false: the name is not (or no longer) ours.
    void end(Shard &s, const std::string &part, bool made);
    void watch();

    sigset_t set_, old_;
    std::function<void(int)> onSignal_;
    std::mutex mutex_;  // directories_ and groups_
    std::set<std::string> directories_;
    std::set<pid_t> groups_;
    std::array<Shard, kShards> shards_;
    std::atomic<bool> stop_{false};
    bool watching_ = true;
    std::thread watcher_;
};

// ---------------------------------------------------------------------------
// Jobs: one input, its output, and what became of it.

struct ReportEntry;

struct Job {
    std::string input;   // as named, or as found under the tree
    bool fromTree = false;  // found under -r DIR, not named
    std::string relative;  // its name under the output directory
    std::string outputKey; // the output as an absolute path: two jobs with one clash
    std::string output;  // "" standard output, else a file
    // Where the complete temporary file is renamed (set by the plan): the
    // output, or the regular file a symbolic link named as the output leads
    // to (the link stays). Empty for an output that exists and is no regular
    // file (a device such as /dev/null, a FIFO): that is written in place.
    std::string renameOnto;
    std::string refusal; // set by the plan: the job is not run, for this reason
    // Set by the plan under --no-clobber or --update: the output is kept and
    // the input not read, for this reason ("exists", "up to date").
    std::string kept;
    std::string heading; // written before the output once the input is open
    uint64_t size = 0;       // by stat when planned (0 for standard input)
    // The walk of a tree stat(2)s each file it finds: its size above and
    // its identity here, so the plan need not ask again.
    bool statted = false;
    dev_t inputDev = 0;
    ino_t inputIno = 0;
    // No file at renameOnto when planned (lstat(2)): the output is made
    // unnamed and linked into place, which never replaces a file, so what
    // may stand there is looked at only if something has come meanwhile.
    bool outputAbsent = false;
    uint64_t inputSize = 0;  // as opened
    std::optional<Stamp> stamp;  // as opened (a file read in place)

    // The result.
    // Skipped: a tree's file of another format; Kept: its output was kept.
    enum Status { Pending, Done, Failed, OutputFailed, NotWp4, Encrypted, Skipped, Kept } status = Pending;
    bool warned = false;
    std::vector<std::string> messages;  // "PATH: ..." lines, errors
    std::vector<std::string> warnings;  // "PATH: warning: ..." lines (-q drops them)
    std::atomic<uint64_t> readBytes{0};
    // What the identifier said (commands that identify first), and with
    // --report the rest of the report's line.
    std::shared_ptr<wp4host::Identification> identification;
    std::shared_ptr<ReportEntry> record;
    // The run's, for what a producer has in flight (set by the batch).
    Interrupts *interrupts = nullptr;
    // Called once the input is known to be converted, right before the
    // producer starts (the file then goes back to its start): wp4 serve
    // reads the document's counts there for the metadata it writes first.
    std::function<void(wp4host::FileObject &)> accepted;

    Job() = default;
    Job(const Job &o)
        : input(o.input), fromTree(o.fromTree), relative(o.relative), outputKey(o.outputKey), output(o.output), renameOnto(o.renameOnto), refusal(o.refusal), kept(o.kept), heading(o.heading), size(o.size), statted(o.statted), inputDev(o.inputDev), inputIno(o.inputIno), outputAbsent(o.outputAbsent), inputSize(o.inputSize), stamp(o.stamp), status(o.status), warned(o.warned),
          messages(o.messages), warnings(o.warnings), readBytes(o.readBytes.load()),
          identification(o.identification), record(o.record), interrupts(o.interrupts),
          accepted(o.accepted) {}

    void fail(Status s, const std::string &message) {
        if (status == Pending || status == Done || s == OutputFailed) status = s;
        messages.push_back(message);
    }
    int exitCode() const;
    std::string DisplayName() const;  // "standard input" for "-"
    std::string OutputName() const { return output.empty() ? "standard output" : output; }
};

// The whole run: the jobs, and what could not become a job (a tree that
// cannot be read).
struct Plan {
    std::vector<Job> jobs;
    std::vector<std::string> errors;  // unreadable directories, broken links, ...
    std::vector<std::string> notes;   // what the walk passed over (-v)
    int errorStatus = kExitOk;        // the worst status of those errors
    bool toStdout = true;             // one stream: standard output, or the descriptor -o names
    int streamFd = 1;                 // that stream's descriptor (-o /dev/fd/N, /dev/stdout, ...)
    std::string streamError;          // why the descriptor -o names cannot be written
    bool directoryMode = false;
};

// Walks the trees, names the outputs, refuses what would overwrite an input
// or clash with another output. A usage problem answers false with *usage.
bool MakePlan(const Options &opts, Plan *plan, std::string *usage);
// MakePlan for a run: a usage problem is printed (kExitUsage), and so are
// the walk's notes and errors.
int StartPlan(const Options &opts, Console &console, Plan *plan);
// Settles the plan's output clashes by what will really be converted.
void SettleClashes(const Options &opts, const wp4host::Filter &filter, Plan *plan);
// Why the report file opts.report must not be written by this run: it is
// one of its inputs or outputs (by name, or as the same file through
// links), or standard output while the conversions go there; "" when it
// may be.
std::string ReportClash(const Options &opts, const Plan &plan);
// Why `path` must not be replaced without --overwrite-document: an existing
// file the identifier calls a WordPerfect 4 document (plain or encrypted);
// "" otherwise.
std::string DocumentAt(const wp4host::Filter &filter, const std::string &path);
// `p` as an absolute path, lexically normal (no links followed).
std::string AbsolutePath(const std::string &p);
// The descriptor a name such as /dev/stdout, /dev/fd/N or /proc/self/fd/N
// (or a symbolic link to one) denotes, or -1.
int DescriptorNamed(const std::string &path);

// Runs one job (its output file or standard output).
void RunJob(const Options &opts, const wp4host::Filter &filter, Job &job, wp4host::Output &out);
// Calls each(i) for every i below count, -j N at once (default: the
// number of cores), and returns when all are done.
void ForEachJob(const Options &opts, size_t count, const std::function<void(size_t)> &each);
// The same over an input already open (RunJob opens job.input; wp4 serve
// hands the body of a request).
void RunOpenJob(const Options &opts, const wp4host::Filter &filter, Job &job, Input &in, wp4host::Output &out);

// The reader of standard output has gone: end as cat and grep do, killed
// by SIGPIPE, without a message (with SIGPIPE ignored when wp4 started:
// "cannot write standard output: Broken pipe", status 3).
[[noreturn]] void DieOfClosedPipe();
// Ends the process by `sig` at its default action (the shell sees 128 + sig).
[[noreturn]] void DieBySignal(int sig);

// Every input, converted to standard output or to files.
int RunBatch(const Options &opts, const wp4host::Filter &filter);

// ---------------------------------------------------------------------------
// The producers of the command table

void ProduceConversion(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
void ProducePdf(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
// The path of an executable `name` on the PATH, or "".
std::string FindProgram(const char *name);
void ProduceTrace(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
void ProduceIndex(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
void ProduceInfo(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
void ProduceIdentify(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
// wp4 view runs on its own (RunView); its row's producer writes nothing.
void ProduceView(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);

// wp4 view FILE: the terminal pager.
int RunView(const Options &opts, const wp4host::Filter &filter);

// wp4 identify: every input identified, then one table, CSV, JSON or JSON
// Lines listing on standard output.
int RunIdentify(const Options &opts, const wp4host::Filter &filter);

// For a command that identifies first: identifies the open input and
// answers whether to convert it. A file that is not converted gets its
// status (NotWp4, Encrypted; Skipped for a tree's other files without
// --fail-on-other) and its message.
bool IdentifyFirst(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job);

// The malformed codes of a reader as warnings (errors with --strict).
void ReportMalformed(const Options &opts, const wp4host::MalformedCodes &m, Job &job);

// The trace of one document. Answers the malformed codes met.
wp4host::MalformedCodes WriteTrace(const wp4host::Filter &filter, wp4host::FileObject &file, wp4host::Output &out);

// The bookmark of paragraph `number` from an index written by wp4 index,
// checked against the document `file` it is used with (`stamp` its stamp
// when opened; none when it was copied). On failure answers false with
// *error set.
bool ReadIndex(const std::string &indexPath, uint32_t number, const wp4host::Filter &filter,
               wp4host::FileObject &file, const std::optional<Stamp> &stamp, wp4host::Bookmark *b, std::string *error);

// wp4 info without FILE.
int RunInfo(const wp4host::Filter &filter);

// ---------------------------------------------------------------------------
// Locked documents (locked.cpp)

// The password options of a command that reads documents, once its
// options are read: --password, --password-file or $WP4_PASSWORD (taken
// from the environment and removed from it, so no program wp4 starts sees
// it), turned into its key in opts->password. Answers "" or the usage
// problem. `given` holds Bit(id) of every option on the command line.
std::string LoadPassword(const Command &cmd, uint64_t given, Options *opts);
// A locked input of a command that reads documents, before it is
// identified: with its password (given, or recovered with
// --recover-password) in.file becomes the plain document and
// job.identification the locked file's, with what the password did. A
// wrong password, one whose document is another format (without --force),
// a header cut short or a password not recovered fail the job: answers
// false. A plain input, or a locked one without a password, is left as it
// is (the identification says "not decoded").
bool OpenLocked(const Options &opts, const wp4host::Filter &filter, Input &in, Job &job);
// The job failed on the password of a locked document: a wrong one, or
// one whose document is not WordPerfect 4.
bool PasswordFailed(const Job &job);
void ProduceDecrypt(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
void ProduceEncrypt(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
void ProduceUnlock(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);
// wp4 unlock: the password of every input recovered, then one listing.
int RunUnlock(const Options &opts, const wp4host::Filter &filter);
// wp4 serve: the conversion server (cli/serve.cpp), until SIGTERM or
// SIGINT has drained it.
int RunServe(const Options &opts, const wp4host::Filter &filter);
void ProduceServe(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &);

// The tool's name and version, as the index and --version give it.
extern const char kToolVersion[];

}  // namespace wp4cli

#endif
