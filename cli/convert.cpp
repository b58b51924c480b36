// One job: open its input, run the command's producer into the output,
// and say what went wrong in one line per problem.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "cli.h"
#include "report.h"

namespace wp4cli {

namespace {

std::string BaseName(const std::string &path) {
    if (path == "-") return "standard input";
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<wp4host::Converter> MakeConverter(const Options &opts, const std::string &path,
                                                  wp4host::Output &out, wp4host::AsciiCounts *ascii) {
    wp4host::ConvertOptions co;
    co.subdocs = opts.subdocs;
    co.wrap = opts.wrap;
    co.eol = opts.eol;
    co.formFeeds = opts.formFeeds;
    co.encoding = opts.encoding;
    co.ascii = ascii;
    co.title = BaseName(path);
    co.codePage = opts.codePage;
    co.flat = opts.flat;
    co.pandocApi = opts.pandocApi;
    if (opts.layout) return wp4host::MakeLayoutConverter(out, co, opts.layoutOptions);
    return wp4host::FindFormat(opts.command)->make(out, co);  // the kit's formats (wp4host::Formats)
}

}  // namespace

std::string Job::DisplayName() const { return input == "-" ? "standard input" : input; }

int Job::exitCode() const {
    switch (status) {
    case Failed: return kExitFailed;
    case OutputFailed: return kExitOutput;
    case NotWp4: return kExitNotWp4;
    case Encrypted: return kExitEncrypted;
    default: return kExitOk;
    }
}

void ReportMalformed(const Options &opts, const wp4host::MalformedCodes &malformed, Job &job) {
    if (job.record) {
        job.record->malformedCount = malformed.count;
        for (const wp4host::Malformed &m : malformed.first) job.record->malformedAt.push_back(m.offset);
    }
    // The kit's policy says what is told (the first codes one by one, then
    // how many more); the command names the file and the level.
    const std::string name = job.DisplayName();
    for (const wp4host::Notice &n : wp4host::JobPolicy{opts.strict, opts.force}.malformed(malformed)) {
        std::string line = name + ": " + (n.error ? "error: " : "warning: ") + n.message;
        if (n.error) {
            job.fail(Job::Failed, line);
        } else {
            job.warned = true;
            job.warnings.push_back(line);
        }
    }
}

// Through the kit's Convert, as the Python module converts: paragraph
// opts.from found from the start, or from the index's last checkpoint
// before it.
void ProduceConversion(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job,
                       wp4host::Output &out) {
    wp4host::Bookmark checkpoint;
    std::string error;
    if (!opts.index.empty() && !ReadIndex(opts.index, opts.from, filter, file, job.stamp, &checkpoint, &error))
        return job.fail(Job::Failed, job.DisplayName() + ": " + error);
    std::unique_ptr<wp4host::Converter> conv = MakeConverter(opts, job.input, out, job.record ? &job.record->ascii : nullptr);
    wp4host::Conversion c = wp4host::Convert(filter, file, *conv, opts.from, opts.index.empty() ? nullptr : &checkpoint);
    if (c.pastEnd)
        return job.fail(Job::Failed, job.DisplayName() + ": --from " + std::to_string(opts.from) + ": the document has " +
                                         std::to_string(c.paragraphs) + (c.paragraphs == 1 ? " paragraph" : " paragraphs"));
    if (!c.error.message.empty()) return job.fail(Job::Failed, job.DisplayName() + ": " + c.error.message);
    if (conv->failed()) {
        // The converter's own trouble (its temporary file), or the output's.
        std::string reason = conv->failure().empty() ? out.failure() : conv->failure();
        job.fail(Job::OutputFailed, job.DisplayName() + ": cannot write " + job.OutputName() +
                                        (reason.empty() ? "" : ": " + reason));
    }
    ReportMalformed(opts, c.malformed, job);
}

void ProduceTrace(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job,
                  wp4host::Output &out) {
    ReportMalformed(opts, WriteTrace(filter, file, out), job);
}

// With --report: the input's size, hash and census (one more pass over
// it), and the output's size and hash as it was written.
void StartRecord(const Options &opts, Job &job, wp4host::FileObject &file) {
    auto r = std::make_shared<ReportEntry>(NewRecord(opts, job.input));
    Sha256 hash;
    wp4host::Error error;
    r->census = wp4host::TakeCensus(file, &error, [&](const uint8_t *p, size_t n) { hash.update(p, n); });
    r->input.size = r->census->bytes;
    r->input.sha256 = hash.hex();
    if (error) r->messages.push_back("census: cannot read at byte offset " + std::to_string(error.offset));
    job.record = r;
}

// The counts of the report, once the input is known to be a document.
void CountForRecord(const wp4host::Filter &filter, Job &job, wp4host::FileObject &file) {
    job.record->counts = wp4host::CountDocument(filter, file);
    file.seek(0, 0);
}

void ForEachJob(const Options &opts, size_t count, const std::function<void(size_t)> &each) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;) each(i);
    };
    unsigned workers = opts.jobs ? opts.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(workers, count)));
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
}

void RunJob(const Options &opts, const wp4host::Filter &filter, Job &job, wp4host::Output &rawOut) {
    Input in = OpenInput(job.input, &job.readBytes);
    if (!in.file) return job.fail(in.outputError ? Job::OutputFailed : Job::Failed, job.DisplayName() + ": " + in.error);
    RunOpenJob(opts, filter, job, in, rawOut);
}

void RunOpenJob(const Options &opts, const wp4host::Filter &filter, Job &job, Input &in, wp4host::Output &rawOut) {
    const auto started = std::chrono::steady_clock::now();
    const std::string name = job.DisplayName();
    job.inputSize = in.size;
    job.stamp = in.stamp;
    const Command &cmd = *FindCommand(opts.command);
    if (!opts.report.empty() && cmd.identifies) StartRecord(opts, job, *in.file);
    auto finish = [&] {
        if (job.record)
            job.record->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    if (!OpenLocked(opts, filter, in, job)) return finish();
    if (cmd.identifies && !IdentifyFirst(opts, filter, *in.file, job)) return finish();
    if (job.record) CountForRecord(filter, job, *in.file);
    if (job.accepted) {
        job.accepted(*in.file);
        in.file->seek(0, 0);
    }
    if (!job.heading.empty()) rawOut.write(job.heading);
    // The document's own bytes, hashed for the report on their way out
    // (only then: a hash costs its context, and none is made without one).
    std::optional<HashingOutput> hashed;
    if (job.record) hashed.emplace(rawOut);
    wp4host::Output &out = hashed ? static_cast<wp4host::Output &>(*hashed) : rawOut;
    if (in.size == 0) job.warnings.push_back(name + ": empty file, read as an empty document");
    if (std::optional<wp4host::Notice> past = wp4host::JobPolicy{opts.strict, opts.force}.limit(in.size)) {
        std::string m = name + ": " + (past->error ? "error: " : "warning: ") + past->message;
        if (past->error) return job.fail(Job::Failed, m + " (with --strict: not converted)");
        job.warned = true;
        job.warnings.push_back(m);
    }

    cmd.produce(opts, filter, *in.file, job, out);

    // Size, modification or change time moved while the passes read it:
    // what was read is of no one version of the file (the report's size
    // and hash are those of the bytes its census read).
    if (ChangedSinceOpened(in)) {
        std::string m = name + ": " + (opts.strict ? "error" : "warning") + ": file changed as we read it";
        if (job.record) job.record->input.changed = true;
        if (opts.strict) {
            job.fail(Job::Failed, m);
        } else {
            job.warned = true;
            job.warnings.push_back(m);
        }
    }

    // A failed read looks like the end of the document to the filter: what
    // was converted stops there, and the file counts as failed.
    if (!in.file->readError().empty())
        job.fail(Job::Failed, name + ": error: cannot read at byte offset " + std::to_string(in.file->readErrorAt()) +
                                  ": " + in.file->readError() + "; the output stops there");
    if (!out.flush() && job.status != Job::OutputFailed)
        job.fail(Job::OutputFailed, name + ": cannot write " + job.OutputName() +
                                        (out.failure().empty() ? "" : ": " + out.failure()));
    if (job.status == Job::Pending) job.status = Job::Done;
    if (hashed) job.record->output = ReportFile{job.output.empty() ? "-" : job.output, hashed->size(), hashed->hex()};
    finish();
}

}  // namespace wp4cli
