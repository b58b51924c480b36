// Every input kept under fuzz/regressions/<target>/ goes once more through
// the check of its fuzz target (tests/kit/filter_checks.h), in every build of the
// suite, not only in the fuzz build.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/kit/convert_checks.h"
#include "tests/kit/filter_checks.h"

namespace {

std::string RegressionDir(const char *target) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../fuzz/regressions/" + target;
}

std::vector<std::string> Inputs(const std::string &dir) {
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

void Replay(const char *target, std::string (*check)(const uint8_t *, size_t)) {
    std::vector<std::string> files = Inputs(RegressionDir(target));
    ASSERT_FALSE(files.empty()) << "no inputs under " << RegressionDir(target);
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(check(data.data(), data.size()), "") << f;
    }
}

}  // namespace

TEST(FuzzRegressions, Document) { Replay("document", wp4check::CheckDocument); }
TEST(FuzzRegressions, Record) { Replay("record", wp4check::CheckRecord); }
TEST(FuzzRegressions, Stream) { Replay("stream", wp4check::CheckStream); }
TEST(FuzzRegressions, Convert) { Replay("convert", wp4check::CheckConverters); }
