// Many inputs: the files named and the -r tree, each converted to standard
// output (one after another) or to its own file under -o OUTDIR, several at
// once; a progress bar on a terminal and a summary at the end. One bad file
// never stops the others.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "cli.h"

namespace fs = std::filesystem;

namespace wp4cli {

namespace {

struct Job {
    std::string input;
    std::string output;  // empty: standard output
    std::string clash;   // another input already writes this output
    uint64_t size = 0;
};

const char *Extension(const std::string &command) {
    if (command == "text") return ".txt";
    if (command == "html") return ".html";
    if (command == "trace") return ".trace";
    return ".json";
}

// "dir/letter.wp4" -> "dir/letter.txt"; "dir/LETTER" -> "dir/LETTER.txt".
std::string OutputName(const std::string &relative, const std::string &command) {
    size_t slash = relative.rfind('/');
    size_t dot = relative.rfind('.');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = dot != std::string::npos && dot > start ? relative.substr(0, dot) : relative;
    return stem + Extension(command);
}

uint64_t SizeOf(const std::string &path) {
    std::error_code ec;
    uint64_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Every regular file under `root`, sorted; hidden entries are skipped.
bool Walk(const std::string &root, std::vector<std::string> *files, std::string *error) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        *error = root + ": " + (fs::exists(root, ec) ? "not a directory" : "cannot open: No such file or directory");
        return false;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // The name under root as the walk found it. Lexical, so a link to a
        // file elsewhere keeps its own name (its output stays under OUTDIR),
        // and no path is resolved component by component for every file.
        if (it->is_regular_file(ec)) files->push_back(it->path().lexically_relative(root).string());
    }
    if (ec) {
        *error = root + ": " + ec.message();
        return false;
    }
    std::sort(files->begin(), files->end());
    return true;
}

std::string Megabytes(double bytes) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f MB", bytes / 1e6);
    return s;
}

class Progress {
public:
    Progress(Console &console, size_t files, uint64_t bytes)
        : console_(console), files_(files), bytes_(bytes), start_(Clock::now()) {
        draw();  // at once, however short the run
        ticker_ = std::thread([this] { run(); });
    }
    ~Progress() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        ticker_.join();
        console_.clearBar();
    }
    void done(uint64_t bytes) {
        doneFiles_ += 1;
        doneBytes_ += bytes;
    }

private:
    using Clock = std::chrono::steady_clock;

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (!stop_) draw();
        }
    }

    void draw() {
        double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        uint64_t files = doneFiles_, bytes = doneBytes_;
        double part = bytes_ ? static_cast<double>(bytes) / bytes_ : files_ ? static_cast<double>(files) / files_ : 1;
        int filled = static_cast<int>(part * 20);
        double rate = seconds > 0 ? bytes / seconds : 0;
        std::string eta = "--";
        if (rate > 0 && bytes_ >= bytes) {
            long left = static_cast<long>((bytes_ - bytes) / rate);
            char e[32];
            std::snprintf(e, sizeof e, "%ld:%02ld", left / 60, left % 60);
            eta = e;
        }
        char line[160];
        std::snprintf(line, sizeof line, "[%s%s] %llu/%zu files, %s/%s, %s/s, ETA %s",
                      std::string(static_cast<size_t>(filled), '#').c_str(),
                      std::string(static_cast<size_t>(20 - filled), '.').c_str(), static_cast<unsigned long long>(files),
                      files_, Megabytes(static_cast<double>(bytes)).c_str(),
                      Megabytes(static_cast<double>(bytes_)).c_str(), Megabytes(rate).c_str(), eta.c_str());
        console_.bar(line);
    }

    Console &console_;
    size_t files_;
    uint64_t bytes_;
    Clock::time_point start_;
    std::atomic<uint64_t> doneFiles_{0}, doneBytes_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread ticker_;
};

// Writes one output file: into "NAME.part", renamed into place only when
// the conversion succeeded, so a failed file leaves nothing behind.
FileResult ToFile(const Options &opts, const wp4host::Filter &filter, const Job &job) {
    FileResult r;
    auto outputFailed = [&](const std::string &why) {
        r.status = FileResult::OutputFailed;
        r.messages.push_back(job.input + ": cannot write " + job.output + ": " + why);
        return r;
    };
    std::error_code ec;
    fs::create_directories(fs::path(job.output).parent_path(), ec);
    if (ec) return outputFailed(ec.message());
    std::string part = job.output + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return outputFailed(std::strerror(errno));
    {
        std::unique_ptr<wp4host::Output> out = wp4host::FdOutput(fd);
        r = ConvertFile(opts, filter, job.input, *out, job.output);
    }
    if (::close(fd) != 0 && r.status != FileResult::OutputFailed) outputFailed(std::strerror(errno));
    if (r.status == FileResult::Ok && std::rename(part.c_str(), job.output.c_str()) != 0)
        outputFailed(std::strerror(errno));
    if (r.status != FileResult::Ok) ::unlink(part.c_str());
    return r;
}

}  // namespace

int RunBatch(const Options &opts, const wp4host::Filter &filter) {
    Console console;
    std::vector<Job> jobs;
    std::vector<FileResult> early;  // inputs that fail before any conversion
    std::map<std::string, std::string> writers;  // output -> the input that writes it

    auto add = [&](const std::string &input, const std::string &relative) {
        Job job;
        job.input = input;
        job.size = SizeOf(input);
        if (!opts.outdir.empty()) {
            job.output = (fs::path(opts.outdir) / OutputName(relative, opts.command)).string();
            auto [it, fresh] = writers.emplace(job.output, input);
            if (!fresh) job.clash = it->second;
        }
        jobs.push_back(job);
    };
    for (const std::string &in : opts.inputs) add(in, fs::path(in).filename().string());
    if (!opts.tree.empty()) {
        std::vector<std::string> files;
        std::string error;
        if (Walk(opts.tree, &files, &error)) {
            for (const std::string &rel : files) add((fs::path(opts.tree) / rel).string(), rel);
        } else {
            FileResult r;
            r.status = FileResult::Failed;
            r.messages.push_back(error);
            early.push_back(r);
        }
    }

    std::vector<FileResult> results(jobs.size());
    std::vector<char> reached(jobs.size(), 0);
    uint64_t totalBytes = 0;
    for (const Job &j : jobs) totalBytes += j.size;
    auto started = std::chrono::steady_clock::now();
    bool toStdout = opts.outdir.empty();
    {
        std::unique_ptr<Progress> progress;
        if (opts.progress && isatty(2) && (!toStdout || !isatty(1)))
            progress = std::make_unique<Progress>(console, jobs.size(), totalBytes);
        auto report = [&](size_t i) {
            reached[i] = 1;
            for (const std::string &m : results[i].messages) console.line(m);
            if (progress) progress->done(jobs[i].size);
        };

        if (toStdout) {
            // One after another, in the order given, into one stream.
            std::unique_ptr<wp4host::Output> out = wp4host::FdOutput(1);
            for (size_t i = 0; i < jobs.size(); ++i) {
                results[i] = ConvertFile(opts, filter, jobs[i].input, *out, "standard output");
                report(i);
                if (results[i].status == FileResult::OutputFailed) break;  // nowhere left to write
            }
        } else {
            unsigned workers = opts.jobs ? opts.jobs : std::max(1u, std::thread::hardware_concurrency());
            workers = static_cast<unsigned>(std::min<size_t>(workers, jobs.size()));
            std::atomic<size_t> next{0};
            auto work = [&] {
                for (size_t i; (i = next++) < jobs.size();) {
                    if (!jobs[i].clash.empty()) {
                        results[i].status = FileResult::Failed;
                        results[i].messages.push_back(jobs[i].input + ": not converted: " + jobs[i].clash +
                                                      " is written to " + jobs[i].output + " already");
                    } else {
                        results[i] = ToFile(opts, filter, jobs[i]);
                    }
                    report(i);
                }
            };
            std::vector<std::thread> pool;
            for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
            work();
            for (std::thread &t : pool) t.join();
        }
    }
    for (const FileResult &r : early)
        for (const std::string &m : r.messages) console.line(m);
    results.insert(results.end(), early.begin(), early.end());

    size_t converted = 0, warned = 0, failed = 0, skipped = 0;
    bool outputFailed = false;
    uint64_t bytes = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const FileResult &r = results[i];
        if (i < jobs.size() && !reached[i]) ++skipped;  // after standard output failed
        else if (r.status == FileResult::Ok) ++converted;
        else ++failed;
        if (r.warned) ++warned;
        if (r.status == FileResult::OutputFailed) outputFailed = true;
        bytes += r.bytes;
    }
    if (jobs.size() + early.size() > 1 || !opts.tree.empty()) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char line[200];
        std::snprintf(line, sizeof line, "%zu file%s: %zu converted, %zu with warnings, %zu failed%s (%s in %.2f s)",
                      jobs.size() + early.size(), jobs.size() + early.size() == 1 ? "" : "s", converted, warned,
                      failed, skipped ? (", " + std::to_string(skipped) + " not reached").c_str() : "",
                      Megabytes(static_cast<double>(bytes)).c_str(), seconds);
        console.line(line);
    }
    if (outputFailed) return kExitOutput;
    return failed ? kExitFailed : kExitOk;
}

}  // namespace wp4cli
