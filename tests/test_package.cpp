// The zip package the office writers share (host/package.h): parts deflated
// in slices on helper threads read back whole, with their CRCs, and the
// package the same bytes whatever the number of helpers.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "host/package.h"
#include "host_testing.h"

namespace {

using wp4host::office::Package;

// name -> contents and the names kept uncompressed, read with libzip, each
// member's CRC checked against its contents; `error` else.
struct Members {
    std::vector<std::pair<std::string, std::string>> parts;
    std::vector<std::string> stored;
    std::string error;
};
Members Unzip(const std::string &bytes) {
    Members m;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t *za = src ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &err) : nullptr;
    if (!za) {
        m.error = zip_error_strerror(&err);
        if (src) zip_source_free(src);
        return m;
    }
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(zip_get_num_entries(za, 0)); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t *f = zip_fopen_index(za, i, 0);
        zip_int64_t got = f ? zip_fread(f, &data[0], data.size()) : -1;
        if (got != static_cast<zip_int64_t>(st.size)) m.error += std::string(st.name) + ": " + zip_strerror(za) + "; ";
        if (f) zip_fclose(f);
        if (crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())) != st.crc)
            m.error += std::string(st.name) + ": another CRC; ";
        m.parts.emplace_back(st.name, data);
        if (st.comp_method == ZIP_CM_STORE) m.stored.push_back(st.name);
    }
    zip_close(za);
    return m;
}

// XML-like text, n bytes: repeats near and far, as a document's markup has.
std::string Markup(size_t n, unsigned seed) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "<text:p text:style-name=\"P" + std::to_string((i * seed) % 977) + "\">line " + std::to_string(i) +
             (i % 7 ? " of plain words" : "") + "</text:p>\n";
    s.resize(n);
    return s;
}

constexpr size_t kSlice = 256 * 1024;  // the package's slice

TEST(HostPackage, SlicesReadBackTheSameBytesWhateverTheHelpers) {
    // Lengths about the slices' edges, from strings and from a spool that
    // went to its temporary file, read from an offset and cut short.
    const std::string one = Markup(kSlice, 3), more = Markup(kSlice + 1, 5), head = Markup(1000, 7);
    wp4host::Spool spool(64 * 1024, "");
    spool.append(Markup(5 * kSlice + 12345, 11));
    ASSERT_FALSE(spool.failed());
    const uint64_t from = 777, length = 4 * kSlice + 99;
    const std::string spooled = Markup(5 * kSlice + 12345, 11).substr(from, length);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"mimetype", "application/x-test"}, {"empty", ""},         {"one.xml", one},
        {"more.xml", more},                 {"long.xml", head + spooled}};

    auto build = [&](int helpers) {
        Package pkg(315532800, "");
        if (helpers >= 0) pkg.setHelpers(static_cast<unsigned>(helpers));
        pkg.add("mimetype", "application/x-test", true);
        pkg.add("empty", "");
        pkg.add("one.xml", one);
        pkg.add("more.xml", more);
        Package::Piece text, part;
        text.text = &head;
        part.spool = &spool;
        part.from = from;
        part.length = length;
        pkg.add("long.xml", std::vector<Package::Piece>{text, part});
        std::string bytes;
        auto out = wp4host::StringOutput(bytes);
        std::string error;
        EXPECT_TRUE(pkg.writeTo(*out, &error)) << error;
        return bytes;
    };
    const std::string alone = build(0);
    Members m = Unzip(alone);
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.stored, std::vector<std::string>{"mimetype"});
    ASSERT_EQ(m.parts.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(m.parts[i].first, want[i].first);
        EXPECT_TRUE(m.parts[i].second == want[i].second) << want[i].first << ": other bytes read back";
    }
    EXPECT_LT(alone.size(), spooled.size() / 4) << "deflated";
    for (int helpers : {1, 3, 7, -1}) EXPECT_TRUE(build(helpers) == alone) << helpers << " helpers: other bytes";
}

}  // namespace
