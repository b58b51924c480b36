// Calls to the host's output routines. Every routine is looked up in SoRtn
// at the moment of the call and receives User1, User2 last. A slot holding
// SODummy is not called through the routine's own type (that would be
// undefined behaviour): the answer is then the first argument, which is
// exactly what SODummy answers.
#ifndef WP4_FRAME_ROUTINES_H
#define WP4_FRAME_ROUTINES_H

#include "wp4filter.h"

namespace wp4 {

inline WpfRoutine DummyRoutine() { return reinterpret_cast<WpfRoutine>(&SODummy); }

template <typename Fn>
inline Fn Slot(const WpfProc *p, int id) {
    WpfRoutine r = p->SoRtn[id - 1];
    return r == DummyRoutine() ? nullptr : reinterpret_cast<Fn>(r);
}

inline void SoChar(WpfProc *p, int32_t ch) {
    if (auto f = Slot<SOCharFn>(p, SO_CHAR)) f(ch, p->User1, p->User2);
}
inline void SoCharX(WpfProc *p, int32_t code, int32_t kind) {
    if (auto f = Slot<SOCharXFn>(p, SO_CHARX)) f(code, kind, p->User1, p->User2);
}
inline void SoSpecial(WpfProc *p, int32_t kind, int32_t variant) {
    if (auto f = Slot<SOSpecialFn>(p, SO_SPECIAL)) f(kind, variant, p->User1, p->User2);
}
inline void SoAttr(WpfProc *p, int32_t attr, int32_t on) {
    if (auto f = Slot<SOAttrFn>(p, SO_ATTR)) f(attr, on, p->User1, p->User2);
}
inline void SoFontSize(WpfProc *p, int32_t size) {
    if (auto f = Slot<SOFontSizeFn>(p, SO_FONTSIZE)) f(size, p->User1, p->User2);
}
inline void SoAlign(WpfProc *p, int32_t align) {
    if (auto f = Slot<SOAlignFn>(p, SO_ALIGN)) f(align, p->User1, p->User2);
}
inline void SoIndents(WpfProc *p, int32_t left, int32_t right, int32_t first) {
    if (auto f = Slot<SOIndentsFn>(p, SO_INDENTS)) f(left, right, first, p->User1, p->User2);
}
inline void SoTabsBegin(WpfProc *p) {
    if (auto f = Slot<SOTabsBeginFn>(p, SO_TABSBEGIN)) f(p->User1, p->User2);
}
inline void SoTabsEnd(WpfProc *p) {
    if (auto f = Slot<SOTabsEndFn>(p, SO_TABSEND)) f(p->User1, p->User2);
}
inline void SoTab(WpfProc *p, const TabStop *tab) {
    if (auto f = Slot<SOTabFn>(p, SO_TAB)) f(tab, p->User1, p->User2);
}
inline void SoMargins(WpfProc *p, int32_t left, int32_t right) {
    if (auto f = Slot<SOMarginsFn>(p, SO_MARGINS)) f(left, right, p->User1, p->User2);
}
inline void SoSubdoc(WpfProc *p, int32_t type, int32_t subtype) {
    if (auto f = Slot<SOSubdocFn>(p, SO_SUBDOC)) f(type, subtype, p->User1, p->User2);
}
// The one answer the filter reads.
inline int32_t SoBreak(WpfProc *p, int32_t kind) {
    if (auto f = Slot<SOBreakFn>(p, SO_BREAK)) return f(kind, 0, p->User1, p->User2);
    return kind;
}
inline void SoSection(WpfProc *p, int32_t zero) {
    if (auto f = Slot<SOSectionFn>(p, SO_SECTION)) f(zero, p->User1, p->User2);
}
inline void SoError(WpfProc *p, int32_t code) {
    if (auto f = Slot<SOErrorFn>(p, SO_ERROR)) f(code, p->User1, p->User2);
}
inline void SoSpacing(WpfProc *p, int32_t kind, int32_t distance, int32_t a, int32_t b) {
    if (auto f = Slot<SOSpacingFn>(p, SO_SPACING)) f(kind, distance, a, b, p->User1, p->User2);
}

}  // namespace wp4

#endif
