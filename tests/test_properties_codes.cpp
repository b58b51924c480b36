// Properties that stand in for restating the decoder:
//   - every code with a closing code consumes exactly its payload length
//     (the code table, decoder/codes.h) and its closing code, whatever its
//     payload holds, and fails on a wrong closing code right after it;
//   - the replay of a restored record shows the record's visible fields;
//   - every test docs/bad-input.md names exists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "decoder/codes.h"
#include "tests/kit/checking_host.h"
#include "harness.h"
#include "tests/kit/replay.h"

using namespace wp4test;

namespace {

// SOBreak answers 1 at a hard return, so a read call stops right after it.
int32_t StopAtReturns(int32_t kind) { return kind == SO_BREAK_HARD_RETURN ? 1 : 0; }

bool Has(const Calls &c, const std::string &call) { return std::find(c.begin(), c.end(), call) != c.end(); }

}  // namespace

TEST(PropertiesCodes, EachCodeWithAClosingCodeConsumesItsPayloadAndClosingCode) {
    for (const wp4::FramedCode &code : wp4::kFramedCodes) {
        // Payloads of zeros, of letters, and of bytes with every bit set:
        // what a handler reads must not change how much it reads.
        for (int fill : {0x00, 0x41, 0xFF}) {
            const uint32_t end = 1u + code.len + 1u;  // the offset after the closing code
            std::string what = "code " + std::to_string(code.byte) + ", payload of " + std::to_string(fill);

            Session good(Doc().filled(code.byte, fill).ret().text("Z").b, StopAtReturns);
            good.read();
            Calls first = good.take();
            EXPECT_FALSE(Has(first, "SOError(1)")) << what << "\n" << Join(first);
            EXPECT_EQ(first.back(), "=> 0") << what << "\n" << Join(first);
            EXPECT_EQ(VwCharTell(good.stream), end + 1) << what;  // and the hard return

            // A wrong closing code fails where the closing code stands, and
            // the next call goes on right after it.
            Session bad(Doc().code(code.byte, Bytes(code.len, static_cast<uint8_t>(fill)), code.byte ^ 1).text("Z").b);
            bad.read();
            Calls failed = bad.take();
            ASSERT_GE(failed.size(), 2u) << what;
            EXPECT_EQ(failed[failed.size() - 2], "SOError(1)") << what << "\n" << Join(failed);
            EXPECT_EQ(VwCharTell(bad.stream), end) << what;
            bad.read();
            EXPECT_TRUE(Has(bad.take(), "SOChar(90)")) << what;
        }
    }
}

// Records as a host may restore them, from the defaults to any bytes at
// all: the first read call's replay shows each one's fields.
TEST(PropertiesCodes, ReplayOfARestoredRecordShowsItsVisibleFields) {
    wp4check::Rng rng(0x5EC0);
    for (int i = 0; i < 400; ++i) {
        WpfSave s;
        {
            Session fresh({});
            s = fresh.proc->WpfSave;
        }
        auto *raw = reinterpret_cast<uint8_t *>(&s);
        // Some records keep the defaults and change a few fields (the forms
        // a document makes), the rest are any bytes at all.
        size_t changes = i % 4 == 0 ? sizeof s : 1 + rng.below(12);
        for (size_t k = 0; k < changes; ++k) {
            size_t at = i % 4 == 0 ? k : rng.below(sizeof s);
            raw[at] = static_cast<uint8_t>(rng.next());
        }
        if (i % 3 == 0) s.UnderlineMode = static_cast<uint8_t>(rng.below(4));  // the modes a document sets

        wp4check::Driver run(nullptr, 0, wp4check::RunOptions{});
        ASSERT_TRUE(run.Open(&run.proc, &run.stream));
        VwSetData(&s, run.proc);
        VwStreamRead(run.stream, run.proc);
        std::string why = wp4kit::ReplayShows(s, wp4kit::ReplayPart(run.calls));
        EXPECT_EQ(why, "") << "record " << i;
    }
}

// docs/bad-input.md says which test shows each behaviour, as `Suite.Case`;
// every one of them is a test of this suite (names of the interface's
// records, such as RelatedOpen.BaseName, are not tests).
TEST(PropertiesCodes, EveryTestNamedInTheBadInputDocumentExists) {
    auto read = [](const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string doc = read(std::string(WP4_SOURCE_DIR) + "/docs/bad-input.md");
    std::string header = read(std::string(WP4_SOURCE_DIR) + "/include/wp4filter.h");
    ASSERT_FALSE(doc.empty());
    ASSERT_FALSE(header.empty());

    std::set<std::string> records = {"Suite"};  // the document's placeholder, `Suite.Case`
    std::regex recordDecl(R"(typedef struct (\w+))");
    for (std::sregex_iterator m(header.begin(), header.end(), recordDecl), e; m != e; ++m) records.insert((*m)[1]);

    std::set<std::string> tests;
    const ::testing::UnitTest &all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const ::testing::TestSuite &suite = *all.GetTestSuite(i);
        for (int k = 0; k < suite.total_test_count(); ++k)
            tests.insert(std::string(suite.name()) + "." + suite.GetTestInfo(k)->name());
    }

    int named = 0;
    std::regex mention(R"(`([A-Z][A-Za-z0-9]*)\.([A-Z][A-Za-z0-9]*)`)");
    for (std::sregex_iterator m(doc.begin(), doc.end(), mention), e; m != e; ++m) {
        if (records.count((*m)[1])) continue;
        ++named;
        EXPECT_TRUE(tests.count((*m)[1].str() + "." + (*m)[2].str())) << "docs/bad-input.md names " << (*m)[0];
    }
    EXPECT_GT(named, 30);
}
