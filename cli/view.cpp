// wp4 view FILE: a terminal pager over the document laid out in columns
// (the layout of wp4 text --layout), on ncurses.
//
// It decodes only what it shows: paragraphs are laid out from a checkpoint
// (a bookmark taken every 128 KiB of the document as reading passes there)
// up to what the screen needs, so the first screen of any document comes at
// once, G reads once from the furthest checkpoint to the end, and memory
// holds the checkpoints and a window of laid-out lines, never the document.
// A search is one pass of the layout over what lies between, keeping no
// lines, so it runs at the speed of wp4 text --layout.
//
// Signals: the pager blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not
// ignored when it started) and reads them when it looks, between keys and
// while it searches: Ctrl-C stops a search (or G) and stays, as in less;
// the others end it, once the terminal is restored, by the same signal.
#include <signal.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"

#ifdef WP4_HAVE_CURSES
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace wp4cli {

void ProduceView(const Options &, const wp4host::Filter &, wp4host::FileObject &, Job &, wp4host::Output &) {}

#ifndef WP4_HAVE_CURSES

int RunView(const Options &, const wp4host::Filter &) {
    std::fputs("wp4: view: this wp4 was built without the terminal viewer (ncurses, from libncurses-dev, was "
               "missing when it was configured)\n",
               stderr);
    return kExitUsage;
}

#else

namespace {

using wp4host::Cell;

struct ViewLine {
    enum Kind : uint8_t { Text, Page, Label, Subdoc } kind = Text;
    std::vector<Cell> cells;
};

struct Para {
    uint32_t number = 0;
    std::vector<ViewLine> lines;
    size_t looked = 0;  // lines given to a ViewWriter's look instead (a search)
    std::vector<std::pair<uint32_t, std::vector<ViewLine>>> notes;  // note number, its lines
};

ViewLine FromText(const std::string &s, ViewLine::Kind kind) {
    ViewLine l;
    l.kind = kind;
    for (unsigned char c : s) l.cells.push_back(Cell{c, 0});
    return l;
}

// The laid-out lines of paragraphs, each paragraph's apart; a header,
// footer or page subdocument shown where it stands under its label, a note
// kept with its paragraph for Enter.
class ViewWriter final : public wp4host::LayoutWriter {
public:
    // `look`, when set, sees each line of a paragraph (its number, the
    // line's place in it, its cells) as it is made, in place of the
    // paragraph keeping it: a search copies no line.
    using Look = std::function<void(uint32_t paragraph, size_t line, const Cell *cells, size_t count)>;
    ViewWriter(const wp4host::LayoutOptions &o, int codePage, std::vector<Para> &out, Look look = nullptr)
        : LayoutWriter(wp4host::ConvertOptions::Subdocs::End, o, codePage), out_(out), look_(std::move(look)) {}
    size_t lines = 0;
    // Memory: a render keeps at most kBudget cells of lines (a paragraph
    // that lays out to more, one without a hard return in a huge document,
    // is shown up to there with a line saying how much is left out).
    static constexpr size_t kBudget = 2 * 1024 * 1024;  // 16 MB of cells
    size_t cells = 0;
    bool full() const { return cells >= kBudget; }

protected:
    void onLine(const wp4host::LaidLine &l) override {
        if (look_ && l.level == 0) {
            // As below, with nothing kept.
            if (cells + l.count > kBudget) {
                cells = kBudget;
                ++dropped_;
                return;
            }
            cells += l.count + 4;
            Para &p = cur();
            look_(p.number, p.looked++, l.cells, l.count);
            ++lines;
            return;
        }
        ViewLine v;
        v.kind = l.kind == wp4host::LaidLine::Kind::PageBreak ? ViewLine::Page
                 : l.level > 0                                 ? ViewLine::Subdoc
                                                               : ViewLine::Text;
        v.cells.assign(l.cells, l.cells + l.count);
        if (l.level > 0) {
            if (pending_[l.level].size() < kMaxSubdocLines) pending_[l.level].push_back(std::move(v));
            return;
        }
        if (cells + v.cells.size() > kBudget) {
            cells = kBudget;
            ++dropped_;
            return;
        }
        cells += v.cells.size() + 4;
        cur().lines.push_back(std::move(v));
        ++lines;
    }
    void onParagraphEnd() override { leftOut(); }
    void onLaidEnd() override { leftOut(); }
    void onLaidSubdocBegin() override { pending_[depth()].clear(); }
    void onLaidSubdocEnd() override {
        const wp4host::Subdocument &s = subdoc();
        std::vector<ViewLine> text = std::move(pending_[depth()]);
        pending_[depth()].clear();
        if (s.kind == wp4host::SubdocKind::Note) {
            cur().notes.emplace_back(s.note, std::move(text));
            return;
        }
        Para &p = cur();
        add(p, FromText("-- " + s.label() + " --", ViewLine::Label));
        lines += text.size() + 1;
        for (ViewLine &l : text) add(p, std::move(l));
    }

private:
    static constexpr size_t kMaxSubdocLines = 2000;
    void leftOut() {
        if (!dropped_) return;
        add(cur(), FromText("[... " + std::to_string(dropped_) + " more lines of this paragraph are not shown]",
                            ViewLine::Label));
        dropped_ = 0;
    }
    void add(Para &p, ViewLine &&l) {
        if (look_) look_(p.number, p.looked++, l.cells.data(), l.cells.size());
        else p.lines.push_back(std::move(l));
    }
    uint64_t dropped_ = 0;
    Para &cur() {
        if (out_.empty() || out_.back().number != paragraph()) {
            out_.emplace_back();
            out_.back().number = paragraph();
        }
        return out_.back();
    }
    std::vector<Para> &out_;
    Look look_;
    std::vector<ViewLine> pending_[kMaxDepth + 1];
};

// Reads paragraphs and keeps nothing: its SOChar routine returns at once.
struct Skim final : wp4host::Sink {
    static int32_t Nothing(int32_t, uint32_t, uint32_t) { return 0; }
    WpfRoutine charRoutine() const override { return reinterpret_cast<WpfRoutine>(Nothing); }
};

// Reads on to the end in as few read calls as it can: the filter runs on
// past hard returns and stops only where a checkpoint is due (the first
// hard return of the main text 128 KiB past the last checkpoint), so the
// paragraphs in between cost no replay. It numbers the paragraphs itself.
struct Runner final : wp4host::Sink {
    Runner(wp4host::FileObject &f, uint32_t paragraph, uint64_t at) : file(f), next(paragraph), due(at) {}
    wp4host::FileObject &file;
    uint32_t next;  // the paragraph being read
    uint64_t due;   // stop at the first hard return past this offset
    int depth = 0;
    WpfRoutine charRoutine() const override { return reinterpret_cast<WpfRoutine>(Skim::Nothing); }
    int32_t Break(int32_t kind) override {
        if (kind == SO_BREAK_SUBDOC_START) ++depth;
        if (kind == SO_BREAK_SUBDOC_END && depth > 0) --depth;
        if (kind != SO_BREAK_HARD_RETURN || depth > 0) return 0;
        ++next;
        uint32_t position = 0;
        file.tell(&position);
        return position >= due ? 1 : 0;
    }
};

// The document: checkpoints, and paragraphs laid out on demand.
class Document {
public:
    Document(const wp4host::Filter &f, wp4host::FileObject &file, const Options &o)
        : filter_(f), file_(file), layout_(o.layoutOptions), codePage_(o.codePage) {
        layout_.markMalformed = true;
        wp4host::Bookmark start;  // paragraph 1: read from the start
        checkpoints_.push_back(start);
    }
    uint32_t last = 0;  // the last paragraph, once the end has been read

    // Paragraphs from `p` until `want` lines are laid out, or paragraph
    // `until` is reached, or the end; *atEnd tells whether the end was
    // reached (nothing of the document lies past what is answered).
    std::vector<Para> render(uint32_t p, size_t want, uint32_t until = UINT32_MAX, bool *atEnd = nullptr) {
        std::vector<Para> out;
        bool reached = false;
        Lay(p, out, [&](wp4host::Reader &r, ViewWriter &w, bool more) {
            if (!more) {
                last = out.empty() ? p : out.back().number;
                reached = true;
                return false;
            }
            return w.lines < want && !w.full() && r.paragraph() < until;
        }, &reached);
        if (atEnd) *atEnd = reached;
        return out;
    }

    // A search: the line found, or why there is none.
    struct Found {
        enum What { Yes, No, Stopped } what = No;
        uint32_t paragraph = 0;
        size_t line = 0;  // in the paragraph's lines
    };
    // The first line after line `line` of paragraph `p` (forward), or the
    // last one before it (backward), that holds `pattern`, among the lines
    // the pager shows. Forward: one pass from p on. Backward: a pass from
    // the checkpoint before p up to p, then from the one before that, and
    // so on. `stop` is asked now and then; true ends the search (Stopped).
    Found search(uint32_t p, size_t line, const std::string &pattern, bool forward,
                 const std::function<bool()> &stop) {
        if (forward) return scan(p, pattern, stop, [&](uint32_t n, size_t k) { return n > p || (n == p && k > line); }, true);
        for (uint32_t before = p, beforeLine = static_cast<uint32_t>(line);;) {
            size_t k = checkpoints_.size();
            while (k > 1 && checkpoints_[k - 1].paragraph > before) --k;
            uint32_t from = checkpoints_[k - 1].paragraph;
            if (from == before && beforeLine == 0 && k > 1) from = checkpoints_[k - 2].paragraph;  // nothing above in it
            Found f = scan(from, pattern, stop,
                           [&](uint32_t n, size_t i) { return n < before || (n == before && i < beforeLine); }, false);
            if (f.what != Found::No || from == 1) return f;
            before = from;
            beforeLine = 0;
        }
    }

    // Reads to the end (one pass from the furthest checkpoint); 0 when
    // `stop` said so first.
    uint32_t end(const std::function<bool()> &stop) {
        if (last) return last;
        const wp4host::Bookmark c = checkpoints_.back();
        Runner run(file_, c.paragraph, static_cast<uint64_t>(c.offset) + kSpacing);
        wp4host::Reader r(filter_, file_, run, wp4host::Reader::Breaks::Sink);
        if (!r.ok() || (c.paragraph > 1 && !r.resume(c))) return last = c.paragraph;
        while (r.readParagraph()) {
            if (stop()) return 0;
            // A checkpoint: the reader counted read calls, the runner the
            // paragraphs.
            wp4host::Bookmark b = r.mark();
            b.paragraph = run.next;
            if (b.paragraph > checkpoints_.back().paragraph) checkpoints_.push_back(b);
            run.due = static_cast<uint64_t>(b.offset) + kSpacing;
        }
        last = run.next;
        return last;
    }

private:
    // Lays paragraphs out into `out` from paragraph p, asking `more(r, w,
    // more)` after each whether to go on; answers false when p is past
    // the end (*atEnd then set).
    template <class More>
    bool Lay(uint32_t p, std::vector<Para> &out, More more, bool *atEnd, ViewWriter::Look look = nullptr) {
        wp4host::Bookmark b;
        if (p > 1 && !find(p, &b)) {
            *atEnd = true;
            return false;
        }
        ViewWriter w(layout_, codePage_, out, std::move(look));
        wp4host::Reader r(filter_, file_, w);
        if (!r.ok() || (p > 1 && !r.resume(b))) return false;
        w.begin();
        for (;;) {
            bool going = r.readParagraph();
            keep(r);
            if (!going) w.finish();
            if (!more(r, w, going)) return true;
        }
    }

    // Whether a line holds the pattern: Boyer-Moore-Horspool over the
    // cells. The pattern is ASCII (the prompt takes nothing else), so a
    // match of cells is a match of the line's UTF-8.
    class Matcher {
    public:
        explicit Matcher(const std::string &pattern) : p_(pattern) {
            skip_.fill(p_.size());
            for (size_t i = 0; i + 1 < p_.size(); ++i) skip_[static_cast<unsigned char>(p_[i]) & 0x7F] = p_.size() - 1 - i;
        }
        bool in(const Cell *c, size_t n) const {
            const size_t m = p_.size();
            if (m == 0) return true;
            const char32_t end = static_cast<unsigned char>(p_[m - 1]);
            for (size_t i = 0; i + m <= n;) {
                const char32_t last = c[i + m - 1].ch;
                if (last == end) {
                    size_t k = 0;
                    while (k + 1 < m && c[i + k].ch == static_cast<unsigned char>(p_[k])) ++k;
                    if (k + 1 == m) return true;
                }
                i += last < 0x80 ? skip_[last] : m;
            }
            return false;
        }

    private:
        std::string p_;
        std::array<size_t, 0x80> skip_;
    };

    // One pass from paragraph `from`: the first line (forward) or the last
    // (backward) that `wanted(paragraph, line)` and holds the pattern.
    // Each line is looked at as it is laid out, and none is kept.
    template <class Wanted>
    Found scan(uint32_t from, const std::string &pattern, const std::function<bool()> &stop, Wanted wanted,
               bool forward) {
        std::vector<Para> out;
        const Matcher matcher(pattern);
        Found f;
        bool done = false;  // found (forward), or past the place the search began (backward)
        unsigned paragraphs = 0;
        bool ignored = false;
        auto look = [&](uint32_t paragraph, size_t line, const Cell *cells, size_t count) {
            if (done) return;
            bool want = wanted(paragraph, line);
            if (!forward && !want) {
                done = true;  // at the place the search began
                return;
            }
            if (want && matcher.in(cells, count)) {
                f.what = Found::Yes;
                f.paragraph = paragraph;
                f.line = line;
                done = forward;
            }
        };
        Lay(from, out, [&](wp4host::Reader &, ViewWriter &w, bool more) {
            if (done) return false;
            // Keep only the paragraph that may still grow (its count of lines).
            if (out.size() > 1) out.erase(out.begin(), out.end() - 1);
            w.lines = 0;
            w.cells = 0;
            if (++paragraphs % 32 == 0 && stop()) {
                f.what = Found::Stopped;
                return false;
            }
            return more;
        }, &ignored, look);
        return f;
    }

    bool find(uint32_t p, wp4host::Bookmark *b) {
        size_t k = checkpoints_.size();
        while (k > 1 && checkpoints_[k - 1].paragraph > p) --k;
        const wp4host::Bookmark c = checkpoints_[k - 1];
        Skim none;
        wp4host::Reader r(filter_, file_, none);
        if (c.paragraph > 1 && !r.resume(c)) return false;
        while (r.paragraph() < p && r.readParagraph()) keep(r);
        if (r.paragraph() < p) {
            last = r.paragraph();
            return false;
        }
        *b = r.mark();
        return true;
    }
    // A checkpoint every 128 KiB of the document, as reading passes there.
    void keep(wp4host::Reader &r) {
        const wp4host::Bookmark &c = checkpoints_.back();
        if (r.paragraph() > c.paragraph && r.offset() >= c.offset + kSpacing) checkpoints_.push_back(r.mark());
    }
    static constexpr uint32_t kSpacing = 128 * 1024;
    const wp4host::Filter &filter_;
    wp4host::FileObject &file_;
    wp4host::LayoutOptions layout_;
    int codePage_;
    std::vector<wp4host::Bookmark> checkpoints_;
};

// The signals the pager reads itself (see the top of this file), blocked
// while it runs; one ignored when wp4 started stays ignored (Linux would
// queue a blocked signal even when it is ignored). curses sets handlers of
// its own for some of them, which never run while they are blocked; the
// actions they had are put back before they are unblocked.
class Signals {
public:
    Signals() {
        sigemptyset(&set_);
        for (size_t i = 0; i < kCount; ++i) {
            if (sigaction(kSignals[i], nullptr, &actions_[i]) == 0 && actions_[i].sa_handler != SIG_IGN)
                sigaddset(&set_, kSignals[i]);
        }
        sigprocmask(SIG_BLOCK, &set_, &old_);
    }
    ~Signals() {
        for (size_t i = 0; i < kCount; ++i)
            if (sigismember(&set_, kSignals[i])) sigaction(kSignals[i], &actions_[i], nullptr);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    Signals(const Signals &) = delete;
    Signals &operator=(const Signals &) = delete;
    // A signal that has come, or 0; it is taken.
    int take() {
        const struct timespec now = {0, 0};
        int sig = sigtimedwait(&set_, nullptr, &now);
        return sig > 0 ? sig : 0;
    }

private:
    static constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    struct sigaction actions_[kCount] = {};
    sigset_t set_, old_;
};

// A window of laid-out lines over the document.
class Pager {
public:
    Pager(Document &d, std::string name) : doc_(d), name_(std::move(name)) {}

    // Runs until q, or a signal that ends it; answers that signal (0 for
    // q), or -1 when the terminal could not be set up.
    int run() {
        std::setlocale(LC_ALL, "");
        SCREEN *screen = newterm(nullptr, stdout, stdin);
        if (!screen) return -1;
        cbreak();
        noecho();
        intrflush(stdscr, FALSE);  // Ctrl-C flushes neither what is typed nor what is drawn
        keypad(stdscr, TRUE);
        timeout(kTick);
        curs_set(0);
        attrs_ = termattrs();
        load(1);
        for (bool drawn = false; !ending_;) {
            if (!drawn) draw();
            drawn = true;
            int c = getch();
            if (c == ERR) {  // no key for a tick: a signal?
                int sig = signals_.take();
                if (sig != SIGINT) ending_ = sig;  // Ctrl-C with nothing running: nothing to stop
                continue;
            }
            drawn = false;
            if ((c == 'q' || c == 'Q') && !help_) break;
            key(c);
        }
        endwin();
        delscreen(screen);
        return ending_;
    }

private:
    static constexpr int kTick = 100;  // ms: how soon a signal is seen between keys
    int rows() const { return LINES > 1 ? LINES - 1 : 1; }

    // Asked while a search or G runs: a signal has come (Ctrl-C stops
    // what runs; the others also end the pager).
    bool interrupted() {
        int sig = signals_.take();
        if (sig != SIGINT) ending_ = sig;
        return sig != 0;
    }
    std::function<bool()> stopper() {
        return [this] { return interrupted(); };
    }

    // The window from paragraph p on.
    void load(uint32_t p) {
        paras_ = doc_.render(p, static_cast<size_t>(rows()) * 2 + 50, UINT32_MAX, &atEnd_);
        flatten();
        top_ = 0;
    }
    void flatten() {
        lines_.clear();
        for (size_t i = 0; i < paras_.size(); ++i)
            for (size_t k = 0; k < paras_[i].lines.size(); ++k) lines_.push_back({i, k});
    }
    uint32_t nextPara() const { return paras_.empty() ? 1 : paras_.back().number + 1; }
    // The window holds the document's last lines.
    bool atEnd() const { return atEnd_; }
    const ViewLine &lineAt(size_t i) const { return paras_[lines_[i].first].lines[lines_[i].second]; }

    // More lines below, up to `need` past the top; the window drops what
    // lies far above.
    bool extend() {
        if (atEnd() || paras_.empty()) return false;
        std::vector<Para> more = doc_.render(nextPara(), 200, UINT32_MAX, &atEnd_);
        if (more.empty()) return false;
        for (Para &p : more) paras_.push_back(std::move(p));
        trimFront();
        flatten();
        return true;
    }
    // Paragraphs that end more than 2000 lines above the top are dropped.
    void trimFront() {
        size_t drop = 0, lines = 0;
        while (drop + 1 < paras_.size() && lines + paras_[drop].lines.size() + 2000 < top_)
            lines += paras_[drop++].lines.size();
        if (drop == 0) return;
        paras_.erase(paras_.begin(), paras_.begin() + static_cast<long>(drop));
        top_ -= lines;
    }
    // More lines above.
    bool extendUp() {
        if (paras_.empty() || paras_.front().number <= 1) return false;
        uint32_t first = paras_.front().number;
        uint32_t from = first > 64 ? first - 64 : 1;
        std::vector<Para> before = doc_.render(from, SIZE_MAX, first);
        // A render that filled its budget stops short: the paragraph just
        // above alone, then.
        if (!before.empty() && before.back().number + 1 < first) before = doc_.render(first - 1, SIZE_MAX, first);
        while (!before.empty() && before.back().number >= first) before.pop_back();
        if (before.empty()) return false;
        size_t added = 0;
        for (const Para &p : before) added += p.lines.size();
        paras_.insert(paras_.begin(), std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
        // The window keeps at most 4000 paragraphs and 4M cells (32 MB):
        // what lies far below goes.
        size_t keep = 0, cells = 0, line = 0;
        while (keep < paras_.size() && keep < 4000 &&
               (line <= top_ + added + static_cast<size_t>(rows()) || cells < 4 * 1024 * 1024)) {
            for (const ViewLine &l : paras_[keep].lines) cells += l.cells.size() + 4;
            line += paras_[keep++].lines.size();
        }
        if (keep < paras_.size()) atEnd_ = false;
        paras_.resize(keep);
        flatten();
        top_ += added;
        return true;
    }

    void down(size_t n) {
        while (top_ + n + static_cast<size_t>(rows()) > lines_.size() && extend()) {
        }
        size_t max = lines_.size() > static_cast<size_t>(rows()) ? lines_.size() - rows() : 0;
        top_ = std::min(top_ + n, std::max(max, top_));
    }
    void up(size_t n) {
        while (top_ < n && extendUp()) {
        }
        top_ = top_ >= n ? top_ - n : 0;
    }
    void end() {
        uint32_t last = doc_.end(stopper());
        if (last == 0) {
            message_ = "Interrupted";
            return;
        }
        for (uint64_t back = 4;; back *= 4) {
            uint32_t from = last > back ? static_cast<uint32_t>(last - back) : 1;
            paras_ = doc_.render(from, SIZE_MAX, UINT32_MAX, &atEnd_);
            flatten();
            if (lines_.size() >= static_cast<size_t>(rows()) || from == 1) break;
        }
        top_ = lines_.size() > static_cast<size_t>(rows()) ? lines_.size() - rows() : 0;
    }

    // Where the top line is, as the document has it.
    std::pair<uint32_t, size_t> place() const {
        if (top_ >= lines_.size()) return {paras_.empty() ? 1 : paras_.front().number, 0};
        return {paras_[lines_[top_].first].number, lines_[top_].second};
    }
    void goTo(std::pair<uint32_t, size_t> at) {
        paras_ = doc_.render(at.first, static_cast<size_t>(rows()) * 2 + 50 + at.second, UINT32_MAX, &atEnd_);
        flatten();
        top_ = std::min(at.second, lines_.empty() ? 0 : lines_.size() - 1);
    }

    // From the line after the top one (forward) or before it; the window
    // moves only to a line found.
    void search(bool forward) {
        if (pattern_.empty()) return;
        const std::pair<uint32_t, size_t> from = place();
        Document::Found f = doc_.search(from.first, from.second, pattern_, forward, stopper());
        if (f.what == Document::Found::Yes) goTo({f.paragraph, f.line});
        else if (f.what == Document::Found::Stopped) message_ = "Search stopped: " + pattern_;
        else message_ = "Pattern not found: " + pattern_;
    }

    // A line typed on the status line; Escape, or Ctrl-C, gives it up.
    bool prompt(const std::string &lead, std::string *out) {
        std::string s;
        for (;;) {
            move(LINES - 1, 0);
            clrtoeol();
            addstr((lead + s).c_str());
            curs_set(1);
            int c = getch();
            curs_set(0);
            if (c == ERR) {
                if (interrupted()) return false;
                continue;
            }
            if (c == '\n' || c == KEY_ENTER || c == '\r') break;
            if (c == 27) return false;
            if (c == KEY_BACKSPACE || c == 127 || c == 8) {
                if (s.empty()) return false;
                s.pop_back();
            } else if (c >= 0x20 && c < 0x7F) {
                s += static_cast<char>(c);
            }
        }
        *out = s;
        return true;
    }

    // The note whose reference is the first on the screen after the last
    // one shown.
    void openNote() {
        for (int r = 0; r < rows() && top_ + r < lines_.size(); ++r) {
            const ViewLine &l = lineAt(top_ + r);
            for (size_t k = 0; k < l.cells.size(); ++k) {
                if (!(l.cells[k].attrs & wp4host::kCellNoteRef) || l.cells[k].ch != '[') continue;
                uint32_t n = 0;
                for (size_t j = k + 1; j < l.cells.size() && l.cells[j].ch >= '0' && l.cells[j].ch <= '9'; ++j)
                    n = n * 10 + (l.cells[j].ch - '0');
                const Para &p = paras_[lines_[top_ + r].first];
                for (const auto &note : p.notes)
                    if (note.first == n) {
                        note_ = note.second;
                        noteNumber_ = n;
                        noteTop_ = 0;
                        inNote_ = true;
                        return;
                    }
            }
        }
        message_ = "No note reference on this screen";
    }

    attr_t AttrOf(uint16_t a) const {
        attr_t r = A_NORMAL;
        auto want = [&](attr_t x) { r |= (attrs_ & x) ? x : A_STANDOUT; };
        if (a & wp4host::kBold) want(A_BOLD);
        if (a & (wp4host::kUnderline | wp4host::kDoubleUnderline | wp4host::kUnderline4)) want(A_UNDERLINE);
        if (a & wp4host::kStrikeout) want(A_DIM);
        if (a & (wp4host::kCellSuper | wp4host::kCellSub)) want(A_ITALIC);
        if (a & (wp4host::kCellNoteRef | wp4host::kCellMalformed)) want(A_REVERSE);
        return r;
    }

    void drawLine(int row, const ViewLine &l) {
        attr_t base = l.kind == ViewLine::Label ? A_REVERSE : l.kind == ViewLine::Subdoc ? A_DIM : A_NORMAL;
        if (l.kind == ViewLine::Page) {
            attrset(A_DIM);
            for (int c = 0; c < COLS; ++c) mvaddch(row, c, '-');
            mvaddstr(row, 2, " page break ");
            attrset(A_NORMAL);
            return;
        }
        const size_t from = l.kind == ViewLine::Label ? 0 : left_;
        for (size_t k = from; k < l.cells.size() && static_cast<int>(k - from) < COLS; ++k) {
            wchar_t w[2] = {static_cast<wchar_t>(l.cells[k].ch), 0};
            cchar_t cc;
            setcchar(&cc, w, base | AttrOf(l.cells[k].attrs), 0, nullptr);
            mvadd_wch(row, static_cast<int>(k - from), &cc);
        }
    }

    void draw() {
        erase();
        std::string status;
        if (help_) {
            static const char *kHelp[] = {
                "wp4 view: keys",
                "",
                "  space f PgDn   next screen         b PgUp       previous screen",
                "  j Down         next line           k Up         previous line",
                "  g Home         start               G End        end",
                "  /TEXT          search forward      ?TEXT        search backward",
                "  n              search again        N            search the other way",
                "  :N             go to paragraph N   Enter        the note of the reference on the screen",
                "  Backspace      back from the note  h            this help",
                "  Right, Left    half a screen sideways, for lines wider than the terminal",
                "  Ctrl-C         stop a search or G (the window stays), or give up a prompt",
                "  q              quit",
                "",
                "Any key goes back.",
            };
            for (size_t i = 0; i < sizeof kHelp / sizeof kHelp[0]; ++i) mvaddstr(static_cast<int>(i), 0, kHelp[i]);
            status = "help";
        } else if (inNote_) {
            ViewLine head = FromText("-- Note " + std::to_string(noteNumber_) + " --", ViewLine::Label);
            drawLine(0, head);
            for (int r = 1; r < rows() && noteTop_ + r - 1 < note_.size(); ++r) drawLine(r, note_[noteTop_ + r - 1]);
            status = "note " + std::to_string(noteNumber_) + " (Backspace: back)";
        } else {
            for (int r = 0; r < rows(); ++r) {
                if (top_ + r < lines_.size()) drawLine(r, lineAt(top_ + r));
                else mvaddch(r, 0, '~');
            }
            if (!lines_.empty() && top_ < lines_.size())
                status = "paragraph " + std::to_string(paras_[lines_[top_].first].number);
            if (left_) status += ", from column " + std::to_string(left_ + 1);
            if (atEnd() && top_ + rows() >= lines_.size()) status += " (END)";
        }
        std::string bar = name_ + "  " + status + "  h: help";
        if (!message_.empty()) bar = message_;
        message_.clear();
        attrset(A_REVERSE);
        mvaddnstr(LINES - 1, 0, bar.c_str(), COLS);
        attrset(A_NORMAL);
        refresh();
    }

    void key(int c) {
        if (help_) {
            help_ = false;
            return;
        }
        if (inNote_) {
            size_t shown = static_cast<size_t>(rows() > 1 ? rows() - 1 : 1);
            if (c == KEY_BACKSPACE || c == 127 || c == 8) inNote_ = false;
            else if ((c == 'j' || c == KEY_DOWN || c == ' ' || c == 'f') && noteTop_ + shown < note_.size())
                noteTop_ += c == 'j' || c == KEY_DOWN ? 1 : std::min(shown, note_.size() - shown - noteTop_);
            else if ((c == 'k' || c == KEY_UP || c == 'b') && noteTop_ > 0)
                noteTop_ -= c == 'b' ? std::min(noteTop_, shown) : 1;
            return;
        }
        const size_t page = static_cast<size_t>(rows() > 1 ? rows() - 1 : 1);
        switch (c) {
        case ' ':
        case 'f':
        case KEY_NPAGE: down(page); break;
        case 'b':
        case KEY_PPAGE: up(page); break;
        case 'j':
        case KEY_DOWN: down(1); break;
        case 'k':
        case KEY_UP: up(1); break;
        case 'g':
        case KEY_HOME: load(1); break;
        case 'G':
        case KEY_END: end(); break;
        case '/':
        case '?': {
            std::string p;
            if (prompt(c == '/' ? "/" : "?", &p)) {
                if (!p.empty()) pattern_ = p;
                forward_ = c == '/';
                search(forward_);
            }
            break;
        }
        case 'n': search(forward_); break;
        case 'N': search(!forward_); break;
        case ':': {
            std::string p;
            if (prompt(":", &p) && !p.empty() && p.find_first_not_of("0123456789") == std::string::npos &&
                p.size() < 10) {
                uint32_t n = static_cast<uint32_t>(std::stoul(p));
                if (n == 0) n = 1;
                bool atEnd = false;
                std::vector<Para> got = doc_.render(n, static_cast<size_t>(rows()) * 2 + 50, UINT32_MAX, &atEnd);
                if (got.empty() || got.front().number != n) {
                    message_ = "No paragraph " + p;
                } else {
                    atEnd_ = atEnd;
                    paras_ = std::move(got);
                    flatten();
                    top_ = 0;
                }
            }
            break;
        }
        case '\n':
        case '\r':
        case KEY_ENTER: openNote(); break;
        case 'h': help_ = true; break;
        // Lines wider than the terminal: half a screen sideways.
        case KEY_RIGHT: left_ += static_cast<size_t>(COLS > 1 ? COLS / 2 : 1); break;
        case KEY_LEFT: left_ -= std::min(left_, static_cast<size_t>(COLS > 1 ? COLS / 2 : 1)); break;
        case KEY_RESIZE: break;
        default: break;
        }
    }

    Document &doc_;
    std::string name_;
    Signals signals_;
    int ending_ = 0;       // the signal that ends the pager
    bool atEnd_ = false;   // the window reaches the document's end
    std::vector<Para> paras_;
    std::vector<std::pair<size_t, size_t>> lines_;  // (paragraph index, line index) per row
    size_t top_ = 0;
    size_t left_ = 0;  // the first column shown
    attr_t attrs_ = 0;
    std::string pattern_, message_;
    bool forward_ = true, help_ = false, inNote_ = false;
    std::vector<ViewLine> note_;
    uint32_t noteNumber_ = 0;
    size_t noteTop_ = 0;
};

// Standard input is not the terminal (it held the document, now opened or
// read to its end into a temporary file): as less does, the keys come from
// the terminal, which curses reads as standard input.
bool ReadKeysFromTerminal() {
    int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return false;
    bool ok = ::dup2(tty, 0) == 0;
    ::close(tty);
    return ok;
}

}  // namespace

int RunView(const Options &opts, const wp4host::Filter &filter) {
    if (opts.inputs.size() != 1) {
        std::fputs("wp4: view takes one FILE\nTry 'wp4 --help'.\n", stderr);
        return kExitUsage;
    }
    if (!isatty(1)) {
        std::fputs("wp4: view: standard output is not a terminal\n", stderr);
        return kExitUsage;
    }
    // curses itself would print its own message, or worse, and exit.
    Terminal terminal = DescribeTerminal(1);
    if (!terminal.problem.empty()) {
        std::fprintf(stderr, "wp4: view: %s\n", terminal.problem.c_str());
        return kExitUsage;
    }
    Job job;
    job.input = opts.inputs[0];
    Input in = OpenInput(job.input, nullptr);
    if (!in.file) {
        std::fprintf(stderr, "wp4: %s: %s\n", Shown(job.DisplayName()).c_str(), Shown(in.error).c_str());
        return in.outputError ? kExitOutput : kExitFailed;
    }
    if (!isatty(0) && !ReadKeysFromTerminal()) {
        std::fprintf(stderr, "wp4: view: %s: no terminal to read keys from\n", Shown(job.DisplayName()).c_str());
        return kExitUsage;
    }
    if (!OpenLocked(opts, filter, in, job) || !IdentifyFirst(opts, filter, *in.file, job)) {
        for (const std::string &m : job.messages) std::fprintf(stderr, "wp4: %s\n", Shown(m).c_str());
        return job.exitCode();
    }
    Document doc(filter, *in.file, opts);
    std::string name = job.DisplayName();
    size_t slash = job.input == "-" ? std::string::npos : name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    int ended = Pager(doc, Shown(name)).run();
    if (ended < 0) {
        std::fputs("wp4: view: cannot set up the terminal\n", stderr);
        return kExitUsage;
    }
    if (ended > 0) DieBySignal(ended);  // the terminal is restored; the shell sees 128 + the signal
    return kExitOk;
}

#endif

}  // namespace wp4cli
