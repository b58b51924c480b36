// wp4 serve: the answer to one request with a document. The document goes
// through the command's own per-job policy (RunOpenJob: identification
// first, the 4 GiB limit, the malformed-code warnings) and the command's
// converters; what is written here is how the answer is wrapped:
//
//   text      wp4 text's bytes
//   html      wp4 html's page, the metadata as <meta> elements before its
//             <title>
//   xml       Tika's XHTML: the metadata as <meta/> in the head, each line
//             of wp4 text as a <p> in the body (a hard page's form-feed line
//             as an empty <div class="page-break"/>, since XML has no form
//             feed), so the body's text is wp4 text --form-feeds blank
//   markdown  wp4 md's bytes
//
// and, for the JSON shapes, one object of the metadata with the content as
// X-TIKA:content, escaped as it streams. The metadata comes first (a pass
// counting the document once it is known to be one), what is known only
// at the end (the parse time, the warnings, a writeLimit reached) after.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "serve.h"
#include "wp4structure.hpp"

namespace wp4cli {
namespace serve {

using Clock = std::chrono::steady_clock;
using Meta = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Bodies and stops

bool MemoryBudget::take(size_t n) {
    size_t used = used_.load();
    do {
        if (used + n > limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
}

Body::~Body() {
    if (fd_ >= 0) ::close(fd_);
    budget_.give(taken_);
}

bool Body::append(const char *data, size_t n, std::string *error) {
    if (n == 0) return true;
    if (fd_ < 0 && memory_.size() + n <= kKeepInMemory && budget_.take(n)) {
        taken_ += n;
        size_t at = memory_.size();
        if (memory_.capacity() < at + n) memory_.reserve(std::max(at + n, std::min(kKeepInMemory, 2 * (at + n))));
        memory_.resize(at + n);
        std::memcpy(memory_.data() + at, data, n);
        size_ += n;
        return true;
    }
    auto put = [&](const void *p, size_t len) {
        const char *c = static_cast<const char *>(p);
        while (len > 0) {
            ssize_t w = ::write(fd_, c, len);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            c += w;
            len -= static_cast<size_t>(w);
        }
        return true;
    };
    if (fd_ < 0) {
        std::string dir;
        fd_ = TemporaryFile(&dir);
        if (fd_ < 0) {
            *error = "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
            return false;
        }
        bool ok = put(memory_.data(), memory_.size());
        std::vector<uint8_t>().swap(memory_);
        if (!ok) {
            *error = std::string("cannot write a temporary file: ") + std::strerror(errno);
            return false;
        }
    }
    if (!put(data, n)) {
        *error = std::string("cannot write a temporary file: ") + std::strerror(errno);
        return false;
    }
    size_ += n;
    return true;
}

Input Body::open() {
    Input in;
    in.size = size_;
    if (fd_ >= 0) {
        wp4host::Error e;
        in.copied = true;
        in.file = wp4host::FileFromDescriptor(fd_, "", &e);  // owns the descriptor from here
        fd_ = -1;
        if (!in.file) in.error = e.message;
    } else {
        in.file = wp4host::MemoryFile(std::move(memory_));
    }
    return in;
}

void Stop::stop(Stopped why) {
    int none = 0;
    why_.compare_exchange_strong(none, static_cast<int>(why));
}

bool Stop::stopped() {
    if (why_.load(std::memory_order_relaxed) == 0 && Clock::now() > deadline_) stop(Stopped::TimeLimit);
    return why_.load() != 0;
}

Stopped Stop::why() {
    stopped();
    return static_cast<Stopped>(why_.load());
}

namespace {

// Writes are refused for every stop but Enough (the content wanted is
// complete and the answer's end is still to be written).
bool Refused(Stop &stop) { return stop.stopped() && stop.why() != Stopped::Enough; }

// The document as the filter reads it: once the conversion is stopped, it
// ends there (a read of nothing, not a failure), so the converter closes
// what it has open and the worker is free at once. It opens nothing next
// to itself: a request's document has no directory on the server.
class StopFile final : public wp4host::FileObject {
public:
    StopFile(std::unique_ptr<wp4host::FileObject> inner, Stop &stop) : inner_(std::move(inner)), stop_(stop) {}
    int64_t size() const override { return inner_->size(); }
    const std::string &path() const override { return inner_->path(); }
    int32_t read(void *dest, uint32_t wanted, uint32_t *count) override {
        if (ended()) {
            *count = 0;
            return 0;
        }
        return inner_->read(dest, wanted, count);
    }
    int32_t seek(int32_t origin, uint32_t offset) override { return inner_->seek(origin, offset); }
    int32_t tell(uint32_t *position) override { return inner_->tell(position); }
    int32_t close() override { return inner_->close(); }
    int32_t open(HostFile *, int32_t, const void *) override { return 1; }
    size_t readAt(uint64_t offset, void *dest, size_t n) override { return ended() ? 0 : inner_->readAt(offset, dest, n); }
    const std::string &failure() const { return inner_->readError(); }

private:
    // The clock is read at every 16th call: the filter reads in small
    // blocks, and a time limit is kept to a few microseconds either way.
    bool ended() { return (++calls_ & 15) == 0 ? stop_.stopped() : stop_.flagged(); }
    unsigned calls_ = 15;
    std::unique_ptr<wp4host::FileObject> inner_;
    Stop &stop_;
};

// ---------------------------------------------------------------------------
// The links between a converter and the reply

// An Output that passes what it is given on to the next link, and is
// closed once the converter is done.
class Link : public wp4host::Output {
public:
    explicit Link(Link *next) : next_(next) {}
    virtual bool close() { return next_ ? next_->close() : true; }
    std::string failure() const override { return next_ ? next_->failure() : ""; }
    int error() const override { return next_ ? next_->error() : 0; }

protected:
    bool pass(const char *p, size_t n) { return n == 0 || next_->write(p, n); }
    bool pass(const std::string &s) { return pass(s.data(), s.size()); }
    Link *next_;
};

// The last link: the reply, its head sent with the first byte (or at the
// close of an empty answer); the output limit.
class ToReply final : public Link {
public:
    ToReply(Reply &reply, Stop &stop, Fields fields) : Link(nullptr), reply_(reply), stop_(stop), fields_(std::move(fields)) {}
    bool write(const char *p, size_t n) override {
        if (Refused(stop_)) return false;
        start();
        if (bytes_ + n > stop_.maxOutput()) {
            stop_.stop(Stopped::OutputLimit);
            return false;
        }
        bytes_ += n;
        return reply_.write(p, n);
    }
    bool close() override {
        start();
        return !Refused(stop_);
    }
    std::string failure() const override {
        return why_;
    }
    uint64_t bytes() const { return bytes_; }

private:
    void start() {
        if (started_) return;
        started_ = true;
        reply_.head(200, fields_);
    }
    Reply &reply_;
    Stop &stop_;
    Fields fields_;
    bool started_ = false;
    uint64_t bytes_ = 0;
    std::string why_ = "the answer was stopped";
};

// The head written before the first byte (or at the close), the tail after
// the last.
class Envelope final : public Link {
public:
    Envelope(Link *next, std::function<std::string()> head, std::function<std::string()> tail)
        : Link(next), head_(std::move(head)), tail_(std::move(tail)) {}
    bool write(const char *p, size_t n) override { return open() && pass(p, n); }
    bool close() override { return open() && pass(tail_()) && Link::close(); }

private:
    bool open() {
        if (opened_) return true;
        opened_ = true;
        return pass(head_());
    }
    std::function<std::string()> head_, tail_;
    bool opened_ = false;
};

// UTF-8 as the inside of a JSON string: quotes, backslashes and control
// characters escaped, a byte that is not UTF-8 as U+FFFD (a sequence may
// be split between two writes).
class JsonText final : public Link {
public:
    using Link::Link;
    bool write(const char *p, size_t n) override {
        std::string out;
        out.reserve(n + n / 8 + 8);
        for (size_t i = 0; i < n; ++i) put(static_cast<unsigned char>(p[i]), out);
        return pass(out);
    }
    bool close() override {
        std::string out;
        if (!seq_.empty()) out += "\\ufffd";
        seq_.clear();
        return pass(out) && Link::close();
    }

private:
    void put(unsigned char b, std::string &out) {
        if (!seq_.empty()) {
            if ((b & 0xC0) == 0x80) {
                seq_ += static_cast<char>(b);
                if (seq_.size() == need_) {
                    char32_t cp;
                    out += wp4host::DecodeUtf8(reinterpret_cast<const unsigned char *>(seq_.data()), seq_.size(), &cp) ? seq_ : "\\ufffd";
                    seq_.clear();
                }
                return;
            }
            out += "\\ufffd";  // cut short: this byte starts afresh
            seq_.clear();
        }
        if (b < 0x80) {
            static const char kHex[] = "0123456789abcdef";
            switch (b) {
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case '\n': out += "\\n"; return;
            case '\t': out += "\\t"; return;
            case '\r': out += "\\r"; return;
            case '\f': out += "\\f"; return;
            case '\b': out += "\\b"; return;
            default:
                if (b < 0x20) {
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                } else {
                    out += static_cast<char>(b);
                }
                return;
            }
        }
        need_ = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
        if (need_ == 0) out += "\\ufffd";
        else seq_ = static_cast<char>(b);
    }
    std::string seq_;
    size_t need_ = 0;
};

// Tika's writeLimit: at most `limit` characters (UTF-16 units, as Java
// counts them; a character past U+FFFF is two) pass, cut between
// characters; past them the conversion is stopped as Enough.
class CharLimit final : public Link {
public:
    CharLimit(Link *next, int64_t limit, Stop &stop) : Link(next), limit_(limit), stop_(stop) {}
    bool write(const char *p, size_t n) override {
        if (cut_) return true;
        size_t i = 0;
        for (; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(p[i]);
            if ((b & 0xC0) == 0x80) continue;  // inside a character already counted
            int units = b >= 0xF0 ? 2 : 1;
            if (used_ + units > limit_) {
                cut_ = true;
                stop_.stop(Stopped::Enough);
                break;
            }
            used_ += units;
        }
        return pass(p, i);
    }
    bool reached() const { return cut_; }

private:
    int64_t limit_, used_ = 0;
    Stop &stop_;
    bool cut_ = false;
};

// Text as XML character data: & < > escaped, and for attributes " too;
// the control characters XML 1.0 cannot hold (all but tab and newline)
// left out.
void AppendXml(std::string &out, const char *p, size_t n, bool attribute) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) out += "&quot;";
            else out += '"';
            break;
        default:
            if (c < 0x20 && c != '\t' && (attribute || c != '\n')) break;
            out += static_cast<char>(c);
        }
    }
}
std::string Xml(const std::string &s, bool attribute = false) {
    std::string out;
    AppendXml(out, s.data(), s.size(), attribute);
    return out;
}

// The lines of wp4 text as the <p> elements of Tika's XHTML body.
class XhtmlBody final : public Link {
public:
    XhtmlBody(Link *next, std::function<std::string()> head) : Link(next), head_(std::move(head)) {}
    bool write(const char *p, size_t n) override {
        std::string out;
        if (!opened_) {
            opened_ = true;
            out = head_();
        }
        out.reserve(out.size() + n + 16);
        size_t run = 0;  // start of the run of plain bytes
        auto flush = [&](size_t to) {
            AppendXml(out, p + run, to - run, false);
        };
        for (size_t i = 0; i < n; ++i) {
            char c = p[i];
            if (formFeed_) {
                formFeed_ = false;
                if (c == '\n') {
                    out += "<div class=\"page-break\"/>\n";
                    run = i + 1;
                    continue;
                }
                out += "<p>";  // a form feed inside a line: left out
                atStart_ = false;
            }
            if (atStart_) {
                if (c == '\f') {
                    formFeed_ = true;
                    run = i + 1;
                    continue;
                }
                out += "<p>";
                atStart_ = false;
                run = i;
            }
            if (c == '\n') {
                flush(i);
                out += "</p>\n";
                atStart_ = true;
                run = i + 1;
            }
        }
        if (!atStart_ && !formFeed_) flush(n);
        return pass(out);
    }
    bool close() override {
        std::string out = opened_ ? "" : head_();
        opened_ = true;
        if (formFeed_) out += "<div class=\"page-break\"/>";
        else if (!atStart_) out += "</p>";
        formFeed_ = false;
        atStart_ = true;
        out += "</body></html>\n";
        return pass(out) && Link::close();
    }

private:
    std::function<std::string()> head_;
    bool opened_ = false, atStart_ = true, formFeed_ = false;
};

// wp4 html's page with the metadata's <meta> elements before its <title>.
class HtmlMeta final : public Link {
public:
    HtmlMeta(Link *next, std::function<std::string()> tags) : Link(next), tags_(std::move(tags)) {}
    bool write(const char *p, size_t n) override {
        if (done_) return pass(p, n);
        held_.append(p, n);
        size_t at = held_.find("<title>");
        if (at == std::string::npos && held_.size() < 8192) return true;
        done_ = true;
        if (at == std::string::npos) return pass(held_);
        return pass(held_.data(), at) && pass(tags_()) && pass(held_.data() + at, held_.size() - at);
    }
    bool close() override {
        if (!done_) {
            done_ = true;
            if (!pass(held_)) return false;
        }
        return Link::close();
    }

private:
    std::function<std::string()> tags_;
    std::string held_;
    bool done_ = false;
};

// ---------------------------------------------------------------------------
// Metadata

std::string Number(uint64_t n) { return std::to_string(n); }

// What is known before the content: the request, the identification and
// the document's counts. Values are strings, as Tika gives them.
Meta Describe(const Route &route, const Job &job, uint64_t size, const wp4host::Counts *counts,
              const wp4host::MalformedCodes *malformed) {
    const wp4host::Identification &id = *job.identification;
    Meta m = Meta::object();
    m["Content-Type"] = id.mime.empty() ? "application/octet-stream" : id.mime;
    m["Content-Length"] = Number(size);
    if (!route.resourceName.empty()) m["resourceName"] = route.resourceName;
    m["X-TIKA:Parsed-By"] = Meta::array({"wp4filter"});
    m["wp4:verdict"] = wp4host::VerdictName(id.verdict);
    char conf[16];
    std::snprintf(conf, sizeof conf, "%.2f", id.confidence);
    m["wp4:confidence"] = conf;
    if (!id.id.empty()) m["wp4:pronom-id"] = id.id;
    m["wp4:format"] = id.format;
    if (!id.version.empty()) m["wp4:format-version"] = id.version;
    m["wp4:identification"] = id.basis;
    m["wp4:code-page"] = Number(static_cast<uint64_t>(route.opts.codePage));
    if (counts) {
        m["meta:paragraph-count"] = Number(counts->paragraphs);
        m["meta:word-count"] = Number(counts->words);
        m["meta:character-count"] = Number(counts->characters);
        m["wp4:hard-pages"] = Number(counts->hardPages);
        m["wp4:headers-footers"] = Number(counts->headersFooters);
        m["wp4:notes"] = Number(counts->notes);
        m["wp4:page-subdocuments"] = Number(counts->pageSubdocs);
    }
    if (malformed) {
        m["wp4:malformed-codes"] = Number(malformed->count);
        if (malformed->count) {
            Meta at = Meta::array();
            for (size_t i = 0; i < malformed->first.size() && i < wp4host::JobPolicy::kMalformedTold; ++i) at.push_back(Number(malformed->first[i].offset));
            m["wp4:malformed-at"] = at;
        }
    }
    return m;
}

// What is known at the end.
Meta Afterwards(const Job &job, Clock::time_point started, bool limitReached, bool rmeta) {
    Meta m = Meta::object();
    m["X-TIKA:parse_time_millis"] =
        Number(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
    if (limitReached) m["X-TIKA:EXCEPTION:write_limit_reached"] = "true";
    if (!job.warnings.empty()) m["X-TIKA:EXCEPTION:warn"] = job.warnings;
    if (rmeta) m["X-TIKA:embedded_depth"] = "0";
    return m;
}

std::string Dump(const Meta &j) { return j.dump(-1, ' ', false, Meta::error_handler_t::replace); }

// The members of an object, without its braces ("" for none).
std::string Members(const Meta &m) {
    std::string s = Dump(m);
    return s.size() > 2 ? s.substr(1, s.size() - 2) : "";
}

std::string MetaTags(const Meta &m, bool xhtml) {
    std::string s;
    for (auto it = m.begin(); it != m.end(); ++it) {
        std::vector<std::string> values;
        if (it.value().is_array())
            for (const auto &v : it.value()) values.push_back(v.get<std::string>());
        else values.push_back(it.value().get<std::string>());
        for (const std::string &v : values)
            s += "<meta name=\"" + Xml(it.key(), true) + "\" content=\"" + Xml(v, true) + (xhtml ? "\"/>\n" : "\">\n");
    }
    return s;
}

std::string Csv(const Meta &m) {
    auto quoted = [](const std::string &v) {
        std::string q = "\"";
        for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string s;
    for (auto it = m.begin(); it != m.end(); ++it) {
        s += quoted(it.key());
        if (it.value().is_array())
            for (const auto &v : it.value()) s += "," + quoted(v.get<std::string>());
        else s += "," + quoted(it.value().get<std::string>());
        s += "\n";
    }
    return s;
}

// The answer's media type and, for /convert, its file name.
Fields ContentFields(const Route &route) {
    Fields f;
    if (route.endpoint == Endpoint::Convert) {
        const Options &o = route.opts;
        static const struct {
            const char *command, *type;
        } kTypes[] = {{"text", "text/plain; charset=utf-8"},
                      {"html", "text/html; charset=utf-8"},
                      {"md", "text/markdown; charset=utf-8"},
                      {"json", "application/json"},
                      {"odt", "application/vnd.oasis.opendocument.text"},
                      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                      {"pdf", "application/pdf"}};
        std::string type = "application/octet-stream";
        for (const auto &t : kTypes)
            if (o.command == t.command) type = t.type;
        if (o.command == "odt" && o.flat) type = "application/vnd.oasis.opendocument.text-flat-xml";
        if (o.command == "text" && o.encoding == wp4host::ConvertOptions::Encoding::Ascii) type = "text/plain; charset=us-ascii";
        f.add("Content-Type", type);
        // NAME.EXT from the resource's name without its directories and
        // extension; what a header cannot hold as it is goes in filename*.
        std::string base = route.resourceName;
        size_t slash = base.find_last_of("/\\");
        if (slash != std::string::npos) base = base.substr(slash + 1);
        size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
        if (base.empty()) base = "document";
        std::string ext = o.command == "odt" && o.flat ? ".fodt" : FindCommand(o.command)->extension;
        std::string name = base + ext, ascii, escaped;
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned char c : name) {
            bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
            ascii += plain ? static_cast<char>(c) : '_';
            if (plain && c != ' ' && c != '\'' && c != '*') escaped += static_cast<char>(c);
            else {
                escaped += '%';
                escaped += kHex[c >> 4];
                escaped += kHex[c & 15];
            }
        }
        std::string cd = "attachment; filename=\"" + ascii + "\"";
        if (ascii != name) cd += "; filename*=UTF-8''" + escaped;
        f.add("Content-Disposition", cd);
        return f;
    }
    if (route.endpoint == Endpoint::Detect) {
        f.add("Content-Type", "text/plain; charset=utf-8");
        return f;
    }
    switch (route.shape) {
    case Shape::Object:
    case Shape::List: f.add("Content-Type", "application/json"); break;
    case Shape::Csv: f.add("Content-Type", "text/csv; charset=utf-8"); break;
    case Shape::Raw: {
        static const char *const kRaw[] = {"text/plain; charset=utf-8", "text/html; charset=utf-8",
                                           "text/xml; charset=utf-8", "text/markdown; charset=utf-8",
                                           "text/plain; charset=utf-8"};
        f.add("Content-Type", kRaw[static_cast<int>(route.form)]);
    }
    }
    return f;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += (s.empty() ? "" : "\n") + l;
    return s;
}

// The status of a job the policy did not convert, or of a conversion that
// stopped: 0 when it was converted.
int Failure(const Job &job, Stop &stop, const StopFile &file, std::string *message) {
    switch (stop.why()) {
    case Stopped::TimeLimit:
        *message = job.DisplayName() + ": the conversion ran past its time limit of " + std::to_string(stop.seconds()) + " s";
        return 503;
    case Stopped::OutputLimit:
        *message = job.DisplayName() + ": the answer passed the server's output limit of " +
                   std::to_string(stop.maxOutput()) + " bytes";
        return 422;
    case Stopped::Cancelled:
        *message = job.DisplayName() + ": the server is stopping; the conversion was cut off";
        return 503;
    case Stopped::ClientGone: *message = "the client has gone"; return 499;
    default: break;
    }
    *message = Joined(job.messages);
    switch (job.status) {
    case Job::NotWp4: return 415;
    case Job::Encrypted: return 422;
    case Job::Failed: return file.failure().empty() ? 422 : 500;  // a read of our own spool failed
    case Job::OutputFailed: return 500;
    default: return 0;
    }
}

const char *ResultOf(int status) {
    switch (status) {
    case 0: return "converted";
    case 415: return "not-wp4";
    case 422: return "unprocessable";
    case 499: return "client-gone";
    case 503: return "stopped";
    default: return "failed";
    }
}

}  // namespace

const char *StatusText(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

void Answer(const Route &route, const wp4host::Filter &filter, Body &body, Reply &reply, Stop &stop,
            Interrupts &interrupts) {
    const auto started = Clock::now();
    Input in = body.open();
    if (!in.file) {
        reply.note("failed", in.error);
        return reply.fail(500, "cannot read the body: " + in.error);
    }
    auto stopFile = std::make_unique<StopFile>(std::move(in.file), stop);
    StopFile &file = *stopFile;
    in.file = std::move(stopFile);

    Options opts = route.opts;
    Job job;
    job.input = route.resourceName.empty() ? "document" : route.resourceName;
    job.interrupts = &interrupts;
    Fields fields = ContentFields(route);

    if (route.endpoint == Endpoint::Detect) {
        wp4host::Identification id = wp4host::Identify(filter, file);
        std::string mime = id.mime.empty() ? "application/octet-stream" : id.mime;
        reply.note("detected", mime);
        reply.head(200, fields);
        reply.write(mime);
        return reply.end();
    }
    if (opts.command == "pdf" && FindProgram("soffice").empty()) {
        reply.note("failed", "no LibreOffice");
        return reply.fail(501, "PDF needs LibreOffice on the server: soffice is not on its PATH");
    }

    // Metadata without content: the policy's identification, then the counts.
    if (route.form == Form::Ignore) {
        int status = 0;
        std::string message;
        if (!IdentifyFirst(opts, filter, file, job)) {
            status = Failure(job, stop, file, &message);
        } else {
            wp4host::MalformedCodes malformed;
            wp4host::Counts counts = wp4host::CountDocument(filter, file, &malformed);
            ReportMalformed(opts, malformed, job);
            status = Failure(job, stop, file, &message);
            if (status == 0) {
                Meta m = Describe(route, job, in.size, &counts, &malformed);
                m.update(Afterwards(job, started, false, route.shape == Shape::List));
                std::string text = route.shape == Shape::Csv ? Csv(m) : route.shape == Shape::List ? "[" + Dump(m) + "]" : Dump(m);
                reply.note("described", "");
                reply.head(200, fields);
                if (reply.write(text)) reply.end();
                else reply.fail(500, "the answer could not be written");
                return;
            }
        }
        reply.note(ResultOf(status), message);
        return reply.fail(status, message);
    }

    // Content: the chain from the converter to the reply.
    Meta meta;
    const bool json = route.shape == Shape::Object || route.shape == Shape::List;
    const bool wantsMeta = json || (route.endpoint == Endpoint::Tika && (route.form == Form::Xml || route.form == Form::Html));
    if (wantsMeta)
        job.accepted = [&](wp4host::FileObject &f) {
            wp4host::MalformedCodes malformed;
            wp4host::Counts counts = wp4host::CountDocument(filter, f, &malformed);
            meta = Describe(route, job, in.size, &counts, &malformed);
        };
    ToReply last(reply, stop, fields);
    std::vector<std::unique_ptr<Link>> links;
    Link *head = &last;
    auto add = [&](Link *l) {
        links.emplace_back(l);
        head = l;
    };
    CharLimit *limit = nullptr;
    const std::string title = Xml(job.input.substr(job.input.find_last_of('/') + 1));
    if (json) {
        const bool list = route.shape == Shape::List;
        add(new Envelope(
            head,
            [&, list] {
                std::string members = Members(meta);
                return std::string(list ? "[{" : "{") + members + (members.empty() ? "" : ",") + "\"X-TIKA:content\":\"";
            },
            [&, list] {
                std::string late = Members(Afterwards(job, started, limit && limit->reached(), list));
                return std::string("\"") + (late.empty() ? "" : ",") + late + (list ? "}]" : "}");
            }));
        add(new JsonText(head));
        if (route.writeLimit >= 0) {
            limit = new CharLimit(head, route.writeLimit, stop);
            add(limit);
        }
    }
    if (route.endpoint != Endpoint::Convert && route.form == Form::Xml)
        add(new XhtmlBody(head, [&] {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n" +
                   MetaTags(meta, true) + "<title>" + title + "</title>\n</head>\n<body>";
        }));
    if (route.endpoint != Endpoint::Convert && route.form == Form::Html)
        add(new HtmlMeta(head, [&] { return MetaTags(meta, false); }));

    RunOpenJob(opts, filter, job, in, *head);

    std::string message;
    int status = Failure(job, stop, file, &message);
    if (status == 0 && !head->close()) status = Failure(job, stop, file, &message);
    if (status == 0 && stop.why() != Stopped::No && stop.why() != Stopped::Enough) status = Failure(job, stop, file, &message);
    if (status != 0) {
        reply.note(ResultOf(status), message);
        return reply.fail(status, message);
    }
    reply.note(job.warnings.empty() ? "converted" : "converted-with-warnings", Joined(job.warnings));
    reply.end();
}

}  // namespace serve
}  // namespace wp4cli
