// The identifier's figures: recall on WordPerfect 4 documents and false
// positives on everything else.
//
//   wp4_identify_corpus [--list] [--write-built DIR] DIR...
//
// Recall: the bundled samples (found next to this source at build time)
// and generated documents of every family of codes. False positives: every
// regular file under the DIRs (symbolic links not followed), plus built
// files of the formats most often confused with WordPerfect 4: later
// WordPerfect versions, OLE2 compound files, and text in several character
// sets. Prints one table; --list also prints every file called wp4 or
// uncertain (other than plain text); --write-built DIR writes the built
// files into DIR (for trying other identifiers on them).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/docgen.h"
#include "wp4host.hpp"

namespace fs = std::filesystem;
using wp4host::Identification;
using Verdict = Identification::Verdict;
using Bytes = std::vector<uint8_t>;

namespace {

struct Tally {
    uint64_t files = 0, wp4 = 0, uncertain = 0, notWp4 = 0, confident = 0, unreadable = 0;
    void add(const Identification &r) {
        ++files;
        if (r.verdict == Verdict::Wp4) {
            ++wp4;
            if (r.confidence >= 0.9) ++confident;
        } else if (r.verdict == Verdict::Uncertain) {
            ++uncertain;
        } else {
            ++notWp4;
        }
    }
};

Bytes Random(std::mt19937 &r, size_t n) {
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(r());
    return b;
}

std::string Prose(std::mt19937 &r, size_t n, const std::vector<std::string> &words) {
    std::string s;
    while (s.size() < n) {
        s += words[r() % words.size()];
        s += r() % 12 == 0 ? "\r\n" : " ";
    }
    return s;
}

// Files of the confusable formats, built: a later WordPerfect header (the
// 16-byte prefix with the document's product and file type) before text
// and codes of that version's kind, an OLE2 header before sectors, and
// prose in ASCII, Latin-1, code page 437 (with box drawing), Windows-1252
// (with curly quotes) and UTF-8.
std::vector<std::pair<std::string, Bytes>> Confusable(int each) {
    std::mt19937 r(20);
    std::vector<std::pair<std::string, Bytes>> out;
    const std::vector<std::string> ascii = {"the", "letter", "was", "sent", "on", "Monday", "and", "arrived"};
    const std::vector<std::string> latin1 = {"cr\xE8me", "br\xFBl\xE9" "e", "\xE0", "fa\xE7" "on", "na\xEF" "ve",
                                             "se\xF1or", "M\xFC" "ller", "the", "and"};
    const std::vector<std::string> cp437 = {"\xDA\xC4\xC4\xC4\xBF", "\xB3", "\xC0\xC4\xC4\xD9", "caf\x82", "na\x8Bve",
                                            "menu", "item", "\xCD\xCD\xCD\xCD"};
    const std::vector<std::string> cp1252 = {"it\x92s", "\x93quoted\x94", "\x96", "caf\xE9", "the", "letter",
                                             "\x85", "said"};
    const std::vector<std::string> utf8 = {"caf\xC3\xA9", "cr\xC3\xA8me", "\xE2\x82\xAC" "5", "the", "and"};
    for (int i = 0; i < each; ++i) {
        Bytes wp5 = {0xFF, 'W', 'P', 'C', 0x10, 0, 0, 0, 1, 10, static_cast<uint8_t>(r() % 3), 0, 0, 0, 0, 0};
        Bytes body = Random(r, 200 + r() % 4000);
        wp5.insert(wp5.end(), body.begin(), body.end());
        out.emplace_back("WordPerfect 5 or later", wp5);
        Bytes ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        Bytes sectors = Random(r, 512 * (1 + r() % 16));
        ole.insert(ole.end(), sectors.begin(), sectors.end());
        out.emplace_back("OLE2", ole);
        for (auto &set : {std::make_pair("ASCII text", &ascii), std::make_pair("Latin-1 text", &latin1),
                          std::make_pair("code page 437 text", &cp437),
                          std::make_pair("Windows-1252 text", &cp1252), std::make_pair("UTF-8 text", &utf8)}) {
            std::string s = Prose(r, 100 + r() % 6000, *set.second);
            out.emplace_back(set.first, Bytes(s.begin(), s.end()));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    bool list = false;
    std::string builtDir;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) list = true;
        else if (std::strcmp(argv[i], "--write-built") == 0 && i + 1 < argc) builtDir = argv[++i];
        else roots.push_back(argv[i]);
    }
    auto filter = wp4host::Filter::BuiltIn();
    std::map<std::string, Tally> tallies;
    std::mutex mu;
    auto record = [&](const std::string &group, const std::string &name, const Identification &r) {
        std::lock_guard<std::mutex> lock(mu);
        tallies[group].add(r);
        if (list && (r.verdict == Verdict::Wp4 || (r.verdict == Verdict::Uncertain && r.format != "plain text" &&
                                                   r.format != "empty")))
            std::printf("%s\t%.2f\t%s\t%s\t%s\n", wp4host::VerdictName(r.verdict), r.confidence, name.c_str(),
                        r.format.c_str(), r.basis.c_str());
    };

    // Recall.
    for (const char *name : {"sample.wp4", "codes.wp4", "subdocs.wp4"}) {
        std::string err;
        auto f = wp4host::OpenFile(std::string(WP4_SOURCE_DIR) + "/examples/" + name, &err);
        if (f) tallies["recall: bundled samples"].add(wp4host::Identify(*filter, *f));
    }
    using wp4check::Kind;
    for (Kind k : {Kind::Codes, Kind::Subdocs, Kind::TabSets, Kind::Text})
        for (uint64_t seed = 1; seed <= 2000; ++seed) {
            Bytes doc = wp4check::MakeDocument(k, seed, 100 + static_cast<int>(seed * 131 % 20000));
            tallies[std::string("recall: generated ") + wp4check::KindName(k)].add(
                wp4host::Identify(*filter, doc.data(), doc.size(), -1));
        }

    // Built files of the confusable formats.
    int n = 0;
    for (auto &c : Confusable(400)) {
        record("built: " + c.first, c.first, wp4host::Identify(*filter, c.second.data(), c.second.size(), -1));
        if (builtDir.empty()) continue;
        if (FILE *f = std::fopen((builtDir + "/" + std::to_string(n++)).c_str(), "wb")) {
            std::fwrite(c.second.data(), 1, c.second.size(), f);
            std::fclose(f);
        }
    }

    // The machine's files.
    std::vector<std::string> paths;
    for (const std::string &root : roots) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             it != end; it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path().string());
        }
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < paths.size();) {
            std::string err;
            auto f = wp4host::OpenFile(paths[i], &err);
            if (!f) {
                std::lock_guard<std::mutex> lock(mu);
                ++tallies["machine files"].unreadable;
                continue;
            }
            record("machine files", paths[i], wp4host::Identify(*filter, *f));
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) pool.emplace_back(work);
    for (auto &t : pool) t.join();

    std::printf("| Set | Files | wp4 | of those >= 0.9 | uncertain | not-wp4 |\n|---|---:|---:|---:|---:|---:|\n");
    for (auto &[name, t] : tallies)
        std::printf("| %s | %llu | %llu (%.2f %%) | %llu | %llu | %llu |\n", name.c_str(),
                    static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.wp4),
                    t.files ? 100.0 * t.wp4 / t.files : 0.0, static_cast<unsigned long long>(t.confident),
                    static_cast<unsigned long long>(t.uncertain), static_cast<unsigned long long>(t.notWp4));
    return 0;
}
