// wp4 identify, and the check every converting command makes first.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli.h"
#include "report.h"

namespace wp4cli {

namespace {

using Verdict = wp4host::Identification::Verdict;

std::string Confidence(double c) {
    char s[16];
    std::snprintf(s, sizeof s, "%.2f", c);
    return s;
}

// The keys of one answer, in the order the CSV header and the JSON objects
// give them (close to what other identification tools print, so archive
// tools can merge the two).
nlohmann::ordered_json Record(const Job &job) {
    const wp4host::Identification &id = *job.identification;
    nlohmann::ordered_json j;
    PutName(j, "filename", job.DisplayName());  // and filename_bytes where it is not UTF-8
    j.update(nlohmann::ordered_json{{"filesize", job.inputSize}, {"verdict", wp4host::VerdictName(id.verdict)},
                                    {"confidence", id.confidence}, {"id", id.id}, {"format", id.format},
                                    {"version", id.version}, {"mime", id.mime}, {"basis", id.basis},
                                    {"warning", id.warning}});
    // An encrypted document identified with a password: what it does.
    if (id.password != wp4host::Identification::Password::None) j["password"] = wp4host::PasswordName(id.password);
    return j;
}

std::string Csv(const std::string &field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string q = "\"";
    for (char c : field) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string Table(const std::vector<const Job *> &done) {
    const char *const kHead[] = {"FILE", "VERDICT", "CONF", "ID", "FORMAT", "BASIS"};
    std::vector<std::vector<std::string>> rows = {{std::begin(kHead), std::end(kHead)}};
    for (const Job *j : done) {
        const wp4host::Identification &id = *j->identification;
        std::string basis = id.basis + (id.warning.empty() ? "" : "; warning: " + id.warning);
        rows.push_back({Shown(j->DisplayName()), wp4host::VerdictName(id.verdict), Confidence(id.confidence),
                        id.id.empty() ? "-" : id.id, id.format, basis});
    }
    std::vector<size_t> width(6, 0);
    for (const auto &r : rows)
        for (size_t k = 0; k < r.size(); ++k) width[k] = std::max(width[k], r[k].size());
    std::string s;
    for (const auto &r : rows) {
        for (size_t k = 0; k + 1 < r.size(); ++k) s += r[k] + std::string(width[k] - r[k].size() + 2, ' ');
        s += r.back() + "\n";
    }
    return s;
}

std::string Listing(const Options &opts, const std::vector<const Job *> &done) {
    using nlohmann::ordered_json;
    auto dump = [](const ordered_json &j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); };
    if (opts.format == "table") return Table(done);
    std::string s;
    if (opts.format == "csv") {
        s = "filename,filesize,verdict,confidence,id,format,version,mime,basis,warning\r\n";
        for (const Job *j : done) {
            const wp4host::Identification &id = *j->identification;
            const std::string fields[] = {j->DisplayName(), std::to_string(j->inputSize), wp4host::VerdictName(id.verdict),
                                          Confidence(id.confidence), id.id, id.format, id.version, id.mime, id.basis,
                                          id.warning};
            for (size_t k = 0; k < 10; ++k) s += (k ? "," : "") + Csv(fields[k]);
            s += "\r\n";
        }
        return s;
    }
    if (opts.format == "jsonl") {
        for (const Job *j : done) s += dump(Record(*j)) + "\n";
        return s;
    }
    ordered_json all = ordered_json::array();
    for (const Job *j : done) all.push_back(Record(*j));
    return dump(all) + "\n";
}

}  // namespace

void ProduceIdentify(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job,
                     wp4host::Output &) {
    job.identification = std::make_shared<wp4host::Identification>(wp4host::Identify(filter, file, opts.password));
}

bool IdentifyFirst(const Options &opts, const wp4host::Filter &filter, wp4host::FileObject &file, Job &job) {
    if (!job.identification) job.identification = std::make_shared<wp4host::Identification>(wp4host::Identify(filter, file));
    // The kit's policy judges (a locked document its password opened by
    // the document it decrypts to); what a refusal does to the run is the
    // command's.
    const wp4host::Admission admitted = wp4host::JobPolicy{opts.strict, opts.force}.admit(*job.identification);
    const wp4host::Identification &id = job.identification->decrypted ? *job.identification->decrypted : *job.identification;
    const std::string name = job.DisplayName();
    switch (admitted.verdict) {
    case wp4host::Admission::Verdict::Encrypted:
        job.fail(Job::Encrypted, name + ": " + admitted.message);
        return false;
    case wp4host::Admission::Verdict::NotWp4:
        if (job.fromTree && !opts.failOnOther) {
            job.status = Job::Skipped;
            if (opts.verbose) job.messages.push_back(name + ": " + admitted.message + "; skipped");
        } else {
            job.fail(Job::NotWp4, name + ": " + admitted.message);
        }
        return false;
    case wp4host::Admission::Verdict::Convert: break;
    }
    if (admitted.doubt.empty()) return true;
    if (opts.skipUncertain) {
        // Asked for: not a failure. A file named is told of; one found
        // under the tree only with -v, as the other formats there.
        job.status = Job::Skipped;
        if (!job.fromTree || opts.verbose) job.messages.push_back(name + ": " + admitted.doubt + " (" + id.basis + "); skipped");
        return false;
    }
    if (opts.verbose && id.format != "empty") job.warnings.push_back(name + ": warning: " + admitted.doubt + ": " + id.basis);
    return true;
}

int RunIdentify(const Options &opts, const wp4host::Filter &filter) {
    Console console(opts.quiet);
    Plan plan;
    if (int e = StartPlan(opts, console, &plan)) return e;

    // Each input opened and identified as a conversion would open it; a
    // prefix each, so the workers only wait for the disk.
    std::vector<Job> &jobs = plan.jobs;
    ForEachJob(opts, jobs.size(), [&](size_t i) {
        std::string none;
        std::unique_ptr<wp4host::Output> nowhere = wp4host::StringOutput(none);
        RunJob(opts, filter, jobs[i], *nowhere);
    });

    int status = plan.errorStatus;
    std::vector<const Job *> done;
    for (const Job &j : jobs) {
        for (const std::string &m : j.messages) console.line(m);
        status = Worse(status, j.exitCode());
        if (!j.identification) continue;
        done.push_back(&j);
        // The listing names every verdict; the status tells a script.
        if (opts.failOnOther && j.identification->verdict == Verdict::NotWp4) status = Worse(status, kExitNotWp4);
    }
    std::string listing = Listing(opts, done);
    std::unique_ptr<wp4host::Output> out = wp4host::FdOutput(1);
    if (!out->write(listing) || !out->flush()) {
        if (out->error() == EPIPE) DieOfClosedPipe();  // the reader has seen enough
        console.line("cannot write standard output: " + out->failure());
        return Worse(status, kExitOutput);
    }
    return status;
}

}  // namespace wp4cli
