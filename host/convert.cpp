// One document through a converter: find where paragraph N begins, then
// head, paragraphs and foot. The wp4 command and the Python module convert
// through this, so their outputs are the same bytes.
#include "wp4host.hpp"
#include "wp4structure.hpp"

namespace wp4host {

namespace {

// While reading forward to paragraph N, a bookmark is kept at the first
// paragraph past every this many bytes: when the document ends before N,
// its last stretch is found again from there, not from the start.
constexpr uint32_t kNear = 64 * 1024;

// How many paragraphs a document has whose last stretch, paragraph()
// `last`, a reader has just read, with `near` a bookmark at or before it.
uint32_t CountToEnd(const Filter &filter, FileObject &file, const Bookmark &near, uint32_t last) {
    Bookmark b;
    {
        SkimSink skim;  // its bookmarks keep the codes that carry on
        Reader reader(filter, file, skim);
        if (!reader.ok() || (near.paragraph > 1 && !reader.resume(near))) return last;
        while (reader.paragraph() < last && reader.readParagraph()) {
        }
        b = reader.mark();
    }
    return IsParagraph(filter, file, b) ? last : last - 1;
}


const OutputFormat kFormats[] = {
    {"text", ".txt", MakeTextConverter, false, true},
    {"html", ".html", MakeHtmlConverter, false, true},
    {"md", ".md", MakeMarkdownConverter, false, false},
    {"odt", ".odt", MakeOdtConverter, true, true},
    {"docx", ".docx", MakeDocxConverter, true, true},
    {"json", ".json", MakePandocConverter, false, false},
};

}  // namespace

const OutputFormat *Formats(size_t *count) {
    *count = sizeof kFormats / sizeof kFormats[0];
    return kFormats;
}

const OutputFormat *FindFormat(const std::string &name) {
    for (const OutputFormat &f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

Conversion Convert(const Filter &filter, FileObject &file, Converter &converter, uint32_t from,
                   const Bookmark *checkpoint, const std::function<bool()> &more) {
    Conversion result;
    auto fail = [&](Error::Code code, std::string why) {
        result.error = Error(code, std::move(why));
        return result;
    };
    auto pastEnd = [&](uint32_t count) {
        result.paragraphs = count;
        result.pastEnd = true;
        return fail(Error::Code::Place, "has " + std::to_string(count) + " paragraph" + (count == 1 ? "" : "s") +
                                            ", no paragraph " + std::to_string(from));
    };
    // Where paragraph `from` begins: the checkpoint itself, or read forward
    // from it (or from the start) with a sink that converts nothing.
    if (checkpoint && checkpoint->paragraph > from)
        return fail(Error::Code::Place, "the bookmark is of paragraph " + std::to_string(checkpoint->paragraph) +
                                            ", after paragraph " + std::to_string(from));
    Bookmark start;
    bool resume = from > 1 || (checkpoint && checkpoint->paragraph > 1);
    uint32_t last = 0;  // the document's last stretch, when it ends before `from`
    Bookmark near = checkpoint ? *checkpoint : Bookmark();
    if (checkpoint && checkpoint->paragraph == from) {
        start = *checkpoint;
    } else if (from > 1) {
        SkimSink skim;  // its bookmarks keep the codes that carry on
        Reader reader(filter, file, skim);
        if (!reader.ok()) return fail(Error::Code::Memory, "out of memory");
        if (checkpoint && checkpoint->paragraph > 1 && !reader.resume(*checkpoint))
            return fail(Error::Code::Place, "cannot seek to paragraph " + std::to_string(checkpoint->paragraph));
        uint64_t due = static_cast<uint64_t>(near.offset) + kNear;
        while (reader.paragraph() < from) {
            if (reader.offset() >= due) {
                near = reader.mark();
                due = static_cast<uint64_t>(near.offset) + kNear;
            }
            if (!reader.readParagraph()) break;
            if (more && !more()) {
                result.stopped = true;
                return result;
            }
        }
        if (reader.paragraph() < from) last = reader.paragraph();
        else start = reader.mark();
    }
    // Each reader is gone before the next reads the file.
    if (last) return pastEnd(CountToEnd(filter, file, near, last));
    if (from > 1 && !IsParagraph(filter, file, start)) return pastEnd(from - 1);

    Reader reader(filter, file, converter);
    if (!reader.ok()) return fail(Error::Code::Memory, "out of memory");
    if (resume && !reader.resume(start))
        return fail(Error::Code::Place, "cannot seek to paragraph " + std::to_string(start.paragraph));
    converter.begin();
    while (reader.readParagraph() && !converter.failed()) {
        if (more && !more()) {
            result.stopped = true;
            result.malformed = reader.malformed();
            return result;
        }
    }
    converter.finish();
    result.malformed = reader.malformed();
    return result;
}

Converter::~Converter() = default;  // out of line: the vtable is emitted once, in the kit

}  // namespace wp4host
