// wp4 pdf: PDF/A-2b for archives. The document is written as our ODT
// (wp4 odt) into a private temporary directory, and LibreOffice headless
// converts it with its PDF export filter set to PDF/A-2b
// (SelectPdfVersion 2), with a profile directory of its own in the same
// temporary directory, so runs in parallel and a LibreOffice the user has
// open never meet. The PDF is then copied to the output and the directory
// removed. Without LibreOffice (soffice on the PATH) the command is refused
// before any file is read (exit status 2).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli.h"

extern char **environ;

namespace wp4cli {

namespace {

const char kPdfA2b[] = "pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"2\"}}";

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

struct TempTree {
    std::string path;
    ~TempTree() {
        if (!path.empty()) RemoveTree(path);
    }
};

// Runs argv with standard input from /dev/null and standard output and
// error into `log` (a file); answers the exit status, or -1 with errno.
int Run(const std::vector<std::string> &args, const std::string &log) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The command blocks and ignores signals for its own handling; the
    // child starts with none blocked and every one at its default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int e = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (e != 0) {
        errno = e;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Tail(const std::string &path) {
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

}  // namespace

std::string FindProgram(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        std::string p = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return "";
}

void ProducePdf(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job,
                wp4host::Output &out) {
    const std::string name = job.DisplayName();
    std::string soffice = FindProgram("soffice");
    if (soffice.empty()) return job.fail(Job::Failed, name + ": LibreOffice (soffice) is not on the PATH");
    const char *env = std::getenv("TMPDIR");
    TempTree tmp;
    tmp.path = std::string(env && *env ? env : "/tmp") + "/wp4-pdf-XXXXXX";
    if (!::mkdtemp(&tmp.path[0])) {
        std::string why = std::strerror(errno);
        tmp.path.clear();
        return job.fail(Job::OutputFailed, name + ": cannot make a temporary directory: " + why);
    }
    // Our ODT of the document.
    const std::string odt = tmp.path + "/document.odt";
    {
        int fd = ::open(odt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return job.fail(Job::OutputFailed, name + ": cannot write " + odt + ": " + std::strerror(errno));
        std::unique_ptr<wp4host::Output> o = wp4host::FdOutput(fd);
        Options odtOpts = opts;
        odtOpts.command = "odt";
        odtOpts.flat = false;
        Job inner;
        inner.input = job.input;
        inner.output = odt;
        inner.record = job.record;  // the malformed codes go into the report
        ProduceConversion(odtOpts, filter, file, inner, *o);
        bool flushed = o->flush();
        ::close(fd);
        for (const std::string &w : inner.warnings) job.warnings.push_back(w);
        job.warned = job.warned || inner.warned;
        if (inner.status != Job::Pending && inner.status != Job::Done) {
            for (const std::string &m : inner.messages) job.fail(inner.status, m);
            return;
        }
        if (!flushed) return job.fail(Job::OutputFailed, name + ": cannot write " + odt);
    }
    // LibreOffice, PDF/A-2b.
    const std::string log = tmp.path + "/soffice.log";
    int status = Run({soffice, "-env:UserInstallation=file://" + tmp.path + "/profile", "--headless", "--norestore",
                      "--nolockcheck", "--convert-to", kPdfA2b, "--outdir", tmp.path + "/out", odt},
                     log);
    const std::string pdf = tmp.path + "/out/document.pdf";
    int fd = ::open(pdf.c_str(), O_RDONLY | O_CLOEXEC);
    if (status != 0 || fd < 0) {
        if (fd >= 0) ::close(fd);
        std::string why = status < 0 ? std::strerror(errno) : Tail(log);
        return job.fail(Job::Failed, name + ": LibreOffice made no PDF (exit status " + std::to_string(status) +
                                         (why.empty() ? "" : ": " + why) + ")");
    }
    char buf[64 * 1024];
    ssize_t n;
    bool ok = true;
    while (ok && (n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ok = out.write(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        job.fail(Job::OutputFailed, name + ": cannot write " + job.OutputName() +
                                        (out.failure().empty() ? "" : ": " + out.failure()));
}

}  // namespace wp4cli
