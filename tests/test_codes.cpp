// The optional code routine SOCode: what it is told of each code the filter
// passes over or reduces, where its call stands among the code's other
// calls, and that installing it changes no other call and no read.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/kit/docgen.h"
#include "harness.h"

using namespace wp4test;

namespace {

// Recorded among the other calls as "SOCode(0xC6 [00 06] @3)".
int32_t RecordCode(int32_t code, const uint8_t *payload, int32_t length, uint32_t offset, uint32_t u1,
                   uint32_t u2) {
    auto *rec = static_cast<Recorder *>(WpfUserToPointer(u1, u2));
    std::string s;
    char buf[16];
    snprintf(buf, sizeof buf, "SOCode(0x%02X [", static_cast<unsigned>(code));
    s = buf;
    for (int32_t i = 0; i < length; ++i) {
        snprintf(buf, sizeof buf, i ? " %02X" : "%02X", payload[i]);
        s += buf;
    }
    if (length == 0 && payload != nullptr) s += "non-null";
    snprintf(buf, sizeof buf, "] @%u)", offset);
    rec->calls.push_back(s + buf);
    return 0;
}

// One read call over `doc` with SOCode installed: the calls after the
// default replay.
Calls ReadWithCodes(const Bytes &doc, std::function<int32_t(int32_t)> answer = nullptr) {
    Session s(doc, std::move(answer));
    VwSetSoRtn(SO_CODE, reinterpret_cast<WpfRoutine>(&RecordCode), s.proc);
    s.read();
    Calls c = s.take();
    Calls replay = DefaultReplay();
    if (c.size() >= replay.size() && std::equal(replay.begin(), replay.end(), c.begin()))
        c.erase(c.begin(), c.begin() + static_cast<long>(replay.size()));
    return c;
}

// 0xDD: two newspaper columns at 10-40 and 45-75, after the old definition.
Bytes Columns5() {
    Bytes p(22, 0);
    p[11] = 0x02;
    p[12] = 10, p[13] = 40, p[14] = 45, p[15] = 75;
    return Doc().code(0xDD, p).b;
}

}  // namespace

// Code bytes -> what the routine is told, in order with the code's other
// calls. The read ends with the end-of-file break unless `fails`.
TEST(Codes, WhatTheRoutineIsTold) {
    const std::vector<ReadCase> cases = {
        {"0x02 page number", B({0x02}), {"SOCode(0x02 [] @0)"}},
        {"0x87 column mode on", B({0x41, 0x87}), {"SOChar(65)", "SOCode(0x87 [] @1)"}},
        {"0x8D note number", B({0x8D}), {"SOCode(0x8D [] @0)"}},
        {"0x90 0x91 redline", B({0x90, 0x41, 0x91}), {"SOCode(0x90 [] @0)", "SOChar(65)", "SOCode(0x91 [] @2)"}},
        {"0xC6 page-number position", Doc().code(0xC6, {0x00, 0x06}).b, {"SOCode(0xC6 [00 06] @0)"}},
        {"0xC7 page number, Roman", Doc().code(0xC7, {0x00, 0x00, 0x81, 0x00}).b,
         {"SOCode(0xC7 [00 00 81 00] @0)"}},
        {"0xE4 next note number", Doc().text("A").code(0xE4, {0x00, 0x00, 0x04, 0x00}).b,
         {"SOChar(65)", "SOCode(0xE4 [00 00 04 00] @1)"}},
        {"0xC9 old tab set", Doc().code(0xC9, Bytes(40, 0x11)).b,
         {"SOCode(0xC9 [" + std::string("11") + [] {
              std::string s;
              for (int i = 1; i < 40; ++i) s += " 11";
              return s;
          }() + "] @0)"}},
        {"0xDD column definition", Columns5(),
         {"SOCode(0xDD [00 00 00 00 00 00 00 00 00 00 00 02 0A 28 2D 4B 00 00 00 00 00 00] @0)"}},
        {"0xD7 variable skip", B({0xD7, 0x01, 0x02, 0xD7}), {"SOCode(0xD7 [01 02] @0)"}},
        {"0xD7 empty", B({0xD7, 0xD7}), {"SOCode(0xD7 [] @0)"}},
        // Reduced codes: the code's own calls come first, then SOCode ...
        {"0xC4 tab-align on '.'", Doc().code(0xC4, {0x2E, 0x19, 0x15}).b,
         {"SOSpecial(1,2)", "SOCode(0xC4 [2E 19 15] @0)"}},
        {"0xC4 dot-leader flush right, sent as a tab", Doc().code(0xC4, {0x8A, 0x4D, 0x42}).b,
         {"SOSpecial(1,2)", "SOCode(0xC4 [8A 4D 42] @0)"}},
        {"0xC4 flush right: decoded whole, not told", Doc().code(0xC4, {0x0A, 0x4D, 0x42}).b, {"SOAlign(2)"}},
        {"0xC3 centring: not told", Doc().code(0xC3, {0x00, 0x2B, 0x28}).b, {"SOAlign(3)"}},
        {"0xB0 end of columns and page", B({0xB0}), {"SOSpecial(4,1)", "SOCode(0xB0 [] @0)"}},
        {"0x0C hard page: not told", B({0x0C}), {"SOSpecial(4,1)"}},
        // ... except that it comes before the code's break.
        {"0x88 end of column mode", B({0x88}), {"SOCode(0x88 [] @0)", "SOBreak(1,0)"}},
        {"0xAF end of columns and line", B({0xAF}), {"SOCode(0xAF [] @0)", "SOBreak(1,0)"}},
        {"0x8C end of line and page", B({0x8C}), {"SOCode(0x8C [] @0)", "SOBreak(1,0)"}},
        {"0x0A hard return: not told", B({0x0A}), {"SOBreak(1,0)"}},
        {"0xE2 endnote 1",
         B({0xE2, 0x02, 0x00, 0x01, 0x01, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x41, 0xE2}),
         {"SOCode(0xE2 [02 00 01 01 01 00 FF 00 00] @0)", "SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(0,0)",
          "SOIndents(0,0,0)", "SOChar(65)", "SOBreak(7,0)"}},
        {"0xD2 footnote", Doc().noteStart(0xD2, {0x05}, 0x0A, 0x4B).text("A").noteEnd(0xD2).b,
         {"SOCode(0xD2 [05 FF 0A 4B] @0)", "SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(1440,10800)",
          "SOIndents(0,0,0)", "SOChar(65)", "SOBreak(7,0)"}},
        // Malformed codes are SOError's alone.
        {"0xC6 closing code wrong", B({0xC6, 0x00, 0x06, 0xC5}), {}, true},
        {"0xC4 tab, closing code wrong", B({0xC4, 0x2E, 0x19, 0x15, 0x00}), {"SOSpecial(1,2)"}, true},
        {"0xDD cut short", B({0xDD, 0x00, 0x00}), {}, true},
        {"0xD7 cut off by the end", B({0xD7, 0x01}), {}},
        {"0xE2 cut off before its 0xFF", B({0xE2, 0x02, 0x00}),
         {"SOBreak(6,0)", "SOSubdoc(3,65535)", "SOMargins(-144,-144)", "SOIndents(0,0,0)"}},
    };
    for (const ReadCase &c : cases) {
        Calls want = c.out;
        if (c.fails)
            want.insert(want.end(), {"SOError(1)", "=> -1"});
        else
            want.insert(want.end(), {"SOBreak(2,0)", "=> -1"});
        EXPECT_EQ(ReadWithCodes(c.in), want) << c.name << "\n" << Join(want);
    }
}

// Offsets count from the start of the stream, across blocks: a code past the
// first 2048-byte block, and one whose payload straddles the block's end.
TEST(Codes, OffsetsAndPayloadsAcrossBlocks) {
    Bytes doc(2046, 0x41);
    Bytes tail = Doc().code(0xC7, {0x00, 0x00, 0x00, 0x06}).byte(0x02).b;
    doc.insert(doc.end(), tail.begin(), tail.end());
    Calls got = ReadWithCodes(doc);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[got.size() - 4], "SOCode(0xC7 [00 00 00 06] @2046)");
    EXPECT_EQ(got[got.size() - 3], "SOCode(0x02 [] @2052)");
}

// The longest payloads: a variable-length code longer than the routine's
// buffer is given in its first WPF_CODE_PAYLOAD_MAX bytes.
TEST(Codes, LongVariableCodeGivesItsFirstBytes) {
    Bytes doc{0xDF};
    doc.insert(doc.end(), 300, 0x20);
    doc.push_back(0xDF);
    Calls got = ReadWithCodes(doc);
    ASSERT_EQ(got.size(), 3u);
    std::string want = "SOCode(0xDF [20";
    for (int i = 1; i < WPF_CODE_PAYLOAD_MAX; ++i) want += " 20";
    EXPECT_EQ(got[0], want + "] @0)");
}

// A host whose SOBreak ends the read call has been told of the code first:
// the column mode's end and the note's definition reach it in the same call.
TEST(Codes, ToldBeforeABreakThatEndsTheCall) {
    auto stop = [](int32_t) { return 1; };
    EXPECT_EQ(ReadWithCodes(B({0x88, 0x41}), stop), (Calls{"SOCode(0x88 [] @0)", "SOBreak(1,0)", "=> 0"}));
    EXPECT_EQ(ReadWithCodes(Doc().noteStart(0xE2, {0x00, 0x00, 0x03}, 0x0A, 0x4B).b, stop),
              (Calls{"SOCode(0xE2 [00 00 03 FF 0A 4B] @0)", "SOBreak(6,0)", "=> 0"}));
}

// Installing the routine changes nothing else: over the generated documents
// of every kind, with each break answer, the calls other than SOCode and the
// host file's reads are exactly those of a host without it.
TEST(Codes, OtherCallsAndReadsUnchangedWhenInstalled) {
    using wp4check::Kind;
    for (Kind kind : wp4check::kKinds)
        for (int answer = 0; answer < 2; ++answer)
            for (uint64_t seed = 1; seed <= 6; ++seed) {
                Bytes doc = wp4check::MakeDocument(kind, seed * 13 + static_cast<uint64_t>(answer), 3000);
                auto run = [&](bool codes, size_t *told) {
                    Session s(doc, [answer](int32_t) { return answer; });
                    if (codes) VwSetSoRtn(SO_CODE, reinterpret_cast<WpfRoutine>(&RecordCode), s.proc);
                    s.readAll();
                    Calls c = s.take();
                    Calls others;
                    for (const std::string &k : c)
                        if (k.rfind("SOCode(", 0) != 0) others.push_back(k);
                    *told = c.size() - others.size();
                    others.insert(others.end(), s.file.log.begin(), s.file.log.end());
                    return others;
                };
                size_t without = 0, with = 0;
                Calls plain = run(false, &without), listened = run(true, &with);
                ASSERT_EQ(plain, listened) << wp4check::KindName(kind) << ", answer " << answer << ", seed "
                                           << seed;
                EXPECT_EQ(without, 0u);
                if (kind == Kind::Codes) {
                    EXPECT_GT(with, 0u) << "seed " << seed;
                }
            }
}
