// One input file through one sub-command: open it, find the paragraph to
// start from, convert, and say what went wrong in one line per problem.
#include "cli.h"

namespace wp4cli {

namespace {

constexpr size_t kMaxWarnings = 10;  // per file; the rest are counted

std::string BaseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<wp4host::Converter> MakeConverter(const Options &opts, const std::string &path,
                                                  wp4host::Output &out) {
    wp4host::ConvertOptions co;
    co.subdocs = opts.subdocs;
    co.title = BaseName(path);
    if (opts.command == "text") return wp4host::MakeTextConverter(out, co);
    if (opts.command == "html") return wp4host::MakeHtmlConverter(out, co);
    return nullptr;
}

// The bookmark of paragraph opts.from: from the index file, or found by
// reading the paragraphs before it with a sink that converts nothing.
bool FindStart(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, wp4host::Bookmark *b,
               std::string *error) {
    if (!opts.index.empty()) return ReadIndex(opts.index, opts.from, file.size(), b, error);
    wp4host::Sink skim;
    wp4host::Reader reader(filter, file, skim);
    while (reader.paragraph() < opts.from && reader.readParagraph()) {
    }
    if (reader.paragraph() < opts.from) {
        *error = "has " + std::to_string(reader.paragraph()) + " paragraph" + (reader.paragraph() == 1 ? "" : "s") +
                 ", no paragraph " + std::to_string(opts.from);
        return false;
    }
    *b = reader.mark();
    return true;
}

wp4host::MalformedCodes Convert(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file,
                                        const std::string &path, wp4host::Output &out, bool *outputFailed,
                                        std::string *outputFailure, std::string *error) {
    wp4host::Bookmark start;
    if (opts.from > 1 && !FindStart(opts, filter, file, &start, error)) return {};
    std::unique_ptr<wp4host::Converter> conv = MakeConverter(opts, path, out);
    if (!conv) {
        *error = "no " + opts.command + " converter in this build";
        return {};
    }
    wp4host::Reader reader(filter, file, *conv);
    if (!reader.ok() || (opts.from > 1 && !reader.resume(start))) {
        *error = reader.ok() ? "cannot seek to paragraph " + std::to_string(opts.from) : "out of memory";
        return {};
    }
    conv->begin();
    while (reader.readParagraph() && !conv->failed()) {
    }
    conv->finish();
    *outputFailed = conv->failed();
    *outputFailure = conv->failure();  // the converter's own trouble (its temporary file)
    return reader.malformed();
}

}  // namespace

FileResult ConvertFile(const Options &opts, const wp4host::Filter &filter, const std::string &path,
                       wp4host::Output &out, const std::string &outName) {
    FileResult result;
    std::string why;
    std::unique_ptr<wp4host::FileObject> file = wp4host::OpenFile(path, &why);
    if (!file) {
        result.status = FileResult::Failed;
        result.messages.push_back(path + ": " + (why == "is a directory" ? why : "cannot open: " + why));
        return result;
    }
    result.bytes = static_cast<uint64_t>(file->size());
    if (file->size() == 0) result.messages.push_back(path + ": empty file, read as an empty document");

    wp4host::MalformedCodes malformed;
    bool outputFailed = false;
    std::string outputFailure;
    if (opts.command == "trace") malformed = WriteTrace(filter, *file, out);
    else if (opts.command == "index") malformed = WriteIndex(filter, *file, path, out);
    else malformed = Convert(opts, filter, *file, path, out, &outputFailed, &outputFailure, &why);
    if (!why.empty()) {
        result.status = FileResult::Failed;
        result.messages.push_back(path + ": " + why);
        return result;
    }

    // A failed read looks like the end of the document to the filter: what
    // was converted stops there, and the file counts as failed.
    if (!file->readError().empty()) {
        result.status = FileResult::Failed;
        result.messages.push_back(path + ": error: cannot read at byte offset " + std::to_string(file->readErrorAt()) +
                                  ": " + file->readError() + "; the output stops there");
    }

    const char *level = opts.strict ? "error" : "warning";
    for (size_t i = 0; i < malformed.first.size() && i < kMaxWarnings; ++i) {
        const wp4host::Malformed &m = malformed.first[i];
        result.messages.push_back(path + ": " + level + ": malformed code at byte offset " + std::to_string(m.offset) +
                                  (m.cutOff ? ": the document ends inside the code" : ": wrong closing code"));
    }
    if (malformed.count > kMaxWarnings)
        result.messages.push_back(path + ": " + level + ": " + std::to_string(malformed.count - kMaxWarnings) +
                                  " more malformed codes");
    if (malformed.count != 0) {
        result.warned = true;
        if (opts.strict) result.status = FileResult::Failed;
    }
    if (!out.flush() || outputFailed) {
        result.status = FileResult::OutputFailed;
        std::string reason = outputFailure.empty() ? out.failure() : outputFailure;
        result.messages.push_back(path + ": cannot write " + outName + (reason.empty() ? "" : ": " + reason));
    }
    return result;
}

}  // namespace wp4cli
