// The file system's share of a batch conversion, with no conversion at all:
// for every regular file under IN, read it, write its bytes to
// OUT/NAME.part and rename that to OUT/NAME, with N threads taking files in
// the order wp4 -r IN -o OUT -j N takes them (the sorted list cut into N
// stretches, the k-th file taken the k / N-th of stretch k % N). What this
// costs, a batch that renames its outputs into place cannot beat.
//
// With --link, each output is written unnamed (O_TMPFILE) in its directory
// and linked into place (linkat(2)) instead, as wp4 writes an output that
// does not exist yet: one directory operation per file in place of two.
//
//   wp4_fs_floor IN OUT N [--link]     prints the seconds taken
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    const bool link = argc == 5 && std::string(argv[4]) == "--link";
    if ((argc != 4 && !link) || std::atoi(argv[3]) < 1) {
        std::fprintf(stderr, "usage: wp4_fs_floor IN OUT N [--link]\n");
        return 2;
    }
    fs::path in = argv[1], out = argv[2];
    unsigned n = static_cast<unsigned>(std::atoi(argv[3]));
    auto started = std::chrono::steady_clock::now();

    std::vector<std::string> files;
    for (auto &e : fs::recursive_directory_iterator(in))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(in).string());
    std::sort(files.begin(), files.end());

    const size_t stretch = (files.size() + n - 1) / n;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::vector<char> buf(1 << 16);
        for (size_t k; (k = next++) < stretch * n;) {
            size_t i = k % n * stretch + k / n;
            if (i >= files.size()) continue;
            fs::path dst = out / files[i];
            std::error_code ec;
            fs::create_directories(dst.parent_path(), ec);
            std::string part = dst.string() + ".part";
            int fd = ::open((in / files[i]).c_str(), O_RDONLY | O_CLOEXEC);
            int o = link ? ::open(dst.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                         : ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || o < 0) failed = true;
            ssize_t got;
            while (fd >= 0 && o >= 0 && (got = ::read(fd, buf.data(), buf.size())) > 0)
                if (::write(o, buf.data(), static_cast<size_t>(got)) != got) failed = true;
            if (fd >= 0) ::close(fd);
            if (link) {
                std::string proc = "/proc/self/fd/" + std::to_string(o);
                if (o < 0 || ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, dst.c_str(), AT_SYMLINK_FOLLOW) != 0) failed = true;
                if (o >= 0) ::close(o);
                continue;
            }
            if (o >= 0) ::close(o);
            if (std::rename(part.c_str(), dst.c_str()) != 0) failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < n; ++w) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();

    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.3f\n", s);
    return failed ? 1 : 0;
}
