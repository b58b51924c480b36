// Standard error for several workers at once: whole lines, with the
// progress bar (when stderr is a terminal) kept on the last line. Every
// line is shown safely: a file name may hold any byte but '/' and NUL, and
// a newline or an escape sequence in one must not forge or hide a message.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli.h"

namespace wp4cli {

namespace {

void Put(const std::string &s) {
    const char *p = s.data();
    size_t n = s.size();
    while (n > 0) {
        ssize_t w = ::write(2, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // nowhere left to complain to
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The length of the UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8Length(const std::string &s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && at(i + 1) < 0xA0) || (c == 0xED && at(i + 1) >= 0xA0))) return 0;
    if (n == 4 && ((c == 0xF0 && at(i + 1) < 0x90) || (c == 0xF4 && at(i + 1) >= 0x90))) return 0;
    // C1 controls (U+0080..U+009F) act on terminals too.
    if (n == 2 && c == 0xC2 && at(i + 1) < 0xA0) return 0;
    return n;
}

}  // namespace

std::string Shown(const std::string &name) {
    std::string o;
    o.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            o += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = c >= 0x80 ? Utf8Length(name, i) : 0;
        if (n) {
            o.append(name, i, n);
            i += n;
            continue;
        }
        char esc[8];
        if (c == '\n') o += "\\n";
        else if (c == '\t') o += "\\t";
        else if (c == '\r') o += "\\r";
        else {
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            o += esc;
        }
        ++i;
    }
    return o;
}

unsigned Console::Width() {
    struct winsize ws {};
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void Console::line(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Put((bar_.empty() ? "" : "\r\033[K") + ("wp4: " + Shown(text) + "\n") + bar_);
}

void Console::warning(const std::string &text) {
    if (!quiet_) line(text);
}

void Console::bar(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    // One column short of the width: a line that fills the last column
    // wraps on some terminals, and then "\r" no longer returns to its start.
    size_t width = Width();
    bar_ = text.substr(0, width > 1 ? width - 1 : 1);
    Put("\r\033[K" + bar_);
}

void Console::endBars() {
    clearBar();
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
}

void Console::clearBar() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bar_.empty()) Put("\r\033[K");
    bar_.clear();
}

}  // namespace wp4cli
