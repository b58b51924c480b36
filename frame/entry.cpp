// The filter's face toward the host: the entry table, the identity record,
// stream open and section, information queries, tell and seek of the
// stream, making and releasing the character stream, the empty entries.
#include <cstdlib>
#include <cstring>

#include "routines.h"
#include "state.h"
#include "stream.h"

extern "C" {

// Fills the host's table of entry points and answers several of the calls made through it. WpfProc
// carries the state between calls: VwStreamOpen loads the decoder defaults into WpfSave, and
// VwStreamTell and VwStreamSeek pass the position through its StreamPos. VwLocalUp wraps the
// host's file in a character stream and VwLocalDown takes it apart again. VwLocalUp also empties
// the output routine table, so routines must be installed after it.
const FilterIdentity WpfOverlayId[1] = {{0x03FF, 120, "WordPerfect 4"}};

void **VwGetRtns(void **table, uint16_t capacity) {
    void *const entries[WPF_RTN_DOSPECIAL + 1] = {
        reinterpret_cast<void *>(&VwStreamOpen),
        reinterpret_cast<void *>(&VwStreamSection),
        reinterpret_cast<void *>(&VwStreamRead),
        reinterpret_cast<void *>(&VwStreamTell),
        reinterpret_cast<void *>(&VwStreamSeek),
        reinterpret_cast<void *>(&VwGetInfo),
        reinterpret_cast<void *>(&VwGetData),
        reinterpret_cast<void *>(&VwSetData),
        reinterpret_cast<void *>(&VwLocalUp),
        reinterpret_cast<void *>(&VwLocalDown),
        reinterpret_cast<void *>(&VwAllocProc),
        reinterpret_cast<void *>(&VwFreeProc),
        reinterpret_cast<void *>(&VwSetUser),
        reinterpret_cast<void *>(&VwSetSoRtn),
        reinterpret_cast<void *>(&VwStreamClose),
        nullptr,
        nullptr,
        reinterpret_cast<void *>(&VwStreamReadRecord),
        reinterpret_cast<void *>(&VwDoSpecial),
    };
    // Position 18 only for a table of 19 or more; a table below the required
    // 18 receives what it can hold and nothing past it.
    unsigned n = capacity >= 19 ? 19u : capacity;
    // Slots from n on keep what the caller had: a capacity of 25 writes 0 to 18, one of 18 stops
    // after VwStreamReadRecord.
    for (unsigned i = 0; i < n; ++i) table[i] = entries[i];
    return table;
}

int32_t VwStreamOpen(void *, void *, void *, FilterInfo *info, WpfProc *proc) {
    info->FilterNumber = 120;
    info->FilterSubNumber = 1;
    std::memcpy(info->FilterName, WpfOverlayId[0].Name, sizeof info->FilterName);
    wp4::SetDefaults(&proc->WpfSave);
    // TabBits lies outside WpfSave, so SetDefaults does not reach it.
    std::memset(proc->TabBits, 0, sizeof proc->TabBits);
    return 0;
}

int32_t VwStreamSection(void *, WpfProc *proc) {
    wp4::SoSection(proc, 0);
    return 0;
}

// Answers 1 with the value stored, or 0 for an unknown id with the buffer untouched. No size is
// passed, so the caller must provide room for the longest answer it asks for.
uint16_t VwGetInfo(void *buffer, uint16_t id, void *) {
    // Copied bytewise, as the buffer may have no particular alignment.
    auto put16 = [buffer](uint16_t v) { std::memcpy(buffer, &v, sizeof v); };
    auto puts = [buffer](const char *text) { std::memcpy(buffer, text, std::strlen(text) + 1); };
    switch (id) {
    case 1: put16(WPF_SAVE_SIZE); break;
    case 2: put16(WPF_PROC_FIXED_SIZE); break;
    case 3: put16(0); break;
    case 4: put16(400); break;
    case 5: put16(440); break;
    case 6: put16(1); break;
    case 7: {  // the Id of each identity record, in table order
        auto *out = static_cast<unsigned char *>(buffer);
        for (const FilterIdentity &r : WpfOverlayId) {
            std::memcpy(out, &r.Id, sizeof r.Id);
            out += sizeof r.Id;
        }
        break;
    }
    case 8: puts("Oct 12 1995"); break;
    case 9: puts("17:08:32"); break;
    case 10: put16(0); break;
    case 11: put16(0); break;
    case 12: {
        uint32_t v = 0x12345678;
        std::memcpy(buffer, &v, sizeof v);
        break;
    }
    default: return 0;
    }
    return 1;
}

int32_t VwStreamTell(CharStream *stream, WpfProc *proc) {
    // Stores the offset of the next unread byte, not the host file's own position: BufPos 2048,
    // Count 2048 and Avail 2000 give 2096.
    proc->WpfSave.StreamPos = VwCharTell(stream);
    return 0;
}

int16_t VwStreamSeek(CharStream *stream, WpfProc *proc) {
    return static_cast<int16_t>(VwCharSeek(stream, proc->WpfSave.StreamPos, WPF_SEEK_SET));
}

// When the stream cannot be allocated, *streamOut is null and the answer is still the file, so
// callers must test *streamOut.
HostFile VwLocalUp(HostFile file, CharStream **streamOut, WpfProc *proc) {
    *streamOut = VwBlockToChar(file);
    for (WpfRoutine &r : proc->SoRtn) r = wp4::DummyRoutine();
    return file;
}

CharStream *VwLocalDown(CharStream *stream, HostFile *fileOut, WpfProc *) {
    *fileOut = VwCharToBlock(stream);
    // VwCharToBlock has already freed the stream, so this answer must not be dereferenced. The
    // file stays open, possibly positioned beyond the last byte handed out.
    return stream;
}

// Releases nothing: the stream is freed by VwLocalDown and the state block by VwFreeProc.
void *VwStreamClose(void *a, void *) { return a; }
void *VwStreamReadRecord(void *a, void *, void *) { return a; }
void *VwDoSpecial(void *a, void *, void *, void *, void *, void *) { return a; }
void *VwGetSectionData(void *a, void *) { return a; }
void *VwSetSectionData(void *a, void *) { return a; }

// The memory comes zeroed, or the answer is null on failure; it is released with std::free.
void *SUAlloc(uint32_t size, void *) { return std::calloc(1, size); }

}  // extern "C"
