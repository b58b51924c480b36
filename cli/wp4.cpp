// wp4: read WordPerfect 4 documents through the filter.
//
//   wp4 text FILE...    UTF-8 plain text
//   wp4 html FILE...    standalone HTML5 pages
//   wp4 trace FILE...   the filter's output routine calls
//   wp4 index FILE...   paragraph bookmarks as JSON
//   wp4 info            the filter's identity and VwGetInfo answers
//
// Every command takes --module PATH; see wp4 --help for the rest.
#include <csignal>
#include <cstdio>

#include "cli.h"

int main(int argc, char **argv) {
    // A closed pipe is an output error like any other (EPIPE), not a death.
    std::signal(SIGPIPE, SIG_IGN);

    wp4cli::Options opts;
    int status = wp4cli::ParseOptions(argc, argv, &opts);
    if (status != wp4cli::kExitOk || opts.command.empty()) {
        std::fflush(stdout);
        return std::ferror(stdout) && status == wp4cli::kExitOk ? wp4cli::kExitOutput : status;
    }

    std::unique_ptr<wp4host::Filter> filter;
    if (opts.module.empty()) {
        filter = wp4host::Filter::BuiltIn();
    } else {
        std::string error;
        filter = wp4host::Filter::Load(opts.module, &error);
        if (!filter) {
            std::fprintf(stderr, "wp4: %s: cannot load the filter module: %s\n", opts.module.c_str(), error.c_str());
            return wp4cli::kExitUsage;
        }
    }
    if (opts.command == "info") return wp4cli::RunInfo(*filter);
    return wp4cli::RunBatch(opts, *filter);
}
