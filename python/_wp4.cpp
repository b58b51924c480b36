// _wp4: the host kit for Python, under the package wp4 (wp4/__init__.py
// gives the public interface, its types and its exceptions).
//
// Every call makes its own filter, file object, reader and converter, so
// calls on many threads at once share nothing; the GIL is released while
// the filter decodes. Failures come back as values (a tuple per error:
// code, message, errno, offset), and the Python layer raises them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "wp4host.hpp"
#include "wp4structure.hpp"

namespace py = pybind11;

namespace {

// What a conversion reports besides its output.
struct Outcome {
    const char *code = nullptr;  // the first failure: its kind ("open", ...)
    wp4host::Error error;        // and what it was
    wp4host::MalformedCodes malformed;
    std::vector<wp4host::Notice> notices;  // the kit's policy: warnings, or errors under strict

    void fail(const char *c, wp4host::Error e) {
        if (code) return;
        code = c;
        error = std::move(e);
    }
};

py::tuple ErrorTuple(const wp4host::Error &e, const char *code) {
    return py::make_tuple(code, e.message, e.errnum, e.offset);
}

const char *CodeName(wp4host::Error::Code c) {
    using Code = wp4host::Error::Code;
    switch (c) {
    case Code::Open: return "open";
    case Code::Read: return "read";
    case Code::Malformed: return "malformed";
    case Code::Module: return "module";
    case Code::Memory: return "memory";
    case Code::Place: return "place";
    case Code::Password: return "password";
    case Code::None: break;
    }
    return "none";
}

// The formats are the kit's (wp4host::Formats): a text format gives str, a
// package bytes.
using wp4host::FindFormat;
using Format = wp4host::OutputFormat;

int CodePageOf(int page) {
    if (!wp4host::CodePageTable(page)) {
        std::string known;
        for (int p : wp4host::CodePages()) known += (known.empty() ? "" : ", ") + std::to_string(p);
        throw py::value_error("no code page " + std::to_string(page) + "; the code pages are " + known);
    }
    return page;
}

wp4host::ConvertOptions::Subdocs SubdocsOf(const std::string &s) {
    if (s == "end") return wp4host::ConvertOptions::Subdocs::End;
    if (s == "inline") return wp4host::ConvertOptions::Subdocs::Inline;
    if (s == "omit") return wp4host::ConvertOptions::Subdocs::Omit;
    throw py::value_error("subdocs must be \"end\", \"inline\" or \"omit\", not \"" + s + "\"");
}

// The text options, by the command's names for their values.
void TextOptionsOf(uint32_t wrap, const std::string &eol, const std::string &formFeeds, const std::string &encoding,
                   wp4host::ConvertOptions *co) {
    using O = wp4host::ConvertOptions;
    co->wrap = wrap;
    if (eol == "lf") co->eol = O::Eol::Lf;
    else if (eol == "crlf") co->eol = O::Eol::CrLf;
    else throw py::value_error("eol must be \"lf\" or \"crlf\", not \"" + eol + "\"");
    if (formFeeds == "keep") co->formFeeds = O::FormFeeds::Keep;
    else if (formFeeds == "blank") co->formFeeds = O::FormFeeds::Blank;
    else if (formFeeds == "omit") co->formFeeds = O::FormFeeds::Omit;
    else throw py::value_error("form_feeds must be \"keep\", \"blank\" or \"omit\", not \"" + formFeeds + "\"");
    if (encoding == "utf-8") co->encoding = O::Encoding::Utf8;
    else if (encoding == "ascii") co->encoding = O::Encoding::Ascii;
    else throw py::value_error("encoding must be \"utf-8\" or \"ascii\", not \"" + encoding + "\"");
}

// The document: bytes in memory (read where they are, the buffer held
// while the call lasts), a path, or the descriptor of an open regular file
// (the Python layer puts its offset back afterwards).
struct Source {
    enum class Kind { Memory, Path, Descriptor } kind = Kind::Path;
    std::string path;  // the path, or the descriptor's file name ("" if none)
    int fd = -1;
    std::unique_ptr<py::buffer_info> view;  // released with the GIL held
};

Source SourceOf(const py::object &src, const std::string &name) {
    Source s;
    if (py::isinstance<py::bytes>(src) || py::isinstance<py::bytearray>(src) || py::isinstance<py::memoryview>(src)) {
        s.kind = Source::Kind::Memory;
        s.view = std::make_unique<py::buffer_info>(py::buffer(src).request());
    } else if (py::isinstance<py::int_>(src)) {
        s.kind = Source::Kind::Descriptor;
        s.fd = src.cast<int>();
        s.path = name;
    } else {
        s.path = py::str(src);  // the Python layer has applied os.fspath
    }
    return s;
}

std::unique_ptr<wp4host::FileObject> Open(Source &s, wp4host::Error *error) {
    switch (s.kind) {
    case Source::Kind::Memory:
        return wp4host::MemoryView(s.view->ptr, static_cast<size_t>(s.view->size * s.view->itemsize));
    case Source::Kind::Descriptor: {
        // A duplicate of the caller's descriptor, which the file object owns
        // (and closes, also on failure); the caller's stays open.
        int fd = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            if (error) *error = wp4host::Error(wp4host::Error::Code::Open, std::strerror(errno), errno);
            return nullptr;
        }
        return wp4host::FileFromDescriptor(fd, s.path, error);
    }
    case Source::Kind::Path: break;
    }
    return wp4host::OpenFile(s.path, error);
}

// Where the output goes: memory (returned), a descriptor (an open binary
// file, or the temporary file of out=PATH; not closed here), or a Python
// object's write(), called with the GIL taken for every 1 MiB. Counts the
// bytes it takes.
class Destination final : public wp4host::Output {
public:
    explicit Destination(const py::object &out) {
        if (out.is_none()) {
            to_ = wp4host::StringOutput(data_);
        } else if (py::isinstance<py::int_>(out)) {
            to_ = wp4host::FdOutput(out.cast<int>());
        } else {
            writer_ = out.attr("write");
        }
    }
    ~Destination() override {
        py::gil_scoped_acquire held;  // the Python objects go with the GIL
        writer_ = py::object();
        raised_.reset();
    }

    bool write(const char *data, size_t n) override {
        written_ += n;
        if (to_) return to_->write(data, n);
        if (raised_) return false;
        pending_.append(data, n);
        return pending_.size() < kChunk || drain();
    }
    bool flush() override { return to_ ? to_->flush() : drain(); }
    std::string failure() const override { return to_ ? to_->failure() : why_; }
    int error() const override { return to_ ? to_->error() : 0; }

    uint64_t written() const { return written_; }
    std::string &data() { return data_; }
    // The exception the writer raised, to raise again (with the GIL).
    void reraise() {
        if (!raised_) return;
        py::error_already_set e = std::move(*raised_);
        raised_.reset();
        throw e;
    }

private:
    static constexpr size_t kChunk = 1 << 20;

    // Hands what is pending to write(), as often as it takes: a raw file's
    // write may take part of it and answer how much.
    bool drain() {
        if (raised_) return false;
        if (pending_.empty()) return true;
        py::gil_scoped_acquire held;
        try {
            size_t done = 0;
            while (done < pending_.size()) {
                py::object took = writer_(py::bytes(pending_.data() + done, pending_.size() - done));
                size_t n = took.is_none() ? pending_.size() - done : took.cast<size_t>();
                if (n == 0) throw py::value_error("the output's write() took nothing");
                done += std::min(n, pending_.size() - done);
            }
        } catch (py::error_already_set &e) {
            why_ = std::string("the output's write() raised ") + e.what();
            raised_ = std::make_unique<py::error_already_set>(std::move(e));
        } catch (std::exception &e) {
            why_ = e.what();
        }
        pending_.clear();
        return why_.empty();
    }

    std::unique_ptr<wp4host::Output> to_;
    std::string data_;
    py::object writer_;
    std::string pending_;
    std::string why_;
    std::unique_ptr<py::error_already_set> raised_;
    uint64_t written_ = 0;
};

std::unique_ptr<wp4host::Filter> MakeFilter(const std::string &module, wp4host::Error *error) {
    return module.empty() ? wp4host::Filter::BuiltIn() : wp4host::Filter::Load(module, error);
}

wp4host::Bookmark BookmarkOf(const py::tuple &t) {
    // (paragraph, offset, record, outer, notes)
    wp4host::Bookmark b;
    b.paragraph = t[0].cast<uint32_t>();
    b.offset = t[1].cast<uint32_t>();
    std::string record = t[2].cast<std::string>(), outer = t[3].cast<std::string>();
    if (record.size() != b.record.size() || outer.size() != b.outer.size())
        throw py::value_error("a bookmark's record and outer hold " + std::to_string(WPF_SAVE_SIZE) + " bytes each");
    std::memcpy(b.record.data(), record.data(), record.size());
    std::memcpy(b.outer.data(), outer.data(), outer.size());
    if (t.size() > 4) b.notes = t[4].cast<uint32_t>();
    return b;
}

py::tuple BookmarkTuple(const wp4host::Bookmark &b) {
    return py::make_tuple(b.paragraph, b.offset,
                          py::bytes(reinterpret_cast<const char *>(b.record.data()), b.record.size()),
                          py::bytes(reinterpret_cast<const char *>(b.outer.data()), b.outer.size()), b.notes);
}

const char *NoticeKind(wp4host::Notice::Kind k) {
    switch (k) {
    case wp4host::Notice::Kind::Limit: return "limit";
    case wp4host::Notice::Kind::Malformed: return "malformed";
    case wp4host::Notice::Kind::MoreMalformed: break;
    }
    return "more-malformed";
}

// The malformed codes the reader kept, as (offset, reason), and what the
// kit's policy says of the job, as (kind, error, offset, message): the
// Python layer warns or raises each, as the command prints it.
void PutMalformed(const wp4host::MalformedCodes &codes, const std::vector<wp4host::Notice> &notices, py::dict &r) {
    py::list malformed;
    for (const wp4host::Malformed &m : codes.first) malformed.append(py::make_tuple(m.offset, m.error().message));
    r["malformed"] = malformed;
    r["malformed_count"] = codes.count;
    py::list said;
    for (const wp4host::Notice &n : notices) said.append(py::make_tuple(NoticeKind(n.kind), n.error, n.offset, n.message));
    r["notices"] = said;
}

py::dict Report(Outcome &o) {
    py::dict r;
    r["error"] = o.code ? py::object(ErrorTuple(o.error, o.code)) : py::none();
    PutMalformed(o.malformed, o.notices, r);
    return r;
}

// The key of a password (None: none), or a ValueError.
std::string KeyOf(const std::optional<std::string> &password, int codePage) {
    if (!password) return "";
    std::string error;
    std::string key = wp4host::LockKey(*password, codePage, &error);
    if (key.empty()) throw py::value_error(error);
    return key;
}

// A locked document with its key becomes its plain document, as the
// command opens it; a wrong key (or a header cut short) fails with
// "password". Answers false then.
bool OpenLocked(const wp4host::Filter &filter, std::unique_ptr<wp4host::FileObject> &file, const std::string &key,
                bool force, Outcome *o, wp4host::Identification *id = nullptr) {
    wp4host::LockedOpen opened = wp4host::OpenWithKey(filter, file, key, force);
    if (id) *id = opened.identification;
    if (!opened.refusal) return true;
    o->fail("password", opened.refusal);
    return false;
}

// Converting commands identify their input first, by the kit's policy
// (wp4host::JobPolicy::admit): a refusal is Outcome::fail with "not-wp4"
// or "encrypted". A locked document opened by its key is judged by what it
// decrypts to.
bool Refuses(const wp4host::JobPolicy &policy, const wp4host::Identification &id, Outcome *o) {
    const wp4host::Admission a = policy.admit(id);
    switch (a.verdict) {
    case wp4host::Admission::Verdict::Encrypted: o->fail("encrypted", wp4host::Error(wp4host::Error::Code::None, a.message)); return true;
    case wp4host::Admission::Verdict::NotWp4: o->fail("not-wp4", wp4host::Error(wp4host::Error::Code::None, a.message)); return true;
    case wp4host::Admission::Verdict::Convert: break;
    }
    return false;
}

// The keys of wp4 identify --format json.
py::dict IdentifyDict(const py::object &src, const std::string &name, const std::string &module,
                      const std::optional<std::string> &password) {
    const std::string key = KeyOf(password, 437);
    Source source = SourceOf(src, name);
    wp4host::Error error;
    wp4host::Identification id;
    int64_t size = -1;
    {
        py::gil_scoped_release unlocked;
        std::unique_ptr<wp4host::Filter> filter = MakeFilter(module, &error);
        std::unique_ptr<wp4host::FileObject> file = filter ? Open(source, &error) : nullptr;
        if (file) {
            id = wp4host::Identify(*filter, *file, key);
            size = file->size();
        }
    }
    py::dict r;
    if (error) {
        r["error"] = ErrorTuple(error, CodeName(error.code));
        return r;
    }
    r["error"] = py::none();
    r["filesize"] = size;
    r["verdict"] = wp4host::VerdictName(id.verdict);
    r["confidence"] = id.confidence;
    r["id"] = id.id;
    r["format"] = id.format;
    r["version"] = id.version;
    r["mime"] = id.mime;
    r["basis"] = id.basis;
    r["warning"] = id.warning;
    if (id.password != wp4host::Identification::Password::None) r["password"] = wp4host::PasswordName(id.password);
    return r;
}

// The conversion wp4 FORMAT makes of one document: the same converter, the
// same options and the same sequence of calls, so the bytes are the same.
// The output goes to `out` (Destination): returned in "data" when it is
// None, else written as it is made; "size" counts its bytes.
//
// A timeout (seconds, 0 for none) is checked between paragraphs: past it
// the conversion stops and reports "timeout".
py::dict Convert(const py::object &src, const std::string &name, const std::string &format,
                 const std::string &subdocs, uint32_t from, const std::optional<py::tuple> &bookmark,
                 const std::string &title, const std::string &module, double timeout, bool force, int codePage,
                 uint32_t wrap, const std::string &eol, const std::string &formFeeds, const std::string &encoding,
                 int pandocApi, const std::optional<std::string> &password, bool strict, const py::object &out) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    auto inTime = [&] { return timeout <= 0 || Clock::now() <= deadline; };
    const Format *fmt = FindFormat(format);
    if (!fmt) throw py::value_error("no format \"" + format + "\"");
    wp4host::ConvertOptions co;
    co.subdocs = SubdocsOf(subdocs);
    co.title = title;
    co.codePage = CodePageOf(codePage);
    // -1: the pandoc on the PATH, asked here once; 0: the kit's default.
    co.pandocApi = pandocApi >= 0 ? pandocApi : wp4host::ProbePandocApi();
    TextOptionsOf(wrap, eol, formFeeds, encoding, &co);
    const std::string key = KeyOf(password, co.codePage);
    std::optional<wp4host::Bookmark> start;
    if (bookmark) start = BookmarkOf(*bookmark);
    Source source = SourceOf(src, name);
    Destination dest(out);

    Outcome o;
    {
        py::gil_scoped_release unlocked;
        wp4host::Error error;
        std::unique_ptr<wp4host::Filter> filter = MakeFilter(module, &error);
        std::unique_ptr<wp4host::FileObject> file = filter ? Open(source, &error) : nullptr;
        wp4host::Identification id;
        const wp4host::JobPolicy policy{strict, force};
        // The whole input's size, before a key replaces it by its document.
        std::optional<wp4host::Notice> past = file ? policy.limit(static_cast<uint64_t>(file->size())) : std::nullopt;
        if (past) o.notices.push_back(*past);
        if (!file) {
            o.fail(CodeName(error.code), error);
        } else if (!OpenLocked(*filter, file, key, force, &o, &id) || Refuses(policy, id, &o)) {
            // not a document, an encrypted one, or a wrong password: nothing converted
        } else if (past && past->error) {
            // strict: past the filter's reach nothing is converted
        } else {
            std::unique_ptr<wp4host::Converter> conv = fmt->make(dest, co);
            wp4host::Conversion c = wp4host::Convert(*filter, *file, *conv, from, start ? &*start : nullptr, inTime);
            bool flushed = dest.flush();
            // A failed read comes first: it is why the output stops short.
            if (file->readFailure()) o.fail("read", file->readFailure());
            if (c.error) o.fail(c.pastEnd ? "paragraph" : CodeName(c.error.code), c.error);
            if (conv->failed() || !flushed) {
                std::string why = conv->failure().empty() ? dest.failure() : conv->failure();
                o.fail("output", wp4host::Error(wp4host::Error::Code::None, why, dest.error()));
            }
            if (c.stopped) o.fail("timeout", wp4host::Error(wp4host::Error::Code::None, "not converted within the timeout"));
            o.malformed = c.malformed;
            for (wp4host::Notice &n : policy.malformed(c.malformed)) o.notices.push_back(std::move(n));
        }
    }
    dest.reraise();  // what the output's write() raised, as it was raised
    py::dict r = Report(o);
    r["text"] = !fmt->binary;
    r["size"] = dest.written();
    if (out.is_none()) {
        // Decoded here, from the one copy: the caller gets str or bytes.
        std::string &data = dest.data();
        py::object got = !fmt->binary ? py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                                         data.data(), static_cast<Py_ssize_t>(data.size()), "strict"))
                                   : py::object(py::bytes(data));
        if (!got) throw py::error_already_set();
        std::string().swap(data);
        r["data"] = got;
    }
    return r;
}

// Paragraphs one at a time: a text converter whose output is taken after
// every paragraph. One object, one document; a mutex keeps two threads
// from stepping it at once.
class Paragraphs {
public:
    Paragraphs(const py::object &src, const std::string &name, const std::string &subdocs, const std::string &module,
               int codePage, const std::optional<std::string> &password, bool strict)
        : policy_{strict, false} {
        co_.subdocs = SubdocsOf(subdocs);
        co_.codePage = CodePageOf(codePage);
        const std::string key = KeyOf(password, co_.codePage);
        source_ = SourceOf(src, name);
        py::gil_scoped_release unlocked;
        filter_ = MakeFilter(module, &error_);
        if (filter_) file_ = Open(source_, &error_);
        if (!file_) return;
        past_ = policy_.limit(static_cast<uint64_t>(file_->size()));
        Outcome refused;
        if (!OpenLocked(*filter_, file_, key, false, &refused)) {
            error_ = refused.error;
            errorCode_ = "password";
            file_.reset();
            return;
        }
        out_ = wp4host::StringOutput(text_);
        conv_ = wp4host::MakeTextConverter(*out_, co_);
        reader_ = std::make_unique<wp4host::Reader>(*filter_, *file_, *conv_);
        if (!reader_->ok()) {
            error_ = wp4host::Error(wp4host::Error::Code::Memory, "out of memory");
            return;
        }
        conv_->begin();
    }

    py::object error() const {
        return error_ ? py::object(ErrorTuple(error_, errorCode_ ? errorCode_ : CodeName(error_.code))) : py::none();
    }

    // (number, text, bookmark) or None at the end, and the malformed codes
    // and read failure so far. The paragraphs are those --from counts: the
    // empty stretch after a final hard return is none (IsParagraph).
    py::object next() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!reader_ || done_) return py::none();
        wp4host::Bookmark mark;
        bool none = false;
        {
            py::gil_scoped_release unlocked;
            text_.clear();
            mark = reader_->mark();
            bool more = reader_->readParagraph();
            if (!more) {
                conv_->finish();
                done_ = true;
                none = !wp4host::IsParagraph(*filter_, *file_, mark);
            }
            out_->flush();
        }
        if (none) return py::none();
        std::string text = text_;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return py::make_tuple(mark.paragraph, py::bytes(text), BookmarkTuple(mark));
    }

    py::dict state() const {
        py::dict r;
        const wp4host::MalformedCodes none;
        const wp4host::MalformedCodes &codes = reader_ ? reader_->malformed() : none;
        std::vector<wp4host::Notice> notices;
        if (past_) notices.push_back(*past_);
        for (wp4host::Notice &n : policy_.malformed(codes)) notices.push_back(std::move(n));
        PutMalformed(codes, notices, r);
        r["error"] = file_ && file_->readFailure() ? py::object(ErrorTuple(file_->readFailure(), "read")) : py::none();
        return r;
    }

private:
    std::mutex mutex_;
    const wp4host::JobPolicy policy_;
    std::optional<wp4host::Notice> past_;  // the input is longer than the filter reaches
    Source source_;  // the bytes a memory file reads, held as long as it
    wp4host::ConvertOptions co_;
    wp4host::Error error_;
    const char *errorCode_ = nullptr;  // in place of error_'s own
    std::string text_;
    std::unique_ptr<wp4host::Filter> filter_;
    std::unique_ptr<wp4host::FileObject> file_;
    std::unique_ptr<wp4host::Output> out_;
    std::unique_ptr<wp4host::Converter> conv_;
    std::unique_ptr<wp4host::Reader> reader_;  // last: destroyed first
    bool done_ = false;
};

py::dict Describe(const std::string &module) {
    wp4host::Error error;
    std::unique_ptr<wp4host::Filter> filter = MakeFilter(module, &error);
    py::dict r;
    if (!filter) {
        r["error"] = ErrorTuple(error, "module");
        return r;
    }
    const FilterIdentity &id = filter->identity();
    r["error"] = py::none();
    r["name"] = std::string(id.Name, strnlen(id.Name, sizeof id.Name));
    r["filter_number"] = id.FilterNumber;
    r["origin"] = filter->origin;
    return r;
}

}  // namespace

PYBIND11_MODULE(_wp4, m) {
    m.doc() = "The wp4filter host kit (internal; use the package wp4).";
    py::list formats;
    size_t count = 0;
    const Format *all = wp4host::Formats(&count);
    for (size_t i = 0; i < count; ++i) formats.append(py::make_tuple(all[i].name, !all[i].binary));
    m.attr("formats") = formats;
    m.attr("codepages") = py::cast(wp4host::CodePages());
    m.attr("version") = WP4_VERSION;
    m.attr("filter_limit") = wp4host::kFilterLimit;
    m.def("convert", &Convert, py::arg("src"), py::arg("name"), py::arg("format"), py::arg("subdocs"),
          py::arg("from_paragraph"), py::arg("bookmark"), py::arg("title"), py::arg("module"), py::arg("timeout"),
          py::arg("force"), py::arg("codepage"), py::arg("wrap"), py::arg("eol"), py::arg("form_feeds"),
          py::arg("encoding"), py::arg("pandoc_api"), py::arg("password"), py::arg("strict"), py::arg("out"));
    m.def("identify", &IdentifyDict, py::arg("src"), py::arg("name"), py::arg("module"), py::arg("password"));
    m.def("describe", &Describe, py::arg("module"));
    py::class_<Paragraphs>(m, "Paragraphs")
        .def(py::init<const py::object &, const std::string &, const std::string &, const std::string &, int,
                      const std::optional<std::string> &, bool>(),
             py::arg("src"), py::arg("name"), py::arg("subdocs"), py::arg("module"), py::arg("codepage"),
             py::arg("password"), py::arg("strict"))
        .def("error", &Paragraphs::error)
        .def("next", &Paragraphs::next)
        .def("state", &Paragraphs::state);
}
