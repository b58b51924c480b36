// wp4host.hpp - the host kit: a C++ host for the WordPerfect 4 filter.
//
//   FileObject   host file objects over a real file or a memory buffer
//   Filter       the filter's entry points: built in, or a module by path
//   Sink         one virtual function per output routine the filter calls
//   Reader       drives one document through the host sequence
//   Bookmark     a place in a document: stream offset + the 532-byte record
//   Converter    sinks that write UTF-8 text (MakeTextConverter) and HTML
//                (MakeHtmlConverter)
//   Identify     is it a WordPerfect 4 document? (verdict, confidence, basis)
//   Unlock       a locked (encrypted) 4.2 document read in plain; its
//                password checked, or recovered (RecoverPassword)
//   CodePage     the code pages of extended characters: 437 850 852 860 863 865
//
// Nothing here is global: several readers may run on several threads at
// once, each with its own file object and sink, over one Filter.
//
// A minimal conversion:
//
//   std::string error;
//   auto file = wp4host::OpenFile("letter.wp4", &error);
//   auto filter = wp4host::Filter::BuiltIn();
//   auto out = wp4host::FdOutput(1);
//   auto text = wp4host::MakeTextConverter(*out, {});
//   wp4host::Reader reader(*filter, *file, *text);
//   text->begin();
//   while (reader.readParagraph()) {}
//   text->finish();
//   out->flush();
#ifndef WP4HOST_HPP
#define WP4HOST_HPP

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wp4filter.h"

// The kit is built with hidden visibility: what this header declares is
// its interface, exported from libwp4host (the list is docs/abi/
// libwp4host.symbols); whatever else the library holds stays inside it.
#pragma GCC visibility push(default)

namespace wp4host {

// ---------------------------------------------------------------------------
// Errors

// What went wrong, in every part of the kit: what kind of trouble, one line
// saying it (without the file's name, which the caller knows), the errno of
// the system call that failed and the byte offset in the document where it
// happened.
struct Error {
    enum class Code {
        None = 0,
        Open,       // the file cannot be opened: missing, unreadable, a directory
        Read,       // a read inside the document failed; what follows is lost
        Malformed,  // a malformed code (the filter goes on behind it)
        Module,     // the filter module cannot be loaded
        Memory,     // the filter had no memory for its state
        Place,      // a paragraph the document does not have, or a bookmark it cannot return to
        Password,   // a locked document: no password, a wrong one, or one that opens no document
    };
    Code code = Code::None;
    std::string message;  // "No such file or directory", "is a directory", ...
    int errnum = 0;       // errno of the failed call; 0 when no call failed
    int64_t offset = -1;  // byte offset in the document; -1 when none applies

    Error() = default;
    Error(Code c, std::string m, int e = 0, int64_t at = -1) : code(c), message(std::move(m)), errnum(e), offset(at) {}
    explicit operator bool() const { return code != Code::None; }
};

// ---------------------------------------------------------------------------
// File objects

// A host file object. handle() is what the filter receives; it stays valid
// as long as the object lives. The filter calls the routines of the record
// at its start; they answer 0 for success and 1 for failure.
//
// Open (the record's last routine) opens a further file next to this one:
//   kind 9 (RelatedOpen): RelatedOpen.BaseName, NUL-terminated within its
//     256 bytes, relative to the directory of the Anchor's document;
//   kind 1 (a bare name): always refused. The routine receives no file
//     object with kind 1, so it cannot know which document's directory the
//     name is relative to; the filter's VwBlockOpen then retries with kind 9
//     and the base name next to the document it was given.
// A name that would leave the directory (absolute, or with a ".."
// component) is refused. A file object made by Open belongs to the filter,
// which hands it back through Close; Close then frees it.
class FileObject {
public:
    virtual ~FileObject();
    FileObject(const FileObject &) = delete;
    FileObject &operator=(const FileObject &) = delete;

    HostFile handle() { return reinterpret_cast<HostFile>(&record_); }
    // The object behind a handle made by this kit, or null for any other.
    static FileObject *From(HostFile file);

    // Size in bytes, or -1 when unknown.
    virtual int64_t size() const = 0;
    // The path the object was opened for ("" for memory).
    virtual const std::string &path() const = 0;

    // The routines, in the filter's convention (0 success, 1 failure).
    // Seek: origin 0 from the start (offset unsigned), 1 from the current
    // position and 2 from the end (offset signed).
    virtual int32_t read(void *dest, uint32_t wanted, uint32_t *count) = 0;
    virtual int32_t seek(int32_t origin, uint32_t offset) = 0;
    virtual int32_t tell(uint32_t *position) = 0;
    virtual int32_t close() = 0;
    virtual int32_t open(HostFile *newFile, int32_t kind, const void *what);

    // Reads up to n bytes at `offset` without moving the position the
    // filter sees (the reader reads the bytes of codes the filter passes
    // over); answers how many it read. The default seeks there and back.
    virtual size_t readAt(uint64_t offset, void *dest, size_t n);

    // The first read that failed (Error::Code::Read, its errno and the file
    // position it was made at; no error while every read has succeeded).
    // The filter takes a failed read for the end of the data, so this is
    // how a host tells a damaged file from a short one. readError() and
    // readErrorAt() are its message and offset.
    const Error &readFailure() const { return readFailure_; }
    const std::string &readError() const { return readFailure_.message; }
    uint32_t readErrorAt() const { return static_cast<uint32_t>(readFailure_.offset < 0 ? 0 : readFailure_.offset); }

protected:
    FileObject();

private:
    struct Record {
        HostFileRoutines rtns;  // first: what the filter sees
        uint32_t magic;
        FileObject *self;
    } record_;
    bool ownedByFilter_ = false;
    Error readFailure_;
    friend struct FileRoutines;
};

// Opens a real file (POSIX descriptor, O_CLOEXEC, 64-bit offsets; the
// filter's 32-bit positions reach the first 4 GiB). On failure answers null
// and sets *error (Error::Code::Open; the message "No such file or
// directory", "is a directory", ...). The second form gives the message
// alone.
std::unique_ptr<FileObject> OpenFile(const std::string &path, Error *error = nullptr);
std::unique_ptr<FileObject> OpenFile(const std::string &path, std::string *error);

// The same over a descriptor the caller opened (a regular file; its offset
// is set to 0), which the object then owns and closes, also on failure.
// `path` names it for Open (kind 9) and may be empty.
std::unique_ptr<FileObject> FileFromDescriptor(int fd, const std::string &path, Error *error = nullptr);

// A file object over a copy of `bytes`. It opens nothing further.
std::unique_ptr<FileObject> MemoryFile(std::vector<uint8_t> bytes);
// The same over `n` bytes at `data`, not copied: the caller keeps them
// alive and unchanged while the object lives.
std::unique_ptr<FileObject> MemoryView(const void *data, size_t n);

// ---------------------------------------------------------------------------
// The filter

// The filter's entry points, from the built-in filter or from a module.
// Entry points come from the entry table (VwGetRtns); VwCharTell and the
// identity record WpfOverlayId by name.
class Filter {
public:
    virtual ~Filter();
    // The filter linked into this program.
    static std::unique_ptr<Filter> BuiltIn();
    // A module by path (dlopen, RTLD_NOW | RTLD_LOCAL). A name without a
    // slash is the module of that name in ModuleDirectory() when there is
    // one, else the file in the current directory. Null and *error
    // (Error::Code::Module; the second form: its message) on failure.
    static std::unique_ptr<Filter> Load(const std::string &path, Error *error);
    static std::unique_ptr<Filter> Load(const std::string &path, std::string *error);
    // Where an installation keeps its module (PREFIX/lib/<multiarch>/
    // wp4filter), found relative to the shared kit or to the program that
    // links the kit statically; "" when it cannot be told. The directory
    // need not exist (a program run from its build tree).
    static std::string ModuleDirectory();

    std::string origin;  // "built-in" or the module's path

    // The identity record WpfOverlayId.
    const FilterIdentity &identity() const { return *Identity; }
    // VwGetInfo for one id: writes the answer to `answer` (room for 64
    // bytes) and answers its size, 0 when the filter has none.
    uint16_t info(uint16_t id, void *answer) const { return GetInfo(answer, id, nullptr); }
    // The description VwStreamOpen gives, from a state block of its own;
    // false when the filter had no memory.
    bool describe(FilterInfo *info) const;

protected:
    // The entry points: for the Reader, which drives them in the host
    // sequence, and for the two kinds of Filter that fill them. A host that
    // wants the bare C interface loads the module itself (see
    // examples/minimal_host.c).
    friend class Reader;
    decltype(&VwStreamOpen) StreamOpen = nullptr;
    decltype(&VwStreamSection) StreamSection = nullptr;
    decltype(&VwStreamRead) StreamRead = nullptr;
    decltype(&VwStreamTell) StreamTell = nullptr;
    decltype(&VwStreamSeek) StreamSeek = nullptr;
    decltype(&VwGetInfo) GetInfo = nullptr;
    decltype(&VwGetData) GetData = nullptr;
    decltype(&VwSetData) SetData = nullptr;
    decltype(&VwLocalUp) LocalUp = nullptr;
    decltype(&VwLocalDown) LocalDown = nullptr;
    decltype(&VwAllocProc) AllocProc = nullptr;
    decltype(&VwFreeProc) FreeProc = nullptr;
    decltype(&VwSetUser) SetUser = nullptr;
    decltype(&VwSetSoRtn) SetSoRtn = nullptr;
    decltype(&VwStreamClose) StreamClose = nullptr;
    decltype(&VwCharTell) CharTell = nullptr;      // by name
    const FilterIdentity *Identity = nullptr;      // WpfOverlayId, by name

    Filter() = default;
    // Fills the entry points from VwGetRtns' table; false if one is missing.
    bool fromTable(void **table);
};

// ---------------------------------------------------------------------------
// Output routines

struct Bookmark;

// One virtual function per output routine the filter calls. The defaults
// do nothing; Break answers 0 (go on).
class Sink {
public:
    virtual ~Sink();
    virtual void Char(int32_t /*ch*/) {}
    virtual void CharX(int32_t /*code*/, int32_t /*kind*/) {}
    virtual void Special(int32_t /*kind*/, int32_t /*variant*/) {}
    virtual void Attr(int32_t /*attribute*/, int32_t /*on*/) {}
    virtual void FontSize(int32_t /*size*/) {}
    virtual void Align(int32_t /*alignment*/) {}
    virtual void Indents(int32_t /*left*/, int32_t /*right*/, int32_t /*first*/) {}
    virtual void TabsBegin() {}
    virtual void TabsEnd() {}
    virtual void Tab(const TabStop & /*tab*/) {}
    virtual void Margins(int32_t /*left*/, int32_t /*right*/) {}
    virtual void Subdoc(int32_t /*type*/, int32_t /*subtype*/) {}
    virtual int32_t Break(int32_t /*kind*/) { return 0; }
    virtual void Section(int32_t /*zero*/) {}
    virtual void Error(int32_t /*code*/) {}
    virtual void Spacing(int32_t /*kind*/, int32_t /*distance*/, int32_t /*a*/, int32_t /*b*/) {}

    // Not an output routine: paragraph stepping (Reader::readParagraph)
    // calls it before the first read call of each main-text paragraph.
    // Paragraphs count from 1.
    virtual void ParagraphStart(uint32_t /*number*/) {}

    // Not an output routine: Reader::resume() calls it once it has moved
    // to the bookmark, so a sink that numbers things across paragraphs
    // (notes) can go on from there.
    virtual void Resumed(const Bookmark & /*at*/) {}

    // Not an output routine: the bytes of a subdocument code that the filter
    // passes over, read by the reader from the file itself (when
    // wantsCodeBytes() answers true; asked once) right before it calls
    // Break(6) and Break(7): `kind` is 6 or 7, `bytes` the seven bytes (at a
    // start) or the four (at an end) that end where the stream stands. A
    // header or footer begins 0xD1, the old definition byte, a byte of
    // half-lines, 0xFF 0xFF, the two margin bytes, and ends 0xFF, a byte of
    // half-lines, the new definition byte, 0xD1. n is smaller where the
    // file cannot give them.
    virtual bool wantsCodeBytes() const { return false; }
    virtual void CodeBytes(int32_t /*kind*/, const uint8_t * /*bytes*/, size_t /*n*/) {}

    // The SOChar routine, for a sink that takes every character of a
    // document and wants it without the reader's call of Char(): a routine
    // int32_t(int32_t ch, uint32_t user1, uint32_t user2) that does what
    // Char() does and answers 0, finding the sink with Reader::SinkOf. The
    // reader installs it in place of its own. Null: Char() is called.
    virtual WpfRoutine charRoutine() const { return nullptr; }
};

// A sink that also wants the codes the filter passes over or reduces
// (SOCode, wp4filter.h) derives from this interface as well as from Sink;
// the reader installs SOCode only for such a sink, so a sink that is not one
// sees exactly what it saw before. `payload` is valid during the call.
class CodeSink {
public:
    virtual ~CodeSink();
    virtual void Code(int32_t code, const uint8_t *payload, size_t length, uint32_t offset) = 0;
    // The codes Code() is to be called for, one bit per code byte: every
    // code unless the sink narrows the set when it is made. A document of
    // bytes the filter ignores (a file of zeros) makes one SOCode call per
    // byte: a sink that wants only some codes answers the others at the
    // cost of a bit test, not of a call.
    std::bitset<256> codesWanted = std::bitset<256>().set();
};

// What the codes the filter passes over carry from one paragraph to the
// next, for a CodeSink: the last code of each kind as SOCode gave it. A
// reader keeps them, a bookmark takes them, and a reader resumed there
// tells its sink them again before it reads on.
struct CarriedCodes {
    // Kinds, in the order a resumed reader tells them: page-number position
    // (0xC6), page number (0xC7), next note number (0xE4), column definition
    // (0xDD, 0xF3), column mode (0x87 on; 0x88, 0xAF, 0xB0 off), redline
    // (0x90, 0x91), the tab set of 4.1 and earlier (0xC9).
    static constexpr size_t kKinds = 7;
    static constexpr size_t kLongest = 98;  // 0xF3's payload
    struct Last {
        uint8_t code = 0;  // 0: none met
        uint8_t length = 0;
        uint32_t offset = 0;
        std::array<uint8_t, kLongest> payload{};
    };
    std::array<Last, kKinds> last{};
    // The kind of a code, or -1 for a code that carries nothing on.
    static int KindOf(int32_t code);
    // Keeps `code` when it is of a kind that carries.
    void keep(int32_t code, const uint8_t *payload, size_t length, uint32_t offset);
    bool empty() const;
    // As bytes (code, length, offset as 4 bytes little-endian, payload, for
    // each kind met) and back; from bytes false when they are not such.
    std::string bytes() const;
    bool fromBytes(const std::string &b);
};

// A sink that takes nothing, but for which a reader keeps the codes that
// carry on: what reading forward to a place uses, so that the bookmark it
// takes there resumes a CodeSink as the whole reading would have.
class SkimSink : public Sink, public CodeSink {
public:
    ~SkimSink() override;
    void Code(int32_t, const uint8_t *, size_t, uint32_t) override {}
};

// ---------------------------------------------------------------------------
// Reading a document

// A place in a document, taken between two read calls.
struct Bookmark {
    uint32_t paragraph = 1;                       // paragraph that starts here
    uint32_t offset = 0;                          // VwStreamTell
    std::array<uint8_t, WPF_SAVE_SIZE> record{};  // VwGetData
    // The state block's OuterSave: what a subdocument end met later brings
    // back. It is not part of the filter's record, but a stray subdocument
    // end in the main text restores it, so a resumed stream needs it to
    // continue exactly as the original did.
    std::array<uint8_t, WPF_SAVE_SIZE> outer{};
    // Notes begun before this place, so that notes are numbered alike
    // (1, 2, 3 in document order) in a conversion resumed here.
    uint32_t notes = 0;
    // The codes that carry on (for a CodeSink), met before this place.
    CarriedCodes codes;
};

// A malformed code met while reading: the closing byte of a multi-byte
// code did not match, or the document ended inside the code.
struct Malformed {
    uint32_t offset;  // the byte that failed; the file size when cut off
    bool cutOff;      // the document ended inside the code
    // As an Error (Error::Code::Malformed, at the offset).
    Error error() const {
        return Error(Error::Code::Malformed, cutOff ? "the document ends inside the code" : "wrong closing code", 0,
                     offset);
    }
};

// The malformed codes a reader met: the first ones, in document order, and
// how many in all. A damaged file may hold millions, so only the first
// kKept are kept: the reader's memory does not grow with the document.
struct MalformedCodes {
    static constexpr size_t kKept = 100;
    std::vector<Malformed> first;
    uint64_t count = 0;
};

// Drives one document through the host sequence: alloc, local up, the
// sink's routines and user words (the reader's address split across User1
// and User2), stream open, section. Then read() or readParagraph() as often
// as wanted; the destructor closes the stream and frees the block.
class Reader {
public:
    // Who answers SOBreak. Paragraphs: the reader itself answers 1 at a hard
    // return outside subdocuments and 0 elsewhere (the sink's answer is not
    // used), so each read call covers at most one main-text paragraph.
    // Sink: the sink's Break answers.
    enum class Breaks { Paragraphs, Sink };
    // What the sink takes, so which output routines the reader installs.
    // All: every one. BreaksAndErrors: only SOBreak and SOError, for a sink that only checks a document and
    // takes nothing but its breaks and errors; the filter, finding SODummy
    // in the other slots, makes none of those calls.
    enum class Takes { All, BreaksAndErrors };

    Reader(const Filter &filter, FileObject &file, Sink &sink, Breaks breaks = Breaks::Paragraphs);
    Reader(const Filter &filter, FileObject &file, Sink &sink, Breaks breaks, Takes takes);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool ok() const;          // false when the filter had no memory
    int32_t read();           // one VwStreamRead: 0 or -1
    bool atEnd() const;       // the last read ended with SOBreak(2, 0)
    uint32_t offset() const;  // VwCharTell of the stream

    // Reads the current paragraph to its end (read calls until a hard
    // return outside subdocuments, or the end of the document). Answers
    // false when the paragraph read was the last. Meant for
    // Breaks::Paragraphs; with Breaks::Sink a read call ends where the sink
    // says, and a paragraph ends only at a read call that stopped at a hard
    // return outside subdocuments.
    bool readParagraph();
    uint32_t paragraph() const { return paragraph_; }  // the next to be read
    uint32_t notes() const { return notes_; }          // notes begun so far

    Bookmark mark();                 // VwStreamTell + VwGetData
    bool resume(const Bookmark &b);  // VwSetData + VwStreamSeek
    // read() until the end of the document; answers the number of
    // malformed codes met.
    int readAll();

    // The malformed codes met so far.
    const MalformedCodes &malformed() const { return malformed_; }

    // The sink of the reader whose address the user words hold
    // (WpfPointerToUser): what an output routine receives as its last two
    // arguments.
    static Sink &SinkOf(uint32_t user1, uint32_t user2) {
        return static_cast<Reader *>(WpfUserToPointer(user1, user2))->sink_;
    }

private:
    struct Routines;
    void installOutput();
    const Filter &filter_;
    FileObject &file_;
    Sink &sink_;
    Breaks breaks_;
    WpfProc *proc_ = nullptr;
    CharStream *stream_ = nullptr;
    int depth_ = 0;         // subdocuments open (SOBreak 6 minus 7)
    bool sawEof_ = false;   // SOBreak(2, 0) in the current read call
    bool paragraphEnd_ = false;
    bool paragraphStarted_ = false;
    bool codeBytes_ = false;       // the sink wants the bytes of subdocument codes
    bool subdocPending_ = false;   // a start whose SOSubdoc has not come
    uint32_t paragraph_ = 1;
    uint32_t notes_ = 0;           // notes begun so far
    MalformedCodes malformed_;
    CarriedCodes carried_;         // for a CodeSink sink
    CodeSink *codes_ = nullptr;    // the sink as a CodeSink, or null (looked up once)
    std::bitset<256> codesTold_;   // what SOCode hands on: the sink's codes and those that carry on
    bool replaying_ = false;       // a read call's replay has not ended
};

// ---------------------------------------------------------------------------
// Converters

// Where a converter writes. write() answers false when the output cannot
// take the bytes (disk full, closed pipe); the converter then stops writing
// and reports failed(). failure() tells why.
class Output {
public:
    virtual ~Output();
    virtual bool write(const char *data, size_t n) = 0;
    virtual bool flush() { return true; }
    virtual std::string failure() const { return {}; }
    // The errno of the failure (EPIPE: the reader has gone), 0 if none.
    virtual int error() const { return 0; }
    bool write(const std::string &s) { return write(s.data(), s.size()); }
};

// Buffered output to a file descriptor (stdout, or a file the caller
// opened). Writes are retried on EINTR and continued after short writes;
// EPIPE and ENOSPC make it fail (SIGPIPE should be ignored by the program).
// The descriptor is not closed.
std::unique_ptr<Output> FdOutput(int fd);
// Output appended to a string (tests, in-memory use).
std::unique_ptr<Output> StringOutput(std::string &into);

// What the text converter's ASCII encoding did with the characters beyond
// ASCII: written as ASCII (a letter without its accents, a sign by its
// usual ASCII spelling), or marked with kAsciiMark.
struct AsciiCounts {
    uint64_t transliterated = 0;
    uint64_t marked = 0;
};
constexpr char kAsciiMark[] = "?";

struct ConvertOptions {
    // Where headers, footers and notes go: where their code stands, after
    // the main text, or nowhere.
    enum class Subdocs { Inline, End, Omit } subdocs = Subdocs::End;
    // Text only (the other formats ignore them):
    // wrap each line at this many columns (characters; a tab to the next
    // multiple of 8), breaking at spaces and tabs; 0 does not wrap. A word
    // longer than the line stands on a line of its own, whole.
    uint32_t wrap = 0;
    // Line ends: "\n", or "\r\n".
    enum class Eol { Lf, CrLf } eol = Eol::Lf;
    // A hard page: a form feed on a line of its own (Keep), an empty line
    // in its place (Blank), or only the end of the line before it (Omit).
    enum class FormFeeds { Keep, Blank, Omit } formFeeds = FormFeeds::Keep;
    // UTF-8, or ASCII: characters beyond ASCII transliterated where they
    // can be, the rest written as kAsciiMark; counted into `ascii` when
    // given.
    enum class Encoding { Utf8, Ascii } encoding = Encoding::Utf8;
    AsciiCounts *ascii = nullptr;
    std::string title;  // HTML <title>; the file name by default
    // End: what is kept for after the main text stays in memory up to
    // about this many bytes; the rest waits in an unlinked temporary file
    // in tempDir ($TMPDIR, or /tmp, when empty).
    size_t keepInMemory = 256 * 1024;
    std::string tempDir;
    // The code page of extended characters and of the bytes outside
    // 0x20..0x7E (CodePages(): 437, 850, 852, 860, 863, 865; another
    // number is taken as 437). 437 by default: the character set of the
    // PCs the format was written on, and of most of its documents.
    int codePage = 437;
    // pandoc JSON: the pandoc-api-version written, 1.<pandocApi> (22 for
    // pandoc 2.12 to 2.19, 23 for pandoc 3); 0: kDefaultPandocApi. The
    // converter starts no process: a caller that wants the version of the
    // pandoc on the PATH asks ProbePandocApi once and sets it here (the
    // wp4 command does; Python's convert with pandoc_api="probe").
    int pandocApi = 0;
    // ODT: one flat XML document (.fodt) in place of the zip package.
    bool flat = false;
};

// A sink that turns the filter's calls into a document. begin() before the
// first read call, finish() after the last; both write through the Output.
//
// Framing. A converter's output is a head (written by begin()), one chunk
// per main-text paragraph, and a foot (written by finish()). A chunk
// depends only on the calls made while its paragraph is read (every
// paragraph's first read call starts with the replay of the format state)
// and on its paragraph number (ParagraphStart); the foot depends only on
// the paragraphs converted. A conversion resumed at the bookmark of
// paragraph N therefore writes the same head, exactly the chunks N.. of the
// full conversion, and the foot of those paragraphs.
class Converter : public Sink {
public:
    ~Converter() override;
    virtual void begin() = 0;
    virtual void finish() = 0;
    // The output refused bytes, or the temporary file of the End mode
    // failed; then failure() tells why ("" when the Output's own failure()
    // does).
    virtual bool failed() const = 0;
    virtual std::string failure() const { return {}; }
};

// UTF-8 plain text. Characters other than 0x20..0x7E and SOCharX(0xFF, 1)
// go through the code page (ConvertOptions::codePage). See
// docs/output-mappings.md for the mapping of tabs, hard spaces, hyphens,
// soft hyphens, page breaks and subdocuments.
std::unique_ptr<Converter> MakeTextConverter(Output &out, const ConvertOptions &options);
// One standalone HTML5 page (UTF-8, inline CSS). Document text is always
// escaped.
std::unique_ptr<Converter> MakeHtmlConverter(Output &out, const ConvertOptions &options);
// GitHub-flavoured Markdown: document text never becomes markup; notes as
// footnotes, tab columns as pipe tables. See host/markdown.cpp.
std::unique_ptr<Converter> MakeMarkdownConverter(Output &out, const ConvertOptions &options);
// OpenDocument Text: a package (.odt), or with options.flat a flat .fodt;
// and Office Open XML WordprocessingML (.docx). Both are written whole at
// finish() (a zip's directory comes last): the main text waits in a spool
// (memory, then an unlinked temporary file in options.tempDir), so memory
// stays small; nothing reaches the Output before finish(). Packages carry
// the time of SOURCE_DATE_EPOCH when it is set, else 1980-01-01 00:00:00
// UTC: the same document gives the same bytes. See host/odt.cpp and
// host/docx.cpp for what becomes of each feature.
std::unique_ptr<Converter> MakeOdtConverter(Output &out, const ConvertOptions &options);
std::unique_ptr<Converter> MakeDocxConverter(Output &out, const ConvertOptions &options);
// pandoc's JSON abstract syntax tree, pandoc-api-version 1.<pandocApi>
// (what `pandoc -f json` reads). See host/pandoc.cpp.
std::unique_ptr<Converter> MakePandocConverter(Output &out, const ConvertOptions &options);

// The formats a document converts to, one table for the wp4 command, the
// Python module and the tests: the name (the command's and Python's `to`),
// the extension of an output file, the converter, whether the output is a
// binary package (else UTF-8 text), and whether a conversion may begin at
// paragraph N (--from N: its output the tail of the whole one), else it is
// written whole.
struct OutputFormat {
    const char *name;
    const char *extension;
    std::unique_ptr<Converter> (*make)(Output &out, const ConvertOptions &options);
    bool binary;
    bool takesFrom;
};
// Every format, in the order the command lists them; `count` of them.
const OutputFormat *Formats(size_t *count);
// The format of that name, or null.
const OutputFormat *FindFormat(const std::string &name);
// The pandoc API version (its minor number: 22, 23) of the pandoc on the
// PATH, from `pandoc --version`; 0 when there is none or it cannot tell.
int ProbePandocApi();
// What pandoc JSON is written for when no pandoc is on the PATH: pandoc 3.
constexpr int kDefaultPandocApi = 23;

// One document through a converter, as the wp4 command converts it: the
// paragraphs from `from` on (1: the whole document) between begin() and
// finish(). Paragraph `from` is found by reading the paragraphs before it
// with a sink that converts nothing, starting at `checkpoint` when one is
// given (the bookmark of a paragraph at or before `from`: an index's
// checkpoint, or the paragraph's own bookmark). Paragraph `from` past the
// document's last (IsParagraph: the empty stretch after a final hard return
// is none) is an error, found before begin(). `more`, when given, is asked
// after every paragraph; answering false stops there, without finish().
// The conversion also stops when the converter fails (its failed()).
struct Conversion {
    Error error;              // Code::Memory or Code::Place; nothing was converted
    uint32_t paragraphs = 0;  // with pastEnd: how many the document has
    bool stopped = false;     // `more` answered false
    bool pastEnd = false;     // Code::Place: the document has no paragraph `from`
    MalformedCodes malformed;
};
Conversion Convert(const Filter &filter, FileObject &file, Converter &converter, uint32_t from = 1,
                   const Bookmark *checkpoint = nullptr, const std::function<bool()> &more = nullptr);

// ---------------------------------------------------------------------------
// Identification

// WordPerfect 4 files have no header, so whether bytes are such a document
// is a judgement. Identify reads at most kIdentifyPrefix bytes from the
// start and weighs:
//   - signatures of the formats often confused with it (later WordPerfect
//     versions, OLE2 compound files, PDF, ZIP and the office formats in
//     it, RTF, HTML, XML, images, executables, compressed files, ...);
//   - the encrypted form (FE FF 61 61), reported, not decoded (the Identify
//     that takes a key says what a password does to it);
//   - UTF-8 and UTF-16 text;
//   - a walk framing the bytes as the format does: multi-byte codes and
//     their closing codes, subdocuments, attribute codes turned on and off
//     in turn, and byte values the format never writes in text;
//   - the filter itself, through a checking host: the malformed codes it
//     reports in the prefix.
// Bytes of plain ASCII text are a valid document without codes: such a
// file is Uncertain, never a confident Wp4.
struct Identification {
    enum class Verdict { Wp4, NotWp4, Uncertain };
    Verdict verdict = Verdict::Uncertain;
    // How sure the verdict is, 0 to 1. For Uncertain: 0.5 when the bytes
    // fit a document and another format alike, less as they lean away.
    double confidence = 0;
    std::string basis;    // the evidence, in words
    std::string id;       // PRONOM: "fmt/949", "fmt/1424" (encrypted), or ""
    std::string format;   // "WordPerfect 4", or the format recognised
    std::string version;  // "4.0-4.2", "4.2" (encrypted), or ""
    std::string mime;     // "application/vnd.wordperfect; version=4", ...
    std::string warning;  // "" when there is none
    bool encrypted = false;
    // An encrypted document identified with a password (the Identify that
    // takes a key): what the password does, and the identification of the
    // document it decrypts to (Opens and NotWp4).
    enum class Password {
        None,    // no password tried
        Opens,   // its checksum is the file's, and it decrypts to a document
        Wrong,   // its checksum is not the file's
        NotWp4,  // its checksum is the file's, but it decrypts to another format
    };
    Password password = Password::None;
    std::shared_ptr<const Identification> decrypted;
};
constexpr size_t kIdentifyPrefix = 64 * 1024;

// "wp4", "not-wp4", "uncertain".
const char *VerdictName(Identification::Verdict verdict);

// Identifies the first bytes of a file of `fileSize` bytes (-1: unknown;
// taken as data.size()). Only the first kIdentifyPrefix bytes are used.
Identification Identify(const Filter &filter, const uint8_t *data, size_t n, int64_t fileSize);
// Reads the prefix through the file object, then seeks it back to the
// start. A read that fails is the basis of an Uncertain answer with a
// warning.
Identification Identify(const Filter &filter, FileObject &file);

// ---------------------------------------------------------------------------
// The per-job policy

// What every front end (the wp4 command, its server, the Python module)
// decides alike for one document: whether its identification lets it be
// converted, what is said of an input longer than the filter reaches, and
// of its malformed codes. Messages come without the file's name and without
// "warning"/"error": each front end puts those as it shows its messages.

// The last byte offset the filter's 32-bit positions reach: decoding of a
// longer input stops there.
constexpr uint64_t kFilterLimit = 0xFFFFFFFFull;

// Whether an identified input is converted, and if not, why.
struct Admission {
    enum class Verdict {
        Convert,    // a document, an uncertain one, or anything under force
        Encrypted,  // a locked document not opened by its key
        NotWp4,     // another format recognised
    };
    Verdict verdict = Verdict::Convert;
    std::string message;  // why it is refused; "" for Convert
    // For an Uncertain identification (converted): "may not be a
    // WordPerfect 4 document", to be told with the basis where a front end
    // tells it (or skips such files when asked).
    std::string doubt;
};

// One thing said of a job: a warning, or under strict an error that fails
// it (the input past kFilterLimit is then not converted at all).
struct Notice {
    enum class Kind {
        Limit,          // the input is longer than kFilterLimit
        Malformed,      // one malformed code, at `offset`
        MoreMalformed,  // how many more there were than are told one by one
    };
    Kind kind;
    bool error;       // strict: the job fails
    uint64_t offset;  // Limit: kFilterLimit; Malformed: the code's; else 0
    std::string message;
};

struct JobPolicy {
    bool strict = false;  // warnings are errors (--strict)
    bool force = false;   // convert whatever the identifier says (--force)

    // Malformed codes told one by one; the rest are counted in one notice.
    static constexpr size_t kMalformedTold = 10;

    // Identification first: another format recognised, or an encrypted
    // document, is refused; an uncertain one is converted. A locked
    // document its key opened (OpenWithKey) is judged by the document it
    // decrypts to.
    Admission admit(const Identification &id) const;
    // Before converting an input of `size` bytes (the whole file).
    std::optional<Notice> limit(uint64_t size) const;
    // After: what the reader met.
    std::vector<Notice> malformed(const MalformedCodes &codes) const;
};

// The codes a document holds, counted in one pass over all its bytes with
// the identifier's walk: codes framed as the filter frames them, nothing
// decoded, a buffer of memory whatever the size. (The counts of its text,
// paragraphs, words and notes, are the structure layer's: CountDocument.)
struct Census {
    uint64_t bytes = 0;
    uint64_t malformed = 0;   // closing codes that did not match
    // The families of codes the document holds, in the order of
    // CodeFamilies(), with how many codes of each (a subdocument counts
    // once, at its start).
    struct Family {
        const char *name;
        uint64_t count;
    };
    std::vector<Family> families;
};
// The names of the families of codes, in a fixed order: extended
// characters, hard returns, soft returns, tabs, hard pages, hyphens, soft
// hyphens, hard spaces, attributes, underline modes, scripts, margins,
// indents, centring and flush right, tab sets, alignment characters, line
// spacing, lines per inch, pitch and font, column definitions, headers and
// footers, notes, page subdocuments, skipped codes (passed over by the
// filter) and bytes without a meaning. Names are lower case with
// underscores ("hard_returns").
const std::vector<const char *> &CodeFamilies();
// Reads the file from the start to its end, then seeks it back to the
// start. On a failed read answers what was counted so far and sets *error.
// Every block read is also handed to `each` when given (to hash the file
// in the same pass, for example).
Census TakeCensus(FileObject &file, Error *error = nullptr,
                  const std::function<void(const uint8_t *, size_t)> &each = {});

// ---------------------------------------------------------------------------
// Locked documents

// A WordPerfect 4.2 document locked with a password (PRONOM fmt/1424) is
// the marker FE FF 61 61, the password's checksum (16 bits, high byte
// first), then the document itself, every byte XORed: document byte i
// (i = 0 for file byte 6) is stored as
//     byte ^ key[i mod L] ^ ((L + 1 + i) mod 256)
// for a key of L bytes. The key is the password in upper case. Its
// checksum starts at 0 and, for each key byte c, is rotated right by one
// bit, then XORed with c << 8.
constexpr size_t kLockHeader = 6;
// The bytes begin with the marker (at least 4 of them).
bool IsLocked(const uint8_t *data, size_t n);

// The key of a password: the letters a-z upper-cased, every other ASCII
// byte as it is, a character beyond ASCII (the password is UTF-8) as its
// byte in `codePage` (CodePages()); bytes that are not UTF-8 are taken as
// they are, already in the code page. Empty, with *error set, for an empty
// password or a character the code page does not hold.
std::string LockKey(const std::string &password, int codePage, std::string *error);
// The checksum of a key, as the header stores it.
uint16_t LockChecksum(const std::string &key);
// Locks or unlocks (the XOR is its own inverse) the n bytes at `data`,
// which stand at document offset `at` (0: the byte after the header).
void LockCipher(const std::string &key, uint64_t at, uint8_t *data, size_t n);

// The header of a locked file, read through the file object, which is
// then seeked back to the start. `locked`: the file begins with the
// marker; `whole`: its six bytes are all there.
struct LockHeader {
    bool locked = false;
    bool whole = false;
    uint16_t checksum = 0;
};
LockHeader ReadLockHeader(FileObject &file);

// The document of a locked file, in plain, as a file object: its size is
// the file's less the header, its offsets the document's; every read is
// decrypted as it comes, so nothing is decrypted to disk, memory stays
// flat at any size, and seek, tell, readAt and Open (files next to the
// document) work as on any file. The locked file is moved in (first form)
// or borrowed (second: it must outlive the object). Null, with *error
// (Error::Code::Password), when the file is not locked, its header is cut
// short, or the key's checksum is not the file's ("wrong password").
std::unique_ptr<FileObject> Unlock(std::unique_ptr<FileObject> locked, const std::string &key, Error *error);
std::unique_ptr<FileObject> Unlock(FileObject &locked, const std::string &key, Error *error);

// Identify, with the key of a locked document: for a file that is not
// locked the same answer as Identify(filter, file); for a locked one the
// answer for the locked file (fmt/1424) with `password` set, and with
// `decrypted` the identification of the document the key opens. A key
// whose checksum matches but whose document is recognised as another
// format is Password::NotWp4: 16 bits of checksum are shared by many
// passwords, and only the right one gives a document.
Identification Identify(const Filter &filter, FileObject &file, const std::string &key);
// "opens", "wrong", "not-wp4"; "" for None.
const char *PasswordName(Identification::Password password);

// A file opened with a password, as the wp4 command and the Python module
// open their inputs. A locked file the key opens becomes its document:
// `file` is replaced by the plain file object (Unlock), `decrypted` is set
// and the identification is the locked file's (fmt/1424, Password::Opens,
// with the decrypted document's). Otherwise `refusal` says why it is not
// read (the file stays as it was): its header is cut short
// (Error::Code::Open), the password is wrong, or (unless `force`) its
// checksum matches but its document is another format
// (Error::Code::Password). A plain file, or any file with an empty key, is
// left as it is, with its identification.
struct LockedOpen {
    Identification identification;
    Error refusal;
    bool decrypted = false;
};
LockedOpen OpenWithKey(const Filter &filter, std::unique_ptr<FileObject> &file, const std::string &key, bool force);

// Finds the password of a locked document from the file alone. The
// cipher is a repeating XOR with a known counter, so for each length L
// every key byte is found on its own: the one whose bytes at positions
// k, k + L, k + 2L, ... of the document decrypt most like WordPerfect 4
// (a table of byte frequencies of its text and codes, then that table
// fitted to what the likeliest length decrypts the document to). The
// checksum then picks among the likeliest combinations: for each length
// the combinations nearest the likeliest are searched from both halves
// of the key at once (meet in the middle on the checksum), widening
// until a candidate is found and nothing past it could weigh, or a half
// would hold more than halfBudget keys. Where a half holds every
// combination (a key of up to 6 characters: 69^3 of them) every key is
// examined. A candidate counts when its checksum is the file's, its
// document is likelier than a wrong key's, and it is not another format
// (Identify); the candidates of every length, and what a search cut short
// left, are weighed against each other by their likelihoods (each
// character of a key one choice among the 69 of kRecoverySet), and the
// likeliest is the answer with the probability that weighing gives it.
// The first `sample` bytes of the document are read; memory and time are
// bounded by halfBudget whatever the size.
struct RecoveryOptions {
    unsigned maxLength = 16;  // key lengths 1..maxLength are tried
    // Half-keys kept per length and search step: what bounds the time and
    // the memory of a search (16 bytes each).
    size_t halfBudget = size_t{1} << 19;
    size_t sample = 64 * 1024;  // document bytes the statistics read
    double sure = 0.99;         // a probability from which Found is said
};
// The characters recovery looks for: what a password of printable ASCII
// holds once upper-cased (space, punctuation, digits, A-Z): 69 bytes.
extern const char kRecoverySet[];
struct Recovery {
    enum class Result {
        Found,     // the likeliest key, with a probability of at least `sure`
        Unsure,    // keys fit, none that sure (a short document, where statistics are weak)
        NotFound,  // no key within the bounds opens the document
        NotLocked, // the file is not locked (or its header is cut short)
        Unread,    // the file could not be read (error)
    };
    Result result = Result::NotFound;
    std::string key;          // Found and Unsure: the likeliest key
    double probability = 0;   // of that key, among the candidates
    std::string basis;        // how sure, in words
    // Every candidate kept (checksum and identification passed), likeliest
    // first, with its probability (at most 10).
    std::vector<std::pair<std::string, double>> candidates;
    uint64_t examined = 0;    // keys whose checksum was computed
    Error error;              // Unread: why
};
Recovery RecoverPassword(const Filter &filter, FileObject &locked, const RecoveryOptions &options = {});
const char *RecoveryName(Recovery::Result result);  // "found", "unsure", "not-found", "not-locked", "unread"

// Code page 437 to Unicode, for bytes 0x00 to 0xFF (0x00 gives U+0000,
// 0x01..0x1F and 0x7F the graphic characters of the code page).
char32_t Cp437(uint8_t byte);
// The code pages of extended characters (0xE1 and SOCharX) and of the
// bytes outside 0x20..0x7E: 437 (the default: the character set of the PCs
// the format was written on), 850, 852, 860, 863 and 865.
const std::vector<int> &CodePages();
// A code page as 256 code points: 0x00 gives U+0000, 0x01..0x1F and 0x7F
// the graphic characters of code page 437 in every page, 0x20..0x7E ASCII,
// 0x80..0xFF the page's own characters. Null for any other number.
const std::array<char32_t, 256> *CodePageTable(int codePage);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string &to, char32_t c);
// Stores the UTF-8 form of a code point at `to` (room for 4 bytes);
// answers its length.
size_t EncodeUtf8(char32_t c, char *to);
// The UTF-8 sequence at the start of the `n` bytes at `p`: its length, and
// the code point in *cp; 0 when it is not one (a stray or missing
// continuation byte, an overlong form, a surrogate, past U+10FFFF).
size_t DecodeUtf8(const unsigned char *p, size_t n, char32_t *cp);

}  // namespace wp4host
#pragma GCC visibility pop

#endif
