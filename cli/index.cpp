// wp4 index, and reading it back for --from N --index FILE.
//
// The index is JSON Lines (docs/index-format.md): a header that binds it to
// its document, then a checkpoint at the first paragraph that begins at or
// after every 64 KiB of the document, then an end line. A checkpoint holds
// what resuming needs (the filter's record and the state block's
// OuterSave), so --from N resumes at the last checkpoint at or before N and
// reads on from there; the index stays near 2 % of its document, and
// reading it touches only the header and one checkpoint.
//
// Binding: the header holds the document's size and SHA-256 hashes of its
// first and last 64 KiB, and each checkpoint a SHA-256 of the 4 KiB of the
// document at its offset together with its own fields; all are checked
// before the checkpoint is used, and so is the tool's version, since the
// record is the filter's own.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "report.h"

namespace wp4cli {

namespace {

using Json = nlohmann::ordered_json;  // keys in the order written: a checkpoint line begins {"paragraph":

constexpr uint32_t kInterval = 64 * 1024;  // document bytes per checkpoint
constexpr uint32_t kEdge = 64 * 1024;      // bytes hashed at each end
constexpr uint32_t kSample = 4 * 1024;     // bytes hashed at each checkpoint
constexpr int kFormatVersion = 1;

std::string Base64(const uint8_t *p, size_t n) {
    std::string s(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&s[0]), p, static_cast<int>(n));
    s.resize(static_cast<size_t>(len));
    return s;
}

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

// Up to `n` bytes of the document from `offset` (fewer at its end).
std::string BytesAt(wp4host::FileObject &file, uint32_t offset, uint32_t n) {
    std::string s(n, '\0');
    if (file.seek(WPF_SEEK_SET, offset) != 0) return {};
    uint32_t have = 0;
    while (have < n) {
        uint32_t got = 0;
        if (file.read(&s[have], n - have, &got) != 0 || got == 0) break;
        have += got;
    }
    s.resize(have);
    return s;
}

std::string EdgeHash(wp4host::FileObject &file, bool tail) {
    int64_t size = std::min<int64_t>(file.size(), kFilterLimit);
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, kEdge));
    uint32_t at = tail ? static_cast<uint32_t>(size - n) : 0;
    return Hash().add(BytesAt(file, at, n)).hex();
}

std::string CheckpointHash(wp4host::FileObject &file, const wp4host::Bookmark &b) {
    return Hash()
        .add(BytesAt(file, b.offset, kSample))
        .add(std::to_string(b.paragraph) + ":" + std::to_string(b.offset) + ":" + std::to_string(b.notes) + ":")
        .add(b.record.data(), b.record.size())
        .add(b.outer.data(), b.outer.size())
        .hex();
}

// One JSON line; file names of any bytes are written as valid UTF-8
// (a byte that is not UTF-8 becomes U+FFFD).
std::string Line(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

void ProduceIndex(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job,
                  wp4host::Output &out) {
    std::string name = job.input == "-" ? "" : job.input.substr(job.input.rfind('/') + 1);
    Json head;
    head["format"] = "wp4-index";
    head["version"] = kFormatVersion;
    head["tool"] = std::string(kToolVersion);
    head["file"] = name;
    head["size"] = file.size();
    head["interval"] = kInterval;
    head["head"] = EdgeHash(file, false);
    head["tail"] = EdgeHash(file, true);
    bool ok = out.write(Line(head));
    file.seek(WPF_SEEK_SET, 0);  // where a new stream begins
    wp4host::Sink skim;  // nothing is converted: only the paragraph breaks count
    wp4host::Reader reader(filter, file, skim);
    if (!reader.ok()) return job.fail(Job::Failed, job.DisplayName() + ": out of memory");
    uint64_t next = kInterval;
    bool more = true;
    while (more && ok) {
        if (reader.paragraph() > 1) {
            wp4host::Bookmark b = reader.mark();
            if (b.offset >= next) {
                next = (static_cast<uint64_t>(b.offset) / kInterval + 1) * kInterval;
                Json cp;
                cp["paragraph"] = b.paragraph;
                cp["offset"] = b.offset;
                cp["record"] = Base64(b.record.data(), b.record.size());
                if (b.outer != b.record) cp["outer"] = Base64(b.outer.data(), b.outer.size());
                if (b.notes) cp["notes"] = b.notes;  // notes before it: numbering goes on from there
                // The reader's position stays where it was: the hash reads
                // through the file object, and the stream seeks back.
                cp["sample"] = CheckpointHash(file, b);
                if (!reader.resume(b)) return job.fail(Job::Failed, job.DisplayName() + ": cannot seek back to paragraph " + std::to_string(b.paragraph));
                ok = out.write(Line(cp));
            }
        }
        more = reader.readParagraph();
    }
    Json end;
    end["end"] = true;
    if (ok) out.write(Line(end));
    ReportMalformed(opts, reader.malformed(), job);
}

bool ReadIndex(const std::string &indexPath, uint32_t number, const wp4host::Filter &, wp4host::FileObject &file,
               wp4host::Bookmark *b, std::string *error) {
    std::ifstream in(indexPath, std::ios::binary);
    if (!in) return *error = "cannot read the index " + indexPath + ": " + std::strerror(errno), false;
    auto refuse = [&](const std::string &why) {
        *error = "the index " + indexPath + " " + why;
        return false;
    };
    std::string line;
    Json head;
    if (!std::getline(in, line)) return refuse("is empty");
    head = Json::parse(line, nullptr, false);
    if (head.is_discarded() || !head.is_object() || head.value("format", "") != "wp4-index")
        return refuse("is not an index written by wp4 index");
    if (head.value("version", 0) != kFormatVersion || head.value("tool", "") != kToolVersion)
        return refuse("was made by " + head.value("tool", std::string("another tool")) + "; this is " + kToolVersion +
                      ": make it again");
    if (!head.contains("size") || !head["size"].is_number_integer() || head["size"].get<int64_t>() != file.size())
        return refuse("was made for a file of another size");
    if (head.value("head", "") != EdgeHash(file, false) || head.value("tail", "") != EdgeHash(file, true))
        return refuse("was made for another document (its first or last bytes differ)");
    file.seek(WPF_SEEK_SET, 0);  // where a new stream begins

    // The last checkpoint at or before paragraph `number`: only its line is
    // parsed; the others are told apart by their first bytes.
    static const char kPrefix[] = "{\"paragraph\":";
    std::string best;
    bool ended = false;
    while (std::getline(in, line)) {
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
    if (!ended && !in.eof()) return refuse("cannot be read: " + std::string(std::strerror(errno)));
    if (!ended) return refuse("is damaged: it ends before its end line");
    b->paragraph = 1;  // no checkpoint before `number`: from the start
    if (best.empty()) return true;
    Json cp = Json::parse(best, nullptr, false);
    if (cp.is_discarded() || !cp.is_object() || !cp["paragraph"].is_number_unsigned() ||
        !cp["offset"].is_number_unsigned() || !cp["record"].is_string() || !cp["sample"].is_string())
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
    bool same = cp["sample"].get<std::string>() == CheckpointHash(file, *b);
    file.seek(WPF_SEEK_SET, 0);
    if (!same)
        return refuse("does not belong to this document, or is damaged (checkpoint at byte offset " +
                      std::to_string(b->offset) + ")");
    return true;
}

}  // namespace wp4cli
