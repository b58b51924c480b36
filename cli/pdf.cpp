// wp4 pdf: PDF/A-2b for archives. The document is written as our ODT
// (wp4 odt) into a private temporary directory, and LibreOffice headless
// converts it with its PDF export filter set to PDF/A-2b
// (SelectPdfVersion 2), with a profile directory of its own in the same
// temporary directory, so runs in parallel and a LibreOffice the user has
// open never meet; LibreOffice's own temporary files go there too (its
// TMPDIR). The PDF is checked (its header, its end-of-file marker), copied
// to the output and the directory removed. Without LibreOffice (soffice on
// the PATH) the command is refused before any file is read (exit status 2).
//
// LibreOffice runs in a process group of its own, registered with the
// run's Interrupts: an interrupt kills the group (soffice and the
// soffice.bin it starts) and removes the directory before the command ends
// by its signal. A LibreOffice that has not finished after --timeout
// seconds (300 by default) is killed the same way, and the file fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli.h"

extern char **environ;

namespace wp4cli {

namespace {

const char kPdfA2b[] = "pdf:writer_pdf_Export:{\"SelectPdfVersion\":{\"type\":\"long\",\"value\":\"2\"}}";

// The temporary directory of one file, removed at the end however the
// job ends (an interrupt removes it too).
struct TempTree {
    Interrupts &interrupts;
    std::string path;
    ~TempTree() {
        if (!path.empty()) interrupts.removeDirectory(path);
    }
};

// A path as a file URL: bytes other than letters, digits, "-._~/" as %XX.
std::string FileUrl(const std::string &path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || (c && std::strchr("-._~/", c))) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// The command's environment with the temporary directories LibreOffice
// reads (TMPDIR, TMP, TEMP) set to `tmp`: what it makes there goes with
// the job's directory, even when it is killed.
std::vector<std::string> EnvironmentWith(const std::string &tmp) {
    static const char *const kTmp[] = {"TMPDIR=", "TMP=", "TEMP="};
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        bool replaced = false;
        for (const char *t : kTmp) replaced = replaced || std::strncmp(*e, t, std::strlen(t)) == 0;
        if (!replaced) env.push_back(*e);
    }
    for (const char *t : kTmp) env.push_back(t + tmp);
    return env;
}

// Runs LibreOffice with standard input from /dev/null and standard output
// and error into `log` (a file); answers its exit status, -1 when it ran
// past `seconds` (it is killed), or -2 with errno when it cannot start.
int RunSoffice(Interrupts &interrupts, const std::vector<std::string> &args, const std::string &tmp,
               const std::string &log, unsigned seconds) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = interrupts.spawn(args, EnvironmentWith(tmp), &fa);
    posix_spawn_file_actions_destroy(&fa);
    return pid < 0 ? -2 : interrupts.wait(pid, seconds);
}

// Whether `fd` holds a whole PDF: its header, and the end-of-file marker
// in its last kilobyte (a file cut short has none).
bool WholePdf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 16) return false;
    char head[5];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "%PDF-", 5) != 0)
        return false;
    off_t from = std::max<off_t>(0, st.st_size - 1024);
    std::string tail(static_cast<size_t>(st.st_size - from), '\0');
    ssize_t n = ::pread(fd, &tail[0], tail.size(), from);
    return n == static_cast<ssize_t>(tail.size()) && tail.find("%%EOF") != std::string::npos;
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
    if (!job.interrupts) return job.fail(Job::Failed, name + ": LibreOffice runs only in a batch");
    TempTree tmp{*job.interrupts, job.interrupts->makeDirectory("wp4-pdf")};
    if (tmp.path.empty())
        return job.fail(Job::OutputFailed, name + ": cannot make a temporary directory: " + std::strerror(errno));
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
    ::mkdir((tmp.path + "/tmp").c_str(), 0700);
    int status = RunSoffice(*job.interrupts,
                            {soffice, "-env:UserInstallation=" + FileUrl(tmp.path + "/profile"), "--headless",
                             "--norestore", "--nolockcheck", "--convert-to", kPdfA2b, "--outdir", tmp.path + "/out", odt},
                            tmp.path + "/tmp", log, opts.timeout);
    if (status == -1)
        return job.fail(Job::Failed, name + ": LibreOffice did not finish within " + std::to_string(opts.timeout) +
                                         " s and was stopped (--timeout SECONDS sets the limit)");
    if (status == -2) return job.fail(Job::Failed, name + ": cannot run " + soffice + ": " + std::strerror(errno));
    const std::string pdf = tmp.path + "/out/document.pdf";
    int fd = ::open(pdf.c_str(), O_RDONLY | O_CLOEXEC);
    bool whole = fd >= 0 && WholePdf(fd);
    if (status != 0 || !whole) {
        if (fd >= 0) ::close(fd);
        std::string what = fd < 0 ? "made no PDF" : !whole ? "made no whole PDF" : "failed";
        std::string why = Tail(log);
        return job.fail(Job::Failed, name + ": LibreOffice " + what + " (exit status " + std::to_string(status) +
                                         (why.empty() ? "" : ": " + why) + ")");
    }
    char buf[64 * 1024];
    bool wrote = true;
    int readError = 0;
    while (wrote) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            readError = errno;
            break;
        }
        wrote = out.write(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (readError) return job.fail(Job::Failed, name + ": cannot read LibreOffice's PDF: " + std::strerror(readError));
    if (!wrote)
        job.fail(Job::OutputFailed, name + ": cannot write " + job.OutputName() +
                                        (out.failure().empty() ? "" : ": " + out.failure()));
}

}  // namespace wp4cli
