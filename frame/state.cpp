// The per-stream state block: allocation, the resumable record, the output
// routine table and the user words.
#include <cstdlib>
#include <cstring>

#include "routines.h"
#include "state.h"

namespace wp4 {

void SetDefaults(WpfSave *s) {
    for (TabStop &t : s->Tabs) t.Position = 0;
    s->LeftMargin = 1440;    // one inch
    s->RightMargin = 10800;  // seven and a half inches from the left edge
    s->IndentLeft = 0;
    s->IndentRight = 0;
    s->IndentFirst = 0;
    s->LineHeight = 240;     // 6 lines per inch
    s->Spacing = 2;          // single spacing, in half lines
    s->FontSize = 24;        // pitch 10
    s->AlignChar = '.';
    s->Pad0 = 0;
    s->SubdocType = 0;
    s->SubdocSubtype = 0;
    s->ColumnDefPos = 0;
    s->InPageSubdoc = 0;
    s->InNoteSubdoc = 0;
    s->Bold = 0;
    s->Underline = 0;
    s->Strikeout = 0;
    s->ScriptPending = 0;
    s->UnderlineMode = 0;
    s->Reserved = 0;
    s->ColumnCount = 0;
    std::memset(s->Pad1, 0, sizeof s->Pad1);
}

}  // namespace wp4

extern "C" {

int32_t SODummy(int32_t first, ...) { return first; }

// The block is cleared, and both records hold the stream defaults, so that
// nothing in it is ever undefined: a subdocument end that finds no earlier
// save restores the defaults, and a tab record filled by a tab type that
// leaves Type and Leader alone still reads as a plain left stop.
WpfProc *VwAllocProc(void) {
    auto *p = static_cast<WpfProc *>(std::calloc(1, sizeof(WpfProc)));
    if (!p) return nullptr;
    for (TabStop &t : p->WpfSave.Tabs) t.Type = WPF_TAB_LEFT;
    wp4::SetDefaults(&p->WpfSave);
    p->OuterSave = p->WpfSave;
    for (WpfRoutine &r : p->SoRtn) r = wp4::DummyRoutine();
    return p;
}

// Answers its argument, as every entry with nothing to report; the value no
// longer designates anything and is never dereferenced, which the compiler's
// use-after-free check cannot tell from a real use.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
WpfProc *VwFreeProc(WpfProc *proc) {
    std::free(proc);
    return proc;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

void *VwGetData(void *data, WpfProc *proc) {
    std::memcpy(data, &proc->WpfSave, sizeof(WpfSave));
    return data;
}

void *VwSetData(void *data, WpfProc *proc) {
    std::memcpy(&proc->WpfSave, data, sizeof(WpfSave));
    return data;
}

int16_t VwSetSoRtn(int16_t id, WpfRoutine routine, WpfProc *proc) {
    if (id >= 1 && id <= WPF_ROUTINE_COUNT)
        proc->SoRtn[id - 1] = routine ? routine : wp4::DummyRoutine();
    return id;
}

uint32_t VwSetUser(uint32_t user1, uint32_t user2, WpfProc *proc) {
    proc->User1 = user1;
    proc->User2 = user2;
    return user1;
}

}  // extern "C"
