// wp4host.hpp - the host kit: a C++ host for the WordPerfect 4 filter.
//
//   FileObject   host file objects over a real file or a memory buffer
//   Filter       the filter's entry points: built in, or a module by path
//   Sink         one virtual function per output routine the filter calls
//   Reader       drives one document through the host sequence
//   Bookmark     a place in a document: stream offset + the 532-byte record
//   TextConverter / HtmlConverter   sinks that write UTF-8 text and HTML
//
// Nothing here is global: several readers may run on several threads at
// once, each with its own file object and sink, over one Filter.
#ifndef WP4HOST_HPP
#define WP4HOST_HPP

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wp4filter.h"

namespace wp4host {

// ---------------------------------------------------------------------------
// File objects

// A host file object. handle() is what the filter receives; it stays valid
// as long as the object lives.
class FileObject {
public:
    virtual ~FileObject() = default;
    HostFile handle();
    // Size in bytes, or -1 when unknown.
    virtual int64_t size() const = 0;
    // The path the object was opened for ("" for memory).
    virtual const std::string &path() const = 0;

protected:
    FileObject();

private:
    HostFileRoutines rtns_;  // first member of the object the filter sees
    // ... the implementation may add members in derived classes
};

// Opens a real file (POSIX descriptor, large files). On failure answers null
// and puts a one-line reason ("No such file or directory", "is a
// directory", ...) in *error.
std::unique_ptr<FileObject> OpenFile(const std::string &path, std::string *error);

// A file object over a copy of `bytes`.
std::unique_ptr<FileObject> MemoryFile(std::vector<uint8_t> bytes);

// ---------------------------------------------------------------------------
// The filter

// The filter's entry points, from the built-in filter or from a module.
class Filter {
public:
    virtual ~Filter() = default;
    // The filter linked into this program.
    static std::unique_ptr<Filter> BuiltIn();
    // A module by path (dlopen); entry points from VwGetRtns, the others
    // by name. Null and *error on failure.
    static std::unique_ptr<Filter> Load(const std::string &path, std::string *error);

    // The entry table (VwGetRtns) and the entries found by name.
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
};

// ---------------------------------------------------------------------------
// Output

// One virtual function per output routine the filter calls. The defaults
// do nothing; Break answers 0 (go on).
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Char(int32_t ch) {}
    virtual void CharX(int32_t code, int32_t kind) {}
    virtual void Special(int32_t kind, int32_t variant) {}
    virtual void Attr(int32_t attribute, int32_t on) {}
    virtual void FontSize(int32_t size) {}
    virtual void Align(int32_t alignment) {}
    virtual void Indents(int32_t left, int32_t right, int32_t first) {}
    virtual void TabsBegin() {}
    virtual void TabsEnd() {}
    virtual void Tab(const TabStop &tab) {}
    virtual void Margins(int32_t left, int32_t right) {}
    virtual void Subdoc(int32_t type, int32_t subtype) {}
    virtual int32_t Break(int32_t kind) { return 0; }
    virtual void Section(int32_t zero) {}
    virtual void Error(int32_t code) {}
    virtual void Spacing(int32_t kind, int32_t distance, int32_t a, int32_t b) {}
};

// A place in a document.
struct Bookmark {
    uint32_t offset = 0;                      // VwStreamTell
    std::array<uint8_t, WPF_SAVE_SIZE> record{};  // VwGetData
};

// Drives one document through the host sequence: alloc, local up, the
// sink's routines and user words (the sink's address split across User1 and
// User2), stream open, section. Then read() as often as wanted.
class Reader {
public:
    Reader(const Filter &filter, FileObject &file, Sink &sink);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool ok() const;          // false when the filter had no memory
    int32_t read();           // one VwStreamRead: 0 or -1
    bool atEnd() const;       // the last read ended with SOBreak(2, 0)
    uint32_t offset() const;  // VwCharTell of the stream
    Bookmark mark();          // VwStreamTell + VwGetData
    bool resume(const Bookmark &b);  // VwSetData + VwStreamSeek
    // read() until end of file; answers the number of malformed codes met.
    int readAll();
};

// ---------------------------------------------------------------------------
// Converters

// Where a converter writes. write() answers false when the output cannot
// take the bytes (disk full, closed pipe); the converter then stops writing
// and reports failed().
class Output {
public:
    virtual ~Output() = default;
    virtual bool write(const char *data, size_t n) = 0;
};

// Output to a file descriptor (stdout, or a file the caller opened).
std::unique_ptr<Output> FdOutput(int fd);
// Output appended to a string (tests, in-memory use).
std::unique_ptr<Output> StringOutput(std::string &into);

struct ConvertOptions {
    // Where headers, footers and notes go.
    enum class Subdocs { Inline, End, Omit } subdocs = Subdocs::End;
    std::string title;  // HTML <title>; the file name by default
};

// A sink that turns the filter's calls into a document. begin() before the
// first read call, finish() after the last; both write through the Output.
class Converter : public Sink {
public:
    virtual void begin() = 0;
    virtual void finish() = 0;
    virtual bool failed() const = 0;  // the output refused bytes
};

// UTF-8 plain text. Characters above 0x7F and SOCharX(0xFF, 1) go through
// code page 437.
std::unique_ptr<Converter> MakeTextConverter(Output &out, const ConvertOptions &options);
// One standalone HTML5 page (UTF-8, inline CSS). Document text is always
// escaped.
std::unique_ptr<Converter> MakeHtmlConverter(Output &out, const ConvertOptions &options);

// Code page 437 to Unicode, for bytes 0x00 to 0xFF.
char32_t Cp437(uint8_t byte);

}  // namespace wp4host

#endif
