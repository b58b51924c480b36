// A tree converted with -r may hold symbolic links to files elsewhere: each
// is converted under its own name, and its output stays inside OUTDIR.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host_testing.h"

using namespace wp4test;
namespace fs = std::filesystem;

TEST(CliTreeLinks, LinkToAFileOutsideTheTreeWritesInsideOutdir) {
    TempDir dir;
    std::string in = dir / "in", out = dir / "out", elsewhere = dir / "elsewhere";
    WriteFile(in + "/a.wp4", FileBytes(Sample("sample.wp4")));
    WriteFile(elsewhere + "/real.wp4", FileBytes(Sample("sample.wp4")));
    ASSERT_EQ(::symlink((elsewhere + "/real.wp4").c_str(), (in + "/link.wp4").c_str()), 0);

    RunResult r = RunWp4({"text", "-r", in, "-o", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(out + "/link.txt"), ReadFile(out + "/a.txt"));
    EXPECT_FALSE(fs::exists(elsewhere + "/real.txt"));
}
