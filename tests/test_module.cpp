// The loadable module as a host sees it: every entry point and the identity
// record found by name, nothing else visible, a document decoded through
// the names alone exactly as the static build decodes it, and one loaded
// module serving two streams on two threads at once.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <set>
#include <thread>

#include "harness.h"

using namespace wp4test;

namespace {

// Serves two tests: each name has to resolve, and the module's dynamic symbols have to equal this
// set. A new or dropped entry point therefore needs a change here; the order is free.
const char *const kExported[] = {
    "GetInt",          "SODummy",         "SUAlloc",          "VwAllocProc",      "VwBlockClose",
    "VwBlockOpen",     "VwBlockRead",     "VwBlockSeek",      "VwBlockTell",      "VwBlockToChar",
    "VwCharBlockClose", "VwCharBlockOpen", "VwCharSeek",      "VwCharTell",       "VwCharToBlock",
    "VwDoSpecial",     "VwFreeProc",      "VwGetData",        "VwGetInfo",        "VwGetRtns",
    "VwGetSectionData", "VwLocalDown",    "VwLocalUp",        "VwSetData",        "VwSetSectionData",
    "VwSetSoRtn",      "VwSetUser",       "VwStreamClose",    "VwStreamOpen",     "VwStreamRead",
    "VwStreamReadRecord", "VwStreamSection", "VwStreamSeek",  "VwStreamTell",     "WpfOverlayId",
    "vxfilbuf",
};

// The module, loaded once per test, and the entry points a host drives a
// document with, found by name.
struct Module {
    void *handle = nullptr;
    // For these members decltype takes just the type from the static build's declaration; the
    // address comes from dlsym, so calls through them land in the module.
    decltype(&VwAllocProc) AllocProc = nullptr;
    decltype(&VwFreeProc) FreeProc = nullptr;
    decltype(&VwLocalUp) LocalUp = nullptr;
    decltype(&VwLocalDown) LocalDown = nullptr;
    decltype(&VwSetSoRtn) SetSoRtn = nullptr;
    decltype(&VwSetUser) SetUser = nullptr;
    decltype(&VwStreamOpen) StreamOpen = nullptr;
    decltype(&VwStreamSection) StreamSection = nullptr;
    decltype(&VwStreamRead) StreamRead = nullptr;
    decltype(&VwStreamTell) StreamTell = nullptr;
    decltype(&VwStreamSeek) StreamSeek = nullptr;
    decltype(&VwGetData) GetData = nullptr;
    decltype(&VwSetData) SetData = nullptr;
    decltype(&VwStreamClose) StreamClose = nullptr;

    Module() {
        // RTLD_NOW resolves the module's function references at load, so an unresolved one fails
        // here and not in the middle of a test. RTLD_LOCAL keeps its names from being used to
        // resolve those of other libraries.
        handle = dlopen(WP4FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        find(AllocProc, "VwAllocProc");
        find(FreeProc, "VwFreeProc");
        find(LocalUp, "VwLocalUp");
        find(LocalDown, "VwLocalDown");
        find(SetSoRtn, "VwSetSoRtn");
        find(SetUser, "VwSetUser");
        find(StreamOpen, "VwStreamOpen");
        find(StreamSection, "VwStreamSection");
        find(StreamRead, "VwStreamRead");
        find(StreamTell, "VwStreamTell");
        find(StreamSeek, "VwStreamSeek");
        find(GetData, "VwGetData");
        find(SetData, "VwSetData");
        find(StreamClose, "VwStreamClose");
    }
    ~Module() {
        if (handle) dlclose(handle);
    }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // Needs a loaded module: with glibc a null handle means RTLD_DEFAULT, a search through the
    // whole program instead of the module.
    void *sym(const char *name) const { return dlsym(handle, name); }
    template <typename F>
    void find(F &f, const char *name) {
        f = reinterpret_cast<F>(sym(name));
    }
};

// One document stream driven through the module's entry points, reporting
// to a recorder as the static build's Session does.
struct ModuleSession {
    // Held by reference, so the module has to outlive the session, whose destructor still calls
    // into it.
    const Module &m;
    MemFile file;
    Recorder rec;
    WpfProc *proc = nullptr;
    CharStream *stream = nullptr;
    FilterInfo info{};
    Calls section;  // what VwStreamSection sent

    ModuleSession(const Module &mod, Bytes data, int32_t answer) : m(mod), file(std::move(data)) {
        rec.breakAnswer = [answer](int32_t) { return answer; };
        proc = m.AllocProc();
        m.LocalUp(file.file(), &stream, proc);
        // The recorder's routines, taken from a block of the static build,
        // installed through the module's own VwSetSoRtn and VwSetUser.
        WpfProc *scratch = VwAllocProc();
        rec.install(scratch);
        // Routine ids run from 1, table slots from 0. A slot still holding the static build's
        // SODummy is passed as null, and the module then has its own SODummy there.
        for (int16_t id = 1; id <= WPF_ROUTINE_COUNT; ++id) {
            WpfRoutine r = scratch->SoRtn[id - 1];
            m.SetSoRtn(id, r == reinterpret_cast<WpfRoutine>(&SODummy) ? nullptr : r, proc);
        }
        m.SetUser(scratch->User1, scratch->User2, proc);
        VwFreeProc(scratch);
        // The recorder was installed on the scratch block, which is now freed, so it is pointed at
        // the module's block before the first call can arrive.
        rec.proc = proc;
        m.StreamOpen(nullptr, nullptr, nullptr, &info, proc);
        m.StreamSection(nullptr, proc);
        // Swapping keeps the section's calls apart and leaves the recorder empty, so readAll
        // starts with the calls of the first read.
        section.swap(rec.calls);
    }
    // The block is freed last, because closing the stream and LocalDown still take it.
    ~ModuleSession() {
        HostFile f = nullptr;
        m.StreamClose(stream, proc);
        m.LocalDown(stream, &f, proc);
        m.FreeProc(proc);
    }
    ModuleSession(const ModuleSession &) = delete;
    ModuleSession &operator=(const ModuleSession &) = delete;

    // Reads to the end of the document and returns the calls, each read's result noted as "=> r".
    // A -1 by itself is not the end, since a failed read gives it too; only a -1 straight after
    // SOBreak(2,0) is. The limit of 10000 reads keeps a document that never reports its end from
    // hanging the test.
    Calls readAll() {
        for (int i = 0; i < 10000; ++i) {
            int32_t r = m.StreamRead(stream, proc);
            rec.calls.push_back("=> " + std::to_string(r));
            size_t n = rec.calls.size();
            if (r == -1 && n >= 2 && rec.calls[n - 2] == "SOBreak(2,0)") break;
        }
        Calls c;
        c.swap(rec.calls);
        return c;
    }
};

Calls StaticRun(const Bytes &doc, int32_t answer) {
    Session s(doc, [answer](int32_t) { return answer; });
    s.readAll();
    return s.take();
}

// Mixes attributes, margins, tab stops and a note with a code that closes wrongly, 0xC5 ended by
// 0xC6, so that a failed read and the reads after it are compared as well.
Bytes DocumentA() {
    return Cat({B({0x9D}), Text("Heading"), B({0x9C, 0x0A, 0xC0, 0, 0, 15, 70, 0xC0}), TabSetCode({20, 30}, {0, 3}),
                Text("a"), B({0x09}), Text("1.5"), B({0x0A, 0xD2, 1, 0xFF, 10, 60}), Text("note"), B({0xD2, 0xBC}),
                Text("x"), B({0xC5, 1, 2, 3, 4, 0xC6}), Text("after error"), B({0xE1, 0xFF, 0xE1, 0x0A})});
}

Bytes DocumentB() {
    Bytes doc;
    for (int i = 0; i < 60; ++i)
        doc = Cat({doc, B({0x94}), Text("line "), B({static_cast<uint8_t>('0' + i % 10), 0x95, 0xCC, 0, 20, 0xCC}),
                   Text("indented text that runs on"), B({0x0A, 0xF2, 0, 0, 0, 0}), Text("pg"), B({0xF2})});
    return doc;
}

class ModuleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the entry
    // points without checking the handle themselves.
    void SetUp() override { ASSERT_NE(mod.handle, nullptr) << dlerror(); }
    Module mod;
};

TEST_F(ModuleTest, EveryExportedNameResolves) {
    for (const char *name : kExported) EXPECT_NE(mod.sym(name), nullptr) << name;
}

TEST_F(ModuleTest, InternalNamesAreNotVisible) {
    // The _ZN names are mangled C++ names from namespace wp4, such as wp4::SetDefaults(WpfSave *).
    // A changed function name or parameter type changes the mangled form, so the entry here has to
    // follow, or the lookup fails for a name that exists nowhere.
    for (const char *name : {"_ZN3wp411SetDefaultsEP7WpfSave", "_ZN3wp421HardBreakImplicationsEP7WpfProc",
                             "_ZN3wp412GiveTabstopsEP7WpfProc", "_ZN3wp49EndScriptEP7WpfProc",
                             "SetupInfo", "GETC"})
        EXPECT_EQ(mod.sym(name), nullptr) << name;
}

// The module's dynamic symbol table holds the exported names and nothing
// of the filter besides (names reserved to the toolchain aside).
TEST_F(ModuleTest, DynamicSymbolTableHoldsExactlyTheInterface) {
    std::ifstream in(WP4FILTER_MODULE, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is checked before the header is read and the class before its offsets are followed,
    // because the casts take the image for 64-bit ELF structures.
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    auto *eh = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    ASSERT_EQ(eh->e_ident[EI_CLASS], ELFCLASS64);
    auto *sh = reinterpret_cast<const Elf64_Shdr *>(image.data() + eh->e_shoff);
    std::set<std::string> defined;
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        // The field sh_link is the index of the string table that goes with this symbol table;
        // st_name below is an offset into it.
        const char *names = image.data() + sh[sh[i].sh_link].sh_offset;
        auto *sym = reinterpret_cast<const Elf64_Sym *>(image.data() + sh[i].sh_offset);
        for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
            // Undefined entries are what the module imports, and local ones cannot be bound to
            // from outside; neither is part of the interface.
            if (sym[k].st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym[k].st_info) == STB_LOCAL) continue;
            std::string name = names + sym[k].st_name;
            // Calling rfind with position 0 tests for a prefix.
            if (name.rfind("__", 0) == 0 || name == "_init" || name == "_fini" || name == "_edata" ||
                name == "_end")
                continue;
            defined.insert(name);
        }
    }
    EXPECT_EQ(defined, std::set<std::string>(std::begin(kExported), std::end(kExported)));
}

TEST_F(ModuleTest, EntryTableAndIdentityAreTheModulesOwn) {
    auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(mod.sym("VwGetRtns"));
    std::vector<void *> table(19, nullptr);
    getRtns(table.data(), 19);
    EXPECT_EQ(table[WPF_RTN_STREAMREAD], mod.sym("VwStreamRead"));
    EXPECT_EQ(table[WPF_RTN_LOCALUP], mod.sym("VwLocalUp"));
    EXPECT_EQ(table[WPF_RTN_DOSPECIAL], mod.sym("VwDoSpecial"));
    EXPECT_EQ(table[15], nullptr);
    EXPECT_EQ(std::memcmp(mod.sym("WpfOverlayId"), WpfOverlayId, sizeof WpfOverlayId), 0);

    auto getInfo = reinterpret_cast<decltype(&VwGetInfo)>(mod.sym("VwGetInfo"));
    char date[12];
    EXPECT_EQ(getInfo(date, 8, nullptr), 1);
    EXPECT_STREQ(date, "Oct 12 1995");

    // An unfilled slot holds the module's SODummy.
    ModuleSession s(mod, {}, 0);
    EXPECT_EQ(reinterpret_cast<void *>(s.proc->SoRtn[20]), mod.sym("SODummy"));
    EXPECT_EQ(s.info.FilterNumber, 120);
    EXPECT_STREQ(s.info.FilterName, "WordPerfect 4");
    EXPECT_EQ(s.section, (Calls{"SOSection(0)"}));
}

TEST_F(ModuleTest, ByteInputThroughTheModule) {
    auto toChar = reinterpret_cast<decltype(&VwBlockToChar)>(mod.sym("VwBlockToChar"));
    auto toBlock = reinterpret_cast<decltype(&VwCharToBlock)>(mod.sym("VwCharToBlock"));
    auto fill = reinterpret_cast<decltype(&vxfilbuf)>(mod.sym("vxfilbuf"));
    auto tell = reinterpret_cast<decltype(&VwCharTell)>(mod.sym("VwCharTell"));
    auto seek = reinterpret_cast<decltype(&VwCharSeek)>(mod.sym("VwCharSeek"));
    auto getInt = reinterpret_cast<decltype(&GetInt)>(mod.sym("GetInt"));
    auto blockTell = reinterpret_cast<decltype(&VwBlockTell)>(mod.sym("VwBlockTell"));
    MemFile f(Text("abcdef"));
    CharStream *s = toChar(f.file());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fill(s), 'a');
    EXPECT_EQ(tell(s), 1u);
    // The result is 0 although b and c are consumed: the call takes two bytes, moving the position
    // from 1 to 3.
    EXPECT_EQ(getInt(s, nullptr), 0);
    EXPECT_EQ(tell(s), 3u);
    EXPECT_EQ(seek(s, 5, 0), 0);
    EXPECT_EQ(tell(s), 5u);
    // The file has been read ahead: it stands at its end, 6, while the byte stream's own position
    // is 5.
    EXPECT_EQ(blockTell(f.file()), 6u);
    EXPECT_EQ(toBlock(s), f.file());
}

TEST_F(ModuleTest, DecodesAsTheStaticBuild) {
    for (int32_t answer : {0, 1}) {
        for (const Bytes &doc : {DocumentA(), DocumentB()}) {
            ModuleSession s(mod, doc, answer);
            Calls got = s.readAll();
            EXPECT_EQ(got, StaticRun(doc, answer));
            // Keeps two empty or very short runs from passing as equal.
            EXPECT_GT(got.size(), 20u);
        }
    }
}

TEST_F(ModuleTest, MarkAndComeBackThroughTheModule) {
    ModuleSession s(mod, DocumentA(), 1);
    for (int i = 0; i < 3; ++i) s.m.StreamRead(s.stream, s.proc);
    s.rec.calls.clear();
    // The position travels in the block: VwStreamTell has to run before VwGetData so that the mark
    // includes it, and on the way back VwSetData has to come before VwStreamSeek, which is given
    // no position of its own.
    s.m.StreamTell(s.stream, s.proc);
    WpfSave mark;
    s.m.GetData(&mark, s.proc);
    Calls first = s.readAll();
    s.m.SetData(&mark, s.proc);
    EXPECT_EQ(s.m.StreamSeek(s.stream, s.proc), 0);
    EXPECT_EQ(s.readAll(), first);
}

TEST_F(ModuleTest, TwoThreadsTwoStreamsOneModule) {
    const Bytes docs[2] = {DocumentA(), DocumentB()};
    Calls alone[2];
    for (int i = 0; i < 2; ++i) {
        ModuleSession s(mod, docs[i], 1);
        alone[i] = s.readAll();
    }
    for (int round = 0; round < 10; ++round) {
        Calls together[2];
        std::thread t[2];
        for (int i = 0; i < 2; ++i)
            t[i] = std::thread([&, i] {
                ModuleSession s(mod, docs[i], 1);
                together[i] = s.readAll();
            });
        for (std::thread &th : t) th.join();
        EXPECT_EQ(together[0], alone[0]) << "round " << round;
        EXPECT_EQ(together[1], alone[1]) << "round " << round;
    }
}

}  // namespace
