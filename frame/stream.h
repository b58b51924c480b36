// The character stream: one block of up to 2048 bytes over the host's file
// object, handed out a byte at a time by GETC.
#ifndef WP4_FRAME_STREAM_H
#define WP4_FRAME_STREAM_H

#include "wp4filter.h"

enum { kBlockSize = 2048 };
// The largest offset: the end of whatever the stream can address.
constexpr uint32_t kLastOffset = 0xFFFFFFFFu;

struct CharStream {
    int16_t Avail;     // unread bytes left in Buffer; negative once a refill found nothing
    uint32_t Count;    // valid bytes in Buffer, 0..2048
    uint32_t BufPos;   // file offset of Buffer[0]
    uint8_t Buffer[kBlockSize];
    const uint8_t *Cur;  // next unread byte while Avail > 0
    HostFile Block;      // the host's file object
};

// The next byte 0..255, or -1 when nothing can be read (again at every later
// call). The common path is a decrement, a test and a load; only an
// exhausted block calls the refill.
static inline int GETC(CharStream *s) {
    s->Avail = static_cast<int16_t>(s->Avail - 1);
    if (s->Avail >= 0) return *s->Cur++;
    return vxfilbuf(s);
}

#endif
