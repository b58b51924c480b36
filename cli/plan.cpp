// The plan of a run, made before anything is written: the inputs named and
// the files of the -r tree, where each one's output goes, and which jobs
// must not run because their output would overwrite an input or another
// job's output.
//
// Where the output goes (-o):
//   no -o, or -o -                standard output
//   -o /dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one
//                                 the descriptor it names, written as it
//                                 stands (at its offset, never replaced)
//   -o DIR/, an existing directory, several inputs, or -r
//                                 DIR/NAME.EXT for each input NAME(.*)
//                                 (--keep-extension: NAME.*.EXT)
//   otherwise (one input)         the file named
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "cli.h"

namespace fs = std::filesystem;

namespace wp4cli {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// "dir/letter.wp4" -> "dir/letter.txt"; "dir/LETTER" -> "dir/LETTER.txt";
// keeping the extension, "dir/letter.wp4" -> "dir/letter.wp4.txt".
std::string OutputName(const std::string &relative, const char *extension, bool keepExtension) {
    size_t slash = relative.rfind('/');
    size_t dot = relative.rfind('.');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    bool cut = !keepExtension && dot != std::string::npos && dot > start;
    return (cut ? relative.substr(0, dot) : relative) + extension;
}

// The output named by -o FILE is the user's: a temporary file renamed onto
// a device (-o /dev/null) or a FIFO would put a regular file in its place,
// and one renamed onto a symbolic link would replace the link. So a name
// that exists and is no regular file, through any links, is written in
// place (""); a link to a regular file is followed, and the file it leads
// to is the one replaced. In directory mode the names are ours, and are
// replaced as they are.
std::string RenameOnto(const std::string &output) {
    struct stat st;
    if (::lstat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return output;
    if (::stat(output.c_str(), &st) != 0) return output;  // a broken link: replaced
    if (!S_ISREG(st.st_mode)) return "";
    std::error_code ec;
    fs::path real = fs::canonical(output, ec);
    return ec ? output : real.string();
}

bool IdOf(const std::string &path, FileId *id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// Walks one tree. Every regular file (a symbolic link to one included) is
// a job; a directory that cannot be read, a broken link and anything else
// that cannot be followed are errors, reported and counted; the output
// directory is never entered, so a second run does not read its own output.
class Walker {
public:
    Walker(const std::string &root, bool haveOut, FileId out, unsigned verbose, Plan &plan)
        : root_(root), haveOut_(haveOut), out_(out), verbose_(verbose), plan_(plan) {}

    void walk() {
        struct stat st;
        if (::stat(root_.c_str(), &st) != 0) return error(root_, std::string("cannot open: ") + std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) return error(root_, "not a directory");
        directory("");
        std::sort(found_.begin(), found_.end(), [](const Found &a, const Found &b) { return a.rel < b.rel; });
        for (const Found &f : found_) {
            Job job;
            job.input = Join(root_, f.rel);
            job.relative = f.rel;
            job.fromTree = true;
            job.statted = true;
            job.size = static_cast<uint64_t>(f.st.st_size);
            job.inputDev = f.st.st_dev;
            job.inputIno = f.st.st_ino;
            plan_.jobs.push_back(job);
        }
    }

private:
    static std::string Join(const std::string &a, const std::string &b) {
        if (b.empty()) return a;
        return a.empty() || a.back() == '/' ? a + b : a + "/" + b;
    }

    void error(const std::string &path, const std::string &why) {
        plan_.errors.push_back(path + ": " + why);
        plan_.errorStatus = Worse(plan_.errorStatus, kExitFailed);
    }
    // What the walk passes over, for -v (`level` 1) or -v -v (2).
    void note(const std::string &path, const std::string &why, unsigned level = 1) {
        if (verbose_ >= level) plan_.notes.push_back(path + ": " + why);
    }

    // An entry of a directory as the walk sees it: lstat(2), and for a
    // symbolic link stat(2) of what it leads to (errno 0, or why not).
    struct Entry {
        std::string name;
        struct stat ls, st;
        int lstatError = 0, statError = 0;
    };

    // The entries of `path` sorted by name, each looked at from the
    // directory's descriptor (no walk of the whole path per file); the
    // directory is closed before any below it is opened.
    bool entries(const std::string &path, std::vector<Entry> *out) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *d = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!d) {
            int e = errno;
            if (fd >= 0) ::close(fd);
            error(path, std::string("cannot read the directory: ") + std::strerror(e));
            return false;
        }
        errno = 0;
        while (dirent *e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out->push_back({name, {}, {}, 0, 0});
            errno = 0;
        }
        if (errno) error(path, std::string("cannot read the directory: ") + std::strerror(errno));
        std::sort(out->begin(), out->end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        for (Entry &e : *out) {
            if (e.name[0] == '.') continue;  // hidden: not looked at
            if (::fstatat(fd, e.name.c_str(), &e.ls, AT_SYMLINK_NOFOLLOW) != 0) e.lstatError = errno;
            else if (!S_ISLNK(e.ls.st_mode)) e.st = e.ls;
            else if (::fstatat(fd, e.name.c_str(), &e.st, 0) != 0) e.statError = errno;
        }
        ::closedir(d);
        return true;
    }

    void directory(const std::string &rel) {
        std::string path = Join(root_, rel);
        std::vector<Entry> list;
        if (!entries(path, &list)) return;
        for (const Entry &e : list) {
            const std::string &name = e.name;
            std::string childRel = rel.empty() ? name : rel + "/" + name;
            std::string child = Join(root_, childRel);
            if (name.empty() || name[0] == '.') {
                note(child, "hidden name, skipped", 2);
                continue;
            }
            if (e.lstatError) {
                error(child, std::string("cannot open: ") + std::strerror(e.lstatError));
                continue;
            }
            bool link = S_ISLNK(e.ls.st_mode);
            if (link && e.statError) {
                error(child, e.statError == ENOENT ? "broken symbolic link"
                                                   : std::string("cannot follow the symbolic link: ") + std::strerror(e.statError));
                continue;
            }
            const struct stat &st = e.st;
            if (S_ISDIR(st.st_mode)) {
                if (link) {
                    note(child, "symbolic link to a directory, not followed");
                } else if (haveOut_ && FileId{st.st_dev, st.st_ino} == out_) {
                    note(child, "the output directory, not walked");
                } else {
                    directory(childRel);
                }
            } else if (S_ISREG(st.st_mode)) {
                found_.push_back({childRel, st});
            } else {
                note(child, "not a regular file, skipped");
            }
        }
    }

    std::string root_;
    bool haveOut_;
    FileId out_;
    unsigned verbose_;
    Plan &plan_;
    struct Found {
        std::string rel;
        struct stat st;  // followed through a link
    };
    std::vector<Found> found_;
};

// Follows the symbolic links of `path` one at a time, the directories on
// the way resolved, also a last link that leads nowhere yet (its target is
// the file a write would make). `stop` sees each absolute path met and may
// end the walk there; answers the last.
fs::path WalkLinks(const std::string &path, const std::function<bool(const fs::path &)> &stop) {
    fs::path at = AbsolutePath(path);
    std::error_code ec;
    for (int links = 0; links < 40 && !stop(at); ++links) {
        fs::path parent = fs::weakly_canonical(at.parent_path(), ec);
        if (!ec) at = parent / at.filename();
        struct stat st;
        if (stop(at) || ::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
    }
    return at;
}

// The absolute path `p` names once every symbolic link on the way is
// followed.
std::string Resolved(const std::string &p) {
    return WalkLinks(p, [](const fs::path &) { return false; }).string();
}

// Whether `path` is a terminal (opened without becoming ours).
bool IsTerminal(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    bool tty = fd >= 0 && ::isatty(fd);
    if (fd >= 0) ::close(fd);
    return tty;
}

// The descriptor of "/dev/fd/N", "/proc/self/fd/N" and the like, -1 for
// any other path (absolute and normal).
int DescriptorOfName(const std::string &p) {
    static const char *const kStandard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd < 3; ++fd)
        if (p == kStandard[fd]) return fd;
    if (p.compare(0, 5, "/dev/") != 0 && p.compare(0, 6, "/proc/") != 0) return -1;
    std::string pid = std::to_string(::getpid());
    std::string rest;
    const std::string dirs[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", "/proc/" + pid + "/fd/"};
    for (const std::string &dir : dirs)
        if (p.compare(0, dir.size(), dir) == 0) rest = p.substr(dir.size());
    // A thread's own: /proc/PID/task/TID/fd/N.
    std::string task = "/proc/" + pid + "/task/";
    if (rest.empty() && p.compare(0, task.size(), task) == 0) {
        size_t fd = p.find("/fd/", task.size());
        if (fd != std::string::npos && p.find('/', task.size()) == fd) rest = p.substr(fd + 4);
    }
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(rest);
}

// Under --no-clobber or --update: why the job's output is kept, or "".
std::string KeptBecause(const Options &opts, const Job &job) {
    struct stat out, in;
    if (::lstat(job.output.c_str(), &out) != 0) return "";
    if (opts.noClobber) return "exists";
    if (::stat(job.output.c_str(), &out) != 0 || job.input == "-" || ::stat(job.input.c_str(), &in) != 0) return "";
    bool newer = in.st_mtim.tv_sec != out.st_mtim.tv_sec ? in.st_mtim.tv_sec > out.st_mtim.tv_sec
                                                          : in.st_mtim.tv_nsec > out.st_mtim.tv_nsec;
    return newer ? "" : "up to date";
}

}  // namespace

namespace {

// An absolute path with no empty, "." or ".." part and no '/' at its end:
// what lexically_normal() answers unchanged (a tree's files, most of all,
// under an absolute root).
bool NormalAbsolute(const std::string &p) {
    if (p.size() < 2 || p[0] != '/' || p.back() == '/') return false;
    for (size_t at = 1; at <= p.size();) {
        size_t end = std::min(p.find('/', at), p.size());
        size_t len = end - at;
        if (len == 0 || (len == 1 && p[at] == '.') || (len == 2 && p[at] == '.' && p[at + 1] == '.')) return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

std::string AbsolutePath(const std::string &p) {
    if (NormalAbsolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return (ec ? fs::path(p) : a).lexically_normal().string();
}

int DescriptorNamed(const std::string &path) {
    // Every name of a descriptor is a symbolic link (/dev/stdin, and
    // /proc/self/fd/N, which the kernel shows as one): a path that is no
    // link, its directories followed, names none, and costs one lstat(2)
    // (an input of a tree, most of all) in place of the walk below.
    int fd = DescriptorOfName(AbsolutePath(path));
    struct stat st;
    if (fd >= 0 || (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))) return fd;
    // Each step of the links is looked at: /dev/stdout leads to
    // /proc/self/fd/1, which leads to the file itself (not followed).
    WalkLinks(path, [&](const fs::path &at) { return (fd = DescriptorOfName(at.string())) >= 0; });
    return fd;
}

bool MakePlan(const Options &opts, Plan *plan, std::string *usage) {
    const Command &cmd = *FindCommand(opts.command);
    size_t named = opts.inputs.size();
    bool several = named > 1 || !opts.tree.empty();
    // A descriptor named by -o is a stream as standard output is: written
    // through, where it stands, as the shell's >> writes.
    bool standard = opts.output.empty() || opts.output == "-";
    int stream = standard ? 1 : DescriptorNamed(opts.output);
    plan->toStdout = stream >= 0;
    plan->streamFd = stream >= 0 ? stream : 1;
    if (plan->toStdout && !standard) {
        int flags = ::fcntl(stream, F_GETFL);
        if (flags < 0) plan->streamError = std::strerror(errno);
        else if ((flags & O_ACCMODE) == O_RDONLY) plan->streamError = "the descriptor is open for reading only";
        if (!opts.tree.empty()) {
            *usage = "-r DIR writes files: -o " + opts.output + " is a descriptor, not a directory";
            return false;
        }
    }
    struct stat ost;
    bool outIsDir = !plan->toStdout && ::stat(opts.output.c_str(), &ost) == 0 && S_ISDIR(ost.st_mode);
    plan->directoryMode = !plan->toStdout && (several || outIsDir || opts.output.back() == '/');
    if (plan->toStdout && several && !cmd.oneStream) {
        *usage = opts.command + " writes one document per output: give -o DIR for several inputs";
        return false;
    }
    if (plan->directoryMode && !outIsDir && ::stat(opts.output.c_str(), &ost) == 0) {
        *usage = opts.output + ": not a directory, and several outputs need one";
        return false;
    }
    // As gzip keeps compressed data off a terminal: a terminal shows a
    // package, a PDF, as garbage and may take some of its bytes as commands.
    if (cmd.binary && !opts.flat && plan->streamError.empty() &&
        (plan->toStdout ? ::isatty(plan->streamFd) : !plan->directoryMode && IsTerminal(opts.output))) {
        *usage = opts.command + " writes a binary file, not to a terminal: give -o FILE";
        return false;
    }

    for (const std::string &in : opts.inputs) {
        Job job;
        job.input = in;
        size_t slash = in.rfind('/');
        job.relative = slash == std::string::npos ? in : in.substr(slash + 1);
        if (plan->directoryMode && in == "-") {
            *usage = "standard input has no name to make an output name from: give -o FILE, or no -o";
            return false;
        }
        plan->jobs.push_back(job);
    }
    if (!opts.tree.empty()) {
        FileId outId{};
        bool haveOut = !plan->toStdout && IdOf(opts.output, &outId);
        Walker(opts.tree, haveOut, outId, opts.verbosity, *plan).walk();
    }

    // Name the outputs. Where the output directory is not there yet no
    // output is: none is looked for.
    bool outMissing = plan->directoryMode && !outIsDir && ::lstat(opts.output.c_str(), &ost) != 0 && errno == ENOENT;
    for (Job &job : plan->jobs) {
        if (plan->toStdout) {
            if (!standard) job.output = opts.output;  // in messages and the report
            continue;
        }
        if (!plan->directoryMode) job.output = opts.output;
        else
            job.output = (fs::path(opts.output) /
                          OutputName(job.relative, opts.flat ? ".fodt" : cmd.extension, opts.keepExtension))
                             .string();
        job.renameOnto = plan->directoryMode ? job.output : RenameOnto(job.output);
        struct stat st;
        job.outputAbsent = !job.renameOnto.empty() &&
                           (outMissing || (::lstat(job.renameOnto.c_str(), &st) != 0 && errno == ENOENT));
    }

    // No output may be an input, by name or as the same file (through a
    // link, a hard link or another path), nor the output of another job.
    std::map<FileId, std::string> inputs;
    std::set<std::string> inputNames;
    for (const Job &job : plan->jobs) {
        FileId id;
        if (job.input == "-") {
            struct stat st;
            if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode)) inputs.emplace(FileId{st.st_dev, st.st_ino}, job.input);
        } else if (job.statted) {
            inputs.emplace(FileId{job.inputDev, job.inputIno}, job.input);
        } else if (IdOf(job.input, &id)) {
            inputs.emplace(id, job.input);
        }
        inputNames.insert(AbsolutePath(job.input));
    }
    FileId stdoutId{};
    struct stat sst;
    bool stdoutFile = plan->toStdout && ::fstat(plan->streamFd, &sst) == 0 && S_ISREG(sst.st_mode);
    if (stdoutFile) stdoutId = {sst.st_dev, sst.st_ino};
    std::map<std::string, std::string> writers;  // output -> the input that writes it
    for (Job &job : plan->jobs) {
        if (plan->toStdout) {
            FileId id;
            bool same = stdoutFile && job.input != "-" && IdOf(job.input, &id) && id == stdoutId;
            if (stdoutFile && job.input == "-" && ::fstat(0, &sst) == 0 && FileId{sst.st_dev, sst.st_ino} == stdoutId)
                same = true;
            if (same)
                job.refusal = standard ? "not converted: standard output is this file"
                                       : "not converted: its output " + job.output + " is this file";
            continue;
        }
        FileId id;
        std::string absolute = AbsolutePath(job.output);
        if (inputNames.count(absolute) || (!job.outputAbsent && IdOf(job.output, &id) && inputs.count(id))) {
            std::string other = inputNames.count(absolute) ? job.output : inputs[id];
            job.refusal = AbsolutePath(other) == AbsolutePath(job.input)
                              ? "not converted: its output " + job.output + " is this file itself"
                              : "not converted: its output " + job.output + " is the input " + other;
            continue;
        }
        job.outputKey = absolute;
        auto [it, fresh] = writers.emplace(absolute, job.input);
        if (!fresh) job.refusal = "not converted: " + it->second + " is written to " + job.output + " already";
    }
    if (opts.noClobber || opts.update)
        for (Job &job : plan->jobs)
            if (!job.outputKey.empty()) job.kept = KeptBecause(opts, job);
    return true;
}

std::string ReportClash(const Options &opts, const Plan &plan) {
    const std::string &report = opts.report;
    FileId id{};
    bool exists = IdOf(report, &id);
    std::string name = Resolved(report), base = fs::path(name).filename().string();
    // The same file, or the same name once the links are followed (for
    // what does not exist yet); names are resolved only where the last
    // part agrees.
    auto same = [&](const std::string &path) {
        FileId other;
        if (exists) return IdOf(path, &other) && other == id;
        return fs::path(path).filename() == base && Resolved(path) == name;
    };
    if (exists && plan.toStdout) {
        struct stat st;
        if (::fstat(plan.streamFd, &st) == 0 && FileId{st.st_dev, st.st_ino} == id)
            return "it is " + (plan.jobs.empty() || plan.jobs[0].output.empty() ? std::string("standard output")
                                                                              : plan.jobs[0].output) +
                   ", where the conversions go";
    }
    for (const Job &job : plan.jobs) {
        if (job.input == "-") {
            struct stat st;
            if (exists && ::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && FileId{st.st_dev, st.st_ino} == id)
                return "it is standard input, an input of this run";
        } else if (same(job.input)) {
            return "it is the input " + job.input + " of this run";
        }
        if (!plan.toStdout && same(job.output)) return "it is the output of " + job.input;
    }
    const std::pair<const char *, const std::string *> others[] = {
        {"--index", &opts.index}, {"--password-file", &opts.passwordFile}, {"--module", &opts.module}};
    for (const auto &[option, path] : others)
        if (!path->empty() && same(*path)) return std::string("it is the file of ") + option + ", an input of this run";
    return "";
}

std::string DocumentAt(const wp4host::Filter &filter, const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return "";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "";  // what cannot be read is not known to be a document; writing it says the rest
    std::vector<uint8_t> head(std::min<size_t>(wp4host::kIdentifyPrefix, static_cast<size_t>(st.st_size)));
    ssize_t n;
    do n = ::pread(fd, head.data(), head.size(), 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return "";
    wp4host::Identification id = wp4host::Identify(filter, head.data(), static_cast<size_t>(n), st.st_size);
    if (id.encrypted) return "an encrypted WordPerfect 4.2 document";
    return id.verdict == wp4host::Identification::Verdict::Wp4 ? "a WordPerfect 4 document" : "";
}

}  // namespace wp4cli

namespace wp4cli {

// Two inputs that would write one output: the first that will really be
// converted keeps it. A command that identifies first writes nothing for a
// file of another format, so such a file (an earlier output in the tree,
// say) must not take the name from a document; the members of each such
// group are identified here, and only they: groups are rare.
void SettleClashes(const Options &opts, const wp4host::Filter &filter, Plan *plan) {
    const Command &cmd = *FindCommand(opts.command);
    if (!cmd.identifies || opts.force) return;
    std::map<std::string, std::vector<Job *>> groups;
    for (Job &j : plan->jobs)
        if (!j.outputKey.empty()) groups[j.outputKey].push_back(&j);
    for (auto &group : groups) {
        std::vector<Job *> &members = group.second;
        if (members.size() < 2) continue;
        const Job *owner = nullptr;
        for (Job *j : members) {
            Input in = OpenInput(j->input, nullptr);
            bool writes = false;
            if (in.file) {
                wp4host::Identification id = wp4host::Identify(filter, *in.file);
                writes = (!id.encrypted || opts.havePassword || opts.recoverPassword) &&
                         id.verdict != wp4host::Identification::Verdict::NotWp4;
            }
            if (!writes) {
                j->refusal.clear();  // its run says what it is
            } else if (!owner) {
                owner = j;
                j->refusal.clear();
            } else {
                j->refusal = "not converted: " + owner->input + " is written to " + j->output + " already";
            }
        }
    }
}

}  // namespace wp4cli

namespace wp4cli {

int StartPlan(const Options &opts, Console &console, Plan *plan) {
    std::string usage;
    if (!MakePlan(opts, plan, &usage)) {
        console.line(usage);
        return kExitUsage;
    }
    for (const std::string &n : plan->notes) console.line(n);
    for (const std::string &e : plan->errors) console.line(e);
    return kExitOk;
}

}  // namespace wp4cli
