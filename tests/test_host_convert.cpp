// wp4host::Convert: the paragraphs from N on, found from the start, from a
// checkpoint before N or from N's own bookmark, give the same bytes; a
// paragraph past the end and a bookmark after N are refused; `more` stops.
#include <gtest/gtest.h>

#include "host_testing.h"

using namespace wp4test;

namespace {

struct Converted {
    std::string text;
    wp4host::Conversion result;
};

Converted ConvertFrom(const std::string &path, uint32_t from, const wp4host::Bookmark *checkpoint = nullptr,
              const std::function<bool()> &more = nullptr) {
    Converted c;
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::OpenFile(path);
    auto out = wp4host::StringOutput(c.text);
    auto conv = wp4host::MakeTextConverter(*out, {});
    c.result = wp4host::Convert(*filter, *file, *conv, from, checkpoint, more);
    // The text is complete only after the flush, so it has to come before the result is handed
    // back.
    out->flush();
    return c;
}

// The bookmark of every paragraph of a document.
std::vector<wp4host::Bookmark> Marks(const std::string &path) {
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::OpenFile(path);
    wp4host::Sink skim;
    wp4host::Reader reader(*filter, *file, skim);
    std::vector<wp4host::Bookmark> marks;
    // Each mark is taken before its paragraph is read, so marks[k - 1] belongs to paragraph k. The
    // loop ends without a mark for the place after the last paragraph, which makes the size of the
    // list the number of paragraphs.
    do marks.push_back(reader.mark());
    while (reader.readParagraph());
    return marks;
}

}  // namespace

TEST(HostConvert, EveryWayToParagraphNGivesTheSameBytes) {
    const std::string path = Sample("sample.wp4");
    std::vector<wp4host::Bookmark> marks = Marks(path);
    ASSERT_GT(marks.size(), 4u);
    for (uint32_t n = 1; n <= marks.size(); ++n) {
        Converted plain = ConvertFrom(path, n);
        EXPECT_FALSE(plain.result.error) << n << ": " << plain.result.error.message;
        // Tries the first paragraph, one about halfway and n itself. For n = 5 that is 1, 2 and 5;
        // for n = 1 the half would be 0, so it is raised to 1 to keep k - 1 a valid index.
        for (uint32_t k : {1u, n / 2 ? n / 2 : 1u, n}) {
            Converted via = ConvertFrom(path, n, &marks[k - 1]);
            EXPECT_EQ(via.text, plain.text) << "paragraph " << n << " from the bookmark of " << k;
        }
    }
    EXPECT_EQ(ConvertFrom(path, 1).text, ConvertFrom(path, 1, &marks[0]).text);
}

TEST(HostConvert, PlacesTheDocumentDoesNotHave) {
    const std::string path = Sample("sample.wp4");
    std::vector<wp4host::Bookmark> marks = Marks(path);
    const uint32_t count = static_cast<uint32_t>(marks.size());
    // One past the end is the nearest place that does not exist. The result still reports how many
    // paragraphs there are, and nothing is written.
    Converted past = ConvertFrom(path, count + 1);
    EXPECT_EQ(past.result.error.code, wp4host::Error::Code::Place);
    EXPECT_EQ(past.result.paragraphs, count);
    EXPECT_EQ(past.text, "");
    // marks[3] is the bookmark of paragraph 4, which lies after the wanted paragraph 2. It is
    // refused rather than passed over in favour of a search from the start.
    Converted after = ConvertFrom(path, 2, &marks[3]);
    EXPECT_EQ(after.result.error.code, wp4host::Error::Code::Place);
    EXPECT_EQ(after.text, "");
}

TEST(HostConvert, MoreAnsweringFalseStops) {
    const std::string path = Sample("sample.wp4");
    int asked = 0;
    // Answers true twice and false the third time. The count of exactly 3 shows that it is not
    // asked again once it has said no.
    Converted stopped = ConvertFrom(path, 1, nullptr, [&] { return ++asked < 3; });
    EXPECT_TRUE(stopped.result.stopped);
    EXPECT_EQ(asked, 3);
    std::string whole = ConvertFrom(path, 1).text;
    EXPECT_LT(stopped.text.size(), whole.size());
    EXPECT_EQ(whole.compare(0, stopped.text.size(), stopped.text), 0);  // a head of the whole
}
