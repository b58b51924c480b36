// The reader: one document driven through the filter's host sequence, the
// output routine calls delivered to a Sink, bookmarks and resuming.
//
// The routines find their reader through the two user words: the reader's
// address, split by WpfPointerToUser. Nothing is
// registered anywhere, so readers on several threads never meet.
#include <cstring>
#include <string>

#include "wp4host.hpp"

namespace wp4host {

struct Reader::Routines {
    template <typename Fn>
    static void Install(const Filter &f, int16_t id, Fn fn, WpfProc *proc) {
        // The cast drops the signature, so the compiler cannot check that fn suits id: its
        // parameters must match what the filter passes for that routine.
        f.SetSoRtn(id, reinterpret_cast<WpfRoutine>(fn), proc);
    }
    static Reader &R(uint32_t u1, uint32_t u2) {
        return *static_cast<Reader *>(WpfUserToPointer(u1, u2));
    }
    static Sink &S(uint32_t u1, uint32_t u2) { return SinkOf(u1, u2); }

    static int32_t Char(int32_t c, uint32_t a, uint32_t b) { S(a, b).Char(c); return 0; }
    static int32_t CharX(int32_t c, int32_t k, uint32_t a, uint32_t b) { S(a, b).CharX(c, k); return 0; }
    static int32_t Special(int32_t k, int32_t v, uint32_t a, uint32_t b) { S(a, b).Special(k, v); return 0; }
    static int32_t Attr(int32_t at, int32_t on, uint32_t a, uint32_t b) { S(a, b).Attr(at, on); return 0; }
    static int32_t FontSize(int32_t s, uint32_t a, uint32_t b) { S(a, b).FontSize(s); return 0; }
    static int32_t Align(int32_t s, uint32_t a, uint32_t b) { S(a, b).Align(s); return 0; }
    static int32_t Indents(int32_t l, int32_t r, int32_t f, uint32_t a, uint32_t b) {
        S(a, b).Indents(l, r, f);
        return 0;
    }
    // A tab list that is not a read call's replay is a new tab set (0xF1,
    // or 0xD8 changing a stop): the stops of an old one (0xC9) end there.
    static int32_t TabsBegin(uint32_t a, uint32_t b) {
        Reader &r = R(a, b);
        if (!r.replaying_) r.carried_.last[static_cast<size_t>(CarriedCodes::KindOf(0xC9))] = CarriedCodes::Last();
        r.sink_.TabsBegin();
        return 0;
    }
    static int32_t TabsEnd(uint32_t a, uint32_t b) { S(a, b).TabsEnd(); return 0; }
    static int32_t Tab(const TabStop *t, uint32_t a, uint32_t b) { S(a, b).Tab(*t); return 0; }
    static int32_t Margins(int32_t l, int32_t r, uint32_t a, uint32_t b) { S(a, b).Margins(l, r); return 0; }
    // The first SOSubdoc after a start names it (a later read call's
    // replay repeats it): notes are counted for bookmarks.
    static int32_t Subdoc(int32_t t, int32_t s, uint32_t a, uint32_t b) {
        Reader &r = R(a, b);
        if (r.subdocPending_) {
            r.subdocPending_ = false;
            if (t == SO_SUBDOC_NOTE) ++r.notes_;
        }
        r.sink_.Subdoc(t, s);
        return 0;
    }

    // The bytes of a subdocument code that end where the stream stands.
    static void CodeBytes(Reader &r, int32_t kind) {
        uint8_t bytes[7];
        size_t want = kind == SO_BREAK_SUBDOC_START ? 7 : 4;
        uint32_t at = r.filter_.CharTell(r.stream_);
        int64_t size = r.file_.size();
        size_t n = 0;
        if (at >= want && (size < 0 || at <= static_cast<uint64_t>(size))) n = r.file_.readAt(at - want, bytes, want);
        r.sink_.CodeBytes(kind, bytes, n);
    }
    // SOCode: installed only when the sink is a CodeSink.
    static int32_t Code(int32_t code, const uint8_t *payload, int32_t length, uint32_t offset, uint32_t a,
                        uint32_t b) {
        Reader &r = R(a, b);
        if (!r.codesTold_[static_cast<size_t>(code) & 0xFF]) return 0;
        size_t n = length > 0 ? static_cast<size_t>(length) : 0;
        r.carried_.keep(code, payload, n, offset);
        r.codes_->Code(code, payload, n, offset);  // installed only for a CodeSink
        return 0;
    }
    static int32_t Section(int32_t z, uint32_t a, uint32_t b) { S(a, b).Section(z); return 0; }
    static int32_t Spacing(int32_t k, int32_t d, int32_t x, int32_t y, uint32_t a, uint32_t b) {
        R(a, b).replaying_ = false;  // the replay's last call
        S(a, b).Spacing(k, d, x, y);
        return 0;
    }

    static int32_t Break(int32_t kind, int32_t, uint32_t a, uint32_t b) {
        Reader &r = R(a, b);
        if (kind == SO_BREAK_SUBDOC_START) r.subdocPending_ = true;
        // An end clears the flag too, so a subdocument that was never named cannot make a later
        // SOSubdoc count as a note.
        if (kind == SO_BREAK_SUBDOC_END) r.subdocPending_ = false;
        // The bytes go out before the sink's Break, because Structure reads the end bytes while it
        // handles that very break.
        if (r.codeBytes_ && (kind == SO_BREAK_SUBDOC_START || kind == SO_BREAK_SUBDOC_END)) CodeBytes(r, kind);
        int32_t answer = r.sink_.Break(kind);
        switch (kind) {
        case SO_BREAK_EOF: r.sawEof_ = true; break;
        case SO_BREAK_SUBDOC_START: ++r.depth_; break;
        // An end with no start open leaves the depth at 0; below that, later hard returns of the
        // main text would no longer match depth 0.
        case SO_BREAK_SUBDOC_END: if (r.depth_ > 0) --r.depth_; break;
        case SO_BREAK_HARD_RETURN: r.paragraphEnd_ = r.depth_ == 0; break;
        }
        // In this mode the sink still hears of the break but its answer is replaced: 1 for a hard
        // return of the main text, 0 for other breaks and for returns inside subdocuments.
        if (r.breaks_ == Breaks::Paragraphs) answer = kind == SO_BREAK_HARD_RETURN && r.depth_ == 0 ? 1 : 0;
        return answer;
    }

    static int32_t Error(int32_t code, uint32_t a, uint32_t b) {
        Reader &r = R(a, b);
        // The byte that failed has just been read. Past the end the stream
        // counts on, so a position beyond the size means the document ended
        // inside the code.
        uint32_t after = r.filter_.CharTell(r.stream_);
        int64_t size = r.file_.size();
        bool cutOff = size >= 0 && after > static_cast<uint64_t>(size);
        // Just the first kKept places are stored, while count goes on. With a size of 100, a
        // stream at 41 gives offset 40; a stream at 103 gives offset 100, marked as cut off.
        if (r.malformed_.first.size() < MalformedCodes::kKept)
            r.malformed_.first.push_back({cutOff ? static_cast<uint32_t>(size) : after - 1, cutOff});
        ++r.malformed_.count;
        r.sink_.Error(code);
        return 0;
    }
};


Reader::Reader(const Filter &filter, FileObject &file, Sink &sink, Breaks breaks)
    : Reader(filter, file, sink, breaks, Takes::All) {}

Reader::Reader(const Filter &filter, FileObject &file, Sink &sink, Breaks breaks, Takes takes)
    : filter_(filter), file_(file), sink_(sink), breaks_(breaks) {
    codeBytes_ = sink_.wantsCodeBytes();
    proc_ = filter_.AllocProc();
    if (!proc_) return;
    filter_.LocalUp(file_.handle(), &stream_, proc_);
    if (!stream_) return;
    Routines::Install(filter_, SO_BREAK, Routines::Break, proc_);
    Routines::Install(filter_, SO_ERROR, Routines::Error, proc_);
    if (takes == Takes::All) installOutput();
    uint32_t user1, user2;
    WpfPointerToUser(this, &user1, &user2);
    filter_.SetUser(user1, user2, proc_);
    FilterInfo info;
    filter_.StreamOpen(nullptr, nullptr, nullptr, &info, proc_);
    filter_.StreamSection(nullptr, proc_);
}

// Every output routine but the break and the error.
void Reader::installOutput() {
    if (WpfRoutine own = sink_.charRoutine()) filter_.SetSoRtn(SO_CHAR, own, proc_);
    else Routines::Install(filter_, SO_CHAR, Routines::Char, proc_);
    Routines::Install(filter_, SO_CHARX, Routines::CharX, proc_);
    Routines::Install(filter_, SO_SPECIAL, Routines::Special, proc_);
    Routines::Install(filter_, SO_ATTR, Routines::Attr, proc_);
    Routines::Install(filter_, SO_FONTSIZE, Routines::FontSize, proc_);
    Routines::Install(filter_, SO_ALIGN, Routines::Align, proc_);
    Routines::Install(filter_, SO_INDENTS, Routines::Indents, proc_);
    Routines::Install(filter_, SO_TABSBEGIN, Routines::TabsBegin, proc_);
    Routines::Install(filter_, SO_TABSEND, Routines::TabsEnd, proc_);
    Routines::Install(filter_, SO_TAB, Routines::Tab, proc_);
    Routines::Install(filter_, SO_MARGINS, Routines::Margins, proc_);
    Routines::Install(filter_, SO_SUBDOC, Routines::Subdoc, proc_);
    Routines::Install(filter_, SO_SECTION, Routines::Section, proc_);
    Routines::Install(filter_, SO_SPACING, Routines::Spacing, proc_);
    codes_ = dynamic_cast<CodeSink *>(&sink_);
    if (!codes_) return;
    codesTold_ = codes_->codesWanted;
    for (int c = 0; c < 256; ++c)
        if (CarriedCodes::KindOf(c) >= 0) codesTold_.set(static_cast<size_t>(c));
    Routines::Install(filter_, SO_CODE, Routines::Code, proc_);
}

// Closing and LocalDown both need proc_, so it is freed last, and also when no stream was ever
// made.
Reader::~Reader() {
    if (stream_) {
        filter_.StreamClose(stream_, proc_);
        HostFile back = nullptr;
        filter_.LocalDown(stream_, &back, proc_);  // the file object stays the caller's
    }
    if (proc_) filter_.FreeProc(proc_);
}

bool Reader::ok() const { return proc_ && stream_; }

int32_t Reader::read() {
    if (!ok()) return -1;
    sawEof_ = false;
    replaying_ = true;
    return filter_.StreamRead(stream_, proc_);
}

bool Reader::atEnd() const { return sawEof_ || !ok(); }

uint32_t Reader::offset() const { return ok() ? filter_.CharTell(stream_) : 0; }

// Returns true when a hard return of the main text ended the paragraph. Text after the last hard
// return still reaches the sink, but the call returns false and paragraph_ does not advance.
bool Reader::readParagraph() {
    if (!ok()) return false;
    if (!paragraphStarted_) sink_.ParagraphStart(paragraph_);
    paragraphStarted_ = true;
    paragraphEnd_ = false;
    for (;;) {
        int32_t r = read();
        if (r == 0 && paragraphEnd_) break;
        // -1 after the end-of-file break ends the document; -1 after a
        // malformed code lets the next read call go on behind it.
        if (r == -1 && sawEof_) return false;
    }
    ++paragraph_;
    paragraphStarted_ = false;
    return true;
}

Bookmark Reader::mark() {
    Bookmark b;
    b.paragraph = paragraph_;
    if (!ok()) return b;
    filter_.StreamTell(stream_, proc_);
    filter_.GetData(b.record.data(), proc_);
    std::memcpy(b.outer.data(), &proc_->OuterSave, WPF_SAVE_SIZE);
    std::memcpy(&b.offset, b.record.data() + offsetof(WpfSave, StreamPos), sizeof b.offset);
    b.notes = notes_;
    b.codes = carried_;
    return b;
}

bool Reader::resume(const Bookmark &b) {
    if (!ok()) return false;
    // The bookmark's offset is where the stream goes back to.
    std::array<uint8_t, WPF_SAVE_SIZE> record = b.record;
    std::memcpy(record.data() + offsetof(WpfSave, StreamPos), &b.offset, sizeof b.offset);
    filter_.SetData(record.data(), proc_);
    std::memcpy(&proc_->OuterSave, b.outer.data(), WPF_SAVE_SIZE);
    if (filter_.StreamSeek(stream_, proc_) != 0) return false;
    depth_ = 0;
    paragraph_ = b.paragraph;
    paragraphStarted_ = false;
    subdocPending_ = false;
    notes_ = b.notes;
    carried_ = b.codes;
    sink_.Resumed(b);
    if (codes_)
        for (const CarriedCodes::Last &l : carried_.last)
            if (l.code) codes_->Code(l.code, l.payload.data(), l.length, l.offset);
    return true;
}

// Returns the malformed codes met during this call, not the reader's total: 2 before and 5 after
// give 3. A -1 without the end-of-file break keeps the loop going. No ParagraphStart is sent and
// paragraph_ stays put.
int Reader::readAll() {
    uint64_t before = malformed_.count;
    if (!ok()) return 0;
    while (!(read() == -1 && sawEof_)) {
    }
    return static_cast<int>(malformed_.count - before);
}

// ---- the codes that carry on

int CarriedCodes::KindOf(int32_t code) {
    switch (code) {
    case 0xC6: return 0;
    case 0xC7: return 1;
    case 0xE4: return 2;
    case 0xDD: case 0xF3: return 3;
    case 0x87: case 0x88: case 0xAF: case 0xB0: return 4;
    case 0x90: case 0x91: return 5;
    case 0xC9: return 6;
    default: return -1;
    }
}

void CarriedCodes::keep(int32_t code, const uint8_t *payload, size_t length, uint32_t offset) {
    int k = KindOf(code);
    if (k < 0 || length > kLongest) return;
    Last &l = last[static_cast<size_t>(k)];
    l.code = static_cast<uint8_t>(code);
    l.length = static_cast<uint8_t>(length);
    l.offset = offset;
    l.payload = {};
    if (length) std::memcpy(l.payload.data(), payload, length);
}

bool CarriedCodes::empty() const {
    for (const Last &l : last)
        if (l.code) return false;
    return true;
}

std::string CarriedCodes::bytes() const {
    std::string b;
    for (const Last &l : last) {
        if (!l.code) continue;
        b += static_cast<char>(l.code);
        b += static_cast<char>(l.length);
        for (int i = 0; i < 4; ++i) b += static_cast<char>(l.offset >> (8 * i) & 0xFF);
        b.append(reinterpret_cast<const char *>(l.payload.data()), l.length);
    }
    return b;
}

bool CarriedCodes::fromBytes(const std::string &b) {
    CarriedCodes c;
    size_t i = 0;
    while (i < b.size()) {
        if (b.size() - i < 6) return false;
        int code = static_cast<uint8_t>(b[i]);
        size_t n = static_cast<uint8_t>(b[i + 1]);
        uint32_t offset = 0;
        for (int k = 0; k < 4; ++k) offset |= uint32_t{static_cast<uint8_t>(b[i + 2 + static_cast<size_t>(k)])} << (8 * k);
        i += 6;
        int kind = KindOf(code);
        if (kind < 0 || n > kLongest || b.size() - i < n || c.last[static_cast<size_t>(kind)].code) return false;
        c.keep(code, reinterpret_cast<const uint8_t *>(b.data() + i), n, offset);
        i += n;
    }
    *this = c;
    return true;
}

Sink::~Sink() = default;  // out of line: the vtable is emitted once, in the kit
CodeSink::~CodeSink() = default;
SkimSink::~SkimSink() = default;

}  // namespace wp4host
