// The text converter: a document as UTF-8 plain text. What each part of a
// document becomes (characters, separators, hard pages, paragraphs,
// subdocuments, the options) is in docs/output-mappings.md; the reasons
// stay here, beside the code that follows them.
//
// The converter is a writer on the structure layer (wp4structure.hpp),
// which hands it runs of characters and the breaks and subdocuments.
//
// Output. The converter gathers its text in a Chunk of its own (a run of
// characters is one copy) and hands the chunk to
// the Output at each main-text paragraph's end, so the Output sees one
// write per paragraph. What must wait (the text of an open subdocument
// until its end, the End mode's entries until the end of the document)
// waits in a Spool: past ConvertOptions::keepInMemory bytes in a temporary
// file, so memory stays small whatever the number or the size of the
// subdocuments.
#include "output.h"
#include "text_options.h"
#include "wp4structure.hpp"

namespace wp4host {

namespace {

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
    bool formFeed = false;  // its last line is a form feed's, not yet ended

private:
    Spool text_;
    uint64_t newlines_ = 0;  // held back
    bool any_ = false;       // text_ holds something
};

class TextConverter final : public Structure {
public:
    TextConverter(Output &out, const ConvertOptions &options)
        : Structure(options.subdocs, false, options.codePage),
          t_(out, options, options) {}

    bool failed() const override { return t_.failed(); }
    std::string failure() const override { return t_.failures.failure(); }

protected:
    void onText(const char *s, size_t n, size_t) override { emit(s, n); }
    void onHardSpace() override { emit("\xC2\xA0", 2); }
    // A tab is a tab, and so is an indent after text that moves the text
    // on; flush right and centring that make a segment come as gaps; a
    // decimal segment's alignment character is in the text. (Where words
    // stand apart with no segment, the structure parts them itself.)
    void onTab(const TabEvent &e) override {
        if (e.cause == TabCause::Tab || e.cause == TabCause::Indent) emit("\t", 1);
    }
    void onGap(Gap g) override {
        if (g == Gap::Align) emit("\t", 1);
    }

    void onHardReturn() override {
        if (open_.empty()) {
            // The paragraph's chunk is complete.
            formFeed_ = false;
            t_.chunk.put('\n');
            t_.chunk.send();
            chunkStart_ = t_.chunk.count();
        } else {
            open_.back().text->formFeed = false;
            emit("\n", 1);
        }
    }

    // The form feed on a line of its own: the line before it ends; its own
    // line ends at the next line end, or where text follows. Blank: the
    // same line, empty. Omit: only the line before it ends (where text
    // follows, or at the next line end).
    void onHardPage() override {
        bool &pending = open_.empty() ? formFeed_ : open_.back().text->formFeed;
        bool open = open_.empty() ? lineOpen() : open_.back().text->lineOpen();
        if (t_.formFeeds == ConvertOptions::FormFeeds::Omit) {
            if (open) pending = true;
            return;
        }
        if (pending) emit("", 0);  // ends the form feed's line
        else if (open) emit("\n", 1);
        if (t_.formFeeds == ConvertOptions::FormFeeds::Keep) emit("\f", 1);
        (open_.empty() ? formFeed_ : open_.back().text->formFeed) = true;
    }

    void onSubdocBegin() override { open_.push_back(std::make_unique<SubText>(t_.keep, t_.tempDir)); }
    void onSubdocEnd() override { closeSubdoc(); }
    void onEndOfFile() override { t_.chunk.send(); }  // the last paragraph's chunk

    void onEnd() override {
        if (lineOpen() || formFeed_) t_.chunk.put('\n');
        formFeed_ = false;
        t_.end();
    }

private:
    struct Open {
        std::unique_ptr<SubText> text;
        Open(std::unique_ptr<SubText> t) : text(std::move(t)) {}
    };

    // The current chunk's text does not end with a newline.
    bool lineOpen() const { return t_.chunk.count() > chunkStart_ && t_.chunk.last() != '\n'; }

    // Text goes to the innermost open subdocument, or to the output; the
    // line a form feed stands on ends first.
    void emit(const char *s, size_t n) {
        if (open_.empty()) {
            if (formFeed_) {
                formFeed_ = false;
                t_.chunk.put('\n');
            }
            t_.chunk.append(s, n);
            return;
        }
        SubText &t = *open_.back().text;
        if (t.formFeed) {
            t.formFeed = false;
            t.write("\n", 1);
        }
        t.write(s, n);
    }
    void emit(const std::string &s) { emit(s.data(), s.size()); }

    void closeSubdoc() {
        std::unique_ptr<SubText> text = std::move(open_.back().text);
        open_.pop_back();
        t_.failures.keep(*text);
        const wp4host::Subdocument &sub = subdoc();
        bool note = sub.kind == SubdocKind::Note;
        if (subdocMode() == ConvertOptions::Subdocs::End) {
            std::string number = std::to_string(sub.note);
            if (note) emit("[" + number + "]");
            t_.foot.append(note ? "[" + number + "] "
                                : "[" + sub.label() + ", paragraph " + std::to_string(sub.paragraph) + "] ");
            text->text().sendTo(t_.foot);
            t_.foot.append("\n", 1);
            return;
        }
        // Inline.
        if (!note) {
            // On a line of its own.
            bool open = open_.empty() ? lineOpen() : open_.back().text->lineOpen();
            if (open) emit("\n", 1);
        }
        emit("[" + sub.label() + ": ");
        text->text().sendTo(open_.empty() ? static_cast<Output &>(t_.chunk) : *open_.back().text);
        emit(note ? "]" : "]\n");
    }

    TextOut t_;                // the stages, the chunk, the End mode's entries, failures
    uint64_t chunkStart_ = 0;  // t_.chunk.count() where the current chunk began
    bool formFeed_ = false;    // the main text's line is a form feed's, not yet ended
    std::vector<Open> open_;   // innermost last
};

}  // namespace

std::unique_ptr<Converter> MakeTextConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<TextConverter>(out, options);
}

}  // namespace wp4host
