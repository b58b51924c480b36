// Running a plan: every job to standard output (one after another) or to
// its own file, several at once; a progress bar on a terminal, a summary at
// the end. One bad file never stops the others.
//
// An output file is written unnamed in its directory (O_TMPFILE) and
// linked into place when complete, or, where a file is there to replace, as
// a hidden temporary file (".NAME.HOST.PID-N.part", NAME cut so the whole
// stays within 255 bytes) renamed into place only when complete (see
// PartOutput), so a failed or interrupted conversion leaves nothing behind; what a run killed outright left (the
// process can do nothing on SIGKILL) the next run into that directory
// removes (Parts). SIGHUP, SIGINT, SIGQUIT and SIGTERM are
// taken by a watcher thread (Interrupts): it kills the programs the jobs in
// flight have started (LibreOffice for wp4 pdf), removes their temporary
// directories and files, clears the progress line, prints the summary so
// far and ends the process by the same signal, so the shell sees what
// happened.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "cli.h"
#include "report.h"

namespace fs = std::filesystem;

namespace wp4cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string Megabytes(double bytes) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f MB", bytes / 1e6);
    return s;
}

// Removes a directory tree made here (no links followed).
void RemoveTree(const std::string &path) {
    if (DIR *d = ::opendir(path.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string p = path + "/" + name;
            struct stat st;
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(p);
            else ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// Sleeps 1 ms, then twice as long each time up to 50 ms: a wait that
// answers at once for what ends at once, without spinning on what takes
// seconds.
void Pause(int *ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    *ms = std::min(*ms * 2, 50);
}

// Kills the process group `leader` (a child of ours, not yet reaped, so
// the group's id is still its own) and reaps every member. The command is
// the subreaper of what it starts: a member whose parent dies becomes its
// child, so once waitpid() finds no member left, none runs and none
// writes into a directory about to be removed. A process that does not
// die within 5 s (stuck in the kernel) is left. Answers the leader's wait
// status, or -1 when it could not be reaped.
int KillGroup(pid_t leader) {
    ::kill(-leader, SIGKILL);
    int leaderStatus = -1;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    for (int ms = 1;;) {
        int status = 0;
        pid_t got = ::waitpid(-leader, &status, WNOHANG);
        if (got > 0 || (got < 0 && errno == EINTR)) {
            if (got == leader) leaderStatus = status;
            continue;
        }
        if (got < 0 || Clock::now() >= deadline) break;  // ECHILD: no member left
        Pause(&ms);
    }
    return leaderStatus;
}

// Ends the process by `sig` at its default action, as the shell expects
// to see it (its status 128 + sig).
[[noreturn]] void DieBy(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    _exit(128 + sig);  // not reached
}

// A signal ignored when the process started (nohup, `trap '' INT`): it
// stays so, here and in the programs started.
bool IgnoredAtStart(int sig) {
    struct sigaction now;
    return ::sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
}

}  // namespace

Interrupts::Interrupts(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    // wp4 sets no disposition of these four before this (SIGPIPE is blocked,
    // not ignored: wp4.cpp), so what is ignored now was ignored at start.
    sigemptyset(&set_);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        if (!IgnoredAtStart(sig)) sigaddset(&set_, sig);
    sigaddset(&set_, SIGUSR2);  // the wake-up at the end, so the run does not wait for a tick
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    watcher_ = std::thread([this] { watch(); });
}

Interrupts::Interrupts() : watching_(false) {}

Interrupts::~Interrupts() {
    if (!watching_) return;
    stop_ = true;
    pthread_kill(watcher_.native_handle(), SIGUSR2);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

Interrupts::Shard &Interrupts::shardOf(const std::string &part) {
    return shards_[std::hash<std::string>{}(part) % kShards];
}

void Interrupts::begin(Shard &s, const std::string &part, bool insert) {
    std::unique_lock<std::mutex> lock(s.mutex);
    // A signal has come: the watcher is removing what was made and the
    // process ends by the signal; nothing more is made here.
    while (s.stopping) s.settled.wait(lock);
    if (insert) s.parts.insert(part);
    ++s.inFlight;
}

void Interrupts::end(Shard &s, const std::string &part, bool made) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!made) s.parts.erase(part);
    if (--s.inFlight == 0 && s.stopping) s.settled.notify_all();
}

int Interrupts::create(const std::string &part) {
    // Registered before it exists: a signal during the open(2) finds the
    // name and removes the file the open makes.
    Shard &s = shardOf(part);
    begin(s, part, true);
    int fd;
    do fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    int e = errno;
    end(s, part, fd >= 0);  // a name that failed (EEXIST) is not ours to remove
    errno = e;
    return fd;
}

int Interrupts::finish(const std::string &part, const std::string &output, bool keep) {
    Shard &s = shardOf(part);
    int e = 0;
    if (keep) {
        begin(s, part, false);
        int r = std::rename(part.c_str(), output.c_str());
        e = r == 0 ? 0 : errno;
        end(s, part, r != 0);  // renamed: a complete output, no longer a temporary file
        if (r == 0) return 0;
    }
    // Removed from the disk before it leaves the shard, so that a signal in
    // between still finds it.
    ::unlink(part.c_str());
    std::lock_guard<std::mutex> lock(s.mutex);
    s.parts.erase(part);
    return e;
}

int Interrupts::link(int fd, const std::string &output) {
    // Counted in flight as a rename is: once a signal has come, nothing is
    // linked; the name was never ours to remove, before or after.
    Shard &s = shardOf(output);
    begin(s, output, false);
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    int r = ::linkat(AT_FDCWD, proc, AT_FDCWD, output.c_str(), AT_SYMLINK_FOLLOW);
    int e = r == 0 ? 0 : errno;
    end(s, output, true);
    return e;
}

std::string Interrupts::makeDirectory(const char *name) {
    const char *tmp = std::getenv("TMPDIR");
    std::error_code ec;
    fs::path dir = fs::absolute(tmp && *tmp ? tmp : "/tmp", ec);  // the programs given it may not share our directory
    std::string path = (ec ? std::string(tmp) : dir.string()) + "/" + name + "-XXXXXX";
    std::lock_guard<std::mutex> lock(mutex_);
    if (!::mkdtemp(&path[0])) return "";
    directories_.insert(path);
    return path;
}

void Interrupts::removeDirectory(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    directories_.erase(path);
    RemoveTree(path);
}

pid_t Interrupts::spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
                        const posix_spawn_file_actions_t *actions) {
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // The command blocks the signals it watches (and SIGPIPE); the program
    // starts with none blocked, in a group of its own: the terminal's
    // Ctrl-C reaches the command alone, which ends the group, and a kill of
    // the group cannot reach the command. Every signal is at its default
    // but those ignored when wp4 started, which stay ignored as exec(2)
    // leaves them: under nohup LibreOffice ignores SIGHUP as wp4 does. The
    // group is killed by SIGKILL, which nothing ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, reset;
    sigemptyset(&none);
    sigfillset(&reset);
    sigdelset(&reset, SIGKILL);
    sigdelset(&reset, SIGSTOP);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&reset, sig) == 1 && IgnoredAtStart(sig)) sigdelset(&reset, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::lock_guard<std::mutex> lock(mutex_);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // for KillGroup
    pid_t pid;
    int e = posix_spawn(&pid, argv[0], actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (e != 0) {
        errno = e;
        return -1;
    }
    groups_.insert(pid);
    return pid;
}

int Interrupts::wait(pid_t pid, unsigned seconds) {
    // Seen ended, not reaped: until KillGroup reaps it, the group's id
    // cannot be given to another process.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    bool ended = false;
    for (int ms = 1;;) {
        siginfo_t info{};
        int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        ended = r < 0 || info.si_pid == pid;  // ECHILD: the watcher has reaped it
        if (ended || Clock::now() >= deadline) break;
        Pause(&ms);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.erase(pid);
    int status = KillGroup(pid);
    if (!ended) return -1;
    if (status < 0) return 128 + SIGKILL;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Interrupts::watch() {
    const struct timespec tick = {0, 100 * 1000 * 1000};
    while (!stop_) {
        int sig = sigtimedwait(&set_, nullptr, &tick);
        if (sig < 0 || sig == SIGUSR2) continue;
        undo();
        onSignal_(sig);
        DieBy(sig);
    }
}

void Interrupts::undo() {
    // The lock is never given back: no worker makes a directory or
    // starts a program from here on.
    mutex_.lock();
    for (pid_t g : groups_) ::kill(-g, SIGKILL);  // all at once, then reaped one by one
    for (pid_t g : groups_) KillGroup(g);
    for (const std::string &d : directories_) RemoveTree(d);
    // Each shard stops, its calls in flight end, its names go (cli.h).
    for (Shard &s : shards_) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.stopping = true;
        s.settled.wait(lock, [&] { return s.inFlight == 0; });
        for (const std::string &p : s.parts) ::unlink(p.c_str());
    }
}

namespace {

// What the jobs came to so far; the summary and the progress bar read it
// while the workers add to it.
// `uncertain`: converted although the identifier was not sure they are
// documents (plain text); `uncertainSkipped`: the same, skipped under
// --skip-uncertain.
struct Tally {
    std::atomic<size_t> done{0}, converted{0}, warned{0}, failed{0}, other{0}, encrypted{0}, wrongPassword{0}, reached{0}, kept{0};
    std::atomic<size_t> uncertain{0}, uncertainSkipped{0};
    std::atomic<uint64_t> bytes{0};
};

// The progress of a run on standard error's terminal: a bar redrawn in
// place five times a second, or where the terminal cannot redraw a line
// (TERM=dumb), a plain line every few seconds.
class Progress {
public:
    // `byFiles`: the work is in the files, not in the bytes the filter
    // reads (wp4 pdf: LibreOffice's part comes after the reading).
    Progress(Console &console, std::vector<Job> &jobs, const Tally &tally, bool byFiles)
        : console_(console), jobs_(jobs), tally_(tally), byFiles_(byFiles), start_(Clock::now()) {
        redraw_ = console_.startBars();
        for (const Job &j : jobs_) total_ += j.size;
        draw();  // at once, however short the run
        ticker_ = std::thread([this] { run(); });
    }
    ~Progress() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        ticker_.join();
        console_.clearBar();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(redraw_ ? 200 : 5000));
            if (!stop_) draw();
        }
    }

    void draw() {
        double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        // Bytes as the filter reads them, inside each file too.
        uint64_t bytes = 0;
        for (const Job &j : jobs_) bytes += std::min<uint64_t>(j.readBytes.load(std::memory_order_relaxed), j.size);
        size_t files = tally_.reached.load();
        // The part done: of the bytes, or of the files.
        double part = byFiles_ || total_ == 0 ? (jobs_.empty() ? 1 : double(files) / jobs_.size())
                                              : static_cast<double>(bytes) / total_;
        part = std::min(1.0, part);
        std::string tail;
        if (!byFiles_) tail += ", " + Megabytes(static_cast<double>(bytes)) + "/" + Megabytes(static_cast<double>(total_));
        if (seconds >= 0.5 && part > 0) {
            // The time left before the rate: a narrow terminal cuts the end.
            long left = static_cast<long>(seconds * (1 - part) / part);
            char e[40];
            std::snprintf(e, sizeof e, ", ETA %ld:%02ld", left / 60, left % 60);
            tail += e;
            if (!byFiles_ && bytes > 0) tail += ", " + Megabytes(bytes / seconds) + "/s";
        }
        int filled = static_cast<int>(part * 20);
        std::string gauge = redraw_ ? "[" + std::string(static_cast<size_t>(filled), '#') +
                                          std::string(static_cast<size_t>(20 - filled), '.') + "]"
                                    : std::to_string(static_cast<int>(part * 100)) + "%:";
        char line[200];
        std::snprintf(line, sizeof line, "%s %zu/%zu files%s", gauge.c_str(), files, jobs_.size(), tail.c_str());
        console_.bar(line);
    }

    Console &console_;
    std::vector<Job> &jobs_;
    const Tally &tally_;
    bool byFiles_, redraw_ = true;
    uint64_t total_ = 0;
    Clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread ticker_;
};

// The temporary files of a run's outputs, ".NAME.HOST.PID-N.part": their
// names, and the sweep of those a run on this host left when it was killed
// (SIGKILL, a crash, a power cut), once per directory, when this run first
// writes there. A file is swept only when all of these hold: its name is of
// this pattern with this host's name; it is a regular file (lstat: a link
// is never followed, nor removed); it is older than kStaleSeconds; no
// process of its pid runs here (kill(2) answers ESRCH). The age keeps safe
// what the host and pid cannot tell apart: a run on another machine of the
// same name sharing the directory (NFS), or in another pid namespace.
class Parts {
public:
    static constexpr time_t kStaleSeconds = 10 * 60;

    Parts(Console &console, bool verbose)
        : console_(console),
          verbose_(verbose),
          host_(PartHost()),
          // HOST is letters, digits, '-' and '_': nothing a regex reads.
          pattern_("\\.[\\s\\S]+\\." + host_ + "\\.([0-9]{1,10})-[0-9]{1,20}\\.part") {}

    // The temporary file of `output` for the job `seq`, within the 255
    // bytes a name may have: NAME is the output's name cut (at a UTF-8
    // boundary) to what the rest leaves.
    std::string name(const std::string &output, unsigned long seq) const {
        fs::path p(output);
        std::string name = p.filename().string();
        std::string tail = "." + host_ + "." + std::to_string(::getpid()) + "-" + std::to_string(seq) + ".part";
        size_t room = 255 - 1 - tail.size(), cut = std::min(name.size(), room);
        while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        if (cut == 0) cut = std::min(name.size(), room);  // no UTF-8 to keep whole
        return (p.parent_path() / ("." + name.substr(0, cut) + tail)).string();
    }

    // Makes the directory `dir` ("" the working directory) and sweeps it,
    // the first time it is asked for it; false with *why when it cannot be
    // made.
    bool ready(const std::string &dir, std::string *why) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (swept_.count(dir)) return true;
        }
        std::error_code ec;
        if (!dir.empty()) fs::create_directories(dir, ec);
        if (ec) {
            *why = "cannot make the directory " + dir + ": " + ec.message();
            return false;
        }
        sweep(dir);
        return true;
    }

private:
    // Removes the stale temporary files in `dir`, once.
    void sweep(const std::string &dir) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!swept_.insert(dir).second) return;
        }
        int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;  // the file's own open will say why
        DIR *d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return;
        }
        time_t before = std::time(nullptr) - kStaleSeconds;
        while (dirent *e = ::readdir(d)) {
            std::string entry = e->d_name;
            if (entry[0] == '.' && stale(fd, entry, before) && ::unlinkat(fd, entry.c_str(), 0) == 0 && verbose_)
                console_.line((dir.empty() ? "" : dir + "/") + entry + ": removed, left by an earlier run that was killed");
        }
        ::closedir(d);
    }

    bool stale(int dirFd, const std::string &entry, time_t before) const {
        std::smatch m;
        if (!std::regex_match(entry, m, pattern_)) return false;
        long pid = std::stol(m[1].str());  // at most 10 digits
        if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return false;
        struct stat st;
        if (::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_mtime >= before)
            return false;
        return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;  // EPERM: it runs, as another user
    }

    Console &console_;
    const bool verbose_;
    const std::string host_;
    const std::regex pattern_;
    std::mutex mutex_;
    std::set<std::string> swept_;  // directories swept in this run
};

// The output file of a job, made when the first byte is written (or, for
// an empty conversion, when the job is done): a file of another format,
// skipped after its identification, leaves no directory and no file.
//
// An output that did not exist when the run was planned is written as an
// unnamed file (O_TMPFILE) and linked into place when complete: one
// directory operation in place of a creation and a rename, and nothing on
// the disk before it is whole, whatever kills the process. The link never
// replaces a file: if one has come to the name meanwhile, the output is
// looked at as any existing one (`existing`: why it must not be replaced)
// and the bytes go the other way, a named temporary file renamed onto it.
// That temporary file takes the owner, group and permissions of the file it
// replaces (the owner and group as far as the process may set them). An
// output that is no regular file (Job::renameOnto empty) is opened and
// written in place instead.
class PartOutput final : public wp4host::Output {
public:
    PartOutput(Interrupts &interrupts, Parts &parts, const Job &job, unsigned long seq,
               std::function<std::string()> existing)
        : interrupts_(interrupts),
          parts_(parts),
          output_(job.renameOnto.empty() ? job.output : job.renameOnto),
          inPlace_(job.renameOnto.empty()),
          unnamed_(job.outputAbsent),
          seq_(seq),
          existing_(std::move(existing)) {}
    ~PartOutput() override {
        out_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    bool write(const char *data, size_t n) override { return open() && out_->write(data, n); }
    bool flush() override { return out_ ? out_->flush() : !fd_made_; }
    std::string failure() const override { return why_.empty() && out_ ? out_->failure() : why_; }
    int error() const override { return out_ ? out_->error() : 0; }

    // Makes the file (when nothing was written); false with failure() set.
    bool open() {
        if (fd_made_) return fd_ >= 0;
        fd_made_ = true;
        if (inPlace_) {
            do fd_ = ::open(output_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            while (fd_ < 0 && errno == EINTR);
            if (fd_ < 0) {
                why_ = std::strerror(errno);
                return false;
            }
            out_ = wp4host::FdOutput(fd_);
            return true;
        }
        size_t slash = output_.rfind('/');  // the directory as parent_path() names it
        dir_ = slash == std::string::npos ? "" : slash == 0 ? "/" : output_.substr(0, slash);
        if (!parts_.ready(dir_, &why_)) return false;
        if (unnamed_) {
            fd_ = Retried(dir_, [&] { return Unnamed(dir_); });
            if (fd_ >= 0) {
                out_ = wp4host::FdOutput(fd_);
                return true;
            }
            unnamed_ = false;  // the file system makes none (EOPNOTSUPP): a named one
        }
        return openPart();
    }
    // Closes the file and puts it in place (`keep`) or removes it; "" or
    // why it failed. refused() says whether a file that came to the name
    // meanwhile is not to be replaced.
    std::string finish(bool keep) {
        if (fd_ < 0) return "";
        bool flushed = out_->flush();
        std::string why = flushed ? "" : out_->failure();
        out_.reset();
        if (unnamed_) return finishUnnamed(keep, why);
        if (::close(fd_) != 0 && why.empty()) why = std::strerror(errno);
        fd_ = -1;
        if (inPlace_) return keep ? why : "";
        if (int e = interrupts_.finish(part_, output_, keep && why.empty())) why = std::strerror(e);
        return keep ? why : "";
    }
    const std::string &refused() const { return refused_; }

private:
    // open(2) of the unnamed file in `dir`; read too, for the copy below.
    static int Unnamed(const std::string &dir) {
        int fd;
        do fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        return fd;
    }
    // `make` again once the directories are made anew, when the one it
    // was made in has gone since (removed while the run went on).
    template <typename Make>
    int Retried(const std::string &dir, Make make) {
        int fd = make();
        if (fd >= 0 || errno != ENOENT || dir.empty()) return fd;
        std::error_code ec;
        fs::create_directories(dir, ec);
        return make();
    }

    bool openPart() {
        part_ = parts_.name(output_, seq_);
        fd_ = Retried(dir_, [&] { return interrupts_.create(part_); });
        if (fd_ < 0) {
            why_ = std::strerror(errno);
            return false;
        }
        struct stat st;
        if (::stat(output_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // The owner and group where this process may set them (root
            // may; a user may give the file a group of their own), then the
            // mode: a change of owner clears the set-id bits.
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
                // The file stays this user's, as an editor's save leaves it.
            }
            ::fchmod(fd_, st.st_mode & 07777);
        }
        out_ = wp4host::FdOutput(fd_);
        return true;
    }

    std::string finishUnnamed(bool keep, std::string why) {
        int unnamed = fd_;
        fd_ = -1;
        unnamed_ = false;
        if (!keep || !why.empty()) {
            ::close(unnamed);
            return keep ? why : "";
        }
        int e = interrupts_.link(unnamed, output_);
        if (e == 0) {
            if (::close(unnamed) == 0) return "";
            why = std::strerror(errno);
            ::unlink(output_.c_str());  // linked a moment ago: ours, and not whole
            return why;
        }
        // Something is at the name now (EEXIST), or the link could not be
        // made (no /proc): the output as if it had existed all along.
        refused_ = existing_ ? existing_() : "";
        if (!refused_.empty() || !openPart()) {
            ::close(unnamed);
            return refused_.empty() ? why_ : "";
        }
        why = Copy(unnamed, fd_);
        ::close(unnamed);
        std::string named = finish(why.empty());  // renamed when whole, else removed
        return why.empty() ? named : why;
    }
    // The bytes of `from` (from its start) into `to`; "" or why not.
    static std::string Copy(int from, int to) {
        char block[64 * 1024];
        for (off_t at = 0;;) {
            ssize_t got;
            do got = ::pread(from, block, sizeof block, at);
            while (got < 0 && errno == EINTR);
            if (got < 0) return std::strerror(errno);
            if (got == 0) return "";
            for (ssize_t put = 0; put < got;) {
                ssize_t w = ::write(to, block + put, static_cast<size_t>(got - put));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return std::strerror(errno);
                put += w;
            }
            at += got;
        }
    }

    Interrupts &interrupts_;
    Parts &parts_;
    std::string output_, part_, dir_, why_, refused_;
    bool inPlace_, unnamed_;
    unsigned long seq_;
    std::function<std::string()> existing_;
    int fd_ = -1;
    bool fd_made_ = false;
    std::unique_ptr<wp4host::Output> out_;
};

// Why a document at `path` must not be replaced (`job`'s message), or "".
std::string DocumentRefusal(const Options &opts, const wp4host::Filter &filter, const Job &job,
                            const std::string &path) {
    if (opts.overwriteDocument) return "";
    std::string document = DocumentAt(filter, path);
    return document.empty() ? ""
                            : "not converted: its output " + job.output + " is " + document +
                                  " (--overwrite-document replaces it)";
}

void ToFile(const Options &opts, const wp4host::Filter &filter, Interrupts &interrupts, Parts &parts, unsigned long seq,
            Job &job) {
    // A document in the output's place is the user's work, not an earlier
    // output (wp4 text -o *.wp4 names one): it is replaced only when asked.
    // An output absent when planned is linked, never renamed, into place:
    // it is looked at only if a file comes there meanwhile.
    const std::string target = job.renameOnto.empty() ? job.output : job.renameOnto;
    if (!job.outputAbsent) {
        job.refusal = DocumentRefusal(opts, filter, job, target);
        if (!job.refusal.empty()) return;
    }
    PartOutput out(interrupts, parts, job, seq, [&] { return DocumentRefusal(opts, filter, job, target); });
    RunJob(opts, filter, job, out);
    if (job.status == Job::Done && !out.open() && job.status != Job::OutputFailed)
        job.fail(Job::OutputFailed, job.DisplayName() + ": cannot write " + job.output + ": " + out.failure());
    std::string why = out.finish(job.status == Job::Done);
    if (!out.refused().empty()) job.refusal = out.refused();
    else if (!why.empty()) job.fail(Job::OutputFailed, job.DisplayName() + ": cannot write " + job.output + ": " + why);
}

std::string Summary(const Plan &plan, const Tally &t, Clock::time_point started, bool interrupted) {
    size_t files = plan.jobs.size();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::string extra, uncertain;
    if (t.uncertain) uncertain = " (" + std::to_string(t.uncertain.load()) + " uncertain)";
    if (t.kept) extra += ", " + std::to_string(t.kept.load()) + " skipped";
    if (t.uncertainSkipped) extra += ", " + std::to_string(t.uncertainSkipped.load()) + " uncertain skipped";
    if (t.other) extra += ", " + std::to_string(t.other.load()) + " not WordPerfect 4";
    if (t.encrypted) extra += ", " + std::to_string(t.encrypted.load()) + " encrypted";
    if (t.wrongPassword) extra += ", " + std::to_string(t.wrongPassword.load()) + " wrong password";
    if (t.reached < files) extra += ", " + std::to_string(files - t.reached) + " not reached";
    if (!plan.errors.empty())
        extra += ", " + std::to_string(plan.errors.size()) + (plan.errors.size() == 1 ? " path" : " paths") +
                 " not read";
    char line[300];
    std::snprintf(line, sizeof line, "%s%zu file%s: %zu converted%s, %zu with warnings, %zu failed%s (%s in %.2f s)",
                  interrupted ? "interrupted: " : "", files, files == 1 ? "" : "s", t.converted.load(),
                  uncertain.c_str(), t.warned.load(), t.failed.load(), extra.c_str(),
                  Megabytes(static_cast<double>(t.bytes)).c_str(), seconds);
    return line;
}

// The identifier was not sure the input is a document (plain text).
bool Uncertain(const Job &job) {
    return job.identification && job.identification->verdict == wp4host::Identification::Verdict::Uncertain;
}

// The report's line of a finished job.
std::string ReportOf(const Options &opts, const wp4host::Filter &filter, const Job &job, const ReportHistory &history) {
    ReportEntry r = job.record ? *job.record : NewRecord(opts, job.input);
    if (job.identification) r.identification = *job.identification;
    if (job.status == Job::Kept) {
        // Not read: what is known of the output is the line that made it.
        struct stat st;
        uint64_t size = ::stat(job.output.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        r.result = "skipped";
        r.skip = ReportSkip{job.kept, job.output, history.earlier(job.outputKey, size)};
        return ReportLine(r, filter, std::string(kToolVersion).substr(4));
    }
    switch (job.status) {
    case Job::Done: r.result = "converted"; break;
    case Job::Skipped: r.result = Uncertain(job) ? "uncertain" : "not-wp4"; break;
    case Job::NotWp4: r.result = "not-wp4"; break;
    case Job::Encrypted: r.result = "encrypted"; break;
    default: r.result = "failed";
    }
    if (job.status != Job::Done) r.output.reset();
    // Not read as a document.
    if (r.result == "not-wp4" || r.result == "encrypted" || r.result == "uncertain") r.census.reset();
    if (!r.census) r.counts.reset();
    for (const std::string &m : job.warnings) r.messages.push_back(m);
    for (const std::string &m : job.messages) r.messages.push_back(m);
    return ReportLine(r, filter, std::string(kToolVersion).substr(4));
}

// -v -v: what the identifier said of a file converted, after its line.
std::string Verdict(const Options &opts, const Job &job) {
    if (opts.verbosity < 2 || !job.identification) return "";
    const wp4host::Identification &id = *job.identification;
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", id.confidence);
    return std::string(" (") + wp4host::VerdictName(id.verdict) + " " + confidence + ": " + id.basis + ")";
}

}  // namespace

std::string PartHost() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) buf[0] = 0;
    std::string host;
    for (const char *c = buf; *c && host.size() < 64; ++c) {
        bool safe = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
        host += safe ? *c : '_';  // '.' too: HOST has no dot, so a name parses from the right
    }
    return host.empty() ? "localhost" : host;
}

void DieOfClosedPipe() {
    // SIGPIPE ignored from the start (`trap '' PIPE`) stays ignored: the
    // closed pipe is then a write error, as cat reports it.
    if (IgnoredAtStart(SIGPIPE)) {
        static const char kLine[] = "wp4: cannot write standard output: Broken pipe\n";
        if (::write(2, kLine, sizeof kLine - 1) < 0) {}  // nothing more to tell
        _exit(kExitOutput);
    }
    DieBy(SIGPIPE);
}
void DieBySignal(int sig) { DieBy(sig); }

int RunBatch(const Options &opts, const wp4host::Filter &filter) {
    Console console(opts.quiet);
    Plan plan;
    if (int e = StartPlan(opts, console, &plan)) return e;
    std::vector<Job> &jobs = plan.jobs;
    if (!plan.streamError.empty()) {
        console.line("cannot write " + opts.output + ": " + plan.streamError);
        return kExitOutput;
    }
    // The report is an output too: never an input or another output, never
    // a file of another kind, checked before anything is written.
    ReportWriter reportFile;
    ReportHistory history;
    bool reportFailed = false;
    if (!opts.report.empty()) {
        std::string why = ReportClash(opts, plan);
        if (why.empty()) why = NotAReport(opts.report);
        if (!why.empty()) {
            console.line("--report " + opts.report + ": refused: " + why);
            return kExitUsage;
        }
        std::set<std::string> kept;
        for (const Job &j : jobs)
            if (!j.kept.empty()) kept.insert(j.outputKey);
        if (!kept.empty()) history.scan(opts.report, kept);
        if (!reportFile.open(opts.report, &why)) {
            console.line("cannot write the report " + opts.report + ": " + why);
            return kExitOutput;
        }
    }
    SettleClashes(opts, filter, &plan);
    for (Job &j : jobs) {
        struct stat st;
        if (j.input != "-" && j.kept.empty() && !j.statted && ::stat(j.input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            j.size = static_cast<uint64_t>(st.st_size);
    }
    // A descriptor -o names that holds a document is not written either.
    std::string document = plan.toStdout && !jobs.empty() && !jobs[0].output.empty() && !opts.overwriteDocument
                               ? DocumentAt(filter, jobs[0].output)
                               : "";
    for (Job &j : jobs)
        if (!document.empty() && j.refusal.empty())
            j.refusal = "not converted: its output " + j.output + " is " + document + " (--overwrite-document replaces it)";

    Tally tally;
    auto started = Clock::now();
    bool summarise = jobs.size() > 1 || !opts.tree.empty();
    std::unique_ptr<Progress> progress;
    Interrupts interrupts([&](int) {
        console.endBars();  // the bar's thread may still try; the process ends now
        if (summarise) console.line(Summary(plan, tally, started, true));
    });
    for (Job &j : jobs) j.interrupts = &interrupts;
    // A finished job's result, and its line of the report (built by each
    // worker for its own job, outside the lock the report's file takes).
    auto settle = [&](Job &job) {
        if (!job.refusal.empty()) job.fail(Job::Failed, job.DisplayName() + ": " + job.refusal);
        else if (!job.kept.empty()) job.status = Job::Kept;
        return opts.report.empty() ? std::string() : ReportOf(opts, filter, job, history);
    };
    // A finished job: its messages, then the counts and the report's line.
    auto report = [&](Job &job, const std::string &line) {
        for (const std::string &m : job.warnings) console.warning(m);
        for (const std::string &m : job.messages) console.line(m);
        switch (job.status) {
        case Job::Done:
            ++tally.converted;
            if (job.warned) ++tally.warned;
            if (Uncertain(job)) ++tally.uncertain;
            if (opts.verbose) console.line(job.DisplayName() + " -> " + job.OutputName() + Verdict(opts, job));
            break;
        case Job::Skipped: ++(Uncertain(job) ? tally.uncertainSkipped : tally.other); break;
        case Job::NotWp4: ++tally.other; break;
        case Job::Encrypted: ++(PasswordFailed(job) ? tally.wrongPassword : tally.encrypted); break;
        case Job::Kept:
            ++tally.kept;
            if (opts.verbose)
                console.line(job.DisplayName() + ": skipped: " + job.output +
                             (job.kept == "exists" ? " exists" : " is up to date"));
            break;
        default: ++tally.failed;
        }
        tally.bytes += job.inputSize;
        ++tally.reached;
        std::string why;
        if (!opts.report.empty() && !reportFailed && !reportFile.append(line, &why)) {
            console.line("cannot write the report " + opts.report + ": " + why);
            reportFailed = true;
        }
    };

    if (opts.progress && isatty(2) && (!plan.toStdout || !isatty(plan.streamFd)))
        progress = std::make_unique<Progress>(console, jobs, tally, FindCommand(opts.command)->progressByFiles);
    if (plan.toStdout) {
        // One after another, in the order given, into one stream; several
        // documents each begin with a "==> NAME <==" line, as head and tail
        // write them.
        std::unique_ptr<wp4host::Output> out = wp4host::FdOutput(plan.streamFd);
        bool headed = jobs.size() > 1;
        for (size_t i = 0; i < jobs.size(); ++i) {
            Job &job = jobs[i];
            if (headed) job.heading = std::string(i ? "\n" : "") + "==> " + Shown(job.DisplayName()) + " <==\n";
            if (job.refusal.empty()) RunJob(opts, filter, job, *out);
            if (out->error() == EPIPE) {
                progress.reset();
                DieOfClosedPipe();
            }
            report(job, settle(job));
            if (job.status == Job::OutputFailed) break;  // nowhere left to write
        }
    } else {
        unsigned workers = opts.jobs ? opts.jobs : std::max(1u, std::thread::hardware_concurrency());
        workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(workers, jobs.size())));
        // The k-th job taken is the (k / workers)-th of the (k % workers)-th
        // of `workers` equal stretches of the plan: a tree's files are in
        // order, directory by directory, and jobs taken at one time then lie
        // in different directories. Making and renaming a file locks its
        // directory in the kernel, so workers in one directory take turns.
        const size_t stretch = (jobs.size() + workers - 1) / workers;
        std::atomic<size_t> next{0};
        std::mutex reportLock;
        Parts parts(console, opts.verbose);
        auto work = [&] {
            for (size_t k; (k = next++) < stretch * workers;) {
                size_t i = k % workers * stretch + k / workers;
                if (i >= jobs.size()) continue;
                if (jobs[i].refusal.empty() && jobs[i].kept.empty()) ToFile(opts, filter, interrupts, parts, i, jobs[i]);
                std::string line = settle(jobs[i]);
                std::lock_guard<std::mutex> lock(reportLock);
                report(jobs[i], line);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
        work();
        for (std::thread &t : pool) t.join();
    }
    progress.reset();
    if (summarise) console.line(Summary(plan, tally, started, false));

    int status = reportFailed ? kExitOutput : plan.errorStatus;
    for (const Job &j : jobs) status = Worse(status, j.exitCode());
    return status;
}

}  // namespace wp4cli
