// The kit's one error type: what each failure reports as its code, its
// message, the errno behind it and the byte offset it happened at.
#include <gtest/gtest.h>

#include <cerrno>

#include "host_testing.h"

using namespace wp4test;
using Code = wp4host::Error::Code;

TEST(HostError, OpenFailuresCarryTheirErrno) {
    TempDir dir;
    // The last case has no errno because no system call fails there: /dev/null exists, but is
    // turned down for its kind.
    struct Case {
        std::string path;
        std::string message;
        int errnum;
    } cases[] = {
        {dir / "missing.wp4", "No such file or directory", ENOENT},
        {dir.path, "is a directory", EISDIR},
        {"/dev/null", "not a regular file", 0},
    };
    for (const Case &c : cases) {
        wp4host::Error e;
        EXPECT_FALSE(wp4host::OpenFile(c.path, &e)) << c.path;
        EXPECT_EQ(e.code, Code::Open) << c.path;
        EXPECT_EQ(e.message, c.message) << c.path;
        EXPECT_EQ(e.errnum, c.errnum) << c.path;
        // No byte of the document is involved when opening fails, so the offset is -1 and not 0,
        // which would be a real place.
        EXPECT_EQ(e.offset, -1) << c.path;
    }
    wp4host::Error none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(wp4host::OpenFile("/proc/self/mem", &none));
    EXPECT_FALSE(none);  // untouched on success
}

TEST(HostError, AModuleThatCannotBeLoaded) {
    wp4host::Error e;
    EXPECT_FALSE(wp4host::Filter::Load("/nonexistent/module.so", &e));
    EXPECT_EQ(e.code, Code::Module);
    // Only the path is looked for, since the rest of the wording may differ between systems.
    EXPECT_NE(e.message.find("/nonexistent/module.so"), std::string::npos) << e.message;
}

TEST(HostError, AFailedReadGivesItsErrnoAndOffset) {
    // Offset 0 of a process's memory is never mapped: the read fails.
    auto file = wp4host::OpenFile("/proc/self/mem");
    ASSERT_TRUE(file);
    auto filter = wp4host::Filter::BuiltIn();
    wp4host::Sink sink;
    {
        // The reader lives only in this block. The failure is kept by the file, so it can still be
        // asked for after the reader is gone.
        wp4host::Reader reader(*filter, *file, sink);
        reader.readAll();
    }
    const wp4host::Error &e = file->readFailure();
    EXPECT_EQ(e.code, Code::Read);
    EXPECT_EQ(e.errnum, EIO);
    EXPECT_EQ(e.offset, 0);
    EXPECT_EQ(file->readError(), e.message);
    EXPECT_EQ(file->readErrorAt(), 0u);
}

TEST(HostError, MalformedCodesAsErrors) {
    // The flag picks the message: false for a wrong closing code, true for a document that ends
    // inside the code. The first number comes back as the error's offset.
    wp4host::Error wrong = wp4host::Malformed{812, false}.error();
    EXPECT_EQ(wrong.code, Code::Malformed);
    EXPECT_EQ(wrong.offset, 812);
    EXPECT_EQ(wrong.message, "wrong closing code");
    wp4host::Malformed cut{4096, true};
    EXPECT_EQ(cut.error().message, "the document ends inside the code");
}
