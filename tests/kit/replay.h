// What the replay at the start of a read call must show a host: every
// visible field of the record it starts from. This is a property of the
// calls, not a second copy of the replay: it folds the calls into what a
// host would know afterwards and compares that with the record, using the
// decoder's own facts (the underline attribute of a mode, the line
// distance) rather than restating them.
#ifndef WP4_TESTS_KIT_REPLAY_H
#define WP4_TESTS_KIT_REPLAY_H

#include <set>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "tests/kit/calls.h"

namespace wp4kit {

// The calls of the replay among `calls`: from the first, up to and
// including the line spacing, which the replay sends last.
inline std::vector<Call> ReplayPart(const std::vector<Call> &calls) {
    std::vector<Call> r;
    for (const Call &c : calls) {
        r.push_back(c);
        if (c.id == SO_SPACING) break;
    }
    return r;
}

// "" when `replay` shows every visible field of `s`: the subdocument it is
// in (none when SubdocType is 0), the attributes that are on and no other,
// the font size, left alignment, the tab stop list (the records in use, in
// slot order, with all their members), the margins, indents of 0 and the
// line distance; and nothing besides. Else what is missing or wrong.
inline std::string ReplayShows(const WpfSave &s, const std::vector<Call> &replay) {
    std::set<int> attrsOn;
    int subdocs = 0, fontSizes = 0, aligns = 0, margins = 0, spacings = 0;
    bool inList = false, listDone = false;
    std::vector<Call> tabs;
    std::string bad;
    auto fail = [&bad](const std::string &why) {
        if (bad.empty()) bad = why;
    };
    Call lastIndents = MakeCall(SO_INDENTS, 1, 1, 1);  // none yet
    for (const Call &c : replay) {
        switch (c.id) {
        case SO_SUBDOC:
            ++subdocs;
            if (s.SubdocType == 0) fail("a subdocument outside any");
            if (c.a != s.SubdocType || c.b != s.SubdocSubtype) fail("the subdocument: " + Describe(c));
            break;
        case SO_ATTR:
            if (c.b != 1) fail("an attribute ended: " + Describe(c));
            attrsOn.insert(c.a);
            break;
        case SO_FONTSIZE:
            ++fontSizes;
            if (c.a != s.FontSize) fail("the font size: " + Describe(c));
            break;
        case SO_ALIGN:
            ++aligns;
            if (c.a != SO_ALIGN_LEFT) fail("the alignment: " + Describe(c));
            break;
        case SO_INDENTS: lastIndents = c; break;
        case SO_TABSBEGIN:
            if (inList || listDone) fail("a second tab stop list");
            inList = true;
            break;
        case SO_TAB:
            if (!inList) fail("a tab stop outside the list");
            tabs.push_back(c);
            break;
        case SO_TABSEND:
            if (!inList) fail("a tab stop list ended that never began");
            inList = false;
            listDone = true;
            break;
        case SO_MARGINS:
            ++margins;
            if (c.a != static_cast<int32_t>(s.LeftMargin) || c.b != static_cast<int32_t>(s.RightMargin))
                fail("the margins: " + Describe(c));
            break;
        case SO_SPACING:
            ++spacings;
            if (c != MakeCall(SO_SPACING, 3, wp4::LineDistance(s), 0, 0)) fail("the spacing: " + Describe(c));
            break;
        default: fail("not part of a replay: " + Describe(c)); break;
        }
    }
    if (subdocs != (s.SubdocType != 0 ? 1 : 0)) fail("the subdocument sent " + std::to_string(subdocs) + " times");
    if (fontSizes != 1 || aligns != 1 || margins != 1 || spacings != 1)
        fail("font size, alignment, margins and spacing are each sent once");
    if (!listDone) fail("no tab stop list");
    if (lastIndents != MakeCall(SO_INDENTS, 0, 0, 0)) fail("the indents are not left at 0");

    std::set<int> wantOn;
    if (s.Bold) wantOn.insert(SO_ATTR_BOLD);
    if (s.Strikeout) wantOn.insert(SO_ATTR_STRIKEOUT);
    if (s.Underline && wp4::UnderlineAttribute(s.UnderlineMode) != 0)
        wantOn.insert(wp4::UnderlineAttribute(s.UnderlineMode));
    if (attrsOn != wantOn) fail("the attributes on are not those of the record");

    std::vector<Call> wantTabs;
    for (const TabStop &t : s.Tabs)
        if (t.Position > 0) wantTabs.push_back(TabCall(&t, s.Tabs));
    std::string tabsDiffer = FirstDifference(wantTabs, tabs);
    if (!tabsDiffer.empty()) fail("the tab stops: " + tabsDiffer);
    return bad;
}

}  // namespace wp4kit

#endif
