// What the ODT and DOCX writers share (office.h): XML escaping, the package
// time, the zip package over libzip, and the writer that follows a
// document's flows and ends its paragraphs.
#include "office.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace wp4host {
namespace office {

// ---------------------------------------------------------------------------
// XML

namespace {

// A byte of text XML does not take as it is: & < > escaped, tab and line
// feed kept, other control characters dropped (XML 1.0 cannot hold them).
bool Plain(unsigned char c) { return c > '>' || (c >= 0x20 && c != '&' && c != '<' && c != '>'); }
void AppendSpecial(std::string &to, unsigned char c) {
    if (c == '&') to += "&amp;";
    else if (c == '<') to += "&lt;";
    else if (c == '>') to += "&gt;";
    else if (c == '\t' || c == '\n') to += static_cast<char>(c);
}

}  // namespace

void AppendText(std::string &to, const char *s, size_t n) {
    const char *end = s + n, *from = s;
    for (; s < end; ++s) {
        auto c = static_cast<unsigned char>(*s);
        if (Plain(c)) continue;
        to.append(from, static_cast<size_t>(s - from));
        from = s + 1;
        AppendSpecial(to, c);
    }
    to.append(from, static_cast<size_t>(end - from));
}

void AppendText(std::string &to, const char *s, size_t n, bool &white, void (*spaces)(std::string &, size_t)) {
    const char *end = s + n, *from = s;
    bool afterSpace = white;  // a space here would follow no text, or a space
    for (const char *p = s; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c > '>') {
            afterSpace = false;
            continue;
        }
        if (c == ' ') {
            if (!afterSpace) {  // one after text: itself
                afterSpace = true;
                continue;
            }
            // One a reader would collapse: it and the rest of its run.
            to.append(from, static_cast<size_t>(p - from));
            const char *e = p;
            while (e < end && *e == ' ') ++e;
            spaces(to, static_cast<size_t>(e - p));
            from = e;
            p = e - 1;
            continue;
        }
        afterSpace = false;
        if (Plain(c)) continue;
        to.append(from, static_cast<size_t>(p - from));
        from = p + 1;
        AppendSpecial(to, c);
    }
    to.append(from, static_cast<size_t>(end - from));
    white = afterSpace;
}

std::string Escape(const std::string &in) {
    std::string s;
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t n = in.size();
    for (size_t i = 0; i < n;) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(p + i, n - i, &cp);
        bool ok = len > 0 && cp != 0xFFFE && cp != 0xFFFF;
        if (!ok) {
            AppendUtf8(s, 0xFFFD);
            ++i;
            continue;
        }
        i += len;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
        switch (cp) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        default: AppendUtf8(s, cp); break;
        }
    }
    return s;
}

std::string Pt(int64_t twips) {
    std::string s;
    AppendPt(s, twips);
    return s;
}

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

// A part's pieces, read in order by libzip.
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

zip_int64_t PartCallback(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto *r = static_cast<PartReader *>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: r->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
        size_t n = r->read(static_cast<char *>(data), static_cast<size_t>(len));
        return n == static_cast<size_t>(-1) ? -1 : static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &r->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = r->size;
        st->mtime = r->when;
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SEEK: {
        zip_int64_t at = zip_source_seek_compute_offset(r->pos, r->size, data, len, &r->error);
        if (at < 0) return -1;
        r->pos = static_cast<uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(r->pos);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0); return -1;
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
    std::vector<std::unique_ptr<PartReader>> readers;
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
                if (p.owned) {
                    ps = zip_source_buffer(za, p.bytes.data(), p.bytes.size(), 0);
                } else {
                    auto r = std::make_unique<PartReader>();
                    r->pieces = p.pieces;
                    for (const Piece &piece : p.pieces) r->size += piece.size();
                    r->when = when;
                    zip_error_init(&r->error);
                    ps = zip_source_function(za, PartCallback, r.get());
                    readers.push_back(std::move(r));
                }
                zip_int64_t idx = ps ? zip_file_add(za, p.name.c_str(), ps, 0) : -1;
                if (idx < 0) {
                    if (ps) zip_source_free(ps);
                    ok = fail(std::string("zip: ") + zip_strerror(za));
                    break;
                }
                auto i = static_cast<zip_uint64_t>(idx);
                zip_set_file_compression(za, i, p.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, p.store ? 0 : 1);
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
    for (auto &r : readers) zip_error_fini(&r->error);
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

// ---------------------------------------------------------------------------
// The writer

OfficeWriter::OfficeWriter(Output &out, const ConvertOptions &options)
    : BlockWriter(out, options,
                  options.subdocs == ConvertOptions::Subdocs::Omit ? ConvertOptions::Subdocs::Omit
                                                                   : ConvertOptions::Subdocs::End),
      notes_(options.keepInMemory, options.tempDir) {
    options_.title = TitleText(options_.title);  // dc:title, for ODT and DOCX alike
    watch(notes_);
}

void OfficeWriter::text(std::string &to, const char *s, size_t n, bool &white) {
    if (SpacesFn sp = spaces()) AppendText(to, s, n, white, sp);
    else AppendText(to, s, n);
}

}  // namespace office
}  // namespace wp4host
