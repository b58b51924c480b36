// Adapters around the host's file object: one per routine, turning the
// host's result convention (0 or anything else) into the filter's (0 or -1,
// or the value asked for), and the opening of a further file by name.
#include <cstring>

#include "stream.h"

extern "C" {

int32_t VwBlockRead(HostFile file, void *buffer, uint16_t size, uint16_t *count) {
    uint32_t got = 0;  // stored as 0 when a failing Read stores no count
    int32_t r = file->Read(file, buffer, size, &got);
    *count = static_cast<uint16_t>(got);
    return r != 0 ? -1 : 0;
}

int32_t VwBlockSeek(HostFile file, int32_t offset, uint16_t origin) {
    return file->Seek(file, static_cast<int32_t>(origin), static_cast<uint32_t>(offset)) != 0 ? -1 : 0;
}

uint32_t VwBlockTell(HostFile file) {
    uint32_t pos = 0;
    if (file->Tell(file, &pos) != 0) return 0xFFFFFFFFu;
    return pos;
}

int32_t VwBlockClose(HostFile file) {
    file->Close(file);
    return 0;
}

// Opens `name` through the Open routine of an open file object: first by the
// name as given (kind 1), then by its base name next to `file` (kind 9).
//
// Format notes: the base name is the text after the last '\', '/' or ':',
// unless the only separator is the first character, in which case it is the
// whole name. A base name too long for RelatedOpen.BaseName (256 bytes with
// its NUL) cannot name the file asked for, so the second attempt is not
// made and the open fails.
HostFile VwBlockOpen(HostFile file, const char *name, uint16_t) {
    if (name[0] == '\0') return WPF_BAD_FILE;
    HostFile opened = nullptr;
    if (file->Open(&opened, WPF_OPEN_NAME, name, 1) == 0) return opened;

    const char *end = name + std::strlen(name);
    const char *p = end;
    while (p > name && *p != '\\' && *p != '/' && *p != ':') --p;
    const char *base = (p == name) ? name : p + 1;
    size_t len = static_cast<size_t>(end - base);
    if (len >= WPF_BASE_NAME_SIZE) return WPF_BAD_FILE;

    RelatedOpen related;
    related.Anchor = file;
    std::memset(related.BaseName, 0, sizeof related.BaseName);
    std::memcpy(related.BaseName, base, len);
    opened = nullptr;
    if (file->Open(&opened, WPF_OPEN_RELATED, &related, 1) == 0) return opened;
    return WPF_BAD_FILE;
}

CharStream *VwCharBlockOpen(CharStream *stream, const char *name, uint16_t mode) {
    HostFile file = VwBlockOpen(stream->Block, name, mode);
    if (file == WPF_BAD_FILE) return WPF_BAD_STREAM;
    CharStream *s = VwBlockToChar(file);
    if (!s) {
        VwBlockClose(file);  // nobody else holds it: do not leak the host's object
        return WPF_BAD_STREAM;
    }
    return s;
}

int32_t VwCharBlockClose(CharStream *stream) {
    VwBlockClose(VwCharToBlock(stream));
    return 0;
}

}  // extern "C"
