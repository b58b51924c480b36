/*
 * wp4filter.h - the host interface of the WordPerfect 4 document filter.
 *
 * A host drives one document stream through the entry points below:
 *
 *   VwGetRtns       the entry table
 *   VwAllocProc     a new state block (WpfProc)
 *   VwLocalUp       a character stream over the host's file object; every
 *                   output routine slot is reset to SODummy
 *   VwSetSoRtn      once per output routine the host provides
 *   VwSetUser       the two user words handed to every output routine
 *   VwStreamOpen    the filter's description and the default decoder state
 *   VwStreamSection SOSection(0)
 *   VwStreamRead    as often as the host likes; each call replays the
 *                   current format state, then decodes up to a break
 *   VwStreamTell + VwGetData      mark a place (532-byte record)
 *   VwSetData + VwStreamSeek      return to it
 *   VwStreamClose, VwLocalDown, VwFreeProc   at the end
 *
 * Every result is a small integer: 0 success, -1 failure or end of data.
 * The filter keeps no global mutable state: one loaded module serves any
 * number of streams, each with its own state block and stream.
 *
 * This header compiles as C11 and as C++. The record layouts are part of the
 * host interface and are pinned by the static asserts at the end.
 */
#ifndef WP4FILTER_H
#define WP4FILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define WPF_API __declspec(dllexport)
#else
#  define WPF_API __attribute__((visibility("default")))
#endif

/* Conversions in the macros and inline functions below: C++'s named casts
 * in C++ (so the header is clean under -Wold-style-cast), a C cast in C. */
#ifdef __cplusplus
#  define WPF_CAST_(type, value) static_cast<type>(value)
#  define WPF_PTR_CAST_(type, value) reinterpret_cast<type>(value)
#else
#  define WPF_CAST_(type, value) ((type)(value))
#  define WPF_PTR_CAST_(type, value) ((type)(value))
#endif

/* ------------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------- */

/* Tab stop types (TabStop.Type). */
enum {
    WPF_TAB_LEFT = 1,
    WPF_TAB_RIGHT = 2,
    WPF_TAB_CENTER = 3,
    WPF_TAB_DECIMAL = 4
};

/* One tab stop. SOTab receives the address of a record inside Tabs. */
typedef struct TabStop {
    uint16_t Type;        /* 1 left, 2 right, 3 centre, 4 decimal            */
    uint16_t AlignChar;   /* decimal stops: the alignment character, else 0  */
    uint16_t Leader;      /* 0 none, 0x2E dot leader                         */
    uint8_t  Reserved[2]; /* not written by the decoder                      */
    int32_t  Position;    /* twips from the left margin; in use when > 0     */
} TabStop;

#define WPF_TAB_COUNT 40

/* The resumable decoder state: 532 bytes, no pointers. */
typedef struct WpfSave {
    uint32_t StreamPos;     /* byte offset stored by VwStreamTell             */
    uint32_t LeftMargin;    /* twips from the page's left edge                */
    uint32_t RightMargin;   /* twips from the page's left edge                */
    int32_t  IndentLeft;    /* twips                                          */
    int32_t  IndentRight;   /* twips                                          */
    int32_t  IndentFirst;   /* twips                                          */
    uint16_t LineHeight;    /* twips per line, 1440 / lines per inch          */
    uint16_t Spacing;       /* half lines                                     */
    uint16_t FontSize;      /* 240 / pitch                                    */
    uint8_t  AlignChar;     /* decimal alignment character                    */
    uint8_t  Pad0;          /* alignment padding, always 0 after VwStreamOpen */
    uint16_t SubdocType;    /* 0 main text, 1 header/footer, 3 note, 4 page   */
    uint16_t SubdocSubtype;
    uint32_t ColumnDefPos;  /* offset after the column count byte of 0xDD/0xF3 */
    uint8_t  InPageSubdoc;
    uint8_t  InNoteSubdoc;
    uint8_t  Bold;
    uint8_t  Underline;
    uint8_t  Strikeout;
    uint8_t  ScriptPending; /* 0 none, 1 attribute 10, 2 attribute 11        */
    uint8_t  UnderlineMode; /* 0..3                                           */
    uint8_t  Reserved;      /* always 0                                       */
    uint8_t  ColumnCount;   /* 0..127                                         */
    uint8_t  Pad1[3];       /* alignment padding, always 0 after VwStreamOpen */
    TabStop  Tabs[WPF_TAB_COUNT];
} WpfSave;

#define WPF_SAVE_SIZE 532
#define WPF_PROC_FIXED_SIZE 1248
#define WPF_ROUTINE_COUNT 65

/* Output routines are stored under one common pointer type and called
 * through the signature of their id (below). */
typedef void (*WpfRoutine)(void);

/* The per-stream state block. */
typedef struct WpfProc {
    struct WpfSave WpfSave;    /* resumable decoder state                     */
    struct WpfSave OuterSave;  /* main text's state while a subdocument runs  */
    int32_t  ColumnWidth[25];  /* twips, written by 0xDD and 0xF3, never read  */
    uint8_t  TabBits[40];      /* tab bitmap of the last 0xF1                 */
    uint8_t  TabTypes[40];     /* packed tab type nibbles of the last 0xF1    */
    uint8_t  AlignActive;      /* centring or flush right in force            */
    uint8_t  TabCount;         /* tabs since the last hard return or page     */
    uint8_t  Pad2[2];
    WpfRoutine SoRtn[WPF_ROUTINE_COUNT]; /* slot i holds routine id i + 1     */
    uint32_t User1;
    uint32_t User2;
} WpfProc;

/* Filled by VwStreamOpen. */
typedef struct FilterInfo {
    uint16_t FilterNumber;     /* 120 */
    uint16_t FilterSubNumber;  /* 1   */
    char     FilterName[14];   /* "WordPerfect 4" */
} FilterInfo;

/* The filter's identity records (WpfOverlayId). */
typedef struct FilterIdentity {
    uint16_t Id;               /* 0x03FF */
    uint8_t  FilterNumber;     /* 120 */
    char     Name[41];         /* "WordPerfect 4", zero-filled */
} FilterIdentity;

/* ------------------------------------------------------------------------
 * The host's file object
 * ---------------------------------------------------------------------- */

typedef struct HostFileRoutines *HostFile;

/* A host file object begins with this record; what follows is the host's.
 * Every routine answers 0 for success and anything else for failure. */
typedef struct HostFileRoutines {
    int32_t (*Close)(HostFile file);
    int32_t (*Read)(HostFile file, void *dest, uint32_t wanted, uint32_t *count);
    void    (*Unused2)(void);
    int32_t (*Seek)(HostFile file, int32_t origin, uint32_t offset);
    int32_t (*Tell)(HostFile file, uint32_t *position);
    void    (*Unused5)(void);
    int32_t (*Open)(HostFile *newFile, int32_t kind, const void *what, int32_t one);
} HostFileRoutines;

/* Seek origins. */
enum { WPF_SEEK_SET = 0, WPF_SEEK_CUR = 1, WPF_SEEK_END = 2 };

/* Open kinds. */
enum {
    WPF_OPEN_NAME = 1,    /* what: a NUL-terminated name            */
    WPF_OPEN_RELATED = 9  /* what: a RelatedOpen record             */
};

#define WPF_BASE_NAME_SIZE 256

/* Handed to Open with kind 9: a file next to Anchor, by base name. */
typedef struct RelatedOpen {
    HostFile Anchor;
    char     BaseName[WPF_BASE_NAME_SIZE];
} RelatedOpen;

/* What VwBlockOpen and VwCharBlockOpen answer on failure (all bits set). */
#define WPF_BAD_FILE WPF_PTR_CAST_(HostFile, WPF_CAST_(intptr_t, -1))
#define WPF_BAD_STREAM WPF_PTR_CAST_(CharStream *, WPF_CAST_(intptr_t, -1))

/* The buffered byte stream; opaque to the host. */
typedef struct CharStream CharStream;

/* ------------------------------------------------------------------------
 * Output routines: ids and signatures. User1 and User2 come last in every
 * call. Only SOBreak's answer is read.
 * ---------------------------------------------------------------------- */

enum {
    SO_CHAR = 1,
    SO_CHARX = 2,
    SO_SPECIAL = 3,
    SO_ATTR = 4,
    SO_FONTSIZE = 5,
    SO_ALIGN = 6,
    SO_INDENTS = 7,
    SO_TABSBEGIN = 8,
    SO_TABSEND = 9,
    SO_TAB = 10,
    SO_MARGINS = 11,
    SO_SUBDOC = 12,
    SO_BREAK = 13,
    SO_SECTION = 26,
    SO_ERROR = 29,
    SO_SPACING = 46,
    SO_CODE = 47      /* optional: the codes the filter passes over (below) */
};

/* SOSpecial kinds. The soft hyphen (codes 0xAC to 0xAE) marks where a word
 * may be broken; it is not a character of the text. */
enum { SO_SPECIAL_TAB = 1, SO_SPECIAL_SOFT_HYPHEN = 3, SO_SPECIAL_PAGE = 4,
       SO_SPECIAL_HARDSPACE = 6, SO_SPECIAL_HYPHEN = 7 };
/* SOAttr attributes. Underline has four modes (code 0xDA) and three
 * attributes: one for mode 0, one for mode 2, one shared by modes 1 and 3.
 * The one-character scripts are named by the code that begins them; which
 * way each one moves its character is the host's reading. */
enum { SO_ATTR_BOLD = 2, SO_ATTR_UNDERLINE_MODE2 = 4, SO_ATTR_UNDERLINE_ODD_MODES = 5,
       SO_ATTR_SCRIPT_BD = 10, SO_ATTR_SCRIPT_BC = 11, SO_ATTR_STRIKEOUT = 12,
       SO_ATTR_UNDERLINE_MODE0 = 13 };
/* SOAlign values */
enum { SO_ALIGN_LEFT = 1, SO_ALIGN_RIGHT = 2, SO_ALIGN_CENTER = 3 };
/* SOBreak kinds */
enum { SO_BREAK_HARD_RETURN = 1, SO_BREAK_EOF = 2, SO_BREAK_SUBDOC_START = 6,
       SO_BREAK_SUBDOC_END = 7 };
/* SOSubdoc types */
enum { SO_SUBDOC_HEADER = 1, SO_SUBDOC_NOTE = 3, SO_SUBDOC_PAGE = 4 };

/* The user words can carry a pointer of the host's (its context), split in
 * two: the low 32 bits in User1, the high 32 bits in User2 (0 where pointers
 * are 32 bits wide). The value goes through a 64-bit integer, so no shift is
 * wider than its operand. */
static inline void WpfPointerToUser(const void *pointer, uint32_t *user1, uint32_t *user2) {
    uint64_t v = WPF_CAST_(uint64_t, WPF_PTR_CAST_(uintptr_t, pointer));
    *user1 = WPF_CAST_(uint32_t, v);
    *user2 = WPF_CAST_(uint32_t, v >> 32);
}
static inline void *WpfUserToPointer(uint32_t user1, uint32_t user2) {
    return WPF_PTR_CAST_(void *, WPF_CAST_(uintptr_t, (WPF_CAST_(uint64_t, user2) << 32) | user1));
}

typedef int32_t (*SOCharFn)(int32_t ch, uint32_t user1, uint32_t user2);
typedef int32_t (*SOCharXFn)(int32_t code, int32_t kind, uint32_t user1, uint32_t user2);
typedef int32_t (*SOSpecialFn)(int32_t kind, int32_t variant, uint32_t user1, uint32_t user2);
typedef int32_t (*SOAttrFn)(int32_t attribute, int32_t on, uint32_t user1, uint32_t user2);
typedef int32_t (*SOFontSizeFn)(int32_t size, uint32_t user1, uint32_t user2);
typedef int32_t (*SOAlignFn)(int32_t alignment, uint32_t user1, uint32_t user2);
typedef int32_t (*SOIndentsFn)(int32_t left, int32_t right, int32_t first,
                               uint32_t user1, uint32_t user2);
typedef int32_t (*SOTabsBeginFn)(uint32_t user1, uint32_t user2);
typedef int32_t (*SOTabsEndFn)(uint32_t user1, uint32_t user2);
typedef int32_t (*SOTabFn)(const TabStop *tab, uint32_t user1, uint32_t user2);
typedef int32_t (*SOMarginsFn)(int32_t left, int32_t right, uint32_t user1, uint32_t user2);
typedef int32_t (*SOSubdocFn)(int32_t type, int32_t subtype, uint32_t user1, uint32_t user2);
typedef int32_t (*SOBreakFn)(int32_t kind, int32_t zero, uint32_t user1, uint32_t user2);
typedef int32_t (*SOSectionFn)(int32_t zero, uint32_t user1, uint32_t user2);
typedef int32_t (*SOErrorFn)(int32_t code, uint32_t user1, uint32_t user2);
typedef int32_t (*SOSpacingFn)(int32_t kind, int32_t distance, int32_t a, int32_t b,
                               uint32_t user1, uint32_t user2);

/* SOCode, routine id 47: optional. The filter calls it only when the host
 * has installed it; a host that has not sees no other call and no other
 * read than without it. It tells the host of the codes the filter passes
 * over or reduces, so that a host that wants them needs no second decoder:
 *
 *   code     the code byte
 *   payload  the bytes read after the code byte, in order, up to (not
 *            including) its closing code; valid during the call only.
 *            Null when length is 0.
 *   length   their number; at most WPF_CODE_PAYLOAD_MAX: of a longer
 *            variable-length code the first WPF_CODE_PAYLOAD_MAX are given
 *   offset   the stream offset of the code byte
 *
 * It is called for
 *   - every byte value the filter ignores (0x00-0x08, 0x0E-0x1F, 0x80-0x87,
 *     0x8A, 0x8B, 0x8D-0x91, 0x96-0x9B, 0x9E, 0x9F, 0xA1-0xA8, 0xB1-0xBB,
 *     0xBE, 0xBF, 0xF4-0xFE), among them 0x02 page number, 0x87 column mode
 *     on, 0x8D the number of the note, 0x90/0x91 redline on/off: length 0;
 *   - every fixed-length code it skips (0xC5-0xCA, 0xCD-0xD0, 0xD3, 0xD4,
 *     0xD6, 0xD9, 0xDB, 0xDE, 0xE3-0xE8, 0xEB, 0xEC, 0xEE, 0xEF, 0xF0;
 *     e.g. 0xC6 page-number position, 0xC7 page number, 0xC9 the tab set of
 *     4.1 and earlier, 0xE4 next note number): its whole payload;
 *   - every variable-length code it skips (0xD7, 0xDC, 0xDF, 0xE9, 0xEA,
 *     0xED): the bytes before the byte that ends it;
 *   - the column definitions 0xDD and 0xF3, which the filter keeps but does
 *     not send: their whole payload;
 *   - the codes it reduces: 0x88 (also ends column mode), 0x8C, 0xAF (a
 *     hard return, the last two ending a line with the end of a page or of
 *     text columns), 0xB0 (a hard page ending text columns): length 0;
 *     0xC4 whose first payload byte is not 0x0A, sent as a tab: its three
 *     bytes, the first naming the alignment character, its high bit a dot
 *     leader; 0xD2 and 0xE2 when they start a note: every byte read after
 *     the code byte (0xE2: the definition byte, the number as two 7-bit
 *     bytes high first, ..., 0xFF, the left and right margin columns).
 *
 * When: after the code's own calls and after its closing code has matched,
 * except that it comes before the SOBreak the code sends (the hard returns'
 * SOBreak(1, 0), a note's SOBreak(6, 0)): a host is told what a code means
 * before it acts on the break, whatever its answer to that break. A code
 * whose closing code does not match is not reported: SOError(1) tells of
 * it; nor is a variable-length code that the end of the document cuts off.
 * Whether it is installed is looked at when a read call begins: a routine
 * installed or removed during a read call takes effect at the next one.
 * Its answer is not read. */
#define WPF_CODE_PAYLOAD_MAX 256
typedef int32_t (*SOCodeFn)(int32_t code, const uint8_t *payload, int32_t length, uint32_t offset,
                            uint32_t user1, uint32_t user2);

/* The do-nothing routine in every slot the host has not filled. It answers
 * its first argument. The filter never calls it through another routine's
 * type: a call site that finds SODummy in a slot takes the first argument
 * as the answer instead. */
WPF_API int32_t SODummy(int32_t first, ...);

/* ------------------------------------------------------------------------
 * Entry points
 * ---------------------------------------------------------------------- */

/* Entry table positions written by VwGetRtns. */
enum {
    WPF_RTN_STREAMOPEN = 0, WPF_RTN_STREAMSECTION = 1, WPF_RTN_STREAMREAD = 2,
    WPF_RTN_STREAMTELL = 3, WPF_RTN_STREAMSEEK = 4, WPF_RTN_GETINFO = 5,
    WPF_RTN_GETDATA = 6, WPF_RTN_SETDATA = 7, WPF_RTN_LOCALUP = 8,
    WPF_RTN_LOCALDOWN = 9, WPF_RTN_ALLOCPROC = 10, WPF_RTN_FREEPROC = 11,
    WPF_RTN_SETUSER = 12, WPF_RTN_SETSORTN = 13, WPF_RTN_STREAMCLOSE = 14,
    WPF_RTN_STREAMREADRECORD = 17, WPF_RTN_DOSPECIAL = 18
};
#define WPF_RTN_MIN_CAPACITY 18

/* Fills positions 0..17 of table (15 and 16 null) and position 18 when
 * capacity >= 19; answers table. A table with room for fewer than 18
 * entries receives only the positions it can hold. */
WPF_API void **VwGetRtns(void **table, uint16_t capacity);

WPF_API WpfProc *VwAllocProc(void);
WPF_API WpfProc *VwFreeProc(WpfProc *proc);
WPF_API void *VwGetData(void *data, WpfProc *proc);
WPF_API void *VwSetData(void *data, WpfProc *proc);
WPF_API int16_t VwSetSoRtn(int16_t id, WpfRoutine routine, WpfProc *proc);
WPF_API uint32_t VwSetUser(uint32_t user1, uint32_t user2, WpfProc *proc);

WPF_API HostFile VwLocalUp(HostFile file, CharStream **streamOut, WpfProc *proc);
WPF_API CharStream *VwLocalDown(CharStream *stream, HostFile *fileOut, WpfProc *proc);

WPF_API int32_t VwStreamOpen(void *a, void *b, void *c, FilterInfo *info, WpfProc *proc);
WPF_API int32_t VwStreamSection(void *a, WpfProc *proc);
WPF_API int32_t VwStreamRead(CharStream *stream, WpfProc *proc);
WPF_API int32_t VwStreamTell(CharStream *stream, WpfProc *proc);
WPF_API int16_t VwStreamSeek(CharStream *stream, WpfProc *proc);
WPF_API uint16_t VwGetInfo(void *buffer, uint16_t id, void *unused);

/* Entries that do nothing and answer their first argument. */
WPF_API void *VwStreamClose(void *a, void *b);
WPF_API void *VwStreamReadRecord(void *a, void *b, void *c);
WPF_API void *VwDoSpecial(void *a, void *b, void *c, void *d, void *e, void *f);
WPF_API void *VwGetSectionData(void *a, void *b);
WPF_API void *VwSetSectionData(void *a, void *b);

/* Zero-filled heap block, or null. */
WPF_API void *SUAlloc(uint32_t size, void *unused);

/* The identity records, one here. */
WPF_API extern const FilterIdentity WpfOverlayId[1];

/* ------------------------------------------------------------------------
 * Byte input
 * ---------------------------------------------------------------------- */

WPF_API CharStream *VwBlockToChar(HostFile file);
WPF_API HostFile VwCharToBlock(CharStream *stream);
WPF_API int32_t vxfilbuf(CharStream *stream);
WPF_API uint32_t VwCharTell(CharStream *stream);
WPF_API int32_t VwCharSeek(CharStream *stream, uint32_t offset, int16_t origin);
WPF_API int32_t GetInt(CharStream *stream, WpfProc *proc);

/* Block file adapters over a host file object. */
WPF_API int32_t VwBlockRead(HostFile file, void *buffer, uint16_t size, uint16_t *count);
WPF_API int32_t VwBlockSeek(HostFile file, int32_t offset, uint16_t origin);
WPF_API uint32_t VwBlockTell(HostFile file);
WPF_API int32_t VwBlockClose(HostFile file);
WPF_API HostFile VwBlockOpen(HostFile file, const char *name, uint16_t mode);
WPF_API CharStream *VwCharBlockOpen(CharStream *stream, const char *name, uint16_t mode);
WPF_API int32_t VwCharBlockClose(CharStream *stream);

/* ------------------------------------------------------------------------
 * Layout of the host interface
 * ---------------------------------------------------------------------- */

#ifdef __cplusplus
#  define WPF_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  define WPF_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

WPF_STATIC_ASSERT(sizeof(TabStop) == 12, "TabStop is 12 bytes");
WPF_STATIC_ASSERT(offsetof(TabStop, Position) == 8, "TabStop.Position at 8");
WPF_STATIC_ASSERT(sizeof(WpfSave) == WPF_SAVE_SIZE, "WpfSave is 532 bytes");
WPF_STATIC_ASSERT(offsetof(WpfSave, Tabs) == 52, "Tabs at 52");
WPF_STATIC_ASSERT(offsetof(WpfProc, SoRtn) == WPF_PROC_FIXED_SIZE, "SoRtn at 1248");
WPF_STATIC_ASSERT(sizeof(FilterIdentity) == 44, "FilterIdentity is 44 bytes");
WPF_STATIC_ASSERT(offsetof(FilterInfo, FilterName) == 4, "FilterName after two u16");
WPF_STATIC_ASSERT(offsetof(RelatedOpen, BaseName) == sizeof(HostFile), "BaseName after Anchor");

#ifdef __cplusplus
}
#endif

#endif /* WP4FILTER_H */
