// The text converter's options as stages (text_options.h).
#include "text_options.h"

#include <algorithm>
#include <iterator>

namespace wp4host {

namespace {

// Characters beyond ASCII that the code pages give (their upper halves and
// code page 437's graphic characters for 0x01..0x1F and 0x7F), with an ASCII
// spelling: letters without their accents (ligatures spelt out), signs by
// their usual ASCII spelling, box drawing as + - | =. What has no such
// spelling (Greek letters but sharp s and micro, arrows up and down,
// blocks and shades, card suits, mathematical signs without an ASCII form)
// is marked. By code point.
struct Spelling {
    char32_t c;
    const char *ascii;
};
const Spelling kSpellings[] = {
    {0x00A0, " "},  // NO-BREAK SPACE
    {0x00A1, "!"},  // INVERTED EXCLAMATION MARK
    {0x00A2, "c"},  // CENT SIGN
    {0x00A3, "GBP"},  // POUND SIGN
    {0x00A5, "JPY"},  // YEN SIGN
    {0x00A6, "|"},  // BROKEN BAR
    {0x00A8, "\""},  // DIAERESIS
    {0x00A9, "(C)"},  // COPYRIGHT SIGN
    {0x00AA, "a"},  // FEMININE ORDINAL INDICATOR
    {0x00AB, "<<"},  // LEFT-POINTING DOUBLE ANGLE QUOTATION MARK
    {0x00AD, ""},  // SOFT HYPHEN
    {0x00AE, "(R)"},  // REGISTERED SIGN
    {0x00AF, "-"},  // MACRON
    {0x00B1, "+/-"},  // PLUS-MINUS SIGN
    {0x00B2, "2"},  // SUPERSCRIPT TWO
    {0x00B3, "3"},  // SUPERSCRIPT THREE
    {0x00B4, "'"},  // ACUTE ACCENT
    {0x00B5, "u"},  // MICRO SIGN
    {0x00B7, "."},  // MIDDLE DOT
    {0x00B8, ","},  // CEDILLA
    {0x00B9, "1"},  // SUPERSCRIPT ONE
    {0x00BA, "o"},  // MASCULINE ORDINAL INDICATOR
    {0x00BB, ">>"},  // RIGHT-POINTING DOUBLE ANGLE QUOTATION MARK
    {0x00BC, "1/4"},  // VULGAR FRACTION ONE QUARTER
    {0x00BD, "1/2"},  // VULGAR FRACTION ONE HALF
    {0x00BE, "3/4"},  // VULGAR FRACTION THREE QUARTERS
    {0x00BF, "?"},  // INVERTED QUESTION MARK
    {0x00C0, "A"},  // LATIN CAPITAL LETTER A WITH GRAVE
    {0x00C1, "A"},  // LATIN CAPITAL LETTER A WITH ACUTE
    {0x00C2, "A"},  // LATIN CAPITAL LETTER A WITH CIRCUMFLEX
    {0x00C3, "A"},  // LATIN CAPITAL LETTER A WITH TILDE
    {0x00C4, "A"},  // LATIN CAPITAL LETTER A WITH DIAERESIS
    {0x00C5, "A"},  // LATIN CAPITAL LETTER A WITH RING ABOVE
    {0x00C6, "AE"},  // LATIN CAPITAL LETTER AE
    {0x00C7, "C"},  // LATIN CAPITAL LETTER C WITH CEDILLA
    {0x00C8, "E"},  // LATIN CAPITAL LETTER E WITH GRAVE
    {0x00C9, "E"},  // LATIN CAPITAL LETTER E WITH ACUTE
    {0x00CA, "E"},  // LATIN CAPITAL LETTER E WITH CIRCUMFLEX
    {0x00CB, "E"},  // LATIN CAPITAL LETTER E WITH DIAERESIS
    {0x00CC, "I"},  // LATIN CAPITAL LETTER I WITH GRAVE
    {0x00CD, "I"},  // LATIN CAPITAL LETTER I WITH ACUTE
    {0x00CE, "I"},  // LATIN CAPITAL LETTER I WITH CIRCUMFLEX
    {0x00CF, "I"},  // LATIN CAPITAL LETTER I WITH DIAERESIS
    {0x00D0, "D"},  // LATIN CAPITAL LETTER ETH
    {0x00D1, "N"},  // LATIN CAPITAL LETTER N WITH TILDE
    {0x00D2, "O"},  // LATIN CAPITAL LETTER O WITH GRAVE
    {0x00D3, "O"},  // LATIN CAPITAL LETTER O WITH ACUTE
    {0x00D4, "O"},  // LATIN CAPITAL LETTER O WITH CIRCUMFLEX
    {0x00D5, "O"},  // LATIN CAPITAL LETTER O WITH TILDE
    {0x00D6, "O"},  // LATIN CAPITAL LETTER O WITH DIAERESIS
    {0x00D7, "x"},  // MULTIPLICATION SIGN
    {0x00D8, "O"},  // LATIN CAPITAL LETTER O WITH STROKE
    {0x00D9, "U"},  // LATIN CAPITAL LETTER U WITH GRAVE
    {0x00DA, "U"},  // LATIN CAPITAL LETTER U WITH ACUTE
    {0x00DB, "U"},  // LATIN CAPITAL LETTER U WITH CIRCUMFLEX
    {0x00DC, "U"},  // LATIN CAPITAL LETTER U WITH DIAERESIS
    {0x00DD, "Y"},  // LATIN CAPITAL LETTER Y WITH ACUTE
    {0x00DE, "Th"},  // LATIN CAPITAL LETTER THORN
    {0x00DF, "ss"},  // LATIN SMALL LETTER SHARP S
    {0x00E0, "a"},  // LATIN SMALL LETTER A WITH GRAVE
    {0x00E1, "a"},  // LATIN SMALL LETTER A WITH ACUTE
    {0x00E2, "a"},  // LATIN SMALL LETTER A WITH CIRCUMFLEX
    {0x00E3, "a"},  // LATIN SMALL LETTER A WITH TILDE
    {0x00E4, "a"},  // LATIN SMALL LETTER A WITH DIAERESIS
    {0x00E5, "a"},  // LATIN SMALL LETTER A WITH RING ABOVE
    {0x00E6, "ae"},  // LATIN SMALL LETTER AE
    {0x00E7, "c"},  // LATIN SMALL LETTER C WITH CEDILLA
    {0x00E8, "e"},  // LATIN SMALL LETTER E WITH GRAVE
    {0x00E9, "e"},  // LATIN SMALL LETTER E WITH ACUTE
    {0x00EA, "e"},  // LATIN SMALL LETTER E WITH CIRCUMFLEX
    {0x00EB, "e"},  // LATIN SMALL LETTER E WITH DIAERESIS
    {0x00EC, "i"},  // LATIN SMALL LETTER I WITH GRAVE
    {0x00ED, "i"},  // LATIN SMALL LETTER I WITH ACUTE
    {0x00EE, "i"},  // LATIN SMALL LETTER I WITH CIRCUMFLEX
    {0x00EF, "i"},  // LATIN SMALL LETTER I WITH DIAERESIS
    {0x00F0, "d"},  // LATIN SMALL LETTER ETH
    {0x00F1, "n"},  // LATIN SMALL LETTER N WITH TILDE
    {0x00F2, "o"},  // LATIN SMALL LETTER O WITH GRAVE
    {0x00F3, "o"},  // LATIN SMALL LETTER O WITH ACUTE
    {0x00F4, "o"},  // LATIN SMALL LETTER O WITH CIRCUMFLEX
    {0x00F5, "o"},  // LATIN SMALL LETTER O WITH TILDE
    {0x00F6, "o"},  // LATIN SMALL LETTER O WITH DIAERESIS
    {0x00F7, "/"},  // DIVISION SIGN
    {0x00F8, "o"},  // LATIN SMALL LETTER O WITH STROKE
    {0x00F9, "u"},  // LATIN SMALL LETTER U WITH GRAVE
    {0x00FA, "u"},  // LATIN SMALL LETTER U WITH ACUTE
    {0x00FB, "u"},  // LATIN SMALL LETTER U WITH CIRCUMFLEX
    {0x00FC, "u"},  // LATIN SMALL LETTER U WITH DIAERESIS
    {0x00FD, "y"},  // LATIN SMALL LETTER Y WITH ACUTE
    {0x00FE, "th"},  // LATIN SMALL LETTER THORN
    {0x00FF, "y"},  // LATIN SMALL LETTER Y WITH DIAERESIS
    {0x0102, "A"},  // LATIN CAPITAL LETTER A WITH BREVE
    {0x0103, "a"},  // LATIN SMALL LETTER A WITH BREVE
    {0x0104, "A"},  // LATIN CAPITAL LETTER A WITH OGONEK
    {0x0105, "a"},  // LATIN SMALL LETTER A WITH OGONEK
    {0x0106, "C"},  // LATIN CAPITAL LETTER C WITH ACUTE
    {0x0107, "c"},  // LATIN SMALL LETTER C WITH ACUTE
    {0x010C, "C"},  // LATIN CAPITAL LETTER C WITH CARON
    {0x010D, "c"},  // LATIN SMALL LETTER C WITH CARON
    {0x010E, "D"},  // LATIN CAPITAL LETTER D WITH CARON
    {0x010F, "d"},  // LATIN SMALL LETTER D WITH CARON
    {0x0110, "D"},  // LATIN CAPITAL LETTER D WITH STROKE
    {0x0111, "d"},  // LATIN SMALL LETTER D WITH STROKE
    {0x0118, "E"},  // LATIN CAPITAL LETTER E WITH OGONEK
    {0x0119, "e"},  // LATIN SMALL LETTER E WITH OGONEK
    {0x011A, "E"},  // LATIN CAPITAL LETTER E WITH CARON
    {0x011B, "e"},  // LATIN SMALL LETTER E WITH CARON
    {0x0131, "i"},  // LATIN SMALL LETTER DOTLESS I
    {0x0139, "L"},  // LATIN CAPITAL LETTER L WITH ACUTE
    {0x013A, "l"},  // LATIN SMALL LETTER L WITH ACUTE
    {0x013D, "L"},  // LATIN CAPITAL LETTER L WITH CARON
    {0x013E, "l"},  // LATIN SMALL LETTER L WITH CARON
    {0x0141, "L"},  // LATIN CAPITAL LETTER L WITH STROKE
    {0x0142, "l"},  // LATIN SMALL LETTER L WITH STROKE
    {0x0143, "N"},  // LATIN CAPITAL LETTER N WITH ACUTE
    {0x0144, "n"},  // LATIN SMALL LETTER N WITH ACUTE
    {0x0147, "N"},  // LATIN CAPITAL LETTER N WITH CARON
    {0x0148, "n"},  // LATIN SMALL LETTER N WITH CARON
    {0x0150, "O"},  // LATIN CAPITAL LETTER O WITH DOUBLE ACUTE
    {0x0151, "o"},  // LATIN SMALL LETTER O WITH DOUBLE ACUTE
    {0x0154, "R"},  // LATIN CAPITAL LETTER R WITH ACUTE
    {0x0155, "r"},  // LATIN SMALL LETTER R WITH ACUTE
    {0x0158, "R"},  // LATIN CAPITAL LETTER R WITH CARON
    {0x0159, "r"},  // LATIN SMALL LETTER R WITH CARON
    {0x015A, "S"},  // LATIN CAPITAL LETTER S WITH ACUTE
    {0x015B, "s"},  // LATIN SMALL LETTER S WITH ACUTE
    {0x015E, "S"},  // LATIN CAPITAL LETTER S WITH CEDILLA
    {0x015F, "s"},  // LATIN SMALL LETTER S WITH CEDILLA
    {0x0160, "S"},  // LATIN CAPITAL LETTER S WITH CARON
    {0x0161, "s"},  // LATIN SMALL LETTER S WITH CARON
    {0x0162, "T"},  // LATIN CAPITAL LETTER T WITH CEDILLA
    {0x0163, "t"},  // LATIN SMALL LETTER T WITH CEDILLA
    {0x0164, "T"},  // LATIN CAPITAL LETTER T WITH CARON
    {0x0165, "t"},  // LATIN SMALL LETTER T WITH CARON
    {0x016E, "U"},  // LATIN CAPITAL LETTER U WITH RING ABOVE
    {0x016F, "u"},  // LATIN SMALL LETTER U WITH RING ABOVE
    {0x0170, "U"},  // LATIN CAPITAL LETTER U WITH DOUBLE ACUTE
    {0x0171, "u"},  // LATIN SMALL LETTER U WITH DOUBLE ACUTE
    {0x0179, "Z"},  // LATIN CAPITAL LETTER Z WITH ACUTE
    {0x017A, "z"},  // LATIN SMALL LETTER Z WITH ACUTE
    {0x017B, "Z"},  // LATIN CAPITAL LETTER Z WITH DOT ABOVE
    {0x017C, "z"},  // LATIN SMALL LETTER Z WITH DOT ABOVE
    {0x017D, "Z"},  // LATIN CAPITAL LETTER Z WITH CARON
    {0x017E, "z"},  // LATIN SMALL LETTER Z WITH CARON
    {0x0192, "f"},  // LATIN SMALL LETTER F WITH HOOK
    {0x02DD, "\""},  // DOUBLE ACUTE ACCENT
    {0x2017, "_"},  // DOUBLE LOW LINE
    {0x2022, "*"},  // BULLET
    {0x203C, "!!"},  // DOUBLE EXCLAMATION MARK
    {0x207F, "n"},  // SUPERSCRIPT LATIN SMALL LETTER N
    {0x20A7, "Pts"},  // PESETA SIGN
    {0x2190, "<-"},  // LEFTWARDS ARROW
    {0x2192, "->"},  // RIGHTWARDS ARROW
    {0x2194, "<->"},  // LEFT RIGHT ARROW
    {0x2219, "."},  // BULLET OPERATOR
    {0x2248, "~"},  // ALMOST EQUAL TO
    {0x2261, "="},  // IDENTICAL TO
    {0x2264, "<="},  // LESS-THAN OR EQUAL TO
    {0x2265, ">="},  // GREATER-THAN OR EQUAL TO
    {0x2500, "-"},  // BOX DRAWINGS LIGHT HORIZONTAL
    {0x2502, "|"},  // BOX DRAWINGS LIGHT VERTICAL
    {0x250C, "+"},  // BOX DRAWINGS LIGHT DOWN AND RIGHT
    {0x2510, "+"},  // BOX DRAWINGS LIGHT DOWN AND LEFT
    {0x2514, "+"},  // BOX DRAWINGS LIGHT UP AND RIGHT
    {0x2518, "+"},  // BOX DRAWINGS LIGHT UP AND LEFT
    {0x251C, "+"},  // BOX DRAWINGS LIGHT VERTICAL AND RIGHT
    {0x2524, "+"},  // BOX DRAWINGS LIGHT VERTICAL AND LEFT
    {0x252C, "-"},  // BOX DRAWINGS LIGHT DOWN AND HORIZONTAL
    {0x2534, "-"},  // BOX DRAWINGS LIGHT UP AND HORIZONTAL
    {0x253C, "+"},  // BOX DRAWINGS LIGHT VERTICAL AND HORIZONTAL
    {0x2550, "="},  // BOX DRAWINGS DOUBLE HORIZONTAL
    {0x2551, "|"},  // BOX DRAWINGS DOUBLE VERTICAL
    {0x2552, "+"},  // BOX DRAWINGS DOWN SINGLE AND RIGHT DOUBLE
    {0x2553, "+"},  // BOX DRAWINGS DOWN DOUBLE AND RIGHT SINGLE
    {0x2554, "+"},  // BOX DRAWINGS DOUBLE DOWN AND RIGHT
    {0x2555, "+"},  // BOX DRAWINGS DOWN SINGLE AND LEFT DOUBLE
    {0x2556, "+"},  // BOX DRAWINGS DOWN DOUBLE AND LEFT SINGLE
    {0x2557, "+"},  // BOX DRAWINGS DOUBLE DOWN AND LEFT
    {0x2558, "+"},  // BOX DRAWINGS UP SINGLE AND RIGHT DOUBLE
    {0x2559, "+"},  // BOX DRAWINGS UP DOUBLE AND RIGHT SINGLE
    {0x255A, "+"},  // BOX DRAWINGS DOUBLE UP AND RIGHT
    {0x255B, "+"},  // BOX DRAWINGS UP SINGLE AND LEFT DOUBLE
    {0x255C, "+"},  // BOX DRAWINGS UP DOUBLE AND LEFT SINGLE
    {0x255D, "+"},  // BOX DRAWINGS DOUBLE UP AND LEFT
    {0x255E, "+"},  // BOX DRAWINGS VERTICAL SINGLE AND RIGHT DOUBLE
    {0x255F, "+"},  // BOX DRAWINGS VERTICAL DOUBLE AND RIGHT SINGLE
    {0x2560, "+"},  // BOX DRAWINGS DOUBLE VERTICAL AND RIGHT
    {0x2561, "+"},  // BOX DRAWINGS VERTICAL SINGLE AND LEFT DOUBLE
    {0x2562, "+"},  // BOX DRAWINGS VERTICAL DOUBLE AND LEFT SINGLE
    {0x2563, "+"},  // BOX DRAWINGS DOUBLE VERTICAL AND LEFT
    {0x2564, "="},  // BOX DRAWINGS DOWN SINGLE AND HORIZONTAL DOUBLE
    {0x2565, "="},  // BOX DRAWINGS DOWN DOUBLE AND HORIZONTAL SINGLE
    {0x2566, "="},  // BOX DRAWINGS DOUBLE DOWN AND HORIZONTAL
    {0x2567, "="},  // BOX DRAWINGS UP SINGLE AND HORIZONTAL DOUBLE
    {0x2568, "="},  // BOX DRAWINGS UP DOUBLE AND HORIZONTAL SINGLE
    {0x2569, "="},  // BOX DRAWINGS DOUBLE UP AND HORIZONTAL
    {0x256A, "+"},  // BOX DRAWINGS VERTICAL SINGLE AND HORIZONTAL DOUBLE
    {0x256B, "+"},  // BOX DRAWINGS VERTICAL DOUBLE AND HORIZONTAL SINGLE
    {0x256C, "+"},  // BOX DRAWINGS DOUBLE VERTICAL AND HORIZONTAL
};

}  // namespace

const char *AsciiOf(char32_t c) {
    const Spelling *end = kSpellings + std::size(kSpellings);
    const Spelling *p = std::lower_bound(kSpellings, end, c, [](const Spelling &s, char32_t v) { return s.c < v; });
    return p != end && p->c == c ? p->ascii : nullptr;
}

// UTF-8 in, ASCII out. A sequence may be cut between two writes: its first
// bytes wait for the rest. A byte that cannot be UTF-8 is marked too.
class TextStages::Ascii final : public Output {
public:
    Ascii(Output &next, AsciiCounts *counts) : next_(next), counts_(counts ? counts : &own_) {}
    bool write(const char *data, size_t n) override {
        buf_.clear();
        for (size_t i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(data[i]);
            if (need_ > 0 && (b & 0xC0) == 0x80) {
                c_ = (c_ << 6) | (b & 0x3F);
                if (--need_ == 0) spell(c_);
                continue;
            }
            if (need_ > 0) {  // a sequence cut short
                need_ = 0;
                mark();
            }
            if (b < 0x80) buf_ += static_cast<char>(b);
            else if ((b & 0xE0) == 0xC0) c_ = b & 0x1F, need_ = 1;
            else if ((b & 0xF0) == 0xE0) c_ = b & 0x0F, need_ = 2;
            else if ((b & 0xF8) == 0xF0) c_ = b & 0x07, need_ = 3;
            else mark();
        }
        return buf_.empty() || next_.write(buf_.data(), buf_.size());
    }
    bool flush() override { return next_.flush(); }
    std::string failure() const override { return next_.failure(); }
    int error() const override { return next_.error(); }

private:
    void spell(char32_t c) {
        if (const char *a = AsciiOf(c)) {
            buf_ += a;
            ++counts_->transliterated;
        } else {
            mark();
        }
    }
    void mark() {
        buf_ += kAsciiMark;
        ++counts_->marked;
    }
    Output &next_;
    AsciiCounts own_;
    AsciiCounts *counts_;
    std::string buf_;
    char32_t c_ = 0;
    int need_ = 0;
};

// Greedy wrapping, streaming: the blanks (spaces and tabs) after a word and
// the word after them wait until it is known whether the word still fits
// on the line; if not, a line end takes the blanks' place. A word longer
// than the line goes on a line of its own and is written as it comes.
// Columns are characters (UTF-8 lead bytes); a tab reaches the next
// multiple of 8. Blanks at a line's start (and its end) are kept.
class TextStages::Wrap final : public Output {
public:
    Wrap(Output &next, uint32_t width) : next_(next), width_(width) {}
    bool write(const char *data, size_t n) override {
        out_.clear();
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\n') {
                place();
                out_ += blanks_;
                out_ += '\n';
                blanks_.clear();
                col_ = 0;
                long_ = false;
            } else if (c == ' ' || c == '\t') {
                place();
                long_ = false;
                blanks_ += c;
                if (blanks_.size() >= kMaxBlanks) {
                    // Written at once past kMaxBlanks, so memory stays
                    // bounded whatever the document: the columns are the
                    // same, but a line end no longer takes their place.
                    col_ += blankCols(col_);
                    out_ += blanks_;
                    blanks_.clear();
                }
            } else if (long_) {
                out_ += c;
                col_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            } else {
                word_ += c;
                wordCols_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                if (wordCols_ > width_) {
                    // Longer than a line: it stands alone, written as it comes.
                    place();
                    long_ = true;
                }
            }
        }
        return out_.empty() || next_.write(out_.data(), out_.size());
    }
    bool flush() override { return next_.flush(); }
    std::string failure() const override { return next_.failure(); }
    int error() const override { return next_.error(); }
    void end() {
        out_.clear();
        place();
        out_ += blanks_;
        blanks_.clear();
        if (!out_.empty()) next_.write(out_.data(), out_.size());
    }

private:
    // The blanks' width from column `col`.
    uint64_t blankCols(uint64_t col) const {
        uint64_t c = col;
        for (char b : blanks_) c = b == '\t' ? (c / 8 + 1) * 8 : c + 1;
        return c - col;
    }
    // The waiting word goes on this line after the blanks, or on the next.
    void place() {
        if (word_.empty()) return;
        uint64_t blanks = blankCols(col_);
        if (col_ == 0 || col_ + blanks + wordCols_ <= width_) {
            out_ += blanks_;
            col_ += blanks;
        } else {
            out_ += '\n';
            col_ = 0;
        }
        out_ += word_;
        col_ += wordCols_;
        blanks_.clear();
        word_.clear();
        wordCols_ = 0;
    }
    static constexpr size_t kMaxBlanks = 4096;
    Output &next_;
    uint64_t width_;
    std::string out_, blanks_, word_;
    uint64_t col_ = 0, wordCols_ = 0;
    bool long_ = false;  // in a word longer than the line, already placed
};

// "\n" as "\r\n".
class TextStages::Eol final : public Output {
public:
    explicit Eol(Output &next) : next_(next) {}
    bool write(const char *data, size_t n) override {
        buf_.clear();
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') buf_ += '\r';
            buf_ += data[i];
        }
        return next_.write(buf_.data(), buf_.size());
    }
    bool flush() override { return next_.flush(); }
    std::string failure() const override { return next_.failure(); }
    int error() const override { return next_.error(); }

private:
    Output &next_;
    std::string buf_;
};

TextStages::TextStages(Output &out, const ConvertOptions &o) : front_(&out) {
    if (o.eol == ConvertOptions::Eol::CrLf) {
        eol_ = std::make_unique<Eol>(*front_);
        front_ = eol_.get();
    }
    if (o.wrap > 0) {
        wrap_ = std::make_unique<Wrap>(*front_, o.wrap);
        front_ = wrap_.get();
    }
    if (o.encoding == ConvertOptions::Encoding::Ascii) {
        ascii_ = std::make_unique<Ascii>(*front_, o.ascii);
        front_ = ascii_.get();
    }
}

TextStages::~TextStages() = default;

void TextStages::end() {
    if (wrap_) wrap_->end();
}

}  // namespace wp4host
