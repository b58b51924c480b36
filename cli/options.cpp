// The command line: sub-commands, options, --help and --version.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

#ifndef WP4_VERSION
#define WP4_VERSION "0.0.0"
#endif

namespace wp4cli {

namespace {

const char kUsage[] =
    "usage: wp4 COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Reads WordPerfect 4 documents through the wp4filter filter.\n"
    "\n"
    "Commands:\n"
    "  text    UTF-8 plain text\n"
    "  html    one standalone HTML5 page per document\n"
    "  trace   every output routine call and read call of the filter\n"
    "  index   one bookmark per paragraph, as JSON\n"
    "  info    the filter's identity and its VwGetInfo answers\n"
    "  help    help on a command: wp4 help COMMAND, or wp4 COMMAND --help\n"
    "\n"
    "Options for every command:\n"
    "  --module PATH   use the filter module PATH instead of the built-in filter\n"
    "  --help          this help; --version  the program's version\n"
    "\n"
    "Options for the commands that read files (text, html, trace, index):\n"
    "  -o OUTDIR       write one output file per input into OUTDIR (FILE.wp4 ->\n"
    "                  OUTDIR/FILE.txt, .html, .trace or .json); without -o\n"
    "                  every output goes to standard output, one after another\n"
    "  -r DIR          convert every regular file under DIR (names starting with\n"
    "                  '.' skipped), mirroring the tree under OUTDIR; needs -o\n"
    "  -j N            convert N files at once (default: the number of cores)\n"
    "  --strict        a malformed code is an error, not a warning\n"
    "  --no-progress   no progress bar (it is shown on standard error only\n"
    "                  when that is a terminal)\n"
    "\n"
    "Exit codes:\n"
    "  0  every file was converted (warnings may have been printed)\n"
    "  1  some file could not be read or converted (missing, unreadable, a\n"
    "     directory, or a malformed code with --strict); the others were\n"
    "  2  bad command line, or the filter module cannot be loaded\n"
    "  3  some output could not be written (disk full, closed pipe, ...)\n";

struct CommandHelp {
    const char *name;
    const char *text;
};

const CommandHelp kCommands[] = {
    {"text",
     "usage: wp4 text [OPTIONS] FILE...\n"
     "\n"
     "Writes each document as UTF-8 plain text: one line per paragraph (hard\n"
     "return), tabs as tabs, hard spaces as U+00A0, page breaks as form feeds,\n"
     "extended characters through code page 437, soft hyphens dropped.\n"
     "\n"
     "  --subdocs=end|inline|omit   where headers, footers and notes go:\n"
     "               end (default)  after the main text, one entry each, with a\n"
     "                              [P.K] marker where a note stands\n"
     "               inline         where their code stands, in [brackets]\n"
     "               omit           nowhere\n"
     "  --from N     start at paragraph N (1 is the first): the output is the\n"
     "               tail of the full conversion from paragraph N on\n"
     "  --index FILE with --from, take paragraph N's bookmark from FILE (written\n"
     "               by wp4 index) so nothing before it is read at all\n"
     "\n"
     "Also: -o OUTDIR, -r DIR, -j N, --strict, --no-progress, --module PATH\n"
     "(see wp4 --help).\n"},
    {"html",
     "usage: wp4 html [OPTIONS] FILE...\n"
     "\n"
     "Writes each document as one standalone HTML5 page (UTF-8, inline CSS).\n"
     "\n"
     "  --subdocs=end|inline|omit   where headers, footers and notes go\n"
     "               (default end)\n"
     "  --from N     start at paragraph N (1 is the first): the page holds the\n"
     "               paragraphs from N on, exactly as in the full page\n"
     "  --index FILE with --from, take paragraph N's bookmark from FILE\n"
     "\n"
     "Also: -o OUTDIR, -r DIR, -j N, --strict, --no-progress, --module PATH\n"
     "(see wp4 --help).\n"},
    {"trace",
     "usage: wp4 trace [OPTIONS] FILE...\n"
     "\n"
     "Drives each document through the filter's entry points in the order a\n"
     "host uses them and prints one line per output routine call with its\n"
     "arguments, and one line per read call with the offset it started from\n"
     "and its result. The trace answers 1 to every SOBreak, so each paragraph\n"
     "and subdocument boundary ends a read call.\n"
     "\n"
     "Also: -o OUTDIR, -r DIR, -j N, --strict, --no-progress, --module PATH\n"
     "(see wp4 --help).\n"},
    {"index",
     "usage: wp4 index [OPTIONS] FILE...\n"
     "\n"
     "Writes one bookmark per paragraph as JSON:\n"
     "  {\"file\": ..., \"size\": BYTES, \"paragraphs\": [\n"
     "    {\"number\": N, \"offset\": BYTE, \"record\": HEX, \"outer\": HEX}, ...]}\n"
     "\"record\" is the filter's 532-byte resumable record at the paragraph's\n"
     "start, \"outer\" the state a later subdocument end brings back. Use it\n"
     "with wp4 text/html --from N --index FILE.\n"
     "\n"
     "Also: -o OUTDIR, -r DIR, -j N, --strict, --no-progress, --module PATH\n"
     "(see wp4 --help).\n"},
    {"info",
     "usage: wp4 info [--module PATH]\n"
     "\n"
     "Prints the filter's identity (WpfOverlayId and the description\n"
     "VwStreamOpen gives) and the answer of VwGetInfo for every id 1 to 12.\n"},
};

const char *HelpOf(const std::string &command) {
    for (const CommandHelp &c : kCommands)
        if (command == c.name) return c.text;
    return nullptr;
}

int Usage(const std::string &message) {
    std::fprintf(stderr, "wp4: %s\nTry 'wp4 --help'.\n", message.c_str());
    return kExitUsage;
}

bool Number(const std::string &s, unsigned long max, unsigned long *out) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::strtoul(s.c_str(), nullptr, 10);
    return *out <= max;
}

}  // namespace

int ParseOptions(int argc, char **argv, Options *opts) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h") return std::fputs(kUsage, stdout), kExitOk;
    if (first == "--version") return std::printf("wp4 %s\n", WP4_VERSION), kExitOk;
    if (first == "help") {
        const char *text = argc > 2 ? HelpOf(argv[2]) : kUsage;
        if (!text) return Usage(std::string("no command '") + argv[2] + "'");
        return std::fputs(text, stdout), kExitOk;
    }
    if (!HelpOf(first)) return Usage("no command '" + first + "'");
    opts->command = first;
    bool readsFiles = first != "info";
    bool converts = first == "text" || first == "html";
    bool optionsEnd = false, fromGiven = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!readsFiles) return Usage(first + " takes no files");
            opts->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        // The value of an option: "--name=value", "-xVALUE" or the next word.
        std::string name = arg, value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            inlineValue = true;
        }
        auto takeValue = [&](bool *ok) {
            *ok = true;
            if (inlineValue) return value;
            if (i + 1 >= argc) {
                *ok = false;
                return std::string();
            }
            return std::string(argv[++i]);
        };
        auto allowed = [&](bool where) { return where ? 0 : Usage("option " + name + " does not apply to " + first); };

        bool ok = true;
        unsigned long n = 0;
        if (name == "--help" || name == "-h") {
            std::fputs(HelpOf(first), stdout);
            opts->command.clear();
            return kExitOk;
        } else if (name == "--module") {
            opts->module = takeValue(&ok);
        } else if (name == "-o" || name == "--output") {
            if (int e = allowed(readsFiles)) return e;
            opts->outdir = takeValue(&ok);
        } else if (name == "-r" || name == "--recursive") {
            if (int e = allowed(readsFiles)) return e;
            opts->tree = takeValue(&ok);
        } else if (name == "-j" || name == "--jobs") {
            if (int e = allowed(readsFiles)) return e;
            std::string v = takeValue(&ok);
            if (ok && (!Number(v, 1024, &n) || n == 0)) return Usage("-j needs a number from 1 to 1024");
            opts->jobs = static_cast<unsigned>(n);
        } else if (name == "--from") {
            if (int e = allowed(converts)) return e;
            std::string v = takeValue(&ok);
            if (ok && (!Number(v, UINT32_MAX, &n) || n == 0)) return Usage("--from needs a paragraph number, 1 or more");
            opts->from = static_cast<uint32_t>(n);
            fromGiven = true;
        } else if (name == "--index") {
            if (int e = allowed(converts)) return e;
            opts->index = takeValue(&ok);
        } else if (name == "--subdocs") {
            if (int e = allowed(converts)) return e;
            std::string v = takeValue(&ok);
            using S = wp4host::ConvertOptions::Subdocs;
            if (v == "end") opts->subdocs = S::End;
            else if (v == "inline") opts->subdocs = S::Inline;
            else if (v == "omit") opts->subdocs = S::Omit;
            else if (ok) return Usage("--subdocs takes end, inline or omit");
        } else if (name == "--strict" && !inlineValue) {
            if (int e = allowed(readsFiles)) return e;
            opts->strict = true;
        } else if (name == "--no-progress" && !inlineValue) {
            if (int e = allowed(readsFiles)) return e;
            opts->progress = false;
        } else {
            return Usage("unknown option " + arg);
        }
        if (!ok) return Usage("option " + name + " needs a value");
    }

    if (!opts->index.empty() && !fromGiven) return Usage("--index goes with --from N");
    if (readsFiles && opts->inputs.empty() && opts->tree.empty()) return Usage(first + " needs a FILE or -r DIR");
    if (!opts->tree.empty() && opts->outdir.empty()) return Usage("-r DIR needs -o OUTDIR");
    return kExitOk;
}

}  // namespace wp4cli
