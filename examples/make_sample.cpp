// Writes the bundled sample documents:
//   sample.wp4   a short letter that uses most of the format's codes
//   damaged.wp4  the same letter cut with a malformed code in its middle
//
// Usage: make_sample OUTDIR
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Doc {
    Bytes b;
    Doc &text(const char *s) {
        for (; *s; ++s) b.push_back(static_cast<unsigned char>(*s));
        return *this;
    }
    Doc &raw(std::initializer_list<int> v) {
        for (int x : v) b.push_back(static_cast<unsigned char>(x));
        return *this;
    }
    Doc &ret() { return raw({0x0A}); }
    // A tab set: stops at the given columns, each with its 4-bit type.
    Doc &tabs(std::initializer_list<std::pair<int, int>> stops) {
        unsigned char bits[32] = {}, types[20] = {};
        int k = 0;
        for (auto [col, type] : stops) {
            bits[col / 8] |= static_cast<unsigned char>(0x80 >> (col % 8));
            types[k / 2] |= static_cast<unsigned char>(k % 2 ? type : type << 4);
            ++k;
        }
        b.push_back(0xF1);
        b.insert(b.end(), 52, 0);
        b.insert(b.end(), bits, bits + 32);
        b.insert(b.end(), types, types + 20);
        b.push_back(0xF1);
        return *this;
    }
};

Bytes Sample() {
    Doc d;
    d.raw({0xCB, 0x0A, 0x01, 0x0C, 0x01, 0xCB});        // pitch 12
    d.raw({0xC0, 0x00, 0x00, 0x0C, 0x48, 0xC0});        // margins at columns 12 and 72
    d.raw({0xD1, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x48});  // header
    d.text("Quarterly report").raw({0xFF, 0x00, 0x00, 0x00});
    d.tabs({{22, 0}, {42, 3}, {62, 2}});                // left, decimal, right
    d.raw({0xC3, 0x00, 0x00, 0x00, 0xC3}).raw({0x9D}).text("Harbour Office Supplies").raw({0x9C}).ret();
    d.ret();
    d.text("Dear Ms. Alvarez,").ret();
    d.ret();
    d.text("Thank you for your order of 12").raw({0xA0}).text("boxes of paper. Our");
    d.raw({0x0D}).text("price list for the coming year follows; the prices in the");
    d.raw({0x0D}).text("last column are ").raw({0x94}).text("net").raw({0x95}).text(" of tax.");
    d.raw({0xD2, 0x01, 0x00, 0xFF, 0x0C, 0x48}).text("Tax is charged at the current rate.").raw({0xD2});
    d.ret();
    d.ret();
    d.raw({0x9D}).text("Item").raw({0x09}).text("Count").raw({0x09}).text("Price").raw({0x09}).text("Total").raw({0x9C}).ret();
    d.text("Paper").raw({0x09}).text("12").raw({0x09}).text("4.50").raw({0x09}).text("54.00").ret();
    d.text("Pens").raw({0x09}).text("100").raw({0x09}).text("0.35").raw({0x09}).text("35.00").ret();
    d.ret();
    d.raw({0xE0, 0x00, 0x05, 0xE0}).text("Delivery is free of charge within the city; for well").raw({0xAA});
    d.raw({0x0D}).text("known customers we deliver on the same day.").ret();
    d.text("H").raw({0xBC}).text("2").text("O and E = mc").raw({0xBD}).text("2").text(" are not on the list.").ret();
    d.text("Prices in ").raw({0xE1, 0x9C, 0xE1}).text(" on request; see ").raw({0xE1, 0x15, 0xE1}).text("4.").ret();
    d.raw({0xC4, 0x0A, 0x00, 0x00, 0xC4}).text("Page 1").ret();
    d.raw({0x0C});
    d.raw({0xC1, 0x00, 0x04, 0xC1}).text("Yours sincerely,").ret();
    d.ret();
    d.raw({0x92}).text("J. Smith").raw({0x93}).raw({0x2D}).text("Sales").ret();
    return d.b;
}

Bytes Damaged() {
    Doc d;
    d.text("This letter was cut short.").ret();
    d.raw({0xC0, 0x00, 0x00, 0x0C, 0x48, 0xC1});  // margins whose closing code is wrong
    d.text("Decoding goes on after the bad code.").ret();
    d.raw({0xE3, 0x00, 0x00});                    // a code cut off by the end of the file
    return d.b;
}

bool Write(const std::string &path, const Bytes &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!Write(dir + "/sample.wp4", Sample()) || !Write(dir + "/damaged.wp4", Damaged())) {
        std::perror("make_sample");
        return 1;
    }
    return 0;
}
