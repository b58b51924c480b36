// wp4 trace: one line per output routine call, with its arguments (for
// SOTab the members of the tab stop record), and one line per read call
// with the offset it started from and its result. The trace answers 1 to
// every SOBreak, so each paragraph and subdocument boundary ends a read call
// and the next call's replay of the format state shows.
#include <cstdarg>
#include <cstdio>

#include "cli.h"

namespace wp4cli {

namespace {

class TraceSink final : public wp4host::Sink {
public:
    explicit TraceSink(wp4host::Output &out) : out_(out) {}

    void Char(int32_t c) override {
        if (c > 0x20 && c < 0x7F) print("SOChar(0x%02X '%c')\n", c, c);
        else print("SOChar(0x%02X)\n", c);
    }
    void CharX(int32_t c, int32_t k) override { print("SOCharX(0x%02X, %d)\n", c, k); }
    void Special(int32_t k, int32_t v) override { print("SOSpecial(%d, %d)\n", k, v); }
    void Attr(int32_t a, int32_t on) override { print("SOAttr(%d, %d)\n", a, on); }
    void FontSize(int32_t s) override { print("SOFontSize(%d)\n", s); }
    void Align(int32_t s) override { print("SOAlign(%d)\n", s); }
    void Indents(int32_t l, int32_t r, int32_t f) override { print("SOIndents(%d, %d, %d)\n", l, r, f); }
    void TabsBegin() override { print("SOTabsBegin()\n"); }
    void TabsEnd() override { print("SOTabsEnd()\n"); }
    void Tab(const TabStop &t) override {
        print("SOTab(Type %u, AlignChar 0x%02X, Leader 0x%02X, Position %d)\n", t.Type, t.AlignChar, t.Leader,
              t.Position);
    }
    void Margins(int32_t l, int32_t r) override { print("SOMargins(%d, %d)\n", l, r); }
    void Subdoc(int32_t t, int32_t s) override { print("SOSubdoc(%d, %d)\n", t, s); }
    int32_t Break(int32_t k) override {
        print("SOBreak(%d, 0)\n", k);
        return 1;  // stop at every break, so each read call shows up
    }
    void Section(int32_t z) override { print("SOSection(%d)\n", z); }
    void Error(int32_t e) override { print("SOError(%d)\n", e); }
    void Spacing(int32_t k, int32_t d, int32_t x, int32_t y) override {
        print("SOSpacing(%d, %d, %d, %d)\n", k, d, x, y);
    }

    __attribute__((format(printf, 2, 3))) void print(const char *f, ...) {
        char line[160];
        va_list ap;
        va_start(ap, f);
        int n = std::vsnprintf(line, sizeof line, f, ap);
        va_end(ap);
        size_t len = n < 0 ? 0 : static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
        if (!failed_ && !out_.write(line, len)) failed_ = true;
    }
    bool failed() const { return failed_; }

private:
    wp4host::Output &out_;
    bool failed_ = false;
};

}  // namespace

wp4host::MalformedCodes WriteTrace(const wp4host::Filter &filter, wp4host::FileObject &file,
                                           wp4host::Output &out) {
    TraceSink trace(out);
    wp4host::Reader reader(filter, file, trace, wp4host::Reader::Breaks::Sink);
    if (!reader.ok()) return {};
    for (;;) {
        uint32_t at = reader.offset();
        int32_t r = reader.read();
        trace.print("-- read from offset %u: %d\n", at, r);
        if ((r == -1 && reader.atEnd()) || trace.failed()) break;
    }
    return reader.malformed();
}

}  // namespace wp4cli
