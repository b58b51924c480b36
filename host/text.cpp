// The text converter: a document as UTF-8 plain text.
//
//   characters      0x20..0x7E as themselves; every other value, and
//                   SOCharX(0xFF, 1), through code page 437 (0x00 is dropped)
//   tab             U+0009 (tab); the tab that a flush-right code falls back
//                   to likewise
//   hard space      U+00A0 (no-break space)
//   hyphen          "-" for the hyphen byte and the hyphen characters
//   soft hyphen     nothing: SOSpecial(3, 1) marks where a word may be
//                   broken, and plain text keeps the word whole
//   page break      U+000C (form feed) where the hard page stands
//   hard return     ends the paragraph: U+000A
//   soft return     a space (the filter sends it so)
//   formatting      attributes, margins, indents, alignment, tab stops and
//                   spacing are not shown
//
// Paragraphs. The text is one chunk per main-text paragraph: its text and a
// newline; the last paragraph (ended by the end of the document, not by a
// hard return) gets the newline only when it holds text that does not end
// with one, so an empty document gives no output at all.
//
// Headers, footers and notes (ConvertOptions::subdocs):
//   Inline  where the code stands: a note as "[Note: text]" within the
//           line; a header or footer ("[Header/footer: text]") and a page
//           subdocument ("[Page: text]") on a line of their own.
//   End     a note leaves the marker "[P.K]" (the K-th subdocument of
//           paragraph P); after the main text come a blank line and one
//           entry per subdocument, "[P.K] Note: text", in the order they
//           end (a note inside a header comes before the header).
//           Headers and footers leave no marker. Labels carry the paragraph
//           number, so a conversion resumed at paragraph N labels alike.
//   Omit    nothing of them appears.
// Hard returns inside a subdocument are newlines within its text.
//
// Output. The converter gathers its text in a Chunk of its own (a
// printable character of the main text is one store) and hands the chunk to
// the Output at each main-text paragraph's end, so the Output sees one
// write per paragraph. What must wait (the text of an open subdocument
// until its end, the End mode's entries until the end of the document)
// waits in a Spool: past ConvertOptions::keepInMemory bytes in a temporary
// file, so memory stays small whatever the number or the size of the
// subdocuments.
#include "output.h"

namespace wp4host {

namespace {

const char *KindName(int32_t type) {
    switch (type) {
    case SO_SUBDOC_HEADER: return "Header/footer";
    case SO_SUBDOC_NOTE: return "Note";
    case SO_SUBDOC_PAGE: return "Page";
    default: return "Subdocument";
    }
}

// The text of an open subdocument. Newlines at its end are held back: they
// are dropped when the subdocument ends, and written when text follows.
class SubText final : public Output {
public:
    SubText(size_t memory, const std::string &dir) : text_(memory, dir) {}
    bool write(const char *s, size_t n) override {
        size_t body = n;
        while (body > 0 && s[body - 1] == '\n') --body;
        if (body > 0) {
            for (; newlines_ > 0; --newlines_) text_.append("\n", 1);
            text_.append(s, body);
            any_ = true;
        }
        newlines_ += n - body;
        return true;
    }
    // The text so far ends with something other than a newline.
    bool lineOpen() const { return any_ && newlines_ == 0; }
    // The text without the newlines at its end.
    Spool &text() { return text_; }
    bool failed() const { return text_.failed(); }
    std::string failure() const override { return text_.failure(); }

private:
    Spool text_;
    uint64_t newlines_ = 0;  // held back
    bool any_ = false;       // text_ holds something
};

class TextConverter final : public Converter {
public:
    TextConverter(Output &out, const ConvertOptions &options)
        : out_(out),
          mode_(options.subdocs),
          keep_(options.keepInMemory),
          tempDir_(options.tempDir),
          foot_(options.keepInMemory, options.tempDir) {}

    void begin() override {}

    void finish() override {
        while (!open_.empty()) closeSubdoc();  // the document ended inside one
        if (lineOpen()) out_.put('\n');
        if (!foot_.empty()) {
            out_.put('\n');
            foot_.sendTo(out_);  // a refusal shows in out_.failed()
        }
        out_.send();
    }

    bool failed() const override { return out_.failed() || foot_.failed() || !trouble_.empty(); }
    std::string failure() const override { return trouble_.empty() ? foot_.failure() : trouble_; }

    void ParagraphStart(uint32_t number) override {
        paragraph_ = number;
        subdocs_ = 0;
    }

    void Char(int32_t c) override {
        if (IsPrintable(c) && open_.empty()) out_.put(static_cast<char>(c));
        else otherChar(c);
    }
    // The SOChar routine the reader installs: a printable character of the
    // main text, nearly every character, is one store; the rest goes
    // through Char().
    static int32_t CharRoutine(int32_t c, uint32_t user1, uint32_t user2) {
        auto &text = static_cast<TextConverter &>(Reader::SinkOf(user1, user2));
        if (IsPrintable(c) && text.open_.empty() && text.out_.room()) {
            text.out_.put(static_cast<char>(c));
            return 0;
        }
        return text.slowChar(c);
    }
    WpfRoutine charRoutine() const override { return reinterpret_cast<WpfRoutine>(CharRoutine); }

    void CharX(int32_t code, int32_t) override { emitCode(Cp437(static_cast<uint8_t>(code))); }

    void Special(int32_t kind, int32_t) override {
        switch (kind) {
        case SO_SPECIAL_TAB: emit("\t"); break;
        case SO_SPECIAL_PAGE: emit("\f"); break;
        case SO_SPECIAL_HARDSPACE: emitCode(0x00A0); break;
        case SO_SPECIAL_HYPHEN: emit("-"); break;
        default: break;  // soft hyphen (kind 3): nothing
        }
    }

    void Subdoc(int32_t type, int32_t) override {
        // The first SOSubdoc after a start names it; the replay at the start
        // of a later read call repeats it, and that changes nothing.
        if (!open_.empty() && !open_.back().typed) {
            open_.back().type = type;
            open_.back().typed = true;
        }
    }

    int32_t Break(int32_t kind) override {
        switch (kind) {
        case SO_BREAK_HARD_RETURN:
            if (open_.empty()) {
                // The paragraph's chunk is complete.
                out_.put('\n');
                out_.send();
                chunkStart_ = out_.count();
                ++paragraph_;
                subdocs_ = 0;
            } else {
                emit("\n");
            }
            break;
        case SO_BREAK_SUBDOC_START:
            open_.push_back({0, false, paragraph_, ++subdocs_, std::make_unique<SubText>(keep_, tempDir_)});
            break;
        case SO_BREAK_SUBDOC_END:
            if (!open_.empty()) closeSubdoc();
            break;
        case SO_BREAK_EOF:
            out_.send();  // the last paragraph's chunk
            break;
        default: break;
        }
        return 0;
    }

private:
    struct Open {
        int32_t type;
        bool typed;
        uint32_t paragraph;
        int number;  // within its paragraph
        std::unique_ptr<SubText> text;
    };

    static bool IsPrintable(int32_t c) { return c >= 0x20 && c < 0x7F; }

    // Kept off the fast path.
    [[gnu::noinline]] void otherChar(int32_t c) {
        if (IsPrintable(c)) {
            char ch = static_cast<char>(c);
            emit(&ch, 1);
        } else {
            emitCode(Cp437(static_cast<uint8_t>(c)));
        }
    }
    [[gnu::noinline]] int32_t slowChar(int32_t c) {
        Char(c);
        return 0;
    }

    // The current chunk's text does not end with a newline.
    bool lineOpen() const { return out_.count() > chunkStart_ && out_.last() != '\n'; }

    // Text goes to the innermost open subdocument (unless they are
    // omitted), or to the output.
    void emit(const char *s, size_t n) {
        if (open_.empty()) out_.append(s, n);
        else if (mode_ != ConvertOptions::Subdocs::Omit) open_.back().text->write(s, n);
    }
    void emit(const char *s) { emit(s, std::strlen(s)); }
    void emit(const std::string &s) { emit(s.data(), s.size()); }

    void emitCode(char32_t c) {
        if (c == 0) return;
        char u[4];
        emit(u, EncodeUtf8(c, u));
    }

    void closeSubdoc() {
        Open sub = std::move(open_.back());
        open_.pop_back();
        if (sub.text->failed() && trouble_.empty()) trouble_ = sub.text->failure();
        std::string kind = KindName(sub.type);
        std::string label = "[" + std::to_string(sub.paragraph) + "." + std::to_string(sub.number) + "]";
        switch (mode_) {
        case ConvertOptions::Subdocs::Omit: break;
        case ConvertOptions::Subdocs::End:
            if (sub.type == SO_SUBDOC_NOTE) emit(label);
            foot_.append(label + " " + kind + ": ");
            sub.text->text().sendTo(foot_);
            foot_.append("\n", 1);
            break;
        case ConvertOptions::Subdocs::Inline:
            if (sub.type != SO_SUBDOC_NOTE) {
                // On a line of its own.
                bool open = open_.empty() ? lineOpen() : open_.back().text->lineOpen();
                if (open) emit("\n");
            }
            emit("[" + kind + ": ");
            sub.text->text().sendTo(open_.empty() ? static_cast<Output &>(out_) : *open_.back().text);
            emit(sub.type == SO_SUBDOC_NOTE ? "]" : "]\n");
            break;
        }
    }

    Chunk out_;
    ConvertOptions::Subdocs mode_;
    uint64_t chunkStart_ = 0;  // out_.count() where the current chunk began
    uint32_t paragraph_ = 1;
    int subdocs_ = 0;          // subdocuments begun in this paragraph
    std::vector<Open> open_;   // innermost last
    size_t keep_;              // options.keepInMemory
    std::string tempDir_;      // options.tempDir
    Spool foot_;               // End: the entries so far
    std::string trouble_;      // the first failure of a subdocument's temporary file
};

}  // namespace

std::unique_ptr<Converter> MakeTextConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<TextConverter>(out, options);
}

}  // namespace wp4host
