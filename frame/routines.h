// Calls to the host's output routines. Every routine is looked up in SoRtn
// at the moment of the call and receives User1, User2 last. A slot holding
// SODummy is not called through the routine's own type (that would be
// undefined behaviour): the answer is then the first argument, which is
// exactly what SODummy answers. No slot is ever null: VwAllocProc and
// VwLocalUp fill the table with SODummy, and VwSetSoRtn puts SODummy back
// for a null routine. So a call needs one test, and SOChar's, made for
// almost every byte of a document, stays short.
#ifndef WP4_FRAME_ROUTINES_H
#define WP4_FRAME_ROUTINES_H

#include "wp4filter.h"

namespace wp4 {

inline WpfRoutine DummyRoutine() { return reinterpret_cast<WpfRoutine>(&SODummy); }

// Calls the routine of `id` through its own type Fn with `args`, User1 and
// User2, unless the slot holds SODummy.
template <typename Fn, typename... Args>
inline void Call(const WpfProc *p, int id, Args... args) {
    WpfRoutine r = p->SoRtn[id - 1];
    if (r != DummyRoutine()) reinterpret_cast<Fn>(r)(args..., p->User1, p->User2);
}

inline void SoChar(WpfProc *p, int32_t ch) { Call<SOCharFn>(p, SO_CHAR, ch); }
inline void SoCharX(WpfProc *p, int32_t code, int32_t kind) {
    Call<SOCharXFn>(p, SO_CHARX, code, kind);
}
inline void SoSpecial(WpfProc *p, int32_t kind, int32_t variant) {
    Call<SOSpecialFn>(p, SO_SPECIAL, kind, variant);
}
inline void SoAttr(WpfProc *p, int32_t attr, int32_t on) { Call<SOAttrFn>(p, SO_ATTR, attr, on); }
inline void SoFontSize(WpfProc *p, int32_t size) { Call<SOFontSizeFn>(p, SO_FONTSIZE, size); }
inline void SoAlign(WpfProc *p, int32_t align) { Call<SOAlignFn>(p, SO_ALIGN, align); }
inline void SoIndents(WpfProc *p, int32_t left, int32_t right, int32_t first) {
    Call<SOIndentsFn>(p, SO_INDENTS, left, right, first);
}
inline void SoTabsBegin(WpfProc *p) { Call<SOTabsBeginFn>(p, SO_TABSBEGIN); }
inline void SoTabsEnd(WpfProc *p) { Call<SOTabsEndFn>(p, SO_TABSEND); }
inline void SoTab(WpfProc *p, const TabStop *tab) { Call<SOTabFn>(p, SO_TAB, tab); }
inline void SoMargins(WpfProc *p, int32_t left, int32_t right) {
    Call<SOMarginsFn>(p, SO_MARGINS, left, right);
}
inline void SoSubdoc(WpfProc *p, int32_t type, int32_t subtype) {
    Call<SOSubdocFn>(p, SO_SUBDOC, type, subtype);
}
// The one answer the filter reads; SODummy's is the kind.
inline int32_t SoBreak(WpfProc *p, int32_t kind) {
    WpfRoutine r = p->SoRtn[SO_BREAK - 1];
    if (r == DummyRoutine()) return kind;
    return reinterpret_cast<SOBreakFn>(r)(kind, 0, p->User1, p->User2);
}
inline void SoSection(WpfProc *p, int32_t zero) { Call<SOSectionFn>(p, SO_SECTION, zero); }
inline void SoError(WpfProc *p, int32_t code) { Call<SOErrorFn>(p, SO_ERROR, code); }
inline void SoSpacing(WpfProc *p, int32_t kind, int32_t distance, int32_t a, int32_t b) {
    Call<SOSpacingFn>(p, SO_SPACING, kind, distance, a, b);
}

// The optional code routine: installed or not. Asked only where a code is
// passed over or reduced, never for a character.
inline bool Reporting(const WpfProc *p) { return p->SoRtn[SO_CODE - 1] != DummyRoutine(); }
inline void SoCode(WpfProc *p, int32_t code, const uint8_t *payload, int32_t length, uint32_t offset) {
    Call<SOCodeFn>(p, SO_CODE, code, length > 0 ? payload : nullptr, length, offset);
}

}  // namespace wp4

#endif
