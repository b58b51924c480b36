// Standard error for several workers at once: whole lines, with the
// progress bar (when stderr is a terminal) kept on the last line.
#include <unistd.h>

#include "cli.h"

namespace wp4cli {

namespace {
void Put(const std::string &s) {
    const char *p = s.data();
    size_t n = s.size();
    while (n > 0) {
        ssize_t w = ::write(2, p, n);
        if (w <= 0) return;  // nowhere left to complain to
        p += w;
        n -= static_cast<size_t>(w);
    }
}
}  // namespace

void Console::line(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Put((bar_.empty() ? "" : "\r\033[K") + ("wp4: " + text + "\n") + bar_);
}

void Console::bar(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_ = text;
    Put("\r\033[K" + bar_);
}

void Console::clearBar() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bar_.empty()) Put("\r\033[K");
    bar_.clear();
}

}  // namespace wp4cli
