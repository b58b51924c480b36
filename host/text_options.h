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

}  // namespace wp4host

#endif
