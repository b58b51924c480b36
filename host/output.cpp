// Where converters write: a buffered file descriptor, or a string.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wp4host.hpp"

namespace wp4host {

namespace {

class FdSink final : public Output {
public:
    explicit FdSink(int fd) : fd_(fd) { buffer_.reserve(kSize); }
    ~FdSink() override { flush(); }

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

private:
    static constexpr size_t kSize = 64 * 1024;

    // Every byte or a failure: short writes continue, EINTR is retried;
    // EPIPE (SIGPIPE ignored), ENOSPC and the rest stop the output for good.
    bool put(const char *p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                errno_ = errno;
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    int fd_;
    int errno_ = 0;
    std::string buffer_;
};

class StringSink final : public Output {
public:
    explicit StringSink(std::string &into) : into_(into) {}
    bool write(const char *data, size_t n) override {
        into_.append(data, n);
        return true;
    }

private:
    std::string &into_;
};

}  // namespace

std::unique_ptr<Output> FdOutput(int fd) { return std::make_unique<FdSink>(fd); }
std::unique_ptr<Output> StringOutput(std::string &into) { return std::make_unique<StringSink>(into); }

}  // namespace wp4host
