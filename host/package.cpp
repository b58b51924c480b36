// The zip package of the ODT and DOCX writers (package.h): the package time
// and the archive over libzip.
#include "package.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace wp4host {
namespace office {

// ---------------------------------------------------------------------------
// Time

time_t PackageTime() {
    constexpr time_t kFixed = 315532800;  // 1980-01-01 00:00:00 UTC
    const char *env = std::getenv("SOURCE_DATE_EPOCH");
    if (!env || !*env) return kFixed;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(env, &end, 10);
    if (errno || *end || v < kFixed || v > 4102444800LL) return kFixed;  // zip times reach 2107; keep to 2100
    return static_cast<time_t>(v);
}

std::string IsoTime(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// ---------------------------------------------------------------------------
// Package

namespace {

// A part's pieces, read in order (into the slices it is deflated in).
struct PartReader {
    std::vector<Package::Piece> pieces;
    uint64_t size = 0, pos = 0;
    time_t when = 0;
    zip_error_t error;

    size_t read(char *to, size_t n) {
        size_t done = 0;
        uint64_t at = 0;
        for (const Package::Piece &p : pieces) {
            uint64_t len = p.size();
            if (pos + done < at + len && done < n) {
                uint64_t off = pos + done - at;
                size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, len - off));
                size_t got;
                if (p.text) {
                    std::memcpy(to + done, p.text->data() + off, want);
                    got = want;
                } else {
                    got = p.spool->readAt(p.from + off, to + done, want);
                }
                done += got;
                if (got < want) {
                    zip_error_set(&error, ZIP_ER_READ, EIO);
                    return static_cast<size_t>(-1);
                }
            }
            at += len;
        }
        pos += done;
        return done;
    }
};

// ---- Deflating in slices
//
// A deflated part is cut into slices of kSlice bytes at fixed offsets, and
// each slice is deflated on its own (raw deflate, level 1), with the 32 KiB
// before it as its dictionary, so its matches reach as far back as in one
// stream. Every slice but the last ends in a sync flush (an empty stored
// block: the output ends on a byte, and no block is marked final), the
// last in the stream's end, so the slices' output one after another is the
// part's one deflate stream. What a slice becomes depends on its bytes and
// the bytes before it alone, not on which thread deflated it or when: the
// package is the same bytes whatever the cores. The part's CRC-32 is the
// slices' combined (crc32_combine), and libzip stores the stream as it is
// (the source says it is deflated and gives its size and CRC).
//
// The slices are deflated by a crew: the thread writing the package and at
// most kMaxHelpers helpers, only as many as the machine has cores idle when
// the package begins (a batch of busy workers gets none). A part holds at
// most two slices a thread of the crew in memory: the one being copied to
// the archive and those read ahead for the crew.

constexpr size_t kSlice = 256 * 1024;
constexpr size_t kDictionary = 32 * 1024;  // deflate's window
constexpr unsigned kMaxHelpers = 3;

// One slice: its input (the dictionary, then its own bytes), then its
// deflated bytes and the CRC-32 of its own bytes.
struct Slice {
    std::string in;
    size_t dictionary = 0;
    bool last = false;
    std::string out;
    uint32_t crc = 0;
    bool done = false, failed = false;
};

// A deflate stream at level 1 for raw deflate, set up once per thread and
// reset for each slice.
class Deflater {
public:
    Deflater() { ready_ = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready_) deflateEnd(&z_);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    void run(Slice &c) {
        const auto *own = reinterpret_cast<const Bytef *>(c.in.data() + c.dictionary);
        const auto n = static_cast<uInt>(c.in.size() - c.dictionary);
        c.crc = static_cast<uint32_t>(crc32(0, own, n));
        c.failed = !ready_ || deflateReset(&z_) != Z_OK ||
                   (c.dictionary && deflateSetDictionary(&z_, reinterpret_cast<const Bytef *>(c.in.data()),
                                                         static_cast<uInt>(c.dictionary)) != Z_OK);
        if (c.failed) return;
        // The bound, and room for the flush's empty block and the end.
        c.out.resize(deflateBound(&z_, n) + 16);
        z_.next_in = const_cast<Bytef *>(own);
        z_.avail_in = n;
        z_.next_out = reinterpret_cast<Bytef *>(&c.out[0]);
        z_.avail_out = static_cast<uInt>(c.out.size());
        int r = deflate(&z_, c.last ? Z_FINISH : Z_SYNC_FLUSH);
        c.failed = z_.avail_in != 0 || (c.last ? r != Z_STREAM_END : r != Z_OK || z_.avail_out == 0);
        c.out.resize(c.out.size() - z_.avail_out);
        std::string().swap(c.in);
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

// Cores idle now: the cores this process may run on less the threads
// running on the machine (this one among them, /proc/loadavg's fourth
// field), at least 0; where that cannot be read, the cores less one.
unsigned CoresIdle() {
    cpu_set_t set;
    CPU_ZERO(&set);
    long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    long running = 1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        double avg[3];
        long total;
        if (std::fscanf(f, "%lf %lf %lf %ld/%ld", &avg[0], &avg[1], &avg[2], &running, &total) != 5) running = 1;
        std::fclose(f);
    }
    return static_cast<unsigned>(std::max(0L, cores - std::max(1L, running)));
}

// The crew: slices posted are deflated by whichever of its threads comes
// first; the thread that waits for one deflates queued slices meanwhile,
// so a crew without helpers deflates every slice on the waiting thread.
class Crew {
public:
    // As many helpers as asked for and the system starts (fewer deflate
    // the same bytes).
    explicit Crew(unsigned helpers) {
        try {
            for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { help(); });
        } catch (const std::system_error &) {
        }
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread &t : threads_) t.join();
    }
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;
    // Slices a part reads ahead: two a thread.
    size_t window() const { return 2 * (threads_.size() + 1); }

    void post(Slice *c) {
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back(c);
        }
        work_.notify_one();
    }
    void await(Slice *c) {
        std::unique_lock<std::mutex> lock(m_);
        while (!c->done) {
            if (queue_.empty()) {
                done_.wait(lock);
                continue;
            }
            Slice *k = queue_.front();
            queue_.pop_front();
            lock.unlock();
            own_.run(*k);
            lock.lock();
            k->done = true;
        }
    }

private:
    void help() {
        Deflater d;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Slice *k = queue_.front();
            queue_.pop_front();
            lock.unlock();
            d.run(*k);
            lock.lock();
            k->done = true;
            done_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable work_, done_;
    std::deque<Slice *> queue_;
    bool stop_ = false;
    Deflater own_;  // the waiting thread's
    std::vector<std::thread> threads_;
};

// A deflated part as libzip reads it: the slices' output in order, read
// ahead by the crew's window.
struct DeflatedPart {
    PartReader input;
    Crew *crew = nullptr;
    uint64_t slices = 0, posted = 0;  // slices in all, and read ahead so far
    std::deque<std::unique_ptr<Slice>> ahead;
    size_t copied = 0;                // of the first one's output
    std::string tail;                 // the last kDictionary bytes posted
    uint32_t crc = 0;
    bool finished = false;

    ~DeflatedPart() { settle(); }
    // No slice of it left with the crew (before it goes, or starts again).
    void settle() {
        for (auto &c : ahead) crew->await(c.get());
        ahead.clear();
    }
    void open() {
        settle();
        input.pos = 0;
        slices = std::max<uint64_t>(1, (input.size + kSlice - 1) / kSlice);
        posted = 0;
        copied = 0;
        tail.clear();
        crc = 0;
        finished = false;
    }
    bool post() {
        auto c = std::make_unique<Slice>();
        size_t n = static_cast<size_t>(std::min<uint64_t>(kSlice, input.size - input.pos));
        c->in = tail;
        c->dictionary = tail.size();
        c->in.resize(tail.size() + n);
        if (n && input.read(&c->in[tail.size()], n) != n) {
            if (input.error.zip_err == ZIP_ER_OK) zip_error_set(&input.error, ZIP_ER_READ, EIO);
            return false;
        }
        tail.assign(c->in, c->in.size() - std::min(kDictionary, c->in.size()), std::string::npos);
        c->last = ++posted == slices;
        crew->post(c.get());
        ahead.push_back(std::move(c));
        return true;
    }
    zip_int64_t read(char *to, size_t n) {
        size_t done = 0;
        while (done < n && !finished) {
            while (ahead.size() < crew->window() && posted < slices)
                if (!post()) return -1;
            Slice &c = *ahead.front();
            crew->await(&c);
            if (c.failed) {
                zip_error_set(&input.error, ZIP_ER_ZLIB, 0);
                return -1;
            }
            size_t k = std::min(n - done, c.out.size() - copied);
            std::memcpy(to + done, c.out.data() + copied, k);
            done += k;
            copied += k;
            if (copied == c.out.size()) {
                uint64_t own = c.last ? input.size - (slices - 1) * kSlice : kSlice;
                crc = static_cast<uint32_t>(crc32_combine(crc, c.crc, static_cast<z_off_t>(own)));
                finished = c.last;
                ahead.pop_front();
                copied = 0;
            }
        }
        return static_cast<zip_int64_t>(done);
    }
};

zip_int64_t DeflatedCallback(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto *d = static_cast<DeflatedPart *>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: d->open(); return 0;
    case ZIP_SOURCE_READ: return d->read(static_cast<char *>(data), static_cast<size_t>(len));
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &d->input.error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = d->input.size;
        st->mtime = d->input.when;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        if (d->finished) {
            st->crc = d->crc;
            st->valid |= ZIP_STAT_CRC;
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&d->input.error, data, len);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&d->input.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// The archive itself: an unlinked temporary file libzip writes (and seeks
// back in, to complete each entry's local header).
struct ArchiveFile {
    int fd = -1;
    uint64_t size = 0;  // written
    uint64_t pos = 0, wpos = 0;
    zip_error_t error;
};

zip_int64_t ArchiveCallback(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto *a = static_cast<ArchiveFile *>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: a->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
        ssize_t r;
        do r = ::pread(a->fd, data, static_cast<size_t>(len), static_cast<off_t>(a->pos));
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            zip_error_set(&a->error, ZIP_ER_READ, errno);
            return -1;
        }
        a->pos += static_cast<uint64_t>(r);
        return r;
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &a->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = a->size;
        st->valid = ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&a->error, data, len);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SEEK: {
        zip_int64_t at = zip_source_seek_compute_offset(a->pos, a->size, data, len, &a->error);
        if (at < 0) return -1;
        a->pos = static_cast<uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(a->pos);
    case ZIP_SOURCE_BEGIN_WRITE:
        if (::ftruncate(a->fd, 0) < 0) {
            zip_error_set(&a->error, ZIP_ER_WRITE, errno);
            return -1;
        }
        a->size = a->wpos = 0;
        return 0;
    case ZIP_SOURCE_WRITE: {
        const char *p = static_cast<const char *>(data);
        size_t left = static_cast<size_t>(len);
        while (left > 0) {
            ssize_t w = ::pwrite(a->fd, p, left, static_cast<off_t>(a->wpos));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                zip_error_set(&a->error, ZIP_ER_WRITE, errno);
                return -1;
            }
            p += w;
            left -= static_cast<size_t>(w);
            a->wpos += static_cast<uint64_t>(w);
        }
        a->size = std::max(a->size, a->wpos);
        return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        zip_int64_t at = zip_source_seek_compute_offset(a->wpos, a->size, data, len, &a->error);
        if (at < 0) return -1;
        a->wpos = static_cast<uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(a->wpos);
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE: return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&a->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// libzip turns an entry's time into the DOS time of the local time zone;
// this time's local fields are `t`'s fields in UTC, so the entry says the
// same wherever the package is made. Only localtime_r is asked (mktime
// sets the time zone up again on every call, which two threads converting
// at once must not do).
time_t LocalForUtc(time_t t) {
    auto offset = [](time_t at) {
        struct tm tm {};
        localtime_r(&at, &tm);
        return static_cast<time_t>(tm.tm_gmtoff);
    };
    time_t guess = t - offset(t);
    return t - offset(guess);
}

}  // namespace

void Package::add(const std::string &name, std::string bytes, bool store) {
    Part p;
    p.name = name;
    p.bytes = std::move(bytes);
    p.store = store;
    parts_.push_back(std::move(p));
}

void Package::add(const std::string &name, std::vector<Piece> pieces) {
    Part p;
    p.name = name;
    p.pieces = std::move(pieces);
    p.owned = false;
    parts_.push_back(std::move(p));
}

bool Package::writeTo(Output &out, std::string *error) {
    ArchiveFile file;
    zip_error_init(&file.error);
    std::string dir = tempDir_;
    file.fd = AnonymousFile(dir);
    if (file.fd < 0) {
        *error = "temporary file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string &what) {
        *error = what;
        return false;
    };
    // Helpers only where a part is longer than one slice. The crew outlives
    // the parts: each waits for its slices still with the crew as it goes.
    bool ahead = false;
    for (const Part &p : parts_) {
        uint64_t n = p.owned ? p.bytes.size() : 0;
        for (const Piece &piece : p.pieces) n += piece.size();
        ahead = ahead || (!p.store && n > kSlice);
    }
    Crew crew(helpers_ >= 0 ? static_cast<unsigned>(helpers_) : ahead ? std::min(kMaxHelpers, CoresIdle()) : 0);
    std::vector<std::unique_ptr<DeflatedPart>> deflated;
    bool ok = true;
    {
        zip_error_t zerr;
        zip_error_init(&zerr);
        zip_source_t *src = zip_source_function_create(ArchiveCallback, &file, &zerr);
        zip_t *za = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &zerr) : nullptr;
        if (!za) {
            if (src) zip_source_free(src);
            ok = fail(std::string("zip: ") + zip_error_strerror(&zerr));
            zip_error_fini(&zerr);
        } else {
            time_t when = LocalForUtc(when_);
            for (Part &p : parts_) {
                zip_source_t *ps = nullptr;
                if (p.store) {
                    ps = zip_source_buffer(za, p.bytes.data(), p.bytes.size(), 0);
                } else {
                    auto d = std::make_unique<DeflatedPart>();
                    d->crew = &crew;
                    d->input.pieces = p.owned ? std::vector<Piece>{Piece{&p.bytes}} : p.pieces;
                    for (const Piece &piece : d->input.pieces) d->input.size += piece.size();
                    d->input.when = when;
                    zip_error_init(&d->input.error);
                    ps = zip_source_function(za, DeflatedCallback, d.get());
                    deflated.push_back(std::move(d));
                }
                zip_int64_t idx = ps ? zip_file_add(za, p.name.c_str(), ps, 0) : -1;
                if (idx < 0) {
                    if (ps) zip_source_free(ps);
                    ok = fail(std::string("zip: ") + zip_strerror(za));
                    break;
                }
                auto i = static_cast<zip_uint64_t>(idx);
                zip_set_file_compression(za, i, p.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
                zip_file_set_mtime(za, i, when, 0);
            }
            if (ok && zip_close(za) < 0) {
                ok = fail(std::string("zip: ") + zip_strerror(za));
                zip_discard(za);
            } else if (!ok) {
                zip_discard(za);
            }
        }
    }
    for (auto &d : deflated) zip_error_fini(&d->input.error);
    if (ok) {
        // The archive, copied to the output.
        std::string block(64 * 1024, '\0');
        for (uint64_t at = 0; ok && at < file.size;) {
            ssize_t r = ::pread(file.fd, &block[0], block.size(), static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ok = fail(std::string("temporary file: ") + std::strerror(r < 0 ? errno : EIO));
                break;
            }
            at += static_cast<uint64_t>(r);
            if (!out.write(block.data(), static_cast<size_t>(r))) {
                error->clear();
                ok = false;
            }
        }
    }
    zip_error_fini(&file.error);
    ::close(file.fd);
    return ok;
}

}  // namespace office
}  // namespace wp4host
