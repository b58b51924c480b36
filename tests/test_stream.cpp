// The character stream over a recording host file: how it refills, what
// GETC answers at and past the end, tell and seek in every origin, and how
// host failures are taken.
#include <gtest/gtest.h>

#include "frame/stream.h"
#include "harness.h"

using namespace wp4test;

namespace {

using Log = std::vector<std::string>;

// A stream over a memory file whose routine calls are logged.
struct Stream {
    // Must be declared before the stream pointer: members are built in this order, and the stream
    // is opened on this file.
    MemFile file;
    CharStream *s;

    explicit Stream(Bytes data) : file(std::move(data)), s(VwBlockToChar(file.file())) {}
    // Runs before the file member is destroyed, so the stream is released while its host file
    // still exists. A copy would release it a second time, hence the deleted copying.
    ~Stream() { VwCharToBlock(s); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    int getc() { return GETC(s); }
    // The next n bytes as GETC returns them.
    std::vector<int> get(size_t n) {
        std::vector<int> v;
        for (size_t i = 0; i < n; ++i) v.push_back(GETC(s));
        return v;
    }
    // Host calls made so far, then cleared.
    Log calls() {
        // The swap leaves the log empty, so each use reports just the calls made since the one
        // before.
        Log l;
        l.swap(file.log);
        return l;
    }
};

// n bytes whose value tells their offset (mod 251, so blocks differ).
Bytes Counting(size_t n) {
    // A block is 2048 bytes and 2048 % 251 = 40, so the second block starts with 40, not 0, and
    // bytes taken from the wrong block are noticed.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

std::vector<int> Expect(const Bytes &data, size_t from, size_t n) {
    // Offsets beyond the data are expected as -1, as GETC answers there.
    std::vector<int> v;
    for (size_t i = from; i < from + n; ++i) v.push_back(i < data.size() ? data[i] : -1);
    return v;
}

// Neither creating the stream nor asking its position touches the host file. Releasing a stream
// hands back the host file it was made from.
TEST(CharStream, NewStreamStartsAtZero) {
    Stream st(Counting(10));
    EXPECT_EQ(VwCharTell(st.s), 0u);
    EXPECT_TRUE(st.calls().empty());
    EXPECT_EQ(VwCharToBlock(VwBlockToChar(st.file.file())), st.file.file());
}

TEST(CharStream, RefillsIn2048ByteReadsAskingTellFirst) {
    Bytes data = Counting(5000);
    Stream st(data);
    // One more than the file holds: 2048 + 2048 + 904 = 5000 bytes, and the last GETC costs a
    // refill that reads 0.
    EXPECT_EQ(st.get(5001), Expect(data, 0, 5001));
    EXPECT_EQ(st.calls(), (Log{"Tell -> 0", "Read 2048 -> 2048", "Tell -> 2048", "Read 2048 -> 2048",
                               "Tell -> 4096", "Read 2048 -> 904", "Tell -> 5000", "Read 2048 -> 0"}));
}

TEST(CharStream, RefillSeeksOnlyWhenTheHostFileMoved) {
    Bytes data = Counting(3000);
    Stream st(data);
    // The refill compares the host's Tell with the offset it needs, here 17 against 0, and seeks
    // only when they differ.
    st.file.pos = 17;  // the host used its file before the first read
    EXPECT_EQ(st.getc(), 0);
    EXPECT_EQ(st.calls(), (Log{"Tell -> 17", "Seek 0 0", "Read 2048 -> 2048"}));
    // Uses up the rest of the first block without a host call, so the next GETC has to refill at
    // 2048.
    st.get(2047);
    st.file.pos = 5;  // ... and again between two blocks
    EXPECT_EQ(st.getc(), data[2048]);
    EXPECT_EQ(st.calls(), (Log{"Tell -> 5", "Seek 0 2048", "Read 2048 -> 952"}));
}

// A short count is not taken for the end of the file: the next refill continues after the bytes
// received, at 100, 200 and 300. Only a count of 0 gives -1, and that failed read brings the
// position to 351.
TEST(CharStream, ShortReadsYieldEveryByteInOrder) {
    Bytes data = Counting(350);
    Stream st(data);
    st.file.maxRead = 100;
    EXPECT_EQ(st.get(351), Expect(data, 0, 351));
    EXPECT_EQ(st.calls(), (Log{"Tell -> 0", "Read 2048 -> 100", "Tell -> 100", "Read 2048 -> 100",
                               "Tell -> 200", "Read 2048 -> 100", "Tell -> 300", "Read 2048 -> 50",
                               "Tell -> 350", "Read 2048 -> 0"}));
    EXPECT_EQ(VwCharTell(st.s), 351u);
}

// A failed Read answers -1 but does not move the offset the next refill asks for, so no byte is
// lost. After the first block, two failures give two times -1 and the third attempt delivers the
// byte at 2048.
TEST(CharStream, FailedReadIsRetriedAtTheSameOffset) {
    Bytes data = Counting(2100);
    Stream st(data);
    st.file.failReads = 1;
    EXPECT_EQ(st.getc(), -1);
    EXPECT_EQ(st.getc(), 0);
    st.get(2047);
    st.file.failReads = 2;
    EXPECT_EQ(st.get(3), (std::vector<int>{-1, -1, data[2048]}));
    EXPECT_EQ(st.calls(), (Log{"Tell -> 0", "Read 2048 -> fail", "Tell -> 0", "Read 2048 -> 2048",
                               "Tell -> 2048", "Read 2048 -> fail", "Tell -> 2048", "Read 2048 -> fail",
                               "Tell -> 2048", "Read 2048 -> 52"}));
}

// A Read that fails having stored a count, and one that claims more than
// the block holds: both are no data.
int32_t ReadFailWithCount(HostFile, void *, uint32_t, uint32_t *count) {
    *count = 10;
    // A result other than 0 means failure, so the 10 stored above must be ignored.
    return 1;
}
int32_t ReadTooMany(HostFile, void *, uint32_t wanted, uint32_t *count) {
    *count = wanted + 1;
    // Reports success with a count of 2049 for a block of 2048; believing it would mean handing
    // out a byte from beyond the block.
    return 0;
}

TEST(CharStream, DishonestReadCountsAsNoData) {
    for (auto read : {ReadFailWithCount, ReadTooMany}) {
        Stream st(Counting(100));
        st.file.rtns.Read = read;
        EXPECT_EQ(st.getc(), -1);
        EXPECT_EQ(VwCharTell(st.s), 1u);
        // Puts the working routines back by copying the table of a temporary file; the stream and
        // its data are untouched.
        st.file.rtns = MemFile().rtns;
        EXPECT_EQ(st.getc(), 0);  // the next refill reads from offset 0 again
    }
}

TEST(CharStream, EmptyFile) {
    Stream st({});
    EXPECT_EQ(st.getc(), -1);
    EXPECT_EQ(VwCharTell(st.s), 1u);
}

// A full block says nothing about the end of the file, so one more GETC asks the host again and
// learns of it from a count of 0.
TEST(CharStream, ExactlyOneBlock) {
    Bytes data = Counting(2048);
    Stream st(data);
    EXPECT_EQ(st.get(2048), Expect(data, 0, 2048));
    EXPECT_EQ(st.calls(), (Log{"Tell -> 0", "Read 2048 -> 2048"}));
    EXPECT_EQ(st.getc(), -1);
    EXPECT_EQ(st.calls(), (Log{"Tell -> 2048", "Read 2048 -> 0"}));
}

// The first byte is 0xFF: it must come back as 255 and not be confused with the -1 of the end.
TEST(CharStream, EveryByteValueComesBackUnsigned) {
    Bytes data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(255 - i);
    Stream st(data);
    EXPECT_EQ(st.getc(), 255);
    EXPECT_EQ(st.get(255), Expect(data, 1, 255));
}

TEST(CharStream, TellPastTheEndCountsFailedReads) {
    Stream st(Counting(10));
    st.get(10);
    for (uint32_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(st.getc(), -1);
        EXPECT_EQ(VwCharTell(st.s), 10u + k);
    }
}

// Each failed GETC lowers Avail by one until it stops at -32767, and Tell, which adds these
// failures to the end offset, stops with it at 10 + 32767. The host is still asked each time at
// offset 10, so a byte appended there is found at once.
TEST(CharStream, FarPastTheEndKeepsAnsweringMinusOne) {
    Stream st(Counting(10));
    st.get(10);
    for (int k = 0; k < 70000; ++k) ASSERT_EQ(st.getc(), -1) << "after " << k;
    EXPECT_EQ(st.s->Count, 0u);
    EXPECT_EQ(st.s->Avail, -32767);
    EXPECT_EQ(VwCharTell(st.s), 10u + 32767u);  // saturates there
    // Data appended by the host is found at the end offset.
    st.file.data.push_back(0x41);
    EXPECT_EQ(st.getc(), 0x41);
}

// Every read call fails at least once at the end of the file, so 40000 calls go past the limit of
// 32767. The last read must behave like the ones before: the replay, the break and -1.
TEST(CharStream, FarPastTheEndThroughReadCalls) {
    Session s(Text("ab"));
    for (int k = 0; k < 40000; ++k) {
        ASSERT_EQ(VwStreamRead(s.stream, s.proc), -1) << "call " << k;
        // Keeps the recorded calls from piling up, and leaves only the last read's calls for the
        // comparison.
        s.rec.calls.clear();
    }
    s.read();
    Calls want = DefaultReplay();
    want.insert(want.end(), {"SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want);
}

// Two bytes are consumed and the answer is 0 whatever they held, so the next GETC gives the byte
// at offset 2. At the end both failures are counted: 3 + 2 = 5.
TEST(CharStream, GetIntPassesOverTwoBytes) {
    Stream st(Counting(3));
    EXPECT_EQ(GetInt(st.s, nullptr), 0);
    EXPECT_EQ(st.getc(), 2);
    EXPECT_EQ(GetInt(st.s, nullptr), 0);  // at the end: both reads fail
    EXPECT_EQ(st.s->Avail, -2);
    EXPECT_EQ(VwCharTell(st.s), 5u);
}

// Seeks: origin, offset, and where the next byte then comes from.
struct SeekCase {
    const char *name;
    size_t readFirst;  // bytes read before the seek
    uint32_t offset;
    int16_t origin;
    int next;          // the next GETC after the seek
    Log host;          // host calls made by the seek and that GETC
};

// After the first GETC the block holds 2048 bytes from BufPos, and a target from BufPos up to but
// not including BufPos + Count needs no host call. Negative offsets work by wrapping in 32 bits:
// 100 + (4294967296 - 60) gives 40. From the end, the host seeks and tells first to learn the
// absolute target; only a target outside the block, such as 2997, is then sought again from the
// start. Origins other than 1 and 2 count from the start.
TEST(CharStream, SeekOrigins) {
    const Bytes data = Counting(3000);
    const SeekCase cases[] = {
        {"start, inside the block", 100, 10, 0, 10, {}},
        {"start, back to BufPos", 100, 0, 0, 0, {}},
        {"start, last byte of the block", 5, 2047, 0, data[2047], {}},
        {"start, BufPos+Count is outside", 5, 2048, 0, data[2048],
         {"Seek 0 2048", "Tell -> 2048", "Read 2048 -> 952"}},
        {"start, before the block", 2100, 7, 0, 7, {"Seek 0 7", "Tell -> 7", "Read 2048 -> 2048"}},
        {"origin 3 is from the start", 100, 20, 3, 20, {}},
        {"origin -1 is from the start", 100, 30, -1, 30, {}},
        {"origin -32768 is from the start", 100, 40, -32768, 40, {}},
        {"current, 0", 100, 0, 1, 100, {}},
        {"current, forward", 100, 50, 1, 150, {}},
        {"current, backward", 100, static_cast<uint32_t>(-60), 1, 40, {}},
        {"end, 0", 100, 0, 2, -1, {"Seek 2 0", "Tell -> 3000", "Seek 0 3000", "Tell -> 3000", "Read 2048 -> 0"}},
        {"end, backward", 100, static_cast<uint32_t>(-3), 2, data[2997],
         {"Seek 2 4294967293", "Tell -> 2997", "Seek 0 2997", "Tell -> 2997", "Read 2048 -> 3"}},
        {"end, backward into the block", 100, static_cast<uint32_t>(-2990), 2, 10,
         {"Seek 2 4294964306", "Tell -> 10"}},
    };
    for (const SeekCase &c : cases) {
        SCOPED_TRACE(c.name);
        Stream st(data);
        st.get(c.readFirst);
        // Discards the refills made by the first bytes, so that the log compared below belongs to
        // the seek and its GETC.
        st.calls();
        EXPECT_EQ(VwCharSeek(st.s, c.offset, c.origin), 0);
        EXPECT_EQ(st.getc(), c.next);
        EXPECT_EQ(st.calls(), c.host);
    }
}

// The block is dropped by the seek itself, before anything new is read. That is why going back to
// offset 5, which was in memory a moment ago, costs a second host seek.
TEST(CharStream, SeekOutsideTheBlockEmptiesIt) {
    Stream st(Counting(3000));
    st.get(3);
    EXPECT_EQ(VwCharSeek(st.s, 2048, 0), 0);
    EXPECT_EQ(st.s->Count, 0u);
    EXPECT_EQ(st.s->Avail, 0);
    EXPECT_EQ(VwCharTell(st.s), 2048u);
    // Back into the old block is now a host seek too.
    EXPECT_EQ(VwCharSeek(st.s, 5, 0), 0);
    EXPECT_EQ(st.calls(), (Log{"Tell -> 0", "Read 2048 -> 2048", "Seek 0 2048", "Seek 0 5"}));
    EXPECT_EQ(st.getc(), 5);
}

// The target is not checked against the file's size: the seek succeeds, Tell repeats it, and only
// the GETC finds nothing there.
TEST(CharStream, SeekPastTheEndOfTheFile) {
    Stream st(Counting(10));
    EXPECT_EQ(VwCharSeek(st.s, 100, 0), 0);
    EXPECT_EQ(VwCharTell(st.s), 100u);
    EXPECT_EQ(st.getc(), -1);
    EXPECT_EQ(VwCharTell(st.s), 101u);
}

// The current position includes the failed reads, so the target is 13 - 5 = 8 and not 10 - 5 = 5.
TEST(CharStream, SeekFromCurrentPastTheEnd) {
    Stream st(Counting(10));
    st.get(13);  // three reads failed: Tell says 13
    EXPECT_EQ(VwCharSeek(st.s, static_cast<uint32_t>(-5), 1), 0);
    EXPECT_EQ(VwCharTell(st.s), 8u);
    EXPECT_EQ(st.getc(), 8);
}

// The target is kept although the host did not move. The next refill finds the host at 2048
// instead of 2500 and seeks again, this time with success, so the right byte arrives: 2500 % 251 =
// 241.
TEST(CharStream, FailingSeekLeavesTheStreamEmptyAtTheTarget) {
    Stream st(Counting(3000));
    st.get(3);
    st.calls();
    st.file.failSeek = true;
    EXPECT_EQ(VwCharSeek(st.s, 2500, 0), -1);
    EXPECT_EQ(VwCharTell(st.s), 2500u);
    st.file.failSeek = false;
    EXPECT_EQ(st.getc(), 2500 % 251);
    EXPECT_EQ(st.calls(), (Log{"Seek 0 2500", "Tell -> 2048", "Seek 0 2500", "Read 2048 -> 500"}));
}

// The target from the end is unknown until both host calls have succeeded, so a failure of either
// leaves block and position in place: bytes 3 and 4 still come from memory without a host call.
TEST(CharStream, FailingEndSeekOrTellChangesNothing) {
    for (bool seekFails : {true, false}) {
        SCOPED_TRACE(seekFails ? "Seek fails" : "Tell fails");
        Stream st(Counting(3000));
        st.get(3);
        st.file.failSeek = seekFails;
        st.file.failTell = !seekFails;
        EXPECT_EQ(VwCharSeek(st.s, 0, 2), -1);
        EXPECT_EQ(VwCharTell(st.s), 3u);
        st.file.failSeek = st.file.failTell = false;
        st.calls();
        EXPECT_EQ(st.get(2), (std::vector<int>{3, 4}));
        EXPECT_TRUE(st.calls().empty());
    }
}

// A host that cannot tell its position is treated as having moved, so each refill seeks to the
// offset it needs before reading, even where the file already stood there.
TEST(CharStream, FailingTellInARefillSeeksToBufPos) {
    Bytes data = Counting(3000);
    Stream st(data);
    st.file.failTell = true;
    EXPECT_EQ(st.getc(), 0);
    st.get(2047);
    EXPECT_EQ(st.getc(), data[2048]);
    EXPECT_EQ(st.calls(), (Log{"Tell -> fail", "Seek 0 0", "Read 2048 -> 2048", "Tell -> fail",
                               "Seek 0 2048", "Read 2048 -> 952"}));
}

// The refill goes on to read although its seek failed, so the first byte is the one at the host's
// offset 50, and 100 - 50 = 50 bytes arrive.
TEST(CharStream, FailingRefillSeekStillReads) {
    Stream st(Counting(100));
    st.file.pos = 50;
    st.file.failSeek = true;
    EXPECT_EQ(st.getc(), 50);  // the Read follows from wherever the host stands
    EXPECT_EQ(st.calls(), (Log{"Tell -> 50", "Seek 0 0", "Read 2048 -> 50"}));
}

}  // namespace
