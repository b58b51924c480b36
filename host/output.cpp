// Where converters write: a buffered file descriptor, or a string; and
// the converters' own buffer and spool (output.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace wp4host {

namespace {

// Every byte or an errno: short writes continue, EINTR is retried.
int WriteAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

class BufferedFdOutput final : public Output {
public:
    explicit BufferedFdOutput(int fd) : fd_(fd) { buffer_.reserve(kSize); }
    ~BufferedFdOutput() override { flush(); }

    bool write(const char *data, size_t n) override {
        if (errno_) return false;
        if (buffer_.size() + n > kSize && !flush()) return false;
        if (n >= kSize) return put(data, n);
        buffer_.append(data, n);
        return true;
    }

    bool flush() override {
        if (errno_) return false;
        bool ok = put(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    std::string failure() const override { return errno_ ? std::strerror(errno_) : ""; }
    int error() const override { return errno_; }

private:
    static constexpr size_t kSize = 64 * 1024;

    // Every byte or a failure: EPIPE (SIGPIPE ignored), ENOSPC and the rest
    // stop the output for good.
    bool put(const char *p, size_t n) {
        errno_ = WriteAll(fd_, p, n);
        return errno_ == 0;
    }

    int fd_;
    int errno_ = 0;
    std::string buffer_;
};

class StringAppendOutput final : public Output {
public:
    explicit StringAppendOutput(std::string &into) : into_(into) {}
    bool write(const char *data, size_t n) override {
        into_.append(data, n);
        return true;
    }

private:
    std::string &into_;
};

}  // namespace

// ---- Chunk

void Chunk::send() {
    if (end_ == 0) return;
    last_ = block_[end_ - 1];
    sent_ += end_;
    if (!failed_ && !out_.write(block_, end_)) failed_ = true;
    end_ = 0;
}

void Chunk::appendLong(const char *s, size_t n) {
    send();
    if (n < kSize) {
        append(s, n);
        return;
    }
    last_ = s[n - 1];
    sent_ += n;
    if (!failed_ && !out_.write(s, n)) failed_ = true;
}

// ---- Spool

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

void Spool::fail(int error) {
    if (!errno_) errno_ = error;
    mem_.clear();
    mem_.shrink_to_fit();
}

// The temporary file has no name: O_TMPFILE where the file system has it,
// else a name made by mkstemp and removed at once.
void Spool::spill() {
    if (errno_) {
        mem_.clear();
        return;
    }
    if (fd_ < 0) {
        std::string dir = dir_;
        if (dir.empty()) {
            const char *env = std::getenv("TMPDIR");
            dir = env && *env ? env : "/tmp";
            dir_ = dir;  // named in failure()
        }
#ifdef O_TMPFILE
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
        if (fd_ < 0) {
            std::string name = dir + "/wp4-XXXXXX";
            fd_ = ::mkostemp(&name[0], O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.c_str());
        }
        if (fd_ < 0) return fail(errno);
    }
    if (int e = WriteAll(fd_, mem_.data(), mem_.size())) return fail(e);
    mem_.clear();
}

bool Spool::sendTo(Output &to) {
    bool ok = true;
    if (fd_ >= 0 && !errno_) {
        if (::lseek(fd_, 0, SEEK_SET) < 0) {
            fail(errno);
        } else {
            static constexpr size_t kBlock = 64 * 1024;
            std::string block(kBlock, '\0');
            while (ok) {
                ssize_t r = ::read(fd_, &block[0], kBlock);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) fail(errno);
                if (r <= 0) break;
                ok = to.write(block.data(), static_cast<size_t>(r));
            }
        }
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (ok && !mem_.empty()) ok = to.write(mem_);
    mem_.clear();
    return ok;
}

std::string Spool::failure() const {
    if (!errno_) return "";
    std::string dir = dir_;
    if (dir.empty()) {
        const char *env = std::getenv("TMPDIR");
        dir = env && *env ? env : "/tmp";
    }
    return "temporary file in " + dir + ": " + std::strerror(errno_);
}

std::unique_ptr<Output> FdOutput(int fd) { return std::make_unique<BufferedFdOutput>(fd); }
std::unique_ptr<Output> StringOutput(std::string &into) { return std::make_unique<StringAppendOutput>(into); }

}  // namespace wp4host
