// The ODT converter: a document as OpenDocument Text (ISO 26300), a
// package (content.xml, styles.xml, meta.xml, META-INF/manifest.xml, the
// mimetype first and stored) or, with ConvertOptions::flat, one flat XML
// document (.fodt). The writer is an office::OfficeWriter (office.h): the
// structure layer's lines become paragraphs, this file gives them their
// markup.
//
// Page: 8.5 x 11 in, margins of 1 in ("pm1", master page "Standard"). Type:
// Courier New, the size from the pitch (SOFontSize's value is 240 / pitch,
// the size in points half of it: 10 pitch is 12 pt), line spacing exact
// (fo:line-height, twips per line as points).
//
// Paragraphs: one text:p per line of the main text (a hard return ends
// it; a hard page ends it too, and the paragraph goes on in a text:p whose
// style has fo:break-before="page"). Its automatic paragraph style "Pn"
// holds the margins and indents as the line had them (fo:margin-left and
// fo:margin-right against the page's 1 in margins, fo:text-indent the first
// line's start against the left indent), fo:text-align (start, center, end
// for flush right), fo:line-height, fo:font-size, and the tab stops in
// force as style:tab-stop: left, right, center, and char with its
// style:char for decimal stops; a dot leader as style:leader-text ".".
// Positions are against the paragraph's left indent (LibreOffice's default,
// tabs relative to the indent). Flush right, centring or an indent after
// text on a line become a right, centre or left stop of that paragraph's
// own and a tab. One style per distinct format: paragraphs in the same
// format share it (a document of more than 4096 distinct formats starts
// remembering afresh: memory stays flat, and a format met again then gets
// a second style). The styles are written to a spool as they are made, and
// stand in content.xml; those of the headers' and footers' paragraphs (a
// format of their own) in styles.xml too, beside the master pages.
//
// Text: automatic text styles "Tn", one per distinct set of bold
// (fo:font-weight), underline (attribute 13: solid; 5: double; 4, the
// single underline of the non-continuous mode: solid, skipping white
// space), strikeout (style:text-line-through-style), super- and subscript
// (style:text-position super/sub 58%) and a size other than the
// paragraph's; text in none of them stands in no span. Tab text:tab, hard
// space U+00A0, soft hyphen U+00AD, characters as the structure gives them
// (code page 437 to Unicode). Every space a reader would collapse (one after
// another, or where the paragraph, a tab, a line break or a note stands
// before it) is text:s, runs of them one text:s text:c="N": box drawing and
// text aligned with spaces keep their columns.
//
// Subdocuments: a note becomes text:note (a footnote, numbered 1, 2, 3 in
// document order, its citation the number) where its code stands, its hard
// returns new paragraphs of the note. Headers and footers go into the
// master page: header A and B together in style:header (B after A), footers
// likewise; one for odd or even pages only makes style:header-left the
// even pages' (LibreOffice's left pages). The definitions in force when
// the main text's first paragraph is written make the master page
// "Standard". A definition or a discontinuation after that takes effect at
// the next hard page: the paragraph that begins the page there names a
// master page of the headers and footers then in force (MP2, MP3, ...; the
// same set again is the same master page), so the pages follow the document
// without a page break of their own. A header or footer that no page
// would print (one of a kind the file does not say, "Header/footer"; one
// discontinued; one replaced before any page took it; one defined after the
// last page began, or still open at the end of the file) is set apart: its
// paragraphs after the main text under a paragraph of its label
// ("[Header/footer, paragraph 1]", as the text output labels it), so no
// text is lost and none takes another's place.
// A page subdocument becomes paragraphs after the paragraph it stands in.
// Anything nested in another subdocument stands in brackets in its line
// (inside a note, its hard returns end the note's paragraphs). A
// subdocument that holds, with what is nested in it, more than 1 MiB of
// markup (a damaged one that never ends) goes on as paragraphs of the main
// text where it stands.
// ConvertOptions::subdocs Omit leaves all of them out; Inline is End.
#include <cstring>

#include "office.h"

namespace wp4host {

namespace {

using office::AppendPt;
using office::Escape;
using office::ParaKey;
using office::Pt;
using office::Role;
using office::RunKey;

const char kNs[] =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " office:version=\"1.3\"";
const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char kMime[] = "application/vnd.oasis.opendocument.text";
const char kFonts[] =
    "<office:font-face-decls><style:font-face style:name=\"Courier New\" svg:font-family=\"'Courier New'\""
    " style:font-family-generic=\"modern\" style:font-pitch=\"fixed\"/></office:font-face-decls>";
// The common styles; the tab stop lists' (Tabs_20_N) follow them, then
// "</office:styles>".
const char kCommonStyles[] =
    "<office:styles>"
    "<style:default-style style:family=\"paragraph\"><style:paragraph-properties style:tab-stop-distance=\"36pt\"/>"
    "<style:text-properties style:font-name=\"Courier New\" fo:font-size=\"12pt\"/></style:default-style>"
    "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\">"
    "<style:paragraph-properties fo:margin-top=\"0pt\" fo:margin-bottom=\"0pt\" fo:line-height=\"12pt\"/></style:style>"
    "<style:style style:name=\"Header\" style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:class=\"extra\"/>"
    "<style:style style:name=\"Footer\" style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:class=\"extra\"/>"
    // The note's number stands in the hanging indent, apart from its text.
    "<style:style style:name=\"Footnote\" style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:class=\"extra\">"
    "<style:paragraph-properties fo:margin-left=\"21.6pt\" fo:text-indent=\"-21.6pt\"/></style:style>"
    "<style:style style:name=\"Page_20_subdocument\" style:display-name=\"Page subdocument\" style:family=\"paragraph\""
    " style:parent-style-name=\"Standard\" style:class=\"extra\"/>"
    "<text:notes-configuration text:note-class=\"footnote\" style:num-format=\"1\" text:start-value=\"0\""
    " text:footnotes-position=\"page\" text:start-numbering-at=\"document\"/>";
const char kCommonStylesEnd[] = "</office:styles>";
const char kPageLayout[] =
    "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"612pt\" fo:page-height=\"792pt\""
    " style:print-orientation=\"portrait\" fo:margin-top=\"72pt\" fo:margin-bottom=\"72pt\" fo:margin-left=\"72pt\""
    " fo:margin-right=\"72pt\"/>"
    "<style:header-style><style:header-footer-properties fo:min-height=\"0pt\" fo:margin-bottom=\"12pt\"/></style:header-style>"
    "<style:footer-style><style:header-footer-properties fo:min-height=\"0pt\" fo:margin-top=\"12pt\"/></style:footer-style>"
    "</style:page-layout>";

const char *ParentOf(Role r) {
    switch (r) {
    case Role::Header: return "Header";
    case Role::Footer: return "Footer";
    case Role::Page: return "Page_20_subdocument";
    case Role::Note: return "Footnote";
    default: return "Standard";
    }
}

const char *TabType(layout::Align a) {
    switch (a) {
    case layout::Align::Right: return "right";
    case layout::Align::Centre: return "center";
    case layout::Align::Decimal: return "char";
    default: return "left";
    }
}

class OdtConverter final : public office::OfficeWriter {
public:
    OdtConverter(Output &out, const ConvertOptions &options) : OfficeWriter(out, options) {
        for (const Spool *s : {&paraStyles_, &hfStyles_, &stopStyles_, &standard_, &masters_}) watch(*s);
    }

protected:
    void runOpen(std::string &to, const RunKey &k) override {
        if (k.plain()) return;
        bool made;
        int id = runs_.id(k, &made);
        if (made) runStyle(k, id);
        to += "<text:span text:style-name=\"T";
        to += std::to_string(id);
        to += "\">";
    }
    void runClose(std::string &to, const RunKey &k) override {
        if (!k.plain()) to += "</text:span>";
    }
    // Spaces the format would collapse: text:s.
    SpacesFn spaces() const override { return Spaces; }
    static void Spaces(std::string &to, size_t n) {
        if (n == 1) {
            to += "<text:s/>";
            return;
        }
        to += "<text:s text:c=\"";
        to += std::to_string(n);
        to += "\"/>";
    }
    void tab(std::string &to) override { to += "<text:tab/>"; }
    void softHyphen(std::string &to) override { to += "\xC2\xAD"; }
    void lineBreak(std::string &to) override { to += "<text:line-break/>"; }
    void paraOpen(std::string &to, const ParaKey &k) override {
        if (k.role == Role::Note) {
            to += "<text:p text:style-name=\"Footnote\">";
            return;
        }
        bool made;
        int id = paras_.id(k, &made);
        if (made) paraStyle(k, id);
        to += "<text:p text:style-name=\"P";
        to += std::to_string(id);
        to += "\">";
    }
    void paraClose(std::string &to) override { to += "</text:p>"; }
    void note(std::string &line, uint32_t n, const std::string &paras) override {
        std::string num = std::to_string(n);
        line += "<text:note text:id=\"ftn" + num + "\" text:note-class=\"footnote\"><text:note-citation>" + num +
                "</text:note-citation><text:note-body>" + paras + "</text:note-body></text:note>";
    }

    // The first page's master page, "Standard"; the others, MP2, MP3, ...,
    // into their spool as they are made.
    void pagesBegin() override { masterPage(standard_, "Standard"); }
    void pagesChange(std::string &, int id, bool made) override {
        if (made) masterPage(masters_, MasterName(id));
    }
    static std::string MasterName(int id) { return id == 1 ? "Standard" : "MP" + std::to_string(id); }

    void package() override {
        const std::string masterEnd = "</office:master-styles>";
        std::string meta = "<office:meta><meta:generator>wp4filter</meta:generator><dc:title>" +
                           Escape(options_.title) + "</dc:title><meta:creation-date>" + Iso() +
                           "</meta:creation-date><dc:date>" + Iso() +
                           "</dc:date><meta:document-statistic meta:paragraph-count=\"" +
                           std::to_string(counts().paragraphs) + "\"/></office:meta>";
        const char kBodyEnd[] = "</office:text></office:body>";
        if (options_.flat) {
            std::string head = std::string(kXmlDecl) + "<office:document" + kNs + " office:mimetype=\"" + kMime +
                               "\">" + meta + kFonts + kCommonStyles;
            std::string styles = std::string(kCommonStylesEnd) + "<office:automatic-styles>" + kPageLayout;
            std::string middle = runStyles_ + "</office:automatic-styles><office:master-styles>";
            std::string bodyStart = masterEnd + "<office:body><office:text>";
            std::string tail = std::string(kBodyEnd) + "</office:document>\n";
            if (!out_.write(head) || !stopStyles_.sendTo(out_) || !out_.write(styles) || !paraStyles_.sendTo(out_) ||
                !out_.write(middle) || !standard_.sendTo(out_) ||
                !masters_.sendTo(out_) || !out_.write(bodyStart) || !body_.sendTo(out_) || !out_.write(tail))
                failures_.refused();  // a spool that could not be read back says why (watched)
            return;
        }
        head_ = std::string(kXmlDecl) + "<office:document-content" + kNs + ">" + kFonts + "<office:automatic-styles>";
        middle_ = runStyles_ + "</office:automatic-styles><office:body><office:text>";
        tail_ = std::string(kBodyEnd) + "</office:document-content>\n";
        stylesHead_ = std::string(kXmlDecl) + "<office:document-styles" + kNs + ">" + kFonts + kCommonStyles;
        stylesAuto_ = std::string(kCommonStylesEnd) + "<office:automatic-styles>" + kPageLayout;
        stylesMiddle_ = runStyles_ + "</office:automatic-styles><office:master-styles>";
        stylesTail_ = masterEnd + "</office:document-styles>\n";
        office::Package pkg(when_, options_.tempDir);
        pkg.add("mimetype", kMime, true);
        pkg.add("content.xml",
                {{&head_, nullptr}, {nullptr, &paraStyles_}, {&middle_, nullptr}, {nullptr, &body_}, {&tail_, nullptr}});
        // The styles of the headers' and footers' paragraphs once more,
        // where the master pages are (no other paragraph is there).
        pkg.add("styles.xml", {{&stylesHead_, nullptr},
                               {nullptr, &stopStyles_},
                               {&stylesAuto_, nullptr},
                               {nullptr, &hfStyles_},
                               {&stylesMiddle_, nullptr},
                               {nullptr, &standard_},
                               {nullptr, &masters_},
                               {&stylesTail_, nullptr}});
        pkg.add("meta.xml", std::string(kXmlDecl) + "<office:document-meta" + kNs + ">" + meta +
                                "</office:document-meta>\n");
        pkg.add("META-INF/manifest.xml",
                std::string(kXmlDecl) +
                    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
                    " manifest:version=\"1.3\">"
                    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" manifest:media-type=\"" +
                    kMime +
                    "\"/>"
                    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                    "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
                    "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
                    "</manifest:manifest>\n");
        std::string error;
        if (!pkg.writeTo(out_, &error)) {
            failures_.refused();
            failures_.trouble(error);
        }
    }

private:
    std::string Iso() const { return office::IsoTime(when_).substr(0, 19); }

    // The automatic style of a paragraph format, into the spool of them:
    // what differs from "Standard" (margins of the page's, no indent, start
    // alignment, 12 pt lines and type), its tab stops by its parent.
    void paraStyle(const ParaKey &k, int id) {
        std::string s = "<style:style style:name=\"P" + std::to_string(id) +
                        "\" style:family=\"paragraph\" style:parent-style-name=\"" + stopsParent(k) + "\"";
        if (k.master) s += " style:master-page-name=\"" + MasterName(k.master) + "\"";
        s += "><style:paragraph-properties";
        auto length = [&](const char *name, int64_t twips) {
            if (twips == 0) return;
            s += name;
            AppendPt(s, twips);
            s += '"';
        };
        length(" fo:margin-left=\"", k.left - kMargin);
        length(" fo:margin-right=\"", kPageWidth - kMargin - k.right);
        length(" fo:text-indent=\"", k.indent);
        if (k.align == SO_ALIGN_CENTER) s += " fo:text-align=\"center\"";
        if (k.align == SO_ALIGN_RIGHT) s += " fo:text-align=\"end\"";
        if (k.lineHeight != layout::kLineHeight) length(" fo:line-height=\"", k.lineHeight);
        if (k.pageBreak) s += " fo:break-before=\"page\"";
        s += "/>";
        if (k.fontSize != layout::kFontSize) {
            s += "<style:text-properties fo:font-size=\"";
            AppendPt(s, k.fontSize * 10);
            s += "\"/>";
        }
        s += "</style:style>";
        paraStyles_.append(s);
        if (k.role == Role::Header || k.role == Role::Footer) hfStyles_.append(s);
    }

    // The parent of a paragraph's style: the common style of its tab stops
    // (made the first time the list is met), or its role's.
    std::string stopsParent(const ParaKey &k) {
        if (k.stops.empty()) return ParentOf(k.role);
        StopList key{static_cast<int>(k.role), k.stops};
        for (office::Stop &t : key.second) t.pos -= k.left;  // against the indent, as LibreOffice reads them
        bool made;
        std::string number = std::to_string(stopLists_.id(key, &made));
        std::string name = "Tabs_20_" + number;
        if (!made) return name;
        std::string s = "<style:style style:name=\"" + name + "\" style:display-name=\"Tabs " + number +
                        "\" style:family=\"paragraph\" style:parent-style-name=\"" + ParentOf(k.role) +
                        "\"><style:paragraph-properties><style:tab-stops>";
        for (const office::Stop &t : key.second) {
            s += "<style:tab-stop style:position=\"" + Pt(t.pos) + "\" style:type=\"" + TabType(t.align) + "\"";
            if (t.align == layout::Align::Decimal) {
                std::string ch;
                AppendUtf8(ch, StopChar(t.ch));
                s += " style:char=\"" + Escape(ch) + "\"";
            }
            if (t.leader) s += " style:leader-style=\"dotted\" style:leader-text=\".\"";
            s += "/>";
        }
        s += "</style:tab-stops></style:paragraph-properties></style:style>";
        stopStyles_.append(s);
        return name;
    }

    // The automatic style of a text format (a few hundred at most).
    void runStyle(const RunKey &k, int id) {
        std::string &s = runStyles_;
        s += "<style:style style:name=\"T" + std::to_string(id) + "\" style:family=\"text\"><style:text-properties";
        if (k.attrs & kBold) s += " fo:font-weight=\"bold\" style:font-weight-asian=\"bold\" style:font-weight-complex=\"bold\"";
        if (k.attrs & (kUnderline | kDoubleUnderline | kUnderline4)) {
            s += " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\""
                 " style:text-underline-color=\"font-color\"";
            if (k.attrs & kDoubleUnderline) s += " style:text-underline-type=\"double\"";
            else if (!(k.attrs & kUnderline)) s += " style:text-underline-mode=\"skip-white-space\"";
        }
        if (k.attrs & kStrikeout) s += " style:text-line-through-style=\"solid\" style:text-line-through-type=\"single\"";
        if (k.script == Script::Super) s += " style:text-position=\"super 58%\"";
        if (k.script == Script::Sub) s += " style:text-position=\"sub 58%\"";
        if (k.fontSize) s += " fo:font-size=\"" + Pt(k.fontSize * 10) + "\"";
        s += "/></style:style>";
    }

    // The slots of one kind (0 headers, 2 footers) on odd pages (every and
    // odd) or even pages (every and even): their texts in order.
    struct Texts {
        const std::string *part[2] = {nullptr, nullptr};
        int count = 0;
        size_t size() const { return (count > 0 ? part[0]->size() : 0) + (count > 1 ? part[1]->size() : 0); }
        // The same bytes, compared across the parts with no copy.
        bool sameAs(const Texts &o) const {
            if (size() != o.size()) return false;
            int i = 0, j = 0;
            size_t at = 0, ot = 0;
            while (i < count && j < o.count) {
                const std::string &x = *part[i], &y = *o.part[j];
                size_t n = std::min(x.size() - at, y.size() - ot);
                if (x.compare(at, n, y, ot, n) != 0) return false;
                at += n, ot += n;
                if (at == x.size()) ++i, at = 0;
                if (ot == y.size()) ++j, ot = 0;
            }
            return true;
        }
    };
    Texts slotsFor(int base, bool even) const {
        Texts t;
        for (int i = base; i < base + 2; ++i) {
            const office::Slot &sl = slots_[i];
            if (!sl.set) continue;
            if (sl.occurs == Occurrence::EveryPage || sl.occurs == (even ? Occurrence::EvenPages : Occurrence::OddPages))
                t.part[t.count++] = &sl.xml;
        }
        return t;
    }

    // A master page of the headers and footers in force (slots_), into a
    // spool piece by piece (a header may be long).
    void masterPage(Spool &to, const std::string &name) const {
        to.append("<style:master-page style:name=\"" + name + "\" style:page-layout-name=\"pm1\">");
        const char *names[2] = {"header", "footer"};
        const char *empty[2] = {"<text:p text:style-name=\"Header\"/>", "<text:p text:style-name=\"Footer\"/>"};
        auto put = [&](const Texts &t, const char *none) {
            if (t.size() == 0) to.append(none, std::strlen(none));
            for (int k = 0; k < t.count; ++k) to.append(*t.part[k]);
        };
        for (int kind = 0; kind < 2; ++kind) {
            Texts odd = slotsFor(kind * 2, false), even = slotsFor(kind * 2, true);
            if (odd.size() == 0 && even.size() == 0) continue;
            std::string tag = names[kind];
            to.append("<style:" + tag + ">");
            put(odd, empty[kind]);
            to.append("</style:" + tag + ">");
            if (!odd.sameAs(even)) {
                to.append("<style:" + tag + "-left>");
                put(even, empty[kind]);
                to.append("</style:" + tag + "-left>");
            }
        }
        to.append("</style:master-page>");
    }

    // A decimal stop's character: what the structure would show for it
    // (through the code page in force).
    char32_t StopChar(int32_t c) const {
        if (c >= 0x20 && c < 0x7F) return static_cast<char32_t>(c);
        const std::array<char32_t, 256> *page = CodePageTable(options_.codePage);
        if (c > 0 && c < 0x100) return page ? (*page)[static_cast<size_t>(c)] : Cp437(static_cast<uint8_t>(c));
        return '.';
    }

    office::Registry<ParaKey> paras_;
    office::Registry<RunKey> runs_;
    Spool paraStyles_{options_.keepInMemory, options_.tempDir};  // their automatic styles, in order
    Spool hfStyles_{options_.keepInMemory, options_.tempDir};    // of them, the headers' and footers'
    // The tab stop lists: one common style each, which the paragraph styles
    // with those stops take as their parent (a document's paragraphs share
    // a few lists among thousands of formats).
    using StopList = std::pair<int, std::vector<office::Stop>>;  // role, stops against the indent
    office::Registry<StopList> stopLists_;
    Spool stopStyles_{options_.keepInMemory, options_.tempDir};
    std::string runStyles_;
    time_t when_ = office::PackageTime();
    Spool masters_{options_.keepInMemory, options_.tempDir};   // master pages after the first
    Spool standard_{options_.keepInMemory, options_.tempDir};  // the first
    // content.xml and styles.xml around the spools
    std::string head_, middle_, tail_, stylesHead_, stylesAuto_, stylesMiddle_, stylesTail_;
};

}  // namespace

std::unique_ptr<Converter> MakeOdtConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<OdtConverter>(out, options);
}

}  // namespace wp4host
