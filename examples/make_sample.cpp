// Writes the bundled sample documents:
//   sample.wp4   a short letter that uses most of the format's codes
//   damaged.wp4  the same letter cut with a malformed code in its middle
//   codes.wp4    every formatting code, each in a paragraph that names it
//   subdocs.wp4  headers, a footer, notes, an empty header and a page
//                subdocument, with main text whose state they leave alone
//
// Usage: make_sample OUTDIR
#include <cstdio>
#include <string>
#include <vector>

#include "tests/kit/writer.h"

namespace {

using wp4kit::Bytes;
using wp4kit::Doc;

Bytes Sample() {
    Doc d;
    d.code(0xCB, {0x0A, 0x01, 0x0C, 0x01});          // pitch 12
    d.code(0xC0, {0x00, 0x00, 0x0C, 0x48});          // margins at columns 12 and 72
    // Header A on every page (definition 0x04 before and after its text).
    d.headerStart({0x04, 0x00, 0xFF, 0xFF}, 0x0C, 0x48).text("Quarterly report").raw({0xFF, 0x00, 0x04, 0xD1});
    // Footer A on every page, with margins of 0 and 0 as real documents have.
    d.headerStart({0x06, 0x00, 0xFF, 0xFF}, 0x00, 0x00).text("Harbour Office Supplies, 12 Quay Street").raw({0xFF, 0x00, 0x06, 0xD1});
    d.tabs({{22, 0}, {42, 3}, {62, 2}});                // left, decimal, right
    d.code(0xC3, {0x00, 0x00, 0x00}).raw({0x9D}).text("Harbour Office Supplies").raw({0x9C}).ret();
    d.ret();
    d.text("Dear Ms. Alvarez,").ret();
    d.ret();
    d.text("Thank you for your order of 12").raw({0xA0}).text("boxes of paper. Our");
    d.raw({0x0D}).text("price list for the coming year follows; the prices in the");
    d.raw({0x0D}).text("last column are ").raw({0x94}).text("net").raw({0x95}).text(" of tax.");
    d.noteStart(0xD2, {0x01, 0x00}, 0x0C, 0x48).text("Tax is charged at the current rate.").noteEnd(0xD2);
    d.ret();
    d.ret();
    d.raw({0x9D}).text("Item").raw({0x09}).text("Count").raw({0x09}).text("Price").raw({0x09}).text("Total").raw({0x9C}).ret();
    d.text("Paper").raw({0x09}).text("12").raw({0x09}).text("4.50").raw({0x09}).text("54.00").ret();
    d.text("Pens").raw({0x09}).text("100").raw({0x09}).text("0.35").raw({0x09}).text("35.00").ret();
    d.ret();
    d.code(0xE0, {0x00, 0x05}).text("Delivery is free of charge within the city;");
    d.raw({0x0D}).text("for well").raw({0xAA}).text("known customers we deliver on the same day.").ret();
    // 0xBD lowers the next character, 0xBC raises it.
    d.text("H").raw({0xBD}).text("2").text("O and E = mc").raw({0xBC}).text("2").text(" are not on the list.").ret();
    d.text("Prices in ").raw({0xE1, 0x9C, 0xE1}).text(" on request; see ").raw({0xE1, 0x15, 0xE1}).text("4.").ret();
    d.code(0xC4, {0x0A, 0x00, 0x00}).text("Page 1").ret();
    d.raw({0x0C});
    d.code(0xC1, {0x00, 0x04}).text("Yours sincerely,").ret();
    d.ret();
    d.raw({0x92}).text("J. Smith").raw({0x93}).raw({0x2D}).text("Sales").ret();
    return d.b;
}

Bytes Damaged() {
    Doc d;
    d.text("This letter was cut short.").ret();
    d.code(0xC0, {0x00, 0x00, 0x0C, 0x48}, 0xC1);  // margins whose closing code is wrong
    d.text("Decoding goes on after the bad code.").ret();
    d.raw({0xE3, 0x00, 0x00});  // a code cut off by the end of the file, two bytes into its payload
    return d.b;
}

// One paragraph per formatting code; the text says what the code before it
// does. Column positions are tenths of an inch.
Bytes Codes() {
    Doc d;
    d.code(0xC0, {0x00, 0x00, 12, 72}).text("Margins at columns 12 and 72 (0xC0).").ret();
    d.code(0xCB, {0x00, 0x00, 12, 0x01}).text("Pitch 12 (0xCB).").ret();
    d.code(0xD5, {0x00, 8}).text("Eight lines per inch (0xD5).").ret();
    d.code(0xC1, {0x00, 4}).text("Double spacing (0xC1),").raw({0x0D}).text("with a soft return.").ret();
    d.code(0xC1, {0x00, 2}).code(0xD5, {0x00, 6}).text("Single spacing, six lines per inch again.").ret();
    d.ret();

    // Tab stops of every kind: left, centre, right, decimal, and the dot
    // leader forms of left, right and decimal.
    d.tabs({{15, 0}, {25, 1}, {35, 2}, {45, 3}, {55, 4}, {65, 6}, {72, 7}});
    d.text("L").raw({0x09}).text("C").raw({0x09}).text("R").raw({0x09}).text("1.5").raw({0x09});
    d.text("dots").raw({0x89}).text("right").raw({0x09}).text("2.25").ret();
    d.code(0xD8, {0x00, ','}).text("Decimal stops align on a comma now (0xD8):");
    d.raw({0x09}).text("3,75").ret();
    d.code(0xD8, {0x00, '.'}).ret();

    d.code(0xC3, {0x00, 0x00, 0x00}).text("Centred (0xC3)").ret();
    d.code(0xC4, {0x0A, 0x00, 0x00}).text("Flush right (0xC4)").ret();
    d.text("A 0xC4 that").code(0xC4, {0x00, 0x00, 0x00}).text("stands for a tab.").ret();
    d.code(0xCC, {0x00, 20}).text("Left indent to column 20 (0xCC), for the whole paragraph.").ret();
    d.code(0xE0, {0x00, 5}).text("Indent by half an inch on both sides (0xE0 0).").ret();
    d.code(0xE0, {10, 20}).text("Indent to column 20, its first byte above 0 (0xE0).").ret();
    d.code(0xC2, {5}).text("Margin release: the first line starts half an inch left (0xC2).").ret();
    d.ret();

    d.raw({0x9D}).text("Bold").raw({0x9C}).text(", ");
    d.raw({0x94}).text("underlined").raw({0x95}).text(", ");
    d.raw({0x92}).text("struck out").raw({0x93}).text(", ");
    d.code(0xDA, {0x00, 0x02}).raw({0x94}).text("underlined in mode 2").raw({0x95});
    d.code(0xDA, {0x00, 0x00}).text(".").ret();
    d.text("x").raw({0xBC}).text("2").text(" and x").raw({0xBD}).text("i").text(" (0xBC, 0xBD).").ret();
    d.text("A hard").raw({0xA0}).text("space, a hyphen").raw({0x2D}).text("sign, soft").raw({0xA9});
    d.text("hyphens").raw({0xAA}).raw({0xAC}).text(", ").raw({0xE1, 0x9C, 0xE1}).text(" and ").raw({0xE1, 0xFF, 0xE1}).ret();
    d.ret();

    // Two newspaper columns (0xDD): 11 bytes, the count, five column pairs.
    d.code(0xDD, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 10, 40, 45, 75, 0, 0, 0, 0, 0, 0});
    d.text("Two columns (0xDD).").ret();
    // Three columns (0xF3): 49 bytes, the count, 24 column pairs.
    Bytes wide(static_cast<size_t>(Doc::Length(0xF3)), 0);
    wide[49] = 3;
    const int pairs[] = {10, 30, 35, 55, 60, 75};
    for (int i = 0; i < 6; ++i) wide[50 + i] = static_cast<unsigned char>(pairs[i]);
    d.code(0xF3, wide);
    d.text("Three columns (0xF3).").ret();

    // Codes the filter passes over: a fixed-length one, a long fixed one,
    // a variable one and a byte without a handler.
    d.code(0xC5, {0x00, 0x00, 0x00, 0x00});
    d.filled(0xC9);
    d.raw({0xD7, 0x01, 0x02, 0x03, 0xD7});
    d.raw({0xF4});
    d.text("Skipped codes leave no trace.").raw({0x0C});
    d.text("After a hard page.").ret();
    return d.b;
}

// Subdocuments: each one changes the state for its own text only. The main
// text is bold with margins at 15 and 70 before each of them, and is again
// after each end.
Bytes Subdocs() {
    Doc d;
    d.code(0xC0, {0x00, 0x00, 15, 70}).raw({0x9D});
    // Header: four type bytes, the margin columns, the text, the end code.
    d.headerStart({0x00, 0x01, 0x00, 0x00}, 12, 72).text("Header: annual accounts").subdocEnd();
    // Footer: the same code, with bold switched off and a tab set of its own.
    d.headerStart({0x00, 0x04, 0x00, 0x00}, 12, 72).raw({0x9C}).tabs({{60, 2}});
    d.text("Footer").raw({0x09}).text("page").subdocEnd();
    // An empty header: its skip runs to the next 0xD1.
    d.emptyHeader({0x00, 0x02, 0x00, 0x00}, {0x00, 0x00});
    d.text("Main text, bold, between columns 15 and 70.");
    // A note: bytes up to the first 0xFF, the margin columns, the text, and
    // the next 0xD2 or 0xE2.
    d.noteStart(0xD2, {0x01, 0x00}, 10, 70).raw({0x9C}).text("First note, not bold.").noteEnd(0xD2);
    d.text(" Text after the note.").ret();
    d.noteStart(0xE2, {0x02, 0x00}, 10, 70).raw({0x94}).text("Second note, underlined.").noteEnd(0xD2);
    d.text("Still bold, not underlined.").ret();
    // A page subdocument keeps the margins and indents.
    d.pageStart().code(0xCB, {0x00, 0x00, 15, 0x00}).text("Page text at pitch 15");
    d.pageEnd();
    d.text("Back at pitch 10.").ret();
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
    if (!Write(dir + "/sample.wp4", Sample()) || !Write(dir + "/damaged.wp4", Damaged()) ||
        !Write(dir + "/codes.wp4", Codes()) || !Write(dir + "/subdocs.wp4", Subdocs())) {
        std::perror("make_sample");
        return 1;
    }
    return 0;
}
