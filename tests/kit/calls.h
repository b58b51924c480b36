// The call description every recording host shares: one output routine
// call (or the result of a read call) as a small record, its printed form,
// and the routines that turn the filter's calls into such records.
//
// Header only, so that the tests (any compiler) and the fuzz targets
// (clang, libFuzzer) use one copy without a library of their own.
#ifndef WP4_TESTS_KIT_CALLS_H
#define WP4_TESTS_KIT_CALLS_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wp4filter.h"

namespace wp4kit {

// One output routine call with its arguments, or (id 0) the result of a
// read call in `a`. SOTab: a = the record's slot in Tabs (-1 for a record
// outside it), b..e = Type, AlignChar, Leader, Position.
struct Call {
    int16_t id;
    int32_t a, b, c, d, e;
    bool operator==(const Call &o) const {
        return id == o.id && a == o.a && b == o.b && c == o.c && d == o.d && e == o.e;
    }
    bool operator!=(const Call &o) const { return !(*this == o); }
};

inline Call MakeCall(int id, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0, int32_t e = 0) {
    return Call{static_cast<int16_t>(id), a, b, c, d, e};
}

// The printed form of a call, as the tests' expected lists write it:
// "SOChar(65)", "SOTab(slot 0: type 1 align 0 leader 0 pos 720)", "=> -1".
inline std::string Describe(const Call &k) {
    char buf[128];
    switch (k.id) {
    case 0: snprintf(buf, sizeof buf, "=> %d", k.a); break;
    case SO_CHAR: snprintf(buf, sizeof buf, "SOChar(%d)", k.a); break;
    case SO_CHARX: snprintf(buf, sizeof buf, "SOCharX(%d,%d)", k.a, k.b); break;
    case SO_SPECIAL: snprintf(buf, sizeof buf, "SOSpecial(%d,%d)", k.a, k.b); break;
    case SO_ATTR: snprintf(buf, sizeof buf, "SOAttr(%d,%d)", k.a, k.b); break;
    case SO_FONTSIZE: snprintf(buf, sizeof buf, "SOFontSize(%d)", k.a); break;
    case SO_ALIGN: snprintf(buf, sizeof buf, "SOAlign(%d)", k.a); break;
    case SO_INDENTS: snprintf(buf, sizeof buf, "SOIndents(%d,%d,%d)", k.a, k.b, k.c); break;
    case SO_TABSBEGIN: snprintf(buf, sizeof buf, "SOTabsBegin()"); break;
    case SO_TABSEND: snprintf(buf, sizeof buf, "SOTabsEnd()"); break;
    case SO_TAB:
        snprintf(buf, sizeof buf, "SOTab(slot %d: type %d align %d leader %d pos %d)", k.a, k.b, k.c, k.d,
                 k.e);
        break;
    case SO_MARGINS: snprintf(buf, sizeof buf, "SOMargins(%d,%d)", k.a, k.b); break;
    case SO_SUBDOC: snprintf(buf, sizeof buf, "SOSubdoc(%d,%d)", k.a, k.b); break;
    case SO_BREAK: snprintf(buf, sizeof buf, "SOBreak(%d,%d)", k.a, k.b); break;
    case SO_SECTION: snprintf(buf, sizeof buf, "SOSection(%d)", k.a); break;
    case SO_ERROR: snprintf(buf, sizeof buf, "SOError(%d)", k.a); break;
    case SO_SPACING: snprintf(buf, sizeof buf, "SOSpacing(%d,%d,%d,%d)", k.a, k.b, k.c, k.d); break;
    default: snprintf(buf, sizeof buf, "routine %d", k.id); break;
    }
    return buf;
}

// The SOTab call of a record: its slot in `tabs` (the block's Tabs), or -1
// for an address outside them, and the record's members.
inline Call TabCall(const TabStop *t, const TabStop *tabs) {
    long slot = tabs ? static_cast<long>(t - tabs) : -1;
    if (slot < 0 || slot >= WPF_TAB_COUNT) slot = -1;
    return MakeCall(SO_TAB, static_cast<int32_t>(slot), t->Type, t->AlignChar, t->Leader, t->Position);
}

// The first place where two call lists part, with some context, or "".
inline std::string FirstDifference(const std::vector<Call> &want, const std::vector<Call> &got) {
    size_t n = want.size() < got.size() ? want.size() : got.size();
    size_t i = 0;
    while (i < n && want[i] == got[i]) ++i;
    if (i == n && want.size() == got.size()) return "";
    std::string s = "calls differ at " + std::to_string(i) + " (of " + std::to_string(want.size()) + " / " +
                    std::to_string(got.size()) + ")\n";
    size_t from = i > 6 ? i - 6 : 0;
    for (size_t j = from; j < i + 4; ++j) {
        s += "  " + std::to_string(j) + ": ";
        s += j < want.size() ? Describe(want[j]) : std::string("-");
        s += "   |   ";
        s += j < got.size() ? Describe(got[j]) : std::string("-");
        s += "\n";
    }
    return s;
}

// The output routines of a recording host. Host, found through the user
// words (WpfPointerToUser), provides
//   void record(const Call &)         every call but SOTab's and SOBreak's
//   void recordTab(const TabStop *)   SOTab, with the record's address
//   int32_t recordBreak(const Call &) SOBreak; its answer is the routine's
template <typename Host>
struct Recording {
    static Host &H(uint32_t u1, uint32_t u2) { return *static_cast<Host *>(WpfUserToPointer(u1, u2)); }
    // The routine of `Id` with the arguments A before the user words.
    template <int Id, typename... A>
    static int32_t Rec(A... args, uint32_t u1, uint32_t u2) {
        H(u1, u2).record(MakeCall(Id, args...));
        return 0;
    }
    static int32_t Tab(const TabStop *t, uint32_t u1, uint32_t u2) { H(u1, u2).recordTab(t); return 0; }
    static int32_t Break(int32_t k, int32_t z, uint32_t u1, uint32_t u2) {
        return H(u1, u2).recordBreak(MakeCall(SO_BREAK, k, z));
    }

    // Every routine the filter calls, by id: what Install() puts in a
    // block, and what a host driving a loaded module installs through its
    // own entries.
    struct Routine {
        int16_t id;
        WpfRoutine fn;
    };
    // A routine stored under the common pointer type; it must have the
    // signature of its id to be taken for Fn.
    template <typename Fn>
    static WpfRoutine R(Fn f) {
        return reinterpret_cast<WpfRoutine>(f);
    }
    static const std::array<Routine, 16> &Routines() {
        using I = int32_t;
        static const std::array<Routine, 16> table = {{
            {SO_CHAR, R<SOCharFn>(&Rec<SO_CHAR, I>)},
            {SO_CHARX, R<SOCharXFn>(&Rec<SO_CHARX, I, I>)},
            {SO_SPECIAL, R<SOSpecialFn>(&Rec<SO_SPECIAL, I, I>)},
            {SO_ATTR, R<SOAttrFn>(&Rec<SO_ATTR, I, I>)},
            {SO_FONTSIZE, R<SOFontSizeFn>(&Rec<SO_FONTSIZE, I>)},
            {SO_ALIGN, R<SOAlignFn>(&Rec<SO_ALIGN, I>)},
            {SO_INDENTS, R<SOIndentsFn>(&Rec<SO_INDENTS, I, I, I>)},
            {SO_TABSBEGIN, R<SOTabsBeginFn>(&Rec<SO_TABSBEGIN>)},
            {SO_TABSEND, R<SOTabsEndFn>(&Rec<SO_TABSEND>)},
            {SO_TAB, R<SOTabFn>(&Tab)},
            {SO_MARGINS, R<SOMarginsFn>(&Rec<SO_MARGINS, I, I>)},
            {SO_SUBDOC, R<SOSubdocFn>(&Rec<SO_SUBDOC, I, I>)},
            {SO_BREAK, R<SOBreakFn>(&Break)},
            {SO_SECTION, R<SOSectionFn>(&Rec<SO_SECTION, I>)},
            {SO_ERROR, R<SOErrorFn>(&Rec<SO_ERROR, I>)},
            {SO_SPACING, R<SOSpacingFn>(&Rec<SO_SPACING, I, I, I, I>)},
        }};
        return table;
    }
    // The routines and the user words of `host` in block `p`.
    static void Install(Host *host, WpfProc *p) {
        for (const Routine &r : Routines()) VwSetSoRtn(r.id, r.fn, p);
        uint32_t user1, user2;
        WpfPointerToUser(host, &user1, &user2);
        VwSetUser(user1, user2, p);
    }
};

}  // namespace wp4kit

#endif
