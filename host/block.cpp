// The block layer (block.h): the flows of a document, their paragraphs and
// runs, the streaming limits and the spools, for every writer derived from
// BlockWriter.
#include "block.h"

#include <algorithm>

namespace wp4host {
namespace block {

namespace {
constexpr size_t kSubdocSize = 1024 * 1024;  // a subdocument held this long is released

ParaKey NoteKey() {
    ParaKey k;
    k.role = Role::Note;
    return k;
}

// Lengths from the filter are 32-bit and may be anything in a damaged
// document: sums of them are made in 64 bits and kept within 10 000 in.
int32_t Twips(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -14400000, 14400000)); }

layout::Align AlignOf(uint16_t type) {
    switch (type) {
    case WPF_TAB_RIGHT: return layout::Align::Right;
    case WPF_TAB_CENTER: return layout::Align::Centre;
    case WPF_TAB_DECIMAL: return layout::Align::Decimal;
    default: return layout::Align::Left;
    }
}
}  // namespace

bool Failures::failed() const {
    if (refused_ || !trouble_.empty()) return true;
    for (const Spool *s : watched_)
        if (s->failed()) return true;
    return false;
}

std::string Failures::failure() const {
    if (!trouble_.empty()) return trouble_;
    for (const Spool *s : watched_)
        if (s->failed()) return s->failure();
    return {};
}

void Stream::send() {
    if (!failures.outputRefused() && !buf.empty() && !out.write(buf.data(), buf.size())) failures.refused();
    buf.clear();
}

void Stream::send(Spool &spool) {
    send();
    if (!failures.outputRefused() && !spool.sendTo(out)) failures.refused();
}

BlockWriter::BlockWriter(Output &out, const ConvertOptions &options, ConvertOptions::Subdocs mode)
    : Structure(mode, false, options.codePage),
      body_(options.keepInMemory, options.tempDir),
      out_(out),
      options_(options),
      pending_(options.keepInMemory, options.tempDir),
      apart_(options.keepInMemory, options.tempDir) {
    for (const Spool *s : {&pending_, &apart_, &body_}) watch(*s);
    flows_.emplace_back();
}

std::string &BlockWriter::inRun(Flow &f, unsigned drop) {
    RunKey k;
    k.attrs = style().attrs & ~drop;
    k.script = style().script;
    int32_t base = f.blocks && !runSizeOfItsOwn() ? layout::SaneFontSize(line().fontSize) : layout::kFontSize;
    int32_t size = layout::SaneFontSize(style().fontSize);
    k.fontSize = size == base ? 0 : size;
    if (!f.runOpen || !(f.run == k)) {
        closeRun(f);
        runOpen(f.line, k);
        f.run = k;
        f.runOpen = true;
    }
    return f.line;
}

void BlockWriter::closeRun(Flow &f) {
    if (!f.runOpen) return;
    runClose(f.line, f.run);
    f.runOpen = false;
}

void BlockWriter::onText(const char *s, size_t n, size_t) {
    text(inRun(), s, n, flow().white);
    grown();
}

size_t BlockWriter::held() const {
    size_t n = 0;
    for (size_t i = 1; i < flows_.size(); ++i) n += flows_[i].line.size() + flows_[i].paras.size();
    return n;
}

// The text of the subdocuments nested above `level` moves into the line of
// the flow at `level` (each nested one stands in its parent's line, its
// "[" written once, the first time it moves): a hard return in a note
// nested in a footnote ends the footnote's paragraph, and a released
// subdocument writes out what its nested ones hold. Each line goes
// straight to that flow's, outermost first, so no line between holds more
// than its own text.
void BlockWriter::fold(size_t level) {
    if (flows_.size() <= level + 1) return;
    Flow &to = flows_[level];
    for (size_t i = level + 1; i < flows_.size(); ++i) {
        Flow &p = flows_[i - 1], &c = flows_[i];
        if (!c.opened) {
            subdocOpen(inRun(p));
            c.opened = true;
        }
        closeRun(p);
        if (&p != &to) {
            to.line += p.line;
            p.line.clear();
        }
    }
    Flow &last = flows_.back();
    closeRun(last);
    to.line += last.line;
    last.line.clear();
}

// After content went to the innermost flow: what is held stays bounded.
void BlockWriter::grown() {
    Flow &f = flow();
    if (flows_.size() == 1) {
        if (f.line.size() <= kCommitSize) return;
        // A very long line: its start goes out now, with the format in
        // force; the rest follows as it comes.
        closeRun(f);
        if (!committed_) {
            ParaKey key = keyOf(line(0), Role::Body, f.stops, pageBreak_);
            mainParagraph(key);
            paraOpen(bodyBuf_, key);
            pageBreak_ = false;
            committed_ = true;
        }
        bodyBuf_ += f.line;
        f.line.clear();
        flushBody();
        return;
    }
    // A subdocument of the main text longer than any real one, with what is
    // nested in it (a damaged document whose header or note never ends, or
    // holds a note that never ends): it is released, and its text goes on
    // as paragraphs of the main text where it stands; the main text's line
    // ends before it. What it holds and what is nested in it go out as
    // they come, nested text within the line of the subdocument around it.
    Flow &top = flows_[1];
    if (!top.released) {
        if (held() <= kSubdocSize) return;
        fold(1);
        Flow &main = flows_[0];
        if (line(0).active || committed_) endLine(main, line(0));
        bodyBuf_ += top.paras;
        top.paras.clear();
        top.released = true;
    }
    if (held() > kCommitSize) {
        fold(1);
        closeRun(top);
        if (!top.lineCommitted) {
            paraOpen(bodyBuf_, top.blocks ? keyOf(line(1), top.role, top.stops, false) : NoteKey());
            top.lineCommitted = true;
        }
        bodyBuf_ += top.line;
        top.line.clear();
    }
    if (bodyBuf_.size() >= kFlushSize) flushBody();
}

// The paragraph of a flow that ends: into the flow's paragraphs, or, for a
// released subdocument, the main text's.
void BlockWriter::subParagraph(Flow &f, const ParaKey &key) {
    closeRun(f);
    if (!f.released) {
        paragraph(f.paras, key, f.line);
    } else if (f.lineCommitted) {
        bodyBuf_ += f.line;
        paraClose(bodyBuf_);
        f.lineCommitted = false;
    } else {
        paragraph(bodyBuf_, key, f.line);
    }
    f.line.clear();
    f.white = true;
    if (bodyBuf_.size() >= kFlushSize) flushBody();
}

void BlockWriter::onHardSpace() {
    hardSpace(inRun());
    flow().white = false;
    grown();
}
void BlockWriter::onSoftHyphen() {
    softHyphen(inRun());
    flow().white = false;
    grown();
}

void BlockWriter::onTab(const TabEvent &e) {
    if (e.cause == TabCause::AlignChar) return;  // the decimal stop aligns it
    Flow &f = flow();
    bool blockLine = !e.space && f.blocks && !(flows_.size() == 1 ? committed_ : f.lineCommitted);
    int64_t at = e.begun.align == layout::Align::Left ? e.begun.start : e.begun.anchor;
    if (e.cause != TabCause::Tab) {
        // Flush right, centring or an indent after text: a stop of the line's
        // own where the rest of it goes (past LineStops::kMax of them, a tab
        // to the stops in force).
        if (!blockLine) return;
        if (f.stops.own.size() < LineStops::kMax)
            f.stops.own.push_back({Twips(line().left + at), e.begun.align, e.leader, 0});
    }
    if (blockLine && f.stops.passed.size() < LineStops::kMax && at > e.ended.end())
        f.stops.passed.push_back({Twips(line().left + e.ended.end()), Twips(line().left + at)});
    // The lines of underline and strikeout are drawn under and through the
    // text, never across the gap a tab leaves (as the other writers have
    // it): the tab stands in a run without them.
    tab(inRun(f, kUnderline | kDoubleUnderline | kUnderline4 | kStrikeout));
    f.white = true;
    grown();
}

void BlockWriter::onHardReturn() {
    Flow &f = flow();
    if (f.blocks) {
        endLine(f, line());
    } else if (f.role == Role::Note || flows_[1].released) {
        // A note's paragraph ends, also where the return stands in a
        // subdocument nested in it; in a released subdocument the paragraph
        // of the main text its text goes on in.
        fold(1);
        Flow &top = flows_[1];
        subParagraph(top, top.blocks ? keyOf(line(1), top.role, top.stops, false) : NoteKey());
        top.stops.clear();
    } else {
        closeRun(f);
        lineBreak(inRun());
        flow().white = true;
    }
    if (flows_.size() > 1) grown();
}

void BlockWriter::onHardPage() {
    Flow &f = flow();
    if (!f.blocks) {
        lineBreak(inRun());
        flow().white = true;
        grown();
        return;
    }
    bool main = flows_.size() == 1;
    if (line().active || (main && pageBreak_)) endLine(f, line());
    if (main) pageBreak_ = true;
    else grown();
}

void BlockWriter::onSubdocBegin() {
    const Subdocument &sub = subdoc();
    Flow f;
    if (sub.footnote) {
        f.role = Role::Note;
        f.blocks = false;
    } else if (sub.blocks) {
        f.role = sub.kind == SubdocKind::Footer ? Role::Footer
                 : sub.kind == SubdocKind::Header || sub.kind == SubdocKind::HeaderFooter ? Role::Header
                                                                                           : Role::Page;
    } else {
        f.role = flow().role == Role::Note ? Role::Note : Role::Body;  // text within its parent's line
        f.blocks = false;
        f.white = false;  // after its "["
    }
    flows_.push_back(std::move(f));
}

void BlockWriter::onSubdocEnd() {
    const Subdocument &sub = subdoc();
    Flow &f = flow();
    if (f.blocks && (line().active || f.lineCommitted)) endLine(f, line());
    closeRun(f);
    if (f.released) {
        // Its text is the main text's already.
        if (!f.blocks) subParagraph(f, NoteKey());
        flows_.pop_back();
        return;
    }
    Flow done = std::move(f);
    flows_.pop_back();
    Flow &parent = flow();
    if (sub.footnote) {
        paragraph(done.paras, NoteKey(), done.line);
        closeRun(parent);
        note(parent.line, sub.note, done.paras);
        parent.white = true;
        grown();
        return;
    }
    if (!done.blocks) {
        // Within the line of the subdocument around it.
        if (!done.opened) subdocOpen(inRun());
        closeRun(parent);
        parent.line += done.line;
        subdocClose(inRun());
        parent.white = false;
        grown();
        return;
    }
    if (done.role == Role::Page) {
        pending_.append(done.paras);
        return;
    }
    // A header or footer of a kind the file does not say, or one that says
    // it applies on no page, is set apart: no page prints it, and it is
    // not to take another's place.
    std::string label = "[" + sub.label() + ", paragraph " + std::to_string(sub.paragraph) + "]";
    if (sub.kind == SubdocKind::HeaderFooter) {
        setApart(done.role, label, done.paras);
        return;
    }
    // The definition is in force from now on: from the first page when the
    // main text has no paragraph yet, else from the next hard page.
    int slot = (done.role == Role::Footer ? 2 : 0) + (sub.which == 1 ? 1 : 0);
    Slot &sl = slots_[slot];
    Slot now;
    if (sub.occurs != Occurrence::Never) {
        now.set = true;
        now.occurs = sub.occurs == Occurrence::Unknown ? Occurrence::EveryPage : sub.occurs;
        now.xml = std::move(done.paras);
        now.role = done.role;
        now.label = std::move(label);
    } else if (!done.paras.empty()) {
        setApart(done.role, label, done.paras);
    }
    if (sl.set == now.set && sl.occurs == now.occurs && sl.xml == now.xml) return;
    // One that no page took before this one replaces it.
    if (sl.set && !sl.printed) setApart(sl.role, sl.label, sl.xml);
    sl = std::move(now);
    if (pagesBegun_) pagesChanged_ = true;
}

// A header's or footer's paragraphs that no page prints, after the main
// text under a paragraph of its label ("[Header A, every page, paragraph
// 3]", as the text writer labels its entries).
void BlockWriter::setApart(Role role, const std::string &label, const std::string &paras) {
    ParaKey key;
    key.role = role;
    std::string head;
    const RunKey plain;
    runOpen(head, plain);
    bool white = true;
    text(head, label.data(), label.size(), white);
    runClose(head, plain);
    paragraph(bodyBufApart_, key, head);
    bodyBufApart_ += paras;
    apart_.append(bodyBufApart_);
    bodyBufApart_.clear();
}

// A page takes the headers and footers in force.
void BlockWriter::printed() {
    for (Slot &sl : slots_) sl.printed = sl.set;
}

// The headers and footers in force as a key of the page styles: a hash
// (FNV-1a, 64 bits) of each slot's state and text, and their length, made
// as the bytes come (no copy of megabytes of headers).
std::pair<size_t, size_t> BlockWriter::SlotsKey() const {
    uint64_t h = 0xCBF29CE484222325u;
    size_t n = 0;
    auto add = [&](const char *p, size_t len) {
        for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3u;
        n += len;
    };
    for (const Slot &sl : slots_) {
        char state[2] = {static_cast<char>('0' + sl.set), static_cast<char>('0' + static_cast<int>(sl.occurs))};
        add(state, 2);
        add(sl.xml.data(), sl.xml.size() + 1);  // with its terminating NUL
    }
    return {static_cast<size_t>(h), n};
}

// The main text's paragraph about to be written: the first begins the page
// styles; one after a hard page takes the headers and footers in force.
void BlockWriter::mainParagraph(ParaKey &key) {
    if (!pagesBegun_) {
        pagesBegun_ = true;
        pagesBegin();
        printed();
        bool made;
        pageStyle_ = pageStyles_.id(SlotsKey(), &made);
        return;
    }
    if (!pagesChanged_ || !key.pageBreak) return;
    pagesChanged_ = false;
    printed();
    bool made;
    int id = pageStyles_.id(SlotsKey(), &made);
    if (id == pageStyle_) return;
    pageStyle_ = id;
    pagesChange(bodyBuf_, id, made);
    key.master = id;
}

// A paragraph's stops are every stop its line's tabs may go to, so that a
// reader resolving tabs itself (a custom stop suppresses the default stops
// before it) lands each where the layout put it: the stops in force, the
// half-inch grid the layout falls back on past the last of them (up to the
// line's right edge, at most kGridStops; only where the line has a tab, so
// lines without one share the format of the stops in force), and the line's
// own stops; less
// every stop in force or of the grid that a tab of the line passed over or
// that stands where one of the line's own does.
ParaKey BlockWriter::keyOf(const Line &l, Role role, const LineStops &stops, bool pageBreak) const {
    constexpr int64_t kGridStops = 40;
    const Format &fmt = format();
    ParaKey k;
    k.role = role;
    k.pageBreak = pageBreak;
    int32_t left = l.active ? l.left : fmt.left, right = l.active ? l.right : fmt.right;
    layout::Block b = layout::LineBlock(left, right, fmt.indentLeft, fmt.indentRight);
    k.left = Twips(b.left);
    k.right = Twips(b.left + b.width);
    k.align = l.active ? l.align : fmt.align;
    if (k.align == SO_ALIGN_LEFT) k.indent = Twips(static_cast<int64_t>(l.active ? l.start : fmt.start) - fmt.indentLeft);
    k.lineHeight = std::max(l.active ? l.lineHeight : fmt.lineHeight, 20);
    k.fontSize = layout::SaneFontSize(l.active ? l.fontSize : fmt.style.fontSize);
    auto kept = [&](int64_t pos) {
        for (const auto &p : stops.passed)
            if (pos > p.first && pos < p.second) return false;
        for (const Stop &o : stops.own)
            if (o.pos == pos) return false;
        return true;
    };
    int64_t last = 0;
    for (int i = 0; i < fmt.tabs.count; ++i) {
        const TabStop &t = fmt.tabs.stops[i];
        layout::Align a = AlignOf(t.Type);
        last = std::max<int64_t>(last, t.Position);
        int32_t pos = Twips(static_cast<int64_t>(left) + t.Position);
        if (kept(pos))
            k.stops.push_back({pos, a, t.Leader != 0, a == layout::Align::Decimal ? (t.AlignChar ? t.AlignChar : '.') : 0});
    }
    int64_t edge = k.right - static_cast<int64_t>(left);
    // Where the reader goes on with the same grid itself past the last stop
    // written (gridToEdge), it is written only as far as the line's own
    // stops and the stretches its tabs passed over reach.
    if (!gridToEdge(k.left - static_cast<int64_t>(left))) {
        int64_t reach = 0;
        for (const Stop &o : stops.own) reach = std::max<int64_t>(reach, o.pos - static_cast<int64_t>(left));
        for (const auto &p : stops.passed) reach = std::max<int64_t>(reach, p.second - static_cast<int64_t>(left));
        edge = std::min(edge, reach);
    }
    int64_t g = layout::NextHalfInch(last);
    for (int n = 0; l.tabbed && n < kGridStops && g <= edge; ++n, g += layout::kHalfInch) {
        int32_t pos = Twips(left + g);
        if (kept(pos)) k.stops.push_back({pos, layout::Align::Left, false, 0});
    }
    k.stops.insert(k.stops.end(), stops.own.begin(), stops.own.end());
    std::sort(k.stops.begin(), k.stops.end());
    // One stop a position: the first.
    k.stops.erase(std::unique(k.stops.begin(), k.stops.end(), [](const Stop &a, const Stop &b) { return a.pos == b.pos; }),
                  k.stops.end());
    return k;
}

void BlockWriter::endLine(Flow &f, const Line &l) {
    closeRun(f);
    bool main = &f == &flows_[0];
    if (main) {
        if (committed_) {
            bodyBuf_ += f.line;
            committed_ = false;
        } else {
            ParaKey key = keyOf(l, Role::Body, f.stops, pageBreak_);
            mainParagraph(key);
            paraOpen(bodyBuf_, key);
            bodyBuf_ += f.line;
        }
        paraClose(bodyBuf_);
        pageBreak_ = false;
        if (!pending_.empty()) {
            flushBody();
            pending_.sendTo(body_);
        }
        if (bodyBuf_.size() >= kFlushSize) flushBody();
    } else {
        subParagraph(f, keyOf(l, f.role, f.stops, false));
    }
    f.line.clear();
    f.white = true;
    f.stops.clear();
}

void BlockWriter::paragraph(std::string &to, const ParaKey &key, const std::string &content) {
    paraOpen(to, key);
    to += content;
    paraClose(to);
}

void BlockWriter::flushBody() {
    body_.append(bodyBuf_);
    bodyBuf_.clear();
}

void BlockWriter::onEnd() {
    Flow &main = flows_[0];
    if (line(0).active || committed_ || pageBreak_) endLine(main, line(0));
    flushBody();
    pending_.sendTo(body_);
    if (!pagesBegun_) {
        pagesBegun_ = true;
        pagesBegin();
        printed();
    }
    // Headers and footers defined after the last page began (or still open
    // at the end): no page took them.
    for (Slot &sl : slots_)
        if (sl.set && !sl.printed) setApart(sl.role, sl.label, sl.xml);
    apart_.sendTo(body_);
    if (failed()) return;
    end();
}

}  // namespace block
}  // namespace wp4host
