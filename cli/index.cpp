// wp4 index, and reading it back for --from N --index FILE.
//
// The index is JSON Lines (docs/index-format.md): a header that binds it to
// its document, then a checkpoint at the first paragraph that begins at or
// after every 64 KiB of the document, then an end line with the number of
// paragraphs. A checkpoint holds what resuming needs (the filter's record
// and the state block's OuterSave), so --from N resumes at the last
// checkpoint at or before N and reads on from there; the index stays near
// 2 % of its document, and reading it touches only the header and one
// checkpoint.
//
// Binding. A checkpoint's record is the filter's state after the bytes
// before its offset, so it is right for exactly the documents whose bytes
// before that offset are the ones indexed (what follows, the resumed
// conversion reads itself). The header holds the document's size,
// modification and change times and SHA-256 hashes of its first and last
// 64 KiB; each checkpoint a SHA-256 of every byte before it ("before") and
// one of the 64 KiB before it and the 4 KiB at it with its own fields
// ("sample"). All but "before" are checked each time (some 200 KiB read,
// whatever the size); "before" too, reading the document up to the
// checkpoint at the speed of SHA-256, unless the document still has both
// times it had when it was indexed. The tool's version is checked as well,
// since the record is the filter's own.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "report.h"
#include "wp4structure.hpp"

namespace wp4cli {

namespace {

using Json = nlohmann::ordered_json;  // keys in the order written: a checkpoint line begins {"paragraph":

constexpr uint32_t kInterval = 64 * 1024;  // document bytes per checkpoint
constexpr uint32_t kEdge = 64 * 1024;      // bytes hashed at each end
constexpr uint32_t kLead = 64 * 1024;      // bytes before a checkpoint in its sample
constexpr uint32_t kSample = 4 * 1024;     // bytes at a checkpoint in its sample
constexpr uint32_t kBlock = 1024 * 1024;   // bytes read at a time for "before"
constexpr int kFormatVersion = 3;

bool Unbase64(const std::string &s, uint8_t *p, size_t n) {
    if (s.size() != 4 * ((n + 2) / 3)) return false;
    std::string out(s.size(), '\0');
    int len = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                              reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()));
    size_t pad = std::count(s.end() - 2, s.end(), '=');
    if (len < 0 || static_cast<size_t>(len) - pad != n) return false;
    std::memcpy(p, out.data(), n);
    return true;
}

// Base64 of any length back to its bytes.
bool Unbase64(const std::string &s, std::string *out) {
    if (s.empty() || s.size() % 4) return false;
    size_t pad = static_cast<size_t>(std::count(s.end() - 2, s.end(), '='));
    out->assign(s.size() / 4 * 3 - pad, '\0');
    return Unbase64(s, reinterpret_cast<uint8_t *>(&(*out)[0]), out->size());
}

// SHA-256 over several pieces, in hex (the report's hash).
class Hash {
public:
    Hash &add(const void *p, size_t n) {
        sha_.update(p, n);
        return *this;
    }
    Hash &add(const std::string &s) { return add(s.data(), s.size()); }
    std::string hex() { return sha_.hex(); }

private:
    Sha256 sha_;
};

// Up to `n` bytes of the document from `offset` (fewer at its end), read
// without moving the position a reader's stream has in it.
std::string BytesAt(wp4host::FileObject &file, uint64_t offset, uint32_t n) {
    std::string s(n, '\0');
    size_t have = 0;
    while (have < n) {
        size_t got = file.readAt(offset + have, &s[have], n - have);
        if (got == 0) break;
        have += got;
    }
    s.resize(have);
    return s;
}

std::string EdgeHash(wp4host::FileObject &file, bool tail) {
    int64_t size = std::min<int64_t>(file.size(), kFilterLimit);
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, kEdge));
    uint64_t at = tail ? static_cast<uint64_t>(size - n) : 0;
    return Hash().add(BytesAt(file, at, n)).hex();
}

std::string SampleHash(wp4host::FileObject &file, const wp4host::Bookmark &b) {
    uint32_t from = b.offset > kLead ? b.offset - kLead : 0;
    return Hash()
        .add(BytesAt(file, from, b.offset - from + kSample))
        .add(std::to_string(b.paragraph) + ":" + std::to_string(b.offset) + ":" + std::to_string(b.notes) + ":")
        .add(b.record.data(), b.record.size())
        .add(b.outer.data(), b.outer.size())
        .add(b.codes.bytes())
        .hex();
}

// SHA-256 of the document's bytes before an offset, taken on from one
// offset to the next (asked in increasing order); "" when the bytes
// cannot all be read.
class Before {
public:
    explicit Before(wp4host::FileObject &file) : file_(file) {}
    std::string upTo(uint64_t offset) {
        while (at_ < offset) {
            std::string bytes = BytesAt(file_, at_, static_cast<uint32_t>(std::min<uint64_t>(kBlock, offset - at_)));
            if (bytes.empty()) return {};
            sha_.update(bytes.data(), bytes.size());
            at_ += bytes.size();
        }
        return sha_.hexSoFar();
    }

private:
    wp4host::FileObject &file_;
    Sha256 sha_;
    uint64_t at_ = 0;
};

Json Checkpoint(wp4host::FileObject &file, const wp4host::Bookmark &b, Before &before) {
    Json cp;
    cp["paragraph"] = b.paragraph;
    cp["offset"] = b.offset;
    cp["record"] = Base64(b.record.data(), b.record.size());
    if (b.outer != b.record) cp["outer"] = Base64(b.outer.data(), b.outer.size());
    if (b.notes) cp["notes"] = b.notes;  // notes before it: numbering goes on from there
    std::string codes = b.codes.bytes();   // the codes that carry on into it
    if (!codes.empty()) cp["codes"] = Base64(codes.data(), codes.size());
    cp["before"] = before.upTo(b.offset);
    cp["sample"] = SampleHash(file, b);
    return cp;
}

// One JSON line; file names of any bytes are written as valid UTF-8
// (a byte that is not UTF-8 becomes U+FFFD; file_bytes keeps them).
std::string Line(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// A header's field of the type it must have, or the fallback.
std::string Text(const Json &j, const char *key, const std::string &otherwise = "") {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : otherwise;
}
int64_t Number(const Json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
}

// The lines of an index file, one at a time, without their newline.
class Lines {
public:
    explicit Lines(int fd) : in_(::fdopen(fd, "r")) {
        if (!in_) ::close(fd);
    }
    ~Lines() {
        if (in_) std::fclose(in_);
        std::free(buf_);
    }
    Lines(const Lines &) = delete;
    Lines &operator=(const Lines &) = delete;
    bool next(std::string &line) {
        ssize_t n = in_ ? ::getline(&buf_, &cap_, in_) : -1;
        if (n < 0) return false;
        line.assign(buf_, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }
    bool failed() const { return !in_ || std::ferror(in_); }

private:
    std::FILE *in_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
};

}  // namespace

void ProduceIndex(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job,
                  wp4host::Output &out) {
    std::string name = job.input == "-" ? "" : job.input.substr(job.input.rfind('/') + 1);
    Json head;
    head["format"] = "wp4-index";
    head["version"] = kFormatVersion;
    head["tool"] = std::string(kToolVersion);
    PutName(head, "file", name);
    head["size"] = file.size();
    // Nanoseconds, as text: more digits than every JSON reader keeps.
    if (job.stamp) {
        head["mtime"] = std::to_string(job.stamp->mtime);
        head["ctime"] = std::to_string(job.stamp->ctime);
    }
    head["interval"] = kInterval;
    head["head"] = EdgeHash(file, false);
    head["tail"] = EdgeHash(file, true);
    bool ok = out.write(Line(head));
    wp4host::SkimSink skim;  // nothing is converted: the paragraph breaks count, and the codes that carry on
    wp4host::Reader reader(filter, file, skim);
    if (!reader.ok()) return job.fail(Job::Failed, job.DisplayName() + ": out of memory");
    Before before(file);
    uint64_t next = kInterval;
    wp4host::Bookmark here;  // where the paragraph being read begins
    std::string pending;     // its checkpoint, written once it is known to be a paragraph
    bool more = true;
    while (more && ok) {
        here = reader.paragraph() > 1 ? reader.mark() : wp4host::Bookmark();
        if (reader.paragraph() > 1 && here.offset >= next) {
            next = (static_cast<uint64_t>(here.offset) / kInterval + 1) * kInterval;
            pending = Line(Checkpoint(file, here, before));
        }
        more = reader.readParagraph();
        if (more && !pending.empty()) ok = out.write(pending);
        if (more) pending.clear();
    }
    if (!ok) return;
    // The last stretch: the empty one after a final hard return is no
    // paragraph, and gets no checkpoint.
    bool last = wp4host::IsParagraph(filter, file, here);
    if (last && !pending.empty()) ok = out.write(pending);
    Json end;
    end["end"] = true;
    end["paragraphs"] = reader.paragraph() - (last ? 0 : 1);
    if (ok) out.write(Line(end));
    ReportMalformed(opts, reader.malformed(), job);
}

bool ReadIndex(const std::string &indexPath, uint32_t number, const wp4host::Filter &, wp4host::FileObject &file,
               const std::optional<Stamp> &stamp, wp4host::Bookmark *b, std::string *error) {
    auto refuse = [&](const std::string &why) {
        *error = "the index " + indexPath + " " + why;
        return false;
    };
    int fd;
    do fd = ::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return *error = "cannot read the index " + indexPath + ": " + std::strerror(errno), false;
    struct stat st;
    const char *notIndex = ::fstat(fd, &st) != 0 ? std::strerror(errno)
                           : S_ISDIR(st.st_mode) ? "is a directory"
                           : !S_ISREG(st.st_mode) ? "is not a regular file"
                                                  : nullptr;
    if (notIndex) {
        ::close(fd);
        return refuse(notIndex);
    }
    Lines in(fd);
    std::string line;
    if (!in.next(line)) return in.failed() ? refuse("cannot be read: " + std::string(std::strerror(errno))) : refuse("is empty");
    Json head = Json::parse(line, nullptr, false);
    if (head.is_discarded() || !head.is_object() || Text(head, "format") != "wp4-index")
        return refuse("is not an index written by wp4 index");
    if (Number(head, "version") != kFormatVersion)
        return refuse("is of index format " + std::to_string(Number(head, "version")) + ", which this wp4 no longer uses (it reads format " +
                      std::to_string(kFormatVersion) + ", bound to every byte before each checkpoint): make it again with wp4 index");
    if (Text(head, "tool") != kToolVersion)
        return refuse("was made by " + Text(head, "tool", "another tool") + "; this is " + kToolVersion + ": make it again");
    if (Number(head, "size") != file.size()) return refuse("was made for a file of another size");
    if (Text(head, "head") != EdgeHash(file, false) || Text(head, "tail") != EdgeHash(file, true))
        return refuse("was made for another document (its first or last bytes differ)");

    // The last checkpoint at or before paragraph `number`: only its line is
    // parsed; the others are told apart by their first bytes.
    static const char kPrefix[] = "{\"paragraph\":";
    std::string best;
    bool ended = false;
    while (in.next(line)) {
        if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
            ended = line.compare(0, 6, "{\"end\"") == 0;
            break;
        }
        unsigned long p = std::strtoul(line.c_str() + sizeof kPrefix - 1, nullptr, 10);
        if (p > number) {
            ended = true;  // later lines are not needed
            break;
        }
        best.swap(line);
    }
    if (!ended && in.failed()) return refuse("cannot be read: " + std::string(std::strerror(errno)));
    if (!ended) return refuse("is damaged: it ends before its end line");
    b->paragraph = 1;  // no checkpoint before `number`: from the start
    if (best.empty()) return true;
    Json cp = Json::parse(best, nullptr, false);
    if (cp.is_discarded() || !cp.is_object() || !cp["paragraph"].is_number_unsigned() ||
        !cp["offset"].is_number_unsigned() || !cp["record"].is_string() || !cp["sample"].is_string() ||
        !cp["before"].is_string())
        return refuse("is damaged (a checkpoint cannot be read)");
    b->paragraph = cp["paragraph"].get<uint32_t>();
    b->offset = cp["offset"].get<uint32_t>();
    if (!Unbase64(cp["record"].get<std::string>(), b->record.data(), b->record.size()))
        return refuse("is damaged (a checkpoint's record cannot be read)");
    if (cp.contains("outer")) {
        if (!cp["outer"].is_string() || !Unbase64(cp["outer"].get<std::string>(), b->outer.data(), b->outer.size()))
            return refuse("is damaged (a checkpoint's record cannot be read)");
    } else {
        b->outer = b->record;
    }
    if (cp.contains("notes") && !cp["notes"].is_number_unsigned()) return refuse("is damaged (a checkpoint cannot be read)");
    b->notes = cp.value("notes", 0u);
    if (cp.contains("codes")) {
        std::string codes;
        if (!cp["codes"].is_string() || !Unbase64(cp["codes"].get<std::string>(), &codes) || !b->codes.fromBytes(codes))
            return refuse("is damaged (a checkpoint's codes cannot be read)");
    }
    // Unless it is the file indexed, untouched since (every write moves
    // the change time, which no one can set back), every byte before the
    // checkpoint must still be the one indexed.
    bool untouched = stamp && Text(head, "mtime") == std::to_string(stamp->mtime) &&
                     Text(head, "ctime") == std::to_string(stamp->ctime);
    if (!untouched && cp["before"].get<std::string>() != Before(file).upTo(b->offset))
        return refuse("was made for another version of this document: its bytes before byte offset " +
                      std::to_string(b->offset) + " have changed since it was made: make it again");
    if (cp["sample"].get<std::string>() != SampleHash(file, *b))
        return refuse("does not belong to this document, or is damaged (checkpoint at byte offset " +
                      std::to_string(b->offset) + ")");
    file.seek(WPF_SEEK_SET, 0);  // where a new stream begins
    return true;
}

}  // namespace wp4cli
