// Host file objects: the record of routines the filter calls, over a POSIX
// descriptor or over memory, and the opening of further files next to a
// document.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wp4host.hpp"

namespace wp4host {

namespace {

constexpr uint32_t kMagic = 0x57503446;  // "WP4F": a record made by this kit

// A name relative to a document's directory stays inside it: not empty, not
// absolute, no "." or ".." component, no empty component.
bool StaysInside(const std::string &name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

class PosixFile final : public FileObject {
public:
    PosixFile(int fd, std::string path, int64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
    ~PosixFile() override { close(); }

    int64_t size() const override { return size_; }
    const std::string &path() const override { return path_; }

    // Reads come out of a block of 64 KiB, read with pread(2) at the
    // position: the filter asks for 2 KiB at a time, and one system call
    // per 32 of its blocks is what keeps a conversion from paying one per
    // block. The block stays while the position moves inside it, so a
    // document of up to 64 KiB is read once whatever goes back to its
    // start (the identifier, then the filter) or reads a code's bytes
    // again (readAt). A short pread(2) is an ordinary answer, 0 bytes the
    // end (the block read before stays); a failed one leaves the position
    // where it was, so the filter's retry asks for the same bytes. A
    // block cut short by the end of the file ends the reads there: the
    // end is not asked for again at every pass (a file that grows
    // meanwhile is one that changed as it was read, which its reader
    // checks by its times and size).
    int32_t read(void *dest, uint32_t wanted, uint32_t *count) override {
        *count = 0;
        if (!holds(pos_)) {
            if (pos_ == endAt_) return 0;
            ssize_t got;
            do got = ::pread(fd_, block_.get(), kBlock, pos_);
            while (got < 0 && errno == EINTR);
            if (got < 0) return 1;
            if (got == 0) return 0;
            blockAt_ = pos_;
            blockLen_ = static_cast<size_t>(got);
            if (blockLen_ < kBlock) endAt_ = pos_ + got;
        }
        size_t n = std::min<size_t>(wanted, static_cast<size_t>(blockAt_ + static_cast<off_t>(blockLen_) - pos_));
        std::memcpy(dest, block_.get() + (pos_ - blockAt_), n);
        pos_ += static_cast<off_t>(n);
        *count = static_cast<uint32_t>(n);
        return 0;
    }

    // The object owns its descriptor, so it keeps the position itself (the
    // filter asks for it before every block it reads) and reads at it: a
    // move is no system call, but from the end, whose offset only the file
    // can tell.
    int32_t seek(int32_t origin, uint32_t offset) override {
        off_t off;
        switch (origin) {
        case WPF_SEEK_SET: off = static_cast<off_t>(offset); break;
        case WPF_SEEK_CUR: off = pos_ + static_cast<int32_t>(offset); break;
        case WPF_SEEK_END: off = ::lseek(fd_, static_cast<int32_t>(offset), SEEK_END); break;
        default: return 1;
        }
        if (off < 0) return 1;
        pos_ = off;
        return 0;
    }

    size_t readAt(uint64_t offset, void *dest, size_t n) override {
        if (offset <= static_cast<uint64_t>(INT64_MAX) - n && holds(static_cast<off_t>(offset)) &&
            static_cast<off_t>(offset + n) <= blockAt_ + static_cast<off_t>(blockLen_)) {
            std::memcpy(dest, block_.get() + (static_cast<off_t>(offset) - blockAt_), n);
            return n;
        }
        ssize_t got;
        do got = ::pread(fd_, dest, n, static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

    int32_t tell(uint32_t *position) override {
        // Past 4 GiB the position cannot be told in the filter's 32 bits.
        if (pos_ < 0 || static_cast<uint64_t>(pos_) > 0xFFFFFFFFu) return 1;
        *position = static_cast<uint32_t>(pos_);
        return 0;
    }

    int32_t close() override {
        if (fd_ < 0) return 0;
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : 1;
    }

    int32_t open(HostFile *newFile, int32_t kind, const void *what) override {
        // Kind 1 carries no file object: nothing says which document the
        // name is relative to, so it is refused (see the header).
        if (kind != WPF_OPEN_RELATED || !what) return 1;
        const auto *related = static_cast<const RelatedOpen *>(what);
        const void *nul = std::memchr(related->BaseName, 0, sizeof related->BaseName);
        if (!nul) return 1;
        std::string base(related->BaseName, static_cast<const char *>(nul));
        FileObject *anchor = FileObject::From(related->Anchor);
        if (!anchor || anchor->path().empty() || !StaysInside(base)) return 1;
        std::string error;
        std::unique_ptr<FileObject> made = OpenFile(DirectoryOf(anchor->path()) + "/" + base, &error);
        if (!made) return 1;
        *newFile = made.release()->handle();
        return 0;
    }

private:
    bool holds(off_t at) const { return at >= blockAt_ && at - blockAt_ < static_cast<off_t>(blockLen_); }

    int fd_;
    std::string path_;
    int64_t size_;
    off_t pos_ = 0;  // the position the filter sees: opened at 0, moved only here
    static constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<uint8_t[]> block_{new uint8_t[kBlock]};
    off_t blockAt_ = 0;    // the file's bytes [blockAt_, blockAt_ + blockLen_) are in block_
    size_t blockLen_ = 0;
    off_t endAt_ = -1;  // where a short pread(2) found the end, -1 before
};

// Bytes in memory: its own copy (MemoryFile) or the caller's (MemoryView).
class BufferFile final : public FileObject {
public:
    explicit BufferFile(std::vector<uint8_t> bytes)
        : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
    BufferFile(const void *data, size_t n) : data_(static_cast<const uint8_t *>(data)), size_(n) {}

    int64_t size() const override { return static_cast<int64_t>(size_); }
    const std::string &path() const override { return path_; }

    int32_t read(void *dest, uint32_t wanted, uint32_t *count) override {
        uint64_t avail = pos_ < size_ ? size_ - pos_ : 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(wanted, avail));
        if (n) std::memcpy(dest, data_ + pos_, n);
        pos_ += n;
        *count = n;
        return 0;
    }

    int32_t seek(int32_t origin, uint32_t offset) override {
        int64_t base;
        switch (origin) {
        case WPF_SEEK_SET: pos_ = offset; return 0;
        case WPF_SEEK_CUR: base = static_cast<int64_t>(pos_); break;
        case WPF_SEEK_END: base = static_cast<int64_t>(size_); break;
        default: return 1;
        }
        int64_t to = base + static_cast<int32_t>(offset);
        if (to < 0) return 1;
        pos_ = static_cast<uint64_t>(to);
        return 0;
    }

    int32_t tell(uint32_t *position) override {
        if (pos_ > 0xFFFFFFFFu) return 1;
        *position = static_cast<uint32_t>(pos_);
        return 0;
    }

    int32_t close() override { return 0; }

    size_t readAt(uint64_t offset, void *dest, size_t n) override {
        if (offset >= size_) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
        std::memcpy(dest, data_ + offset, n);
        return n;
    }

private:
    std::vector<uint8_t> owned_;
    const uint8_t *data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    std::string path_;
};

}  // namespace

// The routines in the record: each finds its object and calls it.
struct FileRoutines {
    static FileObject *Of(HostFile f) { return reinterpret_cast<FileObject::Record *>(f)->self; }
    static int32_t Close(HostFile f) {
        FileObject *o = Of(f);
        int32_t r = o->close();
        if (o->ownedByFilter_) delete o;  // made by Open: the filter is done with it
        return r;
    }
    static int32_t Read(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
        FileObject *o = Of(f);
        int32_t r = o->read(dest, wanted, count);
        if (r != 0 && !o->readFailure_) {
            int e = errno;  // before tell() can change it
            uint32_t at = 0;
            o->tell(&at);
            o->readFailure_ = Error(Error::Code::Read, e != 0 ? std::strerror(e) : "read failed", e, at);
        }
        return r;
    }
    static int32_t Seek(HostFile f, int32_t origin, uint32_t offset) { return Of(f)->seek(origin, offset); }
    static int32_t Tell(HostFile f, uint32_t *position) { return Of(f)->tell(position); }
    static int32_t Open(HostFile *newFile, int32_t kind, const void *what, int32_t) {
        // Open does not receive the file object it belongs to; with kind 9
        // the anchor inside the record is that object.
        if (kind != WPF_OPEN_RELATED || !what) return 1;
        FileObject *anchor = FileObject::From(static_cast<const RelatedOpen *>(what)->Anchor);
        if (!anchor) return 1;
        HostFile made = nullptr;
        if (anchor->open(&made, kind, what) != 0 || !made) return 1;
        FileObject::From(made)->ownedByFilter_ = true;
        *newFile = made;
        return 0;
    }
};

FileObject::FileObject() {
    record_.rtns = HostFileRoutines{FileRoutines::Close, FileRoutines::Read, nullptr, FileRoutines::Seek,
                                    FileRoutines::Tell, nullptr, FileRoutines::Open};
    record_.magic = kMagic;
    record_.self = this;
}

FileObject::~FileObject() { record_.magic = 0; }

FileObject *FileObject::From(HostFile file) {
    if (!file || file == WPF_BAD_FILE) return nullptr;
    auto *r = reinterpret_cast<Record *>(file);
    return r->magic == kMagic ? r->self : nullptr;
}

int32_t FileObject::open(HostFile *, int32_t, const void *) { return 1; }

size_t FileObject::readAt(uint64_t offset, void *dest, size_t n) {
    uint32_t back = 0, got = 0;
    if (offset > 0xFFFFFFFFu || n > 0xFFFFFFFFu || tell(&back) != 0) return 0;
    if (seek(WPF_SEEK_SET, static_cast<uint32_t>(offset)) == 0 && read(dest, static_cast<uint32_t>(n), &got) != 0) got = 0;
    seek(WPF_SEEK_SET, back);
    return got;
}

std::unique_ptr<FileObject> OpenFile(const std::string &path, Error *error) {
    // O_NONBLOCK: opening a FIFO with no writer, or some devices, would wait
    // for ever; such a file is refused below, and a regular file reads the
    // same with the flag cleared.
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = Error(Error::Code::Open, std::strerror(errno), errno);
        return nullptr;
    }
    return FileFromDescriptor(fd, path, error);
}

std::unique_ptr<FileObject> FileFromDescriptor(int fd, const std::string &path, Error *error) {
    auto fail = [&](const char *why, int e) -> std::unique_ptr<FileObject> {
        if (error) *error = Error(Error::Code::Open, why, e);
        return nullptr;
    };
    struct stat st;
    int e = 0;
    const char *refused = nullptr;
    if (::fstat(fd, &st) != 0) refused = std::strerror(e = errno);
    else if (S_ISDIR(st.st_mode)) refused = "is a directory", e = EISDIR;
    else if (!S_ISREG(st.st_mode)) refused = "not a regular file";
    else {
        // The object reads with pread(2) at a position of its own: the
        // descriptor's offset is never used, nor moved.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (refused) {
        ::close(fd);
        return fail(refused, e);
    }
    return std::make_unique<PosixFile>(fd, path, static_cast<int64_t>(st.st_size));
}

std::unique_ptr<FileObject> OpenFile(const std::string &path, std::string *error) {
    Error e;
    std::unique_ptr<FileObject> file = OpenFile(path, &e);
    if (!file && error) *error = e.message;
    return file;
}

std::unique_ptr<FileObject> MemoryFile(std::vector<uint8_t> bytes) {
    return std::make_unique<BufferFile>(std::move(bytes));
}

std::unique_ptr<FileObject> MemoryView(const void *data, size_t n) { return std::make_unique<BufferFile>(data, n); }

}  // namespace wp4host
