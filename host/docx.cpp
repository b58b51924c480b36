// The DOCX converter: a document as Office Open XML WordprocessingML (ISO
// 29500, transitional), a zip package: [Content_Types].xml, _rels/.rels,
// word/document.xml, word/styles.xml, word/settings.xml,
// word/footnotes.xml, word/headerN.xml and word/footerN.xml with
// word/_rels/document.xml.rels, docProps/core.xml and docProps/app.xml.
// The writer is an office::OfficeWriter (office.h), the same as ODT's: the
// same paragraphs, runs, notes, headers and footers; this file gives them
// their markup.
//
// Page: 8.5 x 11 in, margins of 1 in (w:sectPr). Type: Courier New, the
// size from the pitch (w:sz in half-points: SOFontSize's value itself).
// Paragraphs: w:p with direct formatting in w:pPr: w:pageBreakBefore after
// a hard page, w:tabs (left, right, center, decimal; w:leader="dot"),
// w:spacing (exact line height), w:ind (left and right against the page
// margins, w:firstLine or w:hanging for the first line), w:jc (center,
// right). Tab positions are against the page's left margin. The format
// has no decimal character per stop: the document's w:decimalSymbol
// (settings.xml) is the character of the first decimal stop met, else '.'.
// Runs: w:r with w:rPr: w:b, w:strike, w:sz (a size other than the
// paragraph's), w:u (single; double; "words" for the single underline of
// the non-continuous mode), w:vertAlign (superscript, subscript). Tab
// w:tab, hard space U+00A0, soft hyphen w:softHyphen.
//
// Notes: a note becomes a footnote (w:footnoteReference where it stands,
// its text in word/footnotes.xml after the separators, numbered 1, 2, 3 in
// document order); the notes wait in a spool until the end. Headers and
// footers: header A and B together in one header part (B after A), footers
// likewise; the default part holds those of every and odd pages, an even
// part those of every and even pages where they differ
// (w:evenAndOddHeaders). As in ODT a definition after the first paragraph
// takes effect at the next hard page: there a section ends (an empty
// paragraph of no height carries its w:sectPr) and the next one names the
// parts then in force; every section names a default and an even part of
// each kind met so far (an empty part where none is in force), since a
// section without a reference would take the one before's. One part per
// distinct text, at most 1024 of them (past that, sections take the last
// parts made). A header or footer no page would print is set apart after
// the main text under its label, as in ODT; page subdocuments are paragraphs of style
// PageSubdocument after their paragraph, and a subdocument inside another
// stands in brackets.
#include <functional>
#include <tuple>

#include "office.h"

namespace wp4host {

namespace {

using office::ParaKey;
using office::Role;
using office::RunKey;

const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kWNs[] =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char kCt[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
const char kT[] = "<w:t xml:space=\"preserve\">";

const char *StyleOf(Role r) {
    switch (r) {
    case Role::Header: return "Header";
    case Role::Footer: return "Footer";
    case Role::Page: return "PageSubdocument";
    case Role::Note: return "FootnoteText";
    default: return nullptr;
    }
}

const char *TabVal(layout::Align a) {
    switch (a) {
    case layout::Align::Right: return "right";
    case layout::Align::Centre: return "center";
    case layout::Align::Decimal: return "decimal";
    default: return "left";
    }
}

std::string N(int64_t v) { return std::to_string(v); }

class DocxConverter final : public office::OfficeWriter {
public:
    DocxConverter(Output &out, const ConvertOptions &options) : OfficeWriter(out, options) { watch(partsSpool_); }

protected:
    // A run's size is its own (the paragraph mark's size is the mark's
    // only).
    bool runSizeOfItsOwn() const override { return true; }
    // Word and LibreOffice go on with w:defaultTabStop (half an inch) from
    // the margin past the last stop a paragraph names.
    bool gridToEdge(int64_t) const override { return false; }

protected:
    void runOpen(std::string &to, const RunKey &k) override {
        to += "<w:r>";
        if (!k.plain()) {
            to += "<w:rPr>";
            if (k.attrs & kBold) to += "<w:b/>";
            if (k.attrs & kStrikeout) to += "<w:strike/>";
            if (k.fontSize) to += "<w:sz w:val=\"" + N(k.fontSize) + "\"/>";
            if (k.attrs & kDoubleUnderline) to += "<w:u w:val=\"double\"/>";
            else if (k.attrs & kUnderline) to += "<w:u w:val=\"single\"/>";
            else if (k.attrs & kUnderline4) to += "<w:u w:val=\"words\"/>";
            if (k.script == Script::Super) to += "<w:vertAlign w:val=\"superscript\"/>";
            if (k.script == Script::Sub) to += "<w:vertAlign w:val=\"subscript\"/>";
            to += "</w:rPr>";
        }
        to += kT;
    }
    void runClose(std::string &to, const RunKey &) override { to += "</w:t></w:r>"; }
    void tab(std::string &to) override { to += std::string("</w:t><w:tab/>") + kT; }
    void softHyphen(std::string &to) override { to += std::string("</w:t><w:softHyphen/>") + kT; }
    void lineBreak(std::string &to) override { to += std::string("</w:t><w:br/>") + kT; }

    void paraOpen(std::string &to, const ParaKey &k) override {
        if (k.role == Role::Note) {
            to += "<w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr>";
            return;
        }
        if (!pprKept_ || k < ppr_ || ppr_ < k) {
            pprXml_ = properties(k);
            ppr_ = k;
            pprKept_ = true;
        }
        to += pprXml_;
    }
    void paraClose(std::string &to) override { to += "</w:p>"; }

    void note(std::string &line, uint32_t n, const std::string &paras) override {
        std::string id = N(n);
        line += "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference w:id=\"" + id +
                "\"/></w:r>";
        // The note's mark begins its first paragraph.
        std::string text = paras;
        size_t at = text.find("</w:pPr>");
        if (at != std::string::npos)
            text.insert(at + 8, "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>"
                                "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>");
        notes_.append("<w:footnote w:id=\"" + id + "\">" + text + "</w:footnote>");
    }

    void package() override {
        const time_t when = office::PackageTime();
        const std::string iso = office::IsoTime(when);
        // The header and footer parts: what the sections named.
        std::string rels, types;
        const char *kinds[2] = {"header", "footer"};
        for (size_t i = 0; i < parts_.size(); ++i) {
            const char *kind = kinds[parts_[i].kind];
            std::string name = std::string(kind) + N(static_cast<int64_t>(i + 1)) + ".xml";
            rels += "<Relationship Id=\"rIdH" + N(static_cast<int64_t>(i + 1)) + "\" Type=\"" + kRel + kind +
                    "\" Target=\"" + name + "\"/>";
            types += "<Override PartName=\"/word/" + name + "\" ContentType=\"" + kCt + kind + "+xml\"/>";
        }
        const bool evenOdd = evenOdd_;
        const std::string &refs = sectionRefs_;
        // Header references first, then footer references (the schema's
        // order is one group of either; keep headers first).
        head_ = std::string(kXmlDecl) + "<w:document" + kWNs + "><w:body>";
        tail_ = "<w:sectPr>" + refs +
                "<w:pgSz w:w=\"" + N(kPageWidth) + "\" w:h=\"" + N(kPageHeight) + "\"/><w:pgMar w:top=\"1440\" "
                "w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>"
                "</w:sectPr></w:body></w:document>\n";
        notesHead_ = std::string(kXmlDecl) + "<w:footnotes" + kWNs +
                     "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
                     "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r>"
                     "</w:p></w:footnote>";
        notesTail_ = "</w:footnotes>\n";

        office::Package pkg(when, options_.tempDir);
        pkg.add("[Content_Types].xml",
                std::string(kXmlDecl) +
                    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                    "<Override PartName=\"/word/document.xml\" ContentType=\"" + kCt + "document.main+xml\"/>"
                    "<Override PartName=\"/word/styles.xml\" ContentType=\"" + kCt + "styles+xml\"/>"
                    "<Override PartName=\"/word/settings.xml\" ContentType=\"" + kCt + "settings+xml\"/>"
                    "<Override PartName=\"/word/footnotes.xml\" ContentType=\"" + kCt + "footnotes+xml\"/>" + types +
                    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                    "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
                    "</Types>\n");
        pkg.add("_rels/.rels",
                std::string(kXmlDecl) +
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"" + kRel + "officeDocument\" Target=\"word/document.xml\"/>"
                    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                    "<Relationship Id=\"rId3\" Type=\"" + kRel + "extended-properties\" Target=\"docProps/app.xml\"/>"
                    "</Relationships>\n");
        pkg.add("word/document.xml", {{&head_, nullptr}, {nullptr, &body_}, {&tail_, nullptr}});
        pkg.add("word/_rels/document.xml.rels",
                std::string(kXmlDecl) +
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"" + kRel + "styles\" Target=\"styles.xml\"/>"
                    "<Relationship Id=\"rId2\" Type=\"" + kRel + "settings\" Target=\"settings.xml\"/>"
                    "<Relationship Id=\"rId3\" Type=\"" + kRel + "footnotes\" Target=\"footnotes.xml\"/>" + rels +
                    "</Relationships>\n");
        pkg.add("word/styles.xml", styles());
        std::string decimal;
        AppendUtf8(decimal, decimal_);
        pkg.add("word/settings.xml", std::string(kXmlDecl) + "<w:settings" + kWNs + "><w:defaultTabStop w:val=\"720\"/>" +
                                         (evenOdd ? "<w:evenAndOddHeaders/>" : "") +
                                         "<w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/></w:footnotePr>"
                                         "<w:compat/><w:decimalSymbol w:val=\"" + office::Escape(decimal) +
                                         "\"/><w:listSeparator w:val=\",\"/></w:settings>\n");
        pkg.add("word/footnotes.xml", {{&notesHead_, nullptr}, {nullptr, &notes_}, {&notesTail_, nullptr}});
        for (size_t i = 0; i < parts_.size(); ++i)
            pkg.add("word/" + std::string(kinds[parts_[i].kind]) + N(static_cast<int64_t>(i + 1)) + ".xml",
                    {{nullptr, &partsSpool_, parts_[i].from, parts_[i].length}});
        pkg.add("docProps/core.xml",
                std::string(kXmlDecl) +
                    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
                    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
                    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>" + office::Escape(options_.title) +
                    "</dc:title><dcterms:created xsi:type=\"dcterms:W3CDTF\">" + iso +
                    "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + iso +
                    "</dcterms:modified></cp:coreProperties>\n");
        pkg.add("docProps/app.xml",
                std::string(kXmlDecl) +
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                    "<Application>wp4filter</Application><Paragraphs>" + N(static_cast<int64_t>(counts().paragraphs)) +
                    "</Paragraphs></Properties>\n");
        std::string error;
        if (!pkg.writeTo(out_, &error)) {
            failures_.refused();
            failures_.trouble(error);
        }
    }

    // Sections: the first holds the headers and footers of the first page;
    // at a hard page after which others are in force, an empty paragraph of
    // no height ends the section before (its w:sectPr), and the next begins
    // on the new page.
    void pagesBegin() override { sectionRefs_ = refsFor(); }
    void pagesChange(std::string &to, int, bool) override {
        to += "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/>"
              "<w:rPr><w:sz w:val=\"2\"/></w:rPr><w:sectPr>" + sectionRefs_ + PageSize() + "</w:sectPr></w:pPr></w:p>";
        sectionRefs_ = refsFor();
    }

private:
    static std::string PageSize() {
        return "<w:pgSz w:w=\"" + N(kPageWidth) + "\" w:h=\"" + N(kPageHeight) +
               "\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\""
               " w:footer=\"720\" w:gutter=\"0\"/>";
    }

    // The references of a section to the parts of the headers and footers
    // in force: a default and an even one of each kind met so far (an empty
    // part where none is in force: a section without a reference would take
    // the one before's).
    std::string refsFor() {
        static const char *const kKinds[2] = {"header", "footer"};
        std::string refs;
        for (int kind = 0; kind < 2; ++kind) {
            std::string odd = slotsFor(kind * 2, false), even = slotsFor(kind * 2, true);
            if (odd.empty() && even.empty() && !kindSeen_[kind]) continue;
            kindSeen_[kind] = true;
            int d = partFor(kind, odd), e = odd == even ? d : partFor(kind, even);
            if (e != d) evenOdd_ = true;
            refs += std::string("<w:") + kKinds[kind] + "Reference w:type=\"default\" r:id=\"rIdH" + N(d) + "\"/>";
            refs += std::string("<w:") + kKinds[kind] + "Reference w:type=\"even\" r:id=\"rIdH" + N(e) + "\"/>";
        }
        return refs;
    }

    // The part of a header or footer of these paragraphs: one per distinct
    // text, kept in a spool. Every part is a member of the package, which
    // the zip library keeps a record of until the end: past kMaxParts a
    // text not met before makes no part, and the section takes the last
    // part of its kind (a document that changes its headers at thousands
    // of hard pages keeps the last headers made from then on).
    static constexpr size_t kMaxParts = 1024;
    int partFor(int kind, const std::string &xml) {
        static const char *const kRoots[2] = {"w:hdr", "w:ftr"};
        const std::tuple<int, size_t, size_t> key{kind, std::hash<std::string>()(xml), xml.size()};
        if (parts_.size() >= kMaxParts && lastPart_[kind]) {
            int id = partIds_.find(key);
            return id ? id : lastPart_[kind];
        }
        bool made;
        int id = partIds_.id(key, &made);
        if (!made) return id;
        lastPart_[kind] = id;
        std::string part = std::string(kXmlDecl) + "<" + kRoots[kind] + kWNs + ">" + (xml.empty() ? "<w:p/>" : xml) +
                           "</" + kRoots[kind] + ">\n";
        parts_.push_back({kind, partsSpool_.size(), part.size()});
        partsSpool_.append(part);
        return id;
    }

    // A paragraph's start and its properties.
    std::string properties(const ParaKey &k) {
        std::string s = "<w:p><w:pPr>";
        if (const char *st = StyleOf(k.role)) s += std::string("<w:pStyle w:val=\"") + st + "\"/>";
        if (k.pageBreak && !k.master) s += "<w:pageBreakBefore/>";  // a new section begins a page anyway
        if (!k.stops.empty()) {
            s += "<w:tabs>";
            for (const office::Stop &t : k.stops) {
                s += std::string("<w:tab w:val=\"") + TabVal(t.align) + "\"";
                if (t.leader) s += " w:leader=\"dot\"";
                s += " w:pos=\"" + N(t.pos - kMargin) + "\"/>";
                if (t.align == layout::Align::Decimal && !decimalSet_) {
                    decimalSet_ = true;
                    decimal_ = StopChar(t.ch);
                }
            }
            s += "</w:tabs>";
        }
        s += "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"" + N(k.lineHeight) + "\" w:lineRule=\"exact\"/>";
        s += "<w:ind w:left=\"" + N(k.left - kMargin) + "\" w:right=\"" + N(kPageWidth - kMargin - k.right) + "\"";
        if (k.indent > 0) s += " w:firstLine=\"" + N(k.indent) + "\"";
        if (k.indent < 0) s += " w:hanging=\"" + N(-static_cast<int64_t>(k.indent)) + "\"";
        s += "/>";
        if (k.align == SO_ALIGN_CENTER) s += "<w:jc w:val=\"center\"/>";
        if (k.align == SO_ALIGN_RIGHT) s += "<w:jc w:val=\"right\"/>";
        if (k.fontSize != layout::kFontSize) s += "<w:rPr><w:sz w:val=\"" + N(k.fontSize) + "\"/></w:rPr>";
        return s + "</w:pPr>";
    }

    std::string slotsFor(int base, bool even) const {
        std::string s;
        for (int i = base; i < base + 2; ++i) {
            const office::Slot &sl = slots_[i];
            if (sl.set && (sl.occurs == Occurrence::EveryPage ||
                           sl.occurs == (even ? Occurrence::EvenPages : Occurrence::OddPages)))
                s += sl.xml;
        }
        return s;
    }

    std::string styles() const {
        auto para = [](const char *id, const char *name) {
            return std::string("<w:style w:type=\"paragraph\" w:styleId=\"") + id + "\"><w:name w:val=\"" + name +
                   "\"/><w:basedOn w:val=\"Normal\"/></w:style>";
        };
        return std::string(kXmlDecl) + "<w:styles" + kWNs +
               "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\""
               " w:eastAsia=\"Courier New\" w:cs=\"Courier New\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
               "<w:lang w:val=\"en-US\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"0\""
               " w:line=\"240\" w:lineRule=\"exact\"/></w:pPr></w:pPrDefault></w:docDefaults>"
               "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
               "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default Paragraph Font\"/>"
               "<w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>" +
               para("Header", "header") + para("Footer", "footer") + para("FootnoteText", "footnote text") +
               para("PageSubdocument", "Page subdocument") +
               "<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"><w:name w:val=\"footnote reference\"/>"
               "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr></w:style></w:styles>\n";
    }

    char32_t StopChar(int32_t c) const {
        if (c >= 0x20 && c < 0x7F) return static_cast<char32_t>(c);
        const std::array<char32_t, 256> *page = CodePageTable(options_.codePage);
        if (c > 0 && c < 0x100) return page ? (*page)[static_cast<size_t>(c)] : Cp437(static_cast<uint8_t>(c));
        return '.';
    }

    bool pprKept_ = false;  // pprXml_ is the start of paragraphs in ppr_
    ParaKey ppr_;
    std::string pprXml_;
    bool decimalSet_ = false;
    char32_t decimal_ = '.';
    std::string head_, tail_, notesHead_, notesTail_;
    struct Part {
        int kind;  // 0 header, 1 footer
        uint64_t from, length;  // in partsSpool_
    };
    std::vector<Part> parts_;  // headerN.xml / footerN.xml: parts_[N - 1]
    int lastPart_[2] = {0, 0};  // the last part made of each kind
    Spool partsSpool_{options_.keepInMemory, options_.tempDir};
    office::Registry<std::tuple<int, size_t, size_t>> partIds_;
    std::string sectionRefs_;  // of the section in force
    bool kindSeen_[2] = {false, false};
    bool evenOdd_ = false;  // some section has even pages of their own
};

}  // namespace

std::unique_ptr<Converter> MakeDocxConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<DocxConverter>(out, options);
}

}  // namespace wp4host
