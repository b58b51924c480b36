// text_options.h - what the text converter's options change, as stages
// between its Chunk and the Output, inside the host kit:
//
//   ASCII     characters beyond ASCII transliterated, or marked
//   wrapping  lines broken at spaces and tabs to a width
//   line end  "\n" as "\r\n"
//
// Each stage passes every write on as one write (or none, while a word
// waits to be placed), so the Output sees the converter's framing: a chunk
// per paragraph.
#ifndef WP4HOST_TEXT_OPTIONS_H
#define WP4HOST_TEXT_OPTIONS_H

#include <memory>
#include <string>

#include "block.h"
#include "output.h"
#include "wp4host.hpp"

namespace wp4host {

// The ASCII spelling of a character beyond ASCII, or null when it has none
// (kAsciiMark stands for it then).
const char *AsciiOf(char32_t c);

class TextStages {
public:
    TextStages(Output &out, const ConvertOptions &options);
    ~TextStages();
    // Where the converter writes: the first stage, or `out` itself.
    Output &front() { return *front_; }
    // The end of the text: what the wrapping stage still holds goes on.
    void end();

private:
    class Ascii;
    class Wrap;
    class Eol;
    std::unique_ptr<Eol> eol_;
    std::unique_ptr<Wrap> wrap_;
    std::unique_ptr<Ascii> ascii_;
    Output *front_;
};

// What the text and the layout text write through: the stages of
// `stagesOf` (the options, or the layout's own view of them) before the
// Output, the chunk of the paragraph being written, the form feeds asked
// for, where a subdocument's text waits (`keep` bytes in memory, then in
// `tempDir`), the End mode's entries (`foot`) and the conversion's
// failures.
struct TextOut {
    TextOut(Output &out, const ConvertOptions &stagesOf, const ConvertOptions &options)
        : stages(out, stagesOf),
          chunk(stages.front()),
          formFeeds(options.formFeeds),
          keep(options.keepInMemory),
          tempDir(options.tempDir),
          foot(options.keepInMemory, options.tempDir) {
        failures.watch(foot);
    }
    bool failed() const { return chunk.failed() || failures.failed(); }
    // The end of the text: the entries after a line of their own, then
    // what the stages still hold.
    void end() {
        if (!foot.empty()) {
            chunk.put('\n');
            foot.sendTo(chunk);  // a refusal shows in chunk.failed()
        }
        chunk.send();
        stages.end();
    }

    TextStages stages;
    Chunk chunk;
    ConvertOptions::FormFeeds formFeeds;
    size_t keep;
    std::string tempDir;
    Spool foot;
    block::Failures failures;  // a subdocument's temporary file, the foot's
};

}  // namespace wp4host

#endif
