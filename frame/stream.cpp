// The character stream over a host file object: refill, tell, seek.
#include "stream.h"

#include <cstdlib>

extern "C" {

CharStream *VwBlockToChar(HostFile file) {
    auto *s = static_cast<CharStream *>(std::malloc(sizeof(CharStream)));
    if (!s) return nullptr;
    s->Avail = 0;
    s->Count = 0;
    s->BufPos = 0;
    s->Cur = s->Buffer;
    s->Block = file;
    return s;
}

HostFile VwCharToBlock(CharStream *stream) {
    HostFile file = stream->Block;
    std::free(stream);
    return file;
}

// Refill: pass over the block just used, make sure the host file stands at
// BufPos (somebody may have moved it since), read the next block.
//
// Format notes: Avail keeps falling by one at every GETC past the end, so
// VwCharTell can report end + number of failed reads. It is held at -32767
// at the lowest: one more decrement would wrap the 16-bit count to a
// positive value and send GETC reading outside Buffer.
//
// Offsets are 32-bit, and the largest, 0xFFFFFFFF, stands for the end: no
// block reaches past it. Were one to, the next BufPos would wrap to the
// start of the file and a document longer than 4 GiB would begin again,
// for ever.
int32_t vxfilbuf(CharStream *s) {
    s->BufPos += s->Count;
    uint32_t room = kLastOffset - s->BufPos;
    uint32_t wanted = room < uint32_t{kBlockSize} ? room : uint32_t{kBlockSize};
    uint32_t count = 0;
    if (wanted > 0) {
        HostFile f = s->Block;
        uint32_t pos = 0;
        // A failed Tell stored nothing we can trust: seeking to BufPos is always right.
        if (f->Tell(f, &pos) != 0 || pos != s->BufPos) f->Seek(f, WPF_SEEK_SET, s->BufPos);
        // A failed Read counts as no data, whatever it stored. So does a
        // count larger than asked for, which no honest Read can store.
        if (f->Read(f, s->Buffer, wanted, &count) != 0 || count > wanted) count = 0;
    }
    s->Count = count;
    if (count == 0) {
        if (s->Avail < -32767) s->Avail = -32767;
        return -1;
    }
    s->Avail = static_cast<int16_t>(count - 1);
    s->Cur = s->Buffer + 1;
    return s->Buffer[0];
}

// Held at the largest offset rather than wrapping to the start of the file
// when reads past an end near 4 GiB count on.
uint32_t VwCharTell(CharStream *s) {
    uint64_t at = uint64_t{s->BufPos} + s->Count - static_cast<int64_t>(s->Avail);
    return at < kLastOffset ? static_cast<uint32_t>(at) : kLastOffset;
}

int32_t VwCharSeek(CharStream *s, uint32_t offset, int16_t origin) {
    HostFile f = s->Block;
    if (origin == WPF_SEEK_CUR) {
        offset += VwCharTell(s);
    } else if (origin == WPF_SEEK_END) {
        if (f->Seek(f, WPF_SEEK_END, offset) != 0) return -1;
        if (f->Tell(f, &offset) != 0) return -1;
    }
    // Inside the current block (bytes already read included): no host call.
    if (offset >= s->BufPos && offset - s->BufPos < s->Count) {
        s->Avail = static_cast<int16_t>(s->Count - (offset - s->BufPos));
        s->Cur = s->Buffer + (s->Count - static_cast<uint32_t>(s->Avail));
        return 0;
    }
    s->Count = 0;
    s->Avail = 0;
    int32_t r = f->Seek(f, WPF_SEEK_SET, offset);
    s->BufPos = offset;
    return r != 0 ? -1 : 0;
}

int32_t GetInt(CharStream *stream, WpfProc *) {
    GETC(stream);
    GETC(stream);
    return 0;
}

}  // extern "C"
