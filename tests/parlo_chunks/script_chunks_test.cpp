// Script chunks: scripts compiled from text, saved to a container file on
// disk, loaded into a fresh engine and run; saving only what changed; chunks
// of older file versions built byte by byte; corrupt chunks; scripts the
// verifier refuses.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "parlo/engine/script_chunks.h"
#include "parlo/engine/verifier.h"
#include "zem/component/chunk_file_stream.h"

#include "platform/filespec.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Big-endian byte building -------------------------------------------------------
void Put16(Bytes &b, size_t at, uint32_t v) {
    // Growing first lets a caller write at b.size() to append; the gap is filled with zero bytes.
    // The two stores keep the low 16 bits, so an index of -1 cast to uint32_t lands as 0xFF 0xFF.
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
// Same growth rule as Put16, for four bytes, most significant first: 0x11223344 is stored as 11 22
// 33 44. Writing into an existing range overwrites it in place, which is how the tests patch
// lengths and offsets.
void Put32(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}
// No bounds check: the caller must know that at + 3 lies inside b. The casts come before the
// shifts because a byte promotes to int, and a byte of 0x80 or more shifted by 24 would not fit
// one.
uint32_t Get32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Returns a new handle holding a copy of the bytes. Who frees it depends on the call it goes to:
// ReadScriptChunk, ReadContextChunk and ReadNamesChunk take it over, on failure too, while
// WriteChunkFromHandle leaves it to the caller, as AddChunk shows.
KvlHandle HandleOf(const Bytes &bytes) {
    KvlHandle h = KvlNewHandle(bytes.size());
    // An empty vector may have a null data pointer, and memcpy must not get one even for zero
    // bytes. The corrupt-chunk tables do pass empty chunks.
    if (!bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    return h;
}
// Copies the handle's bytes out and leaves the handle with its owner, so the result stays valid
// after the handle is disposed.
Bytes BytesOf(KvlHandle h) {
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return Bytes(p, p + KvlGetHandleSize(h));
}

// ---- A Pscr chunk as a writer of a given file version lays it out ---------------------
struct FixtureHandler {
    // An index into the names chunk of the same context, counted from 0. The default picks the
    // first name, which the fixtures set to "main".
    int32_t name = 0;
    // -1 means the handler answers no event; Build stores it as 0xFFFF.
    int32_t event = -1;
    Bytes code;
    std::vector<int32_t> args, locals, globals;
    Bytes lines;
    // Reaches the chunk from version 2049 on only. In older files the reader has to work the depth
    // out from the code.
    int32_t maxDepth = 0;
};
// One literal of the script. When item is empty the entry holds value itself; otherwise Build
// ignores value and stores where the item starts inside the literal data.
struct FixtureLiteral {
    uint32_t type;
    uint32_t value; // an integer's value
    Bytes item;     // a string's or float's stored item: its length word and bytes
};
// The contents of a script chunk in plain fields, with defaults that suit a small script. version
// is not stored in the chunk: it just selects the record and entry sizes, so the same number has
// to be given to the reader.
struct FixtureScript {
    int32_t version = 2100;
    uint32_t flags = kScriptMovie;
    uint32_t mask = 0;
    int32_t factoryName = -1;
    std::vector<int32_t> properties, globals;
    std::vector<FixtureHandler> handlers;
    std::vector<FixtureLiteral> literals;
    std::vector<int32_t> events;

    // Appends the sections in one pass: header, property names, global names, handler records,
    // then per handler its code, name lists and line table, then literal table, literal data and
    // event table. Each offset is b.size() at the moment its section begins, so the order of the
    // statements is the layout.
    Bytes Build() const {
        Bytes b(kPscrHeaderSize, 0);
        Put16(b, 16, kPscrHeaderSize);
        Put16(b, 18, 0);
        Put16(b, 22, 0xFFFF);
        Put16(b, 24, 0xFFFF);
        Put32(b, 38, flags);
        Put32(b, 44, 1);
        Put16(b, 48, static_cast<uint32_t>(factoryName));
        Put32(b, 56, mask);
        // Appends the names as 16-bit words and returns the offset of the first one. An empty list
        // appends nothing and returns the current end, which is still a valid position beside a
        // count of 0.
        auto list = [&b](const std::vector<int32_t> &names) {
            size_t at = b.size();
            for (size_t i = 0; i < names.size(); ++i) Put16(b, at + 2 * i, static_cast<uint32_t>(names[i]));
            return static_cast<uint32_t>(at);
        };
        Put16(b, 60, static_cast<uint32_t>(properties.size()));
        Put32(b, 62, list(properties));
        Put16(b, 66, static_cast<uint32_t>(globals.size()));
        Put32(b, 68, list(globals));
        // The records grew by four bytes in version 2049 to carry the stack depth at offset 42.
        size_t recordSize = version >= 2049 ? 46 : 42;
        size_t records = b.size();
        Put16(b, 72, static_cast<uint32_t>(handlers.size()));
        Put32(b, 74, static_cast<uint32_t>(records));
        // Room for all records is made before any handler data is added. The reader steps through
        // them by recordSize, so code or lists between two records would break the table.
        b.resize(records + recordSize * handlers.size());
        for (size_t i = 0; i < handlers.size(); ++i) {
            const FixtureHandler &h = handlers[i];
            // An offset and not a pointer: the inserts below can move the vector's storage, while
            // offsets stay right.
            size_t at = records + recordSize * i;
            Put16(b, at, static_cast<uint32_t>(h.name));
            Put16(b, at + 2, static_cast<uint32_t>(h.event));
            Put32(b, at + 4, static_cast<uint32_t>(h.code.size()));
            // The code's offset has to be taken before the insert below moves the end of the
            // buffer.
            Put32(b, at + 8, static_cast<uint32_t>(b.size()));
            b.insert(b.end(), h.code.begin(), h.code.end());
            // Keeps the next section on an even offset. The recorded length leaves the padding
            // out: 11 bytes of code are stored with length 11 and take up 12.
            if (b.size() % 2) b.push_back(0);
            Put16(b, at + 12, static_cast<uint32_t>(h.args.size()));
            Put32(b, at + 14, list(h.args));
            Put16(b, at + 18, static_cast<uint32_t>(h.locals.size()));
            Put32(b, at + 20, list(h.locals));
            Put16(b, at + 24, static_cast<uint32_t>(h.globals.size()));
            Put32(b, at + 26, list(h.globals));
            Put32(b, at + 30, 1);
            Put16(b, at + 34, 1);
            Put16(b, at + 36, static_cast<uint32_t>(h.lines.size()));
            Put32(b, at + 38, static_cast<uint32_t>(b.size()));
            b.insert(b.end(), h.lines.begin(), h.lines.end());
            if (b.size() % 2) b.push_back(0);
            // A 42-byte record ends before this field. Writing it there would spill into the next
            // record or into the first handler's code.
            if (recordSize == 46) Put32(b, at + 42, static_cast<uint32_t>(h.maxDepth));
        }
        // Before 1280 a literal entry is a 16-bit type and a 32-bit value; later the type has 32
        // bits too. The value is the last four bytes in both, hence the store at entryBytes - 4
        // below.
        size_t entryBytes = version < 1280 ? 6 : 8;
        size_t table = b.size();
        Put16(b, 78, static_cast<uint32_t>(literals.size()));
        Put32(b, 80, static_cast<uint32_t>(table));
        b.resize(table + entryBytes * literals.size());
        size_t data = b.size();
        // Item offsets count from here and not from the start of the chunk.
        Put32(b, 88, static_cast<uint32_t>(data));
        for (size_t i = 0; i < literals.size(); ++i) {
            const FixtureLiteral &l = literals[i];
            size_t at = table + entryBytes * i;
            if (entryBytes == 6) Put16(b, at, l.type);
            else Put32(b, at, l.type);
            uint32_t value = l.value;
            if (!l.item.empty()) {
                // Taken before the insert, so it points at the item's length word. With "abc" as
                // the first item, four length bytes and four characters with the NUL fill offsets
                // 0 to 7, and the next item gets offset 8.
                value = static_cast<uint32_t>(b.size() - data);
                b.insert(b.end(), l.item.begin(), l.item.end());
                if (b.size() % 2) b.push_back(0);
            }
            Put32(b, at + entryBytes - 4, value);
        }
        Put32(b, 84, static_cast<uint32_t>(b.size() - data));
        Put16(b, 50, static_cast<uint32_t>(events.size()));
        // The offset is read before the event table is appended, so the value list returns is not
        // needed here.
        Put32(b, 52, static_cast<uint32_t>(b.size()));
        list(events);
        // The total length is known only now. A chunk whose word at 8 is still 0 counts as never
        // finished, and the reader answers no error and no script for it.
        Put32(b, 8, static_cast<uint32_t>(b.size()));
        Put32(b, 12, static_cast<uint32_t>(b.size()));
        return b;
    }
};

// The length word counts the closing NUL: "abc" becomes 00 00 00 04, the three letters and a zero
// byte. Build adds a padding byte when the whole item has an odd size.
Bytes StringItem(const char *text) {
    Bytes item;
    uint32_t n = static_cast<uint32_t>(std::strlen(text)) + 1;
    Put32(item, 0, n);
    item.insert(item.end(), text, text + n);
    return item;
}

// A context chunk of one or more entries naming their Pscr chunk ids.
Bytes ContextChunk(const std::vector<int32_t> &chunkIds, int32_t pnamId, int32_t version = 2100) {
    // Before 1280 the header is shorter, so the entries start earlier; a reader given the wrong
    // version would take its chunk ids from the wrong offsets. Each entry has 12 bytes in both
    // layouts, with the chunk id at offset 4.
    size_t header = version < 1280 ? kPctxOldHeaderSize : kPctxHeaderSize;
    Bytes b(header + 12 * chunkIds.size(), 0);
    Put32(b, 8, static_cast<uint32_t>(chunkIds.size()));
    Put32(b, 12, static_cast<uint32_t>(chunkIds.size()));
    Put16(b, 16, kPctxHeaderSize);
    Put16(b, 18, 12);
    // The id of the extra chunk, here -1 for none; the names chunk id follows at 32.
    Put32(b, 28, 0xFFFFFFFFu);
    Put32(b, 32, static_cast<uint32_t>(pnamId));
    Put16(b, 40, 0xFFFF);
    for (size_t i = 0; i < chunkIds.size(); ++i) {
        Put32(b, header + 12 * i + 4, static_cast<uint32_t>(chunkIds[i]));
        Put16(b, header + 12 * i + 10, 0xFFFF);
    }
    return b;
}

// A 20-byte header, then each name as a length byte and its characters, without a NUL. {"main",
// "return", "v"} gives 5 + 7 + 2 = 14 data bytes, stored at 8 and 12, and the count 3 at 18. A
// name must not pass 255 characters, or its length byte wraps.
Bytes NamesChunk(const std::vector<std::string> &names) {
    Bytes b(20, 0);
    for (const std::string &n : names) {
        b.push_back(static_cast<uint8_t>(n.size()));
        b.insert(b.end(), n.begin(), n.end());
    }
    Put32(b, 8, static_cast<uint32_t>(b.size() - 20));
    Put32(b, 12, static_cast<uint32_t>(b.size() - 20));
    Put16(b, 16, 20);
    Put16(b, 18, static_cast<uint32_t>(names.size()));
    return b;
}

// ---- A container file on disk --------------------------------------------------------------
class ScriptChunks : public ::testing::Test {
protected:
    void SetUp() override {
        InstallChunkComponentHooks(); // the containers open their files as a player's start-up lets them
        // Done before the block count is taken below, so that names which stay interned after the
        // test are not counted as a leak.
        ASSERT_TRUE(InternBuiltinNames());
        // Process id and test name together keep tests running at the same time out of each
        // other's files.
        path = std::string("/tmp/snv_script_chunks_") + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised test names contain a slash, which would name a directory that does not
        // exist. Starting at 5 skips "/tmp/", whose slashes must stay.
        for (size_t i = 5; i < path.size(); ++i)
            if (path[i] == '/') path[i] = '_';
        unlink(path.c_str());
        // The base for the leak check: TearDown expects the same number again once the file is
        // closed and the engine stopped.
        blocks = KvlBlocksInUse();
    }
    void TearDown() override {
        // A fatal assertion can leave a test while an allocation failure is still armed. Turning
        // it off first keeps the cleanup below from running into it.
        KvlSetAllocFailAt(0);
        if (file != nullptr) Close();
        StopEngine();
        unlink(path.c_str());
        // Comes last because an open file or a running engine still owns blocks.
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "memory left allocated";
    }
    void Create() {
        FileSpec spec;
        ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        // The form tag is given for a new file; Reopen passes 0 here and 0 as the last argument of
        // the attach, where this method passes 1.
        file = ChunkFileOpen(nullptr, kFormTQ93, 0);
        ASSERT_EQ(ChunkFileAttach(file, &spec, 0, 1), 0);
    }
    void Reopen() {
        // Closing first releases the old ChunkFile before the pointer is overwritten. What was not
        // saved with ChunkFileSave before this is not there to be read back.
        if (file != nullptr) Close();
        FileSpec spec;
        ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        file = ChunkFileOpen(nullptr, 0, 0);
        ASSERT_EQ(ChunkFileAttach(file, &spec, 0, 0), 0);
    }
    void Close() {
        ChunkFileDetach(file);
        ChunkFileClose(file);
        // TearDown and Reopen close the file when this is not null, so clearing it prevents a
        // second close after a test has closed the file itself.
        file = nullptr;
    }
    // Reserves a map entry and writes the body under its id. Chunks that refer to others must be
    // added after them, since the id is known only once this returns: scripts and names first,
    // then the context.
    int32_t AddChunk(uint32_t tag, const Bytes &body) {
        int32_t id = NewMapEntry(file, tag);
        EXPECT_GE(id, 0);
        KvlHandle h = HandleOf(body);
        EXPECT_EQ(WriteChunkFromHandle(file, id, h), 0);
        KvlDisposeHandle(h);
        return id;
    }
    Bytes FileBytes() {
        Bytes out;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return out;
        // An int, so that a byte of 0xFF stays different from EOF and does not end the loop early.
        int ch;
        while ((ch = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
        return out;
    }
    // A chunk that cannot be read comes back as an empty vector, so a comparison with expected
    // bytes fails instead of the test crashing.
    Bytes ChunkBytes(int32_t id) {
        KvlHandle h = ReadChunk(file, id);
        Bytes out = h != nullptr ? BytesOf(h) : Bytes{};
        KvlDisposeHandle(h);
        return out;
    }
    void StartEngine() {
        // Set before the start is tried, so that TearDown also stops an engine whose start failed
        // halfway.
        running = true;
        ASSERT_TRUE(engine.Start());
    }
    // May be called twice: a test can stop the engine itself and TearDown then does nothing more.
    void StopEngine() {
        if (running) engine.Stop();
        running = false;
    }
    // A new script context, made current, with the scripts compiled into it.
    int32_t CompileContext(const std::vector<std::string> &texts, std::vector<KvlHandle> *scripts) {
        // Context slots count from 0, context numbers from 1. This returns the number, index + 1,
        // and the helpers below subtract 1 again before they ask for the slot.
        int32_t index = AddScriptContextEntry(engine.ctx, EngineOf(engine.ctx));
        EXPECT_GE(index, 0);
        // Compiling puts a script into the current context, so this has to come before the loop.
        SetCurrentContextSlot(engine.ctx, index);
        for (const std::string &text : texts) {
            KvlHandle s = nullptr;
            // A failed compile is recorded and the loop goes on, so scripts keeps one place per
            // text and later positions still match.
            EXPECT_EQ(engine.Compile(text, &s), 0) << text << ": " << LastRefusedScriptMessage();
            scripts->push_back(s);
        }
        return index + 1;
    }
    // number counts from 1, i from 0. An unknown context, an index out of range and an entry
    // without a script all give null, which lets tests use null to check that a script was
    // dropped.
    KvlHandle ScriptOfEntry(int32_t number, int32_t i) {
        ScriptContextEntry *entry = ScriptContextAt(EngineOf(engine.ctx), number - 1);
        if (entry == nullptr || i < 0 || i >= static_cast<int32_t>(GrowArrayCount(entry->block))) return nullptr;
        return static_cast<ContextScriptEntry *>(GrowArrayAt(entry->block, i))->script;
    }
    // Unlike ScriptOfEntry this checks nothing: the context and the entry must exist. It gives the
    // entry itself, for its chunk id, flags and free-list link.
    ContextScriptEntry *EntryOf(int32_t number, int32_t i) {
        ScriptContextEntry *entry = ScriptContextAt(EngineOf(engine.ctx), number - 1);
        return static_cast<ContextScriptEntry *>(GrowArrayAt(entry->block, i));
    }
    ContextBlockHeader *BlockOf(int32_t number) {
        return BlockHeader(ScriptContextAt(EngineOf(engine.ctx), number - 1)->block);
    }
    // Runs `main` with the script's own context current and returns what it printed, one newline
    // after each line. Clearing engine.lines first keeps output of earlier runs out of the
    // comparison.
    std::string RunMain(int32_t number, KvlHandle script) {
        SetCurrentContextSlot(engine.ctx, number - 1);
        engine.lines.clear();
        EXPECT_TRUE(engine.Run(script, "main"));
        std::string out;
        for (const std::string &line : engine.lines) out += line + "\n";
        return out;
    }
    // Loads the context at pctx into the running engine: its number.
    int32_t Load(int32_t pctx, int32_t version, ScriptLoadReport *report, int32_t expect = 0) {
        // The number is returned whatever the load answered, because a failed load can still leave
        // an empty context behind and tests look into it. The 3 passed below is what the round
        // trip finds again as castLibId.
        int32_t number = 0;
        EXPECT_EQ(LoadScriptContext(engine.ctx, file, 3, pctx, &number, version, report), expect);
        return number;
    }

    std::string path;
    size_t blocks = 0;
    ChunkFile *file = nullptr;
    ScriptEngine engine;
    bool running = false;
};

// ---- Saved and loaded scripts run as before -----------------------------------------------

struct RoundTripCase {
    const char *name;
    std::vector<std::string> scripts; // the last one defines `main`
};

// No row states its output: the test compares a run before saving with a run after loading. The
// script with `main` must be last, since the test runs the last entry, and each `main` has to
// print something.
const RoundTripCase kRoundTrips[] = {
    {"Arithmetic", {"on main\n  put 1 + 2 * 3\n  put 17 mod 5\nend"}},
    {"StringAndFloatLiterals", {"on main\n  put \"ab\" & \"cd\"\n  put 1.25 * 2\n  put \"\" & 0.5\nend"}},
    {"LocalsArgumentsAndLoops",
     {"on main\n  s = 0\n  repeat with i = 1 to 10\n    s = add2(s, i)\n  end repeat\n  put s\nend\non add2 a, b\n  "
      "return a + b\nend"}},
    {"CallsAcrossScripts",
     {"on helper n\n  return n * 3\nend",
      "on main\n  put helper(14)\n  put twice(\"x\")\nend\non twice t\n  return t & t\nend"}},
    {"GlobalsAndLists",
     {"global g\non setG\n  g = [1, 2, 3]\nend",
      "global g\non main\n  setG\n  append g, 4\n  put g\n  put count(g)\nend"}},
    {"CaseAndIf",
     {"on main\n  repeat with i = 1 to 3\n    case i of\n      1: put \"one\"\n      2: put \"two\"\n      otherwise "
      "put \"many\"\n    end case\n  end repeat\nend"}},
};

class RoundTrip : public ScriptChunks, public ::testing::WithParamInterface<RoundTripCase> {};

// Compiles, runs and saves in one engine, then loads the file into another and runs again.
// Stopping the first engine in between means nothing can be carried over in memory; just the path,
// the expected text and the context's chunk id survive.
TEST_P(RoundTrip, SavedScriptsLoadIntoAFreshEngineAndPrintTheSame) {
    const RoundTripCase &row = GetParam();
    std::string before;
    int32_t pctx = -1;
    size_t count = row.scripts.size();
    {
        StartEngine();
        std::vector<KvlHandle> scripts;
        int32_t number = CompileContext(row.scripts, &scripts);
        ASSERT_EQ(scripts.size(), count);
        before = RunMain(number, scripts.back());
        ASSERT_FALSE(before.empty());
        Create();
        // The context's own chunk id is made by the caller. The call after it gives ids to the
        // scripts and the names, and these must exist before SaveScriptContext writes them into
        // the context chunk.
        pctx = NewMapEntry(file, kTagPctx);
        ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 0), 0);
        ASSERT_EQ(SaveScriptContext(engine.ctx, number, file, pctx, 0), 0);
        ASSERT_EQ(ChunkFileSave(file, 1850), 0);
        Close();
        StopEngine();
    }
    StartEngine();
    Reopen();
    ScriptLoadReport report{};
    int32_t number = Load(pctx, 2100, &report);
    ASSERT_GE(number, 1);
    EXPECT_EQ(report.loaded, static_cast<int32_t>(count));
    EXPECT_EQ(report.refused, 0);
    EXPECT_EQ(report.empty, 0);
    EXPECT_EQ(BlockOf(number)->liveScripts, static_cast<int32_t>(count));
    EXPECT_EQ(BlockOf(number)->castLibId, 3);
    // Entries keep their order through saving and loading, so the last one is again the script
    // with `main`.
    KvlHandle main = ScriptOfEntry(number, static_cast<int32_t>(count) - 1);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(RunMain(number, main), before);
    EXPECT_TRUE(engine.runtimeReports.empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ScriptChunks, LoadedContextSetsTheCharactersOfItsFileVersion) {
    struct Row {
        int32_t version;
        int32_t point, continuation;
    };
    // -1 stands for no such character. The rows show the decimal point set by 1792 and the
    // continuation character by 2048. The version is an argument of the load, so one file serves
    // all four rows.
    const Row rows[] = {{1279, -1, -1}, {1792, '.', -1}, {2048, '.', '\\'}, {2100, '.', '\\'}};
    StartEngine();
    Create();
    // No entries and names chunk id -1: such a context loads without another chunk in the file.
    int32_t pctx = AddChunk(kTagPctx, ContextChunk({}, -1));
    for (const Row &row : rows) {
        ScriptLoadReport report{};
        int32_t number = Load(pctx, row.version, &report);
        EXPECT_GE(number, 1);
        EXPECT_EQ(engine.ctx->values.decimalPoint, row.point) << row.version;
        EXPECT_EQ(engine.ctx->continuation, row.continuation) << row.version;
    }
}

// ---- Saving only what changed -----------------------------------------------------------------

TEST_F(ScriptChunks, ModeOneWritesNothingForUnchangedScriptsAndOnlyTheChangedOnesLater) {
    StartEngine();
    std::vector<KvlHandle> scripts;
    int32_t number = CompileContext({"on a\n  put 1\nend", "on b\n  put 2\nend"}, &scripts);
    Create();
    int32_t pctx = NewMapEntry(file, kTagPctx);
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 0), 0);
    ASSERT_EQ(SaveScriptContext(engine.ctx, number, file, pctx, 0), 0);
    // Saving leaves the changed flags set; this call clears them. Without it the mode 1 save below
    // would still find both scripts changed. The last argument 0 keeps the chunk ids, which that
    // save needs.
    ClearScriptContextChanged(engine.ctx, number, 0, 0);
    ASSERT_EQ(ChunkFileSave(file, 1850), 0);
    int32_t first = EntryOf(number, 0)->chunkId, second = EntryOf(number, 1)->chunkId;
    EXPECT_EQ(EntryOf(number, 0)->flags & kEntryScriptChanged, 0u);

    // Every chunk gets a marker first: a chunk the save writes loses it.
    const Bytes marker = {'m', 'a', 'r', 'k'};
    int32_t pnam = BlockOf(number)->pnamChunkId;
    // Overwrites chunks behind the engine's back: the scripts in memory are unchanged, so only a
    // real write by SaveScriptContext can replace the marker. An assertion in here leaves the
    // lambda, not the test.
    auto markAll = [&](std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) {
            KvlHandle h = HandleOf(marker);
            ASSERT_EQ(WriteChunkFromHandle(file, id, h), 0);
            KvlDisposeHandle(h);
        }
    };
    // Read before the markers go in; the last check compares a full rewrite with these bytes.
    Bytes firstBytes = ChunkBytes(first);

    // Nothing changed: mode 1 writes nothing.
    markAll({pctx, first, second, pnam});
    // Puts the markers on disk so that the file's bytes can be compared as a whole: saving again
    // after a mode 1 pass with no changes must give an identical file.
    ASSERT_EQ(ChunkFileSave(file, 1850), 0);
    Bytes saved = FileBytes();
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 1), 0);
    ASSERT_EQ(SaveScriptContext(engine.ctx, number, file, pctx, 1), 0);
    for (int32_t id : {pctx, first, second, pnam}) EXPECT_EQ(ChunkBytes(id), marker) << "chunk " << id << " written";
    ASSERT_EQ(ChunkFileSave(file, 1850), 0);
    EXPECT_EQ(FileBytes(), saved);

    // A third script: mode 1 gives it a chunk and writes it with the context
    // and the names, and leaves the other scripts alone.
    KvlHandle third = nullptr;
    // The new script has to join the context under test, so that context is made current again
    // first.
    SetCurrentContextSlot(engine.ctx, number - 1);
    ASSERT_EQ(engine.Compile("on c\n  put 3\nend", &third), 0);
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 1), 0);
    // Mode 1 hands out an id where there is none and keeps the others. New ids for old scripts
    // would leave the saved context pointing at chunks that this mode does not write.
    EXPECT_EQ(EntryOf(number, 0)->chunkId, first);
    EXPECT_EQ(BlockOf(number)->pnamChunkId, pnam);
    int32_t added = EntryOf(number, 2)->chunkId;
    EXPECT_NE(added, -1);
    EXPECT_NE(EntryOf(number, 2)->flags & kEntryScriptChanged, 0u);
    ASSERT_EQ(SaveScriptContext(engine.ctx, number, file, pctx, 1), 0);
    EXPECT_EQ(ChunkBytes(first), marker);
    EXPECT_EQ(ChunkBytes(second), marker);
    EXPECT_NE(ChunkBytes(pctx), marker);
    EXPECT_NE(ChunkBytes(pnam), marker);
    Bytes addedBytes = ChunkBytes(added);
    ASSERT_GT(addedBytes.size(), static_cast<size_t>(kPscrHeaderSize));
    // The length word equals the size of the chunk, so the writer filled it in at the end.
    EXPECT_EQ(Get32(addedBytes, 8), addedBytes.size());
    // The 1 is the mode of the save just done. The flags go after the save has succeeded; cleared
    // earlier, the third script would look unchanged and be skipped.
    ClearScriptContextChanged(engine.ctx, number, 1, 0);
    EXPECT_EQ(EntryOf(number, 2)->flags & kEntryScriptChanged, 0u);
    EXPECT_EQ(BlockOf(number)->flags & kBlockChanged, 0u);

    // Any other mode writes every script again.
    markAll({first, second, added});
    ASSERT_EQ(SaveScriptContext(engine.ctx, number, file, pctx, 0), 0);
    for (int32_t id : {first, second, added}) EXPECT_NE(ChunkBytes(id), marker) << "chunk " << id;
    // Writing the same script twice gives the same bytes.
    EXPECT_EQ(ChunkBytes(first), firstBytes);
}

TEST_F(ScriptChunks, ScriptsThatKeepTheirTextOrAreTemporaryGetNoChunk) {
    StartEngine();
    std::vector<KvlHandle> scripts;
    int32_t number = CompileContext({"on a\n  put 1\nend", "on b\n  put 2\nend", "on c\n  put 3\nend"}, &scripts);
    // Set on the compiled script before ids are handed out, since that step is where the flag is
    // looked at.
    ScriptOf(scripts[1])->flags |= kScriptTemporary;
    Create();
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 0), 0);
    EXPECT_NE(EntryOf(number, 0)->chunkId, -1);
    EXPECT_EQ(EntryOf(number, 1)->chunkId, -1);
    int32_t third = EntryOf(number, 2)->chunkId;
    EXPECT_NE(third, -1);
    // A script that comes to keep its text loses the chunk it had.
    ScriptOf(scripts[2])->flags |= kScriptKeepsText;
    // Mode 1 still visits scripts that have a chunk: this one loses its id and the chunk is
    // removed from the file, so the file does not keep a copy the context no longer names.
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 1), 0);
    EXPECT_EQ(EntryOf(number, 2)->chunkId, -1);
    uint32_t tag = 0, size = 0;
    EXPECT_NE(GetChunkTagAndSize(file, third, &tag, &size), 0) << "the chunk is deleted";
    ScriptOf(scripts[1])->flags &= ~uint32_t{kScriptTemporary};
    ScriptOf(scripts[2])->flags &= ~uint32_t{kScriptKeepsText};
}

// Covers the last argument of ClearScriptContextChanged. With 1 the ids of the names chunk, the
// extra chunk and the scripts all become -1, as if the context had not been saved anywhere yet,
// and kBlockChanged stays set because its contents still need writing.
TEST_F(ScriptChunks, ClearingWithIdsForgetsEveryChunkId) {
    StartEngine();
    std::vector<KvlHandle> scripts;
    int32_t number = CompileContext({"on a\n  put 1\nend"}, &scripts);
    Create();
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 0), 0);
    ASSERT_NE(BlockOf(number)->pnamChunkId, -1);
    EXPECT_NE(BlockOf(number)->flags & kBlockChunkIdsChanged, 0u);
    ClearScriptContextChanged(engine.ctx, number, 0, 1);
    EXPECT_EQ(BlockOf(number)->pnamChunkId, -1);
    EXPECT_EQ(BlockOf(number)->extraChunkId, -1);
    EXPECT_EQ(EntryOf(number, 0)->chunkId, -1);
    EXPECT_EQ(BlockOf(number)->flags & kBlockChunkIdsChanged, 0u);
    EXPECT_NE(BlockOf(number)->flags & kBlockChanged, 0u) << "kept when the ids are cleared";
}

TEST_F(ScriptChunks, ScriptChunkLayoutAndReadingItBack) {
    StartEngine();
    std::vector<KvlHandle> scripts;
    // The source gives each table something to hold: two properties, two handlers, two arguments
    // in the first handler, and a string and a float literal.
    int32_t number = CompileContext({"property p, q\nglobal g\non main a, b\n  global h\n  x = \"abc\"\n  put x & "
                                     "0.1\n  return a\nend\non mouseUp\n  put 1\nend"},
                                    &scripts);
    KvlHandle script = scripts[0];
    RunMain(number, script); // the literals are made values now; the file still gets their items
    // A value whose two bytes differ, so that swapped bytes would show. The factory index is set
    // by hand too and goes back to -1 at the end, before the engine is stopped.
    ScriptOf(script)->compilerWord = 0x1234;
    ScriptOf(script)->factoryNameIndex = 1;
    KvlHandle h = nullptr;
    ASSERT_EQ(WriteScriptChunk(engine.ctx, script, &h), 0);
    Bytes b = BytesOf(h);
    const CompiledScript *s = ScriptOf(script);
    ASSERT_GE(b.size(), static_cast<size_t>(kPscrHeaderSize));
    EXPECT_EQ(Get32(b, 8), b.size());
    EXPECT_EQ(Get32(b, 12), b.size());
    EXPECT_EQ(Get32(b, 38), s->flags);
    EXPECT_EQ(Get32(b, 44), static_cast<uint32_t>(s->memberRef));
    EXPECT_EQ(Get32(b, 56), s->eventMask);
    EXPECT_EQ(b[42] << 8 | b[43], 0x1234);
    EXPECT_EQ(b[60] << 8 | b[61], 2) << "property count";
    EXPECT_EQ(Get32(b, 62), static_cast<uint32_t>(kPscrHeaderSize)) << "the property names come first";
    EXPECT_EQ(b[72] << 8 | b[73], 2) << "handler count";
    // The first handler record, 46 bytes: its code where it says, with even padding.
    size_t record = Get32(b, 74);
    const HandlerRecord *r = HandlerRecordAt(script, 0);
    size_t code = Get32(b, record + 8);
    EXPECT_EQ(Get32(b, record + 4), static_cast<uint32_t>(r->codeLength));
    EXPECT_EQ(code % 2, 0u);
    // The bytes are compared and not the offsets: code sits at one place in the file and at
    // another in the script's memory.
    EXPECT_EQ(Bytes(b.begin() + code, b.begin() + code + r->codeLength),
              Bytes(ScriptBytes(script) + r->codeOffset, ScriptBytes(script) + r->codeOffset + r->codeLength));
    EXPECT_EQ(b[record + 12] << 8 | b[record + 13], 2) << "argument count";
    EXPECT_EQ(Get32(b, record + 42), static_cast<uint32_t>(r->maxStack));
    // Literals: a string as length, characters and a NUL; a float as 8 and a big-endian double.
    size_t table = Get32(b, 80), data = Get32(b, 88);
    bool sawString = false, sawFloat = false;
    for (int32_t i = 0; i < s->literalCount; ++i) {
        uint32_t type = Get32(b, table + 8 * i);
        // For an integer the second word is the value itself, so this sum is no position then; it
        // is followed for strings and floats alone.
        size_t item = data + Get32(b, table + 8 * i + 4);
        ASSERT_TRUE(type == kValueOldString || type == kValueOldFloat || type == kValueInteger) << type;
        if (type == kValueOldString) {
            // Three characters and the NUL. The comparison below takes four bytes so that the NUL
            // is checked as well.
            EXPECT_EQ(Get32(b, item), 4u);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[item + 4]), 4), std::string("abc\0", 4));
            sawString = true;
        } else if (type == kValueOldFloat) {
            EXPECT_EQ(Get32(b, item), 8u);
            // 0.1 as a double is 0x3FB999999999999A: the high word comes first in the file, then
            // the low word.
            EXPECT_EQ(Get32(b, item + 4), 0x3FB99999u) << "0.1";
            EXPECT_EQ(Get32(b, item + 8), 0x9999999Au);
            sawFloat = true;
        }
    }
    EXPECT_TRUE(sawString);
    EXPECT_TRUE(sawFloat);
    // Read back: the same tables.
    KvlHandle back = nullptr;
    // ReadScriptChunk takes h over, so h must not be used or disposed afterwards; the checks above
    // work on the copy in b.
    ASSERT_EQ(ReadScriptChunk(engine.ctx, h, &back, 2100), 0);
    ASSERT_NE(back, nullptr);
    const CompiledScript *t = ScriptOf(back);
    EXPECT_EQ(t->flags, s->flags);
    EXPECT_EQ(t->compilerWord, 0x1234);
    EXPECT_EQ(t->factoryNameIndex, 1);
    EXPECT_EQ(t->handlerCount, s->handlerCount);
    EXPECT_EQ(t->eventMask, s->eventMask);
    // The lookup is not part of the chunk, so a script just read has none.
    EXPECT_EQ(t->handlerLookup, nullptr);
    for (int32_t i = 0; i < s->handlerCount; ++i) {
        const HandlerRecord *x = HandlerRecordAt(script, i), *y = HandlerRecordAt(back, i);
        EXPECT_EQ(y->nameIndex, x->nameIndex);
        EXPECT_EQ(y->eventIndex, x->eventIndex);
        EXPECT_EQ(y->argCount, x->argCount);
        EXPECT_EQ(y->localCount, x->localCount);
        EXPECT_EQ(y->globalCount, x->globalCount);
        EXPECT_EQ(y->lineTableLength, x->lineTableLength);
        EXPECT_EQ(y->startLine, x->startLine);
        // Each side adds its own offset, because the reader may place the code elsewhere in its
        // block than the compiler did.
        EXPECT_EQ(0, std::memcmp(ScriptBytes(back) + y->codeOffset, ScriptBytes(script) + x->codeOffset,
                                 static_cast<size_t>(x->codeLength)));
        EXPECT_EQ(0, std::memcmp(ScriptBytes(back) + y->lineTableOffset, ScriptBytes(script) + x->lineTableOffset,
                                 static_cast<size_t>(x->lineTableLength)));
    }
    VerifyResult verdict{};
    int32_t names = NameTableCount(ScriptContextAt(EngineOf(engine.ctx), number - 1));
    // The verifier needs the number of names in the context to judge the name operands, so the
    // count comes from the context the script was compiled in.
    EXPECT_EQ(VerifyCompiledScript(back, names, &verdict), 1) << verdict.message;
    DiscardCompiledScript(engine.ctx, back);
    ScriptOf(script)->factoryNameIndex = -1;
}

TEST_F(ScriptChunks, CountsBeyondSixteenBitsAreNotWritten) {
    StartEngine();
    std::vector<KvlHandle> scripts;
    CompileContext({"on a x\n  put x\nend"}, &scripts);
    CompiledScript *s = ScriptOf(scripts[0]);
    HandlerRecord *r = HandlerRecordAt(scripts[0], 0);
    // Counts are stored in 16 bits and read back as signed. 0x8000, or 32768, is the first value
    // that would come back negative, so the writer has to refuse it in each of these four fields.
    int32_t *fields[] = {&s->propertyCount, &s->literalCount, &r->argCount, &r->lineTableLength};
    for (int32_t *field : fields) {
        int32_t kept = *field;
        *field = 0x8000;
        // A non-null start value shows that the writer itself clears the result when it fails, so
        // callers do not dispose of something left over. Each field gets its old value back before
        // the next one is tried.
        KvlHandle out = reinterpret_cast<KvlHandle>(1);
        EXPECT_EQ(WriteScriptChunk(engine.ctx, scripts[0], &out), kChunkMalformed);
        EXPECT_EQ(out, nullptr);
        *field = kept;
    }
    KvlHandle out = nullptr;
    EXPECT_EQ(WriteScriptChunk(engine.ctx, scripts[0], &out), 0);
    KvlDisposeHandle(out);
}

TEST_F(ScriptChunks, ContextChunkKeepsTheWordsItCarries) {
    // Two entries, the second without a chunk. The words patched below are ones ContextChunk
    // leaves at 0 or -1, each given its own value so that a swapped or dropped field would show.
    Bytes pctx = ContextChunk({7, -1}, 9);
    Put32(pctx, 4, 0x11223344);
    Put32(pctx, 20, 0x55667788);
    Put32(pctx, 28, 12);
    Put16(pctx, 38, 0x41);
    KvlHandle block = nullptr;
    ASSERT_EQ(ReadContextChunk(HandleOf(pctx), &block, 2100), 0);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(GrowArrayCount(block), 2u);
    EXPECT_EQ(BlockHeader(block)->chunkWord, 0x11223344);
    EXPECT_EQ(ContextBlockCarriedWord(block), 0x55667788);
    EXPECT_EQ(BlockHeader(block)->extraChunkId, 12);
    EXPECT_EQ(BlockHeader(block)->pnamChunkId, 9);
    EXPECT_EQ(BlockHeader(block)->flags, 0x41u);
    EXPECT_EQ(static_cast<ContextScriptEntry *>(GrowArrayAt(block, 0))->chunkId, 7);
    EXPECT_EQ(static_cast<ContextScriptEntry *>(GrowArrayAt(block, 1))->chunkId, -1);
    KvlHandle written = nullptr;
    ASSERT_EQ(WriteContextChunk(block, &written), 0);
    // The whole chunk is compared, so header words the checks above do not name have to survive
    // reading and writing too.
    EXPECT_EQ(BytesOf(written), pctx);
    KvlDisposeHandle(written);
    KvlDisposeHandle(block);
}

// ---- Older file versions ------------------------------------------------------------------

struct RewriteCase {
    const char *name;
    int32_t version;
    Bytes code;
    Bytes rewritten;
    int32_t depth;
};

// Operands are divided by the slot size: 0x10 / 8 = 2 in version 2048 and 0x0C / 6 = 2 in 1279.
// Depth is the highest point reached: DepthOfACall pushes two values and a count, reaching 3, and
// the call then pops 2 + 1. DepthOfATell goes 1, 3, 4 and back to 1, so its depth is 4.
const RewriteCase kRewrites[] = {
    // Argument and local operands count slots of 8 bytes up to 2048, 6 before 1280.
    {"LocalSlots2048", 2048, {0x4C, 0x10, 0x4B, 0x08, 0x52, 0x18}, {0x4C, 0x02, 0x4B, 0x01, 0x52, 0x03}, 2},
    {"LocalSlots1279", 1279, {0x4C, 0x0C, 0x51, 0x06}, {0x4C, 0x02, 0x51, 0x01}, 1},
    {"LiteralSlotsWide", 2048, {0x84, 0x00, 0x40}, {0x84, 0x00, 0x08}, 1},
    {"FourByteOperandsStay", 2048, {0xCC, 0x00, 0x00, 0x00, 0x10}, {0xCC, 0x00, 0x00, 0x00, 0x10}, 1},
    // A 16-bit integer push becomes 0xAE; a push before a put to a local is rescaled.
    {"WideIntegerPush", 2048, {0x81, 0x01, 0x00}, {0xAE, 0x01, 0x00}, 1},
    {"PushBeforeLocalKind", 2048, {0x41, 0x10, 0x41, 0x10, 0x59, 0x15}, {0x41, 0x10, 0x41, 0x02, 0x59, 0x15}, 2},
    {"PushBeforeArgumentKind", 2048, {0x41, 0x07, 0x41, 0x18, 0x5B, 0x34}, {0x41, 0x07, 0x41, 0x03, 0x5B, 0x34}, 2},
    {"PushBeforeOtherKindStays", 2048, {0x41, 0x10, 0x59, 0x06}, {0x41, 0x10, 0x59, 0x06}, 1},
    // Before 1280 seven opcodes are renumbered; the operand stays.
    {"Renumbered1279",
     1279,
     {0x18, 0x1B, 0x5C, 0x01, 0x5D, 0x02, 0x5A, 0x00, 0x5B, 0x00},
     {0x22, 0x23, 0x6B, 0x01, 0x6C, 0x02, 0x69, 0x00, 0x6A, 0x00},
     0},
    {"Renumbered1279PutRescalesPush", 1279, {0x41, 0x0C, 0x59, 0x05}, {0x41, 0x02, 0x68, 0x05}, 1},
    {"NotRenumbered2048", 2048, {0x18, 0x5C, 0x01}, {0x18, 0x5C, 0x01}, 0},
    // Depth: calls pop what their count push remembered.
    {"DepthOfACall",
     2048,
     {0x41, 0x01, 0x41, 0x02, 0x42, 0x02, 0x57, 0x00, 0x03},
     {0x41, 0x01, 0x41, 0x02, 0x42, 0x02, 0x57, 0x00, 0x03},
     3},
    {"DepthOfAFunctionCall",
     2048,
     {0x41, 0x01, 0x43, 0x01, 0x66, 0x00, 0x41, 0x01, 0x05},
     {0x41, 0x01, 0x43, 0x01, 0x66, 0x00, 0x41, 0x01, 0x05},
     2},
    {"DepthOfATell", 2048, {0x03, 0x1C, 0x03, 0x1D}, {0x03, 0x1C, 0x03, 0x1D}, 4},
};

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, OldCodeIsRewrittenInPlaceWithItsDepth) {
    const RewriteCase &row = GetParam();
    Bytes code = row.code;
    // A start value no row expects, so a depth that was not set fails the comparison.
    int32_t depth = -1;
    EXPECT_EQ(RewriteOldHandlerCode(code.data(), static_cast<int32_t>(code.size()), &depth, row.version), 1);
    EXPECT_EQ(code, row.rewritten);
    EXPECT_EQ(depth, row.depth);
}

INSTANTIATE_TEST_SUITE_P(Code, Rewrite, ::testing::ValuesIn(kRewrites),
                         [](const ::testing::TestParamInfo<RewriteCase> &info) {
                             return std::string(info.param.name);
                         });

// 0x8C takes a two-byte operand and one byte is left. The answer is 0, but the first instruction
// has been rescaled from 0x10 to 0x02 by then and the depth counts its push. After a failure the
// code is therefore partly rewritten and cannot be passed in again.
TEST(RewriteOldCode, AnOperandCutByTheEndStopsTheRewrite) {
    Bytes code = {0x4C, 0x10, 0x8C, 0x00};
    int32_t depth = -1;
    EXPECT_EQ(RewriteOldHandlerCode(code.data(), 4, &depth, 2048), 0);
    EXPECT_EQ(code, (Bytes{0x4C, 0x02, 0x8C, 0x00}));
    EXPECT_EQ(depth, 1);
}

TEST(OldStackEffects, TableGivesEachWidthTheSameEffect) {
    // popCount is what an earlier count push remembered; effect is the change in stack depth,
    // negative for pops.
    struct Row {
        uint8_t opcode;
        uint32_t operand;
        int32_t popCount;
        int32_t effect;
    };
    // Opcodes that take a remembered count use it up: 0x57 with 4 gives -4, while 0x58 with 2
    // gives -3 because it pops one more. For 0x59 to 0x5B the operand matters: a low digit of 6
    // pops one more than a 4 or 5.
    const Row rows[] = {
        {0x03, 0, 0, 1},      {0x44, 0, 0, 1},     {0x84, 0, 0, 1},     {0xCC, 0, 0, 1},      {0x05, 0, 0, -1},
        {0x14, 0, 0, 0},      {0x4D, 0, 0, -1},    {0x92, 0, 0, -1},    {0x62, 0, 0, -2},     {0x68, 0, 0, -2},
        {0x1D, 0, 0, -3},     {0x1C, 0, 0, 2},     {0x17, 0, 0, -8},    {0x22, 0, 0, -9},     {0x6A, 0, 0, -9},
        {0x18, 0, 0, -10},    {0x69, 0, 0, -10},   {0x57, 0, 4, -4},    {0x97, 0, 4, -4},     {0x1E, 0, 3, -3},
        {0x58, 0, 2, -3},     {0x59, 0x16, 0, -3}, {0x59, 0x15, 0, -2}, {0x5A, 0x06, 0, -11}, {0x5A, 0x05, 0, -10},
        {0x5B, 0x26, 0, -10}, {0x5B, 0x04, 0, -9}, {0x60, 0, 0, -1},    {0x5F, 0, 0, 1},      {0x53, 0, 0, 0},
        {0x01, 0, 0, 0},
    };
    for (const Row &row : rows) {
        // A copy, because OldStackEffect gets a pointer and may change the count.
        int32_t pop = row.popCount;
        EXPECT_EQ(OldStackEffect(row.opcode, row.operand, &pop), row.effect) << std::hex << int(row.opcode);
    }
    int32_t pop = 0;
    // The count push itself adds one value, and that value is popped along with the arguments: for
    // a command with 3 arguments the call must pop 4.
    EXPECT_EQ(OldStackEffect(0x42, 3, &pop), 1);
    EXPECT_EQ(pop, 4) << "a command count remembers n + 1";
    EXPECT_EQ(OldStackEffect(0x83, 5, &pop), 1);
    EXPECT_EQ(pop, 5) << "a function count remembers n";
}

// A handler `main` with three locals: 7 into local 2 (slot 16 in an 8-byte
// file, 12 in a 6-byte one), then `return` of local 2.
FixtureScript OldMainScript(int32_t version) {
    // Local 2 is written as 2 * 6 = 12 or 2 * 8 = 16 in the old encodings and as plain 2 from 2049
    // on.
    uint8_t slot = version < 1280 ? 12 : version <= 2048 ? 16 : 2;
    FixtureScript s;
    s.version = version;
    FixtureHandler main;
    main.name = 0;
    // Push 7, store it in the local, push the local, push an argument count of 1, call name 1,
    // end. Name 1 must therefore be "return" in the names chunk. The depth goes 1, 0, 1, 2, 0,
    // which agrees with the maxDepth of 2 below.
    main.code = {0x41, 0x07, 0x52, slot, 0x4C, slot, 0x42, 0x01, 0x57, 0x01, 0x01};
    main.locals = {2, 2, 2};
    main.maxDepth = 2;
    s.handlers.push_back(main);
    return s;
}

TEST_F(ScriptChunks, OldScriptsLoadAndReadTheRightLocal) {
    // One version for each way of reading: slots of 6 bytes, slots of 8 bytes, and code used as
    // stored. The whole setup is built and taken down in each round because the rounds share one
    // path and one engine object.
    for (int32_t version : {1279, 2048, 2049}) {
        SCOPED_TRACE(version);
        StartEngine();
        Create();
        int32_t pscr = AddChunk(kTagPscr, OldMainScript(version).Build());
        int32_t pnam = AddChunk(kTagPnam, NamesChunk({"main", "return", "v"}));
        int32_t pctx = AddChunk(kTagPctx, ContextChunk({pscr}, pnam, version));
        ScriptLoadReport report{};
        int32_t number = Load(pctx, version, &report);
        ASSERT_EQ(report.loaded, 1) << report.message;
        KvlHandle script = ScriptOfEntry(number, 0);
        ASSERT_NE(script, nullptr);
        HandlerRecord *r = HandlerRecordAt(script, 0);
        // Byte 3 is the operand of the store. It must be 2 whether it was divided down from 12 or
        // 16 or stored that way.
        EXPECT_EQ(ScriptBytes(script)[r->codeOffset + 3], 2);
        EXPECT_EQ(r->maxStack, 2);
        SetCurrentContextSlot(engine.ctx, number - 1);
        // Without this a result left from before could pass for the 7 this run has to return.
        engine.ctx->values.result = NullValue();
        ASSERT_TRUE(engine.Run(script, "main"));
        EXPECT_EQ(engine.ResultText(), "7");
        Close();
        unlink(path.c_str());
        StopEngine();
    }
}

TEST(OldScripts, Version1279RemapsEventsMaskAndEventTable) {
    ASSERT_TRUE(InternBuiltinNames());
    FixtureScript s;
    s.version = 1279;
    FixtureHandler timeoutHandler, idleHandler, unknown;
    timeoutHandler.event = 4;
    idleHandler.event = 5;
    // An old event number with no counterpart: the handler stays, but its event index becomes -1.
    unknown.event = 19;
    for (FixtureHandler *h : {&timeoutHandler, &idleHandler}) h->code = {0x01};
    unknown.code = {0x4C, 0x0C, 0x5C, 0x05, 0x01};
    s.handlers = {timeoutHandler, idleHandler, unknown};
    // The bits move with the events they stand for: bit 4 stays, bit 5 goes to 10 and bit 7 to 12.
    s.mask = 1u << 4 | 1u << 5 | 1u << 7;
    // The table is indexed by event and holds handler indexes. Entries 4, 5 and 6 move to 4, 10
    // and 11, so the table grows from 7 to 12 entries, with -1 in the gap from 5 to 9.
    s.events = {-1, -1, -1, -1, 0, 1, 2};
    KvlHandle out = nullptr;
    // Reading works without an engine context, so the result is freed with KvlDisposeHandle.
    ASSERT_EQ(ReadScriptChunk(nullptr, HandleOf(s.Build()), &out, 1279), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(HandlerRecordAt(out, 0)->eventIndex, 4) << "timeout stays";
    EXPECT_EQ(HandlerRecordAt(out, 1)->eventIndex, 10) << "old event 5 is idle";
    EXPECT_EQ(HandlerRecordAt(out, 2)->eventIndex, -1);
    const HandlerRecord *r = HandlerRecordAt(out, 2);
    EXPECT_EQ(Bytes(ScriptBytes(out) + r->codeOffset, ScriptBytes(out) + r->codeOffset + r->codeLength),
              (Bytes{0x4C, 0x02, 0x6B, 0x05, 0x01}))
        << "the local operand rescaled, the property opcode renumbered";
    EXPECT_EQ(r->maxStack, 1);
    EXPECT_EQ(ScriptOf(out)->eventMask, 1u << 4 | 1u << 10 | 1u << 12);
    const CompiledScript *c = ScriptOf(out);
    ASSERT_EQ(c->eventCount, 12);
    std::vector<int32_t> events(12);
    // Copied out rather than read through a cast pointer, as the table sits at some offset in a
    // byte block; 48 is 12 entries of 4 bytes.
    std::memcpy(events.data(), ScriptBytes(out) + c->eventOffset, 48);
    EXPECT_EQ(events, (std::vector<int32_t>{-1, -1, -1, -1, 0, -1, -1, -1, -1, -1, 1, 2}));
    KvlDisposeHandle(out);
}

TEST(OldScripts, EventTablesShorterThanFiveStayAndNewerFilesAreNotRemapped) {
    FixtureScript s;
    s.version = 1279;
    FixtureHandler h;
    h.code = {0x01};
    h.event = 3;
    s.handlers = {h};
    // Four entries reach event 3 at most, below the events that move, so the table keeps its
    // length.
    s.events = {-1, -1, -1, 0};
    s.mask = 1u << 5;
    KvlHandle out = nullptr;
    ASSERT_EQ(ReadScriptChunk(nullptr, HandleOf(s.Build()), &out, 1279), 0);
    EXPECT_EQ(ScriptOf(out)->eventCount, 4);
    KvlDisposeHandle(out);
    s.version = 2100;
    // The same number 5 that becomes 10 in a 1279 file stays 5 here, in the handler and in the
    // mask.
    h.event = 5;
    s.handlers = {h};
    ASSERT_EQ(ReadScriptChunk(nullptr, HandleOf(s.Build()), &out, 2100), 0);
    EXPECT_EQ(ScriptOf(out)->eventMask, 1u << 5);
    EXPECT_EQ(HandlerRecordAt(out, 0)->eventIndex, 5);
    KvlDisposeHandle(out);
}

TEST(OldScripts, LiteralsOfEachLayout) {
    // 1.5 as an 80-bit extended number: exponent 0x3FFF, mantissa 0xC000...
    Bytes extended;
    // Ten bytes of number follow: two for sign and exponent, eight for the mantissa with its
    // leading one written out. Exponent 0x3FFF means a factor of 1, and a mantissa of 0xC000... is
    // binary 1.1, so the value is 1.5.
    Put32(extended, 0, 10);
    Put16(extended, 4, 0x3FFF);
    Put32(extended, 6, 0xC0000000u);
    Put32(extended, 10, 0);
    Bytes ieee;
    Put32(ieee, 0, 8);
    // Sign bit set, exponent field 0x400 for a factor of 2, fraction 9/16: -(1 + 0.5625) * 2 =
    // -3.125.
    Put32(ieee, 4, 0xC0090000u); // -3.125
    Put32(ieee, 8, 0);
    struct Row {
        int32_t version;
        Bytes floatItem;
        double value;
    };
    const Row rows[] = {{1279, extended, 1.5}, {2048, ieee, -3.125}, {2100, ieee, -3.125}};
    for (const Row &row : rows) {
        FixtureScript s;
        s.version = row.version;
        FixtureHandler h;
        h.code = {0x01};
        s.handlers = {h};
        s.literals = {{kValueInteger, 0xFFFFFFFEu, {}},
                      {kValueOldString, 0, StringItem("abc")},
                      {kValueOldFloat, 0, row.floatItem}};
        KvlHandle out = nullptr;
        ASSERT_EQ(ReadScriptChunk(nullptr, HandleOf(s.Build()), &out, row.version), 0) << row.version;
        const CompiledScript *c = ScriptOf(out);
        ASSERT_EQ(c->literalCount, 3);
        const auto *lit = reinterpret_cast<const LiteralEntry *>(ScriptBytes(out) + c->literalOffset);
        EXPECT_EQ(lit[0].typeWord, kValueInteger);
        EXPECT_EQ(static_cast<int32_t>(lit[0].data), -2);
        const uint8_t *data = ScriptBytes(out) + c->literalDataOffset;
        // Lengths and doubles are copied with memcpy because an item may start at an address not
        // aligned for them. After reading they are in the machine's own byte order, no longer
        // big-endian.
        uint32_t length;
        std::memcpy(&length, data + lit[1].data, 4);
        EXPECT_EQ(length, 4u);
        EXPECT_STREQ(reinterpret_cast<const char *>(data + lit[1].data + 4), "abc");
        std::memcpy(&length, data + lit[2].data, 4);
        // The ten-byte number of the 1279 row has become an ordinary double, so its length word
        // changes to 8 as well.
        EXPECT_EQ(length, 8u);
        double d;
        std::memcpy(&d, data + lit[2].data + 4, 8);
        EXPECT_EQ(d, row.value) << row.version;
        VerifyResult verdict{};
        EXPECT_EQ(VerifyCompiledScript(out, 1, &verdict), 1) << verdict.message;
        KvlDisposeHandle(out);
    }
}

TEST(OldScripts, Version2049KeepsCodeAndReadsTheStoredDepth) {
    FixtureScript s = OldMainScript(2048);
    // Set after OldMainScript has run, so the code keeps the slot 16 of a 2048 file. That operand
    // is wrong for 2049 on purpose: if the reader rescaled it, it would turn into 2.
    s.version = 2049;
    s.handlers[0].maxDepth = 9;
    KvlHandle out = nullptr;
    ASSERT_EQ(ReadScriptChunk(nullptr, HandleOf(s.Build()), &out, 2049), 0);
    HandlerRecord *r = HandlerRecordAt(out, 0);
    EXPECT_EQ(ScriptBytes(out)[r->codeOffset + 3], 16) << "no rewriting from 2049 on";
    // The code itself needs a depth of 2, so 9 can only come from the stored field.
    EXPECT_EQ(r->maxStack, 9);
    KvlDisposeHandle(out);
}

// ---- Corrupt chunks -----------------------------------------------------------------------

struct CorruptCase {
    const char *name;
    void (*damage)(Bytes &);
    int32_t result;
    bool script; // a script comes out
};

// The base chunk: one handler with an argument list and a line table, a
// string literal, an event table.
Bytes BaseScript() {
    FixtureScript s;
    s.properties = {1};
    s.globals = {2};
    FixtureHandler h;
    h.code = {0x41, 0x07, 0x42, 0x01, 0x57, 0x01, 0x01};
    h.args = {2};
    h.lines = {1, 2, 3};
    s.handlers = {h};
    s.literals = {{kValueOldString, 0, StringItem("text")}};
    s.events = {0, -1};
    return s.Build();
}
// Offsets of the base chunk's sections, read from its header.
size_t Field32(const Bytes &b, size_t at) { return Get32(b, at); }

// A bad table offset or count in the header makes the whole chunk fail, since nothing after it can
// be relied on. A bad offset or length inside a handler record costs that handler its code, and
// the script still comes out with result 0.
const CorruptCase kCorrupt[] = {
    {"Empty", [](Bytes &b) { b.clear(); }, kScriptChunkFormatError, false},
    {"Shorter74", [](Bytes &b) { b.resize(73); }, kScriptChunkFormatError, false},
    {"HeaderCut74", [](Bytes &b) { b.resize(74); }, kChunkNothingLeft, false},
    {"HeaderCut91", [](Bytes &b) { b.resize(91); }, kChunkNothingLeft, false},
    {"LengthNeverPatched", [](Bytes &b) { Put32(b, 8, 0); }, 0, false},
    {"CutInsideSections", [](Bytes &b) { b.resize(b.size() - 3); }, kChunkNothingLeft, false},
    {"PropertyListOutside", [](Bytes &b) { Put32(b, 62, static_cast<uint32_t>(b.size())); }, kChunkNothingLeft, false},
    {"PropertyCountPastTheEnd", [](Bytes &b) { Put16(b, 60, 0x7FFF); }, kChunkNothingLeft, false},
    {"NegativeCountsReadNothing",
     [](Bytes &b) {
         // As signed 16-bit counts these are -1 and -32768. They read as empty lists, not as 65535
         // or 32768 names, so the chunk still loads.
         Put16(b, 60, 0xFFFF);
         Put16(b, 66, 0x8000);
     },
     0, true},
    {"GlobalListFarOutside", [](Bytes &b) { Put32(b, 68, 0xFFFFFFF0u); }, kChunkNothingLeft, false},
    {"HandlerTableOutside", [](Bytes &b) { Put32(b, 74, static_cast<uint32_t>(b.size() - 20)); }, kChunkNothingLeft,
     false},
    {"HandlerCountPastTheEnd", [](Bytes &b) { Put16(b, 72, 400); }, kChunkNothingLeft, false},
    {"LiteralTableOutside", [](Bytes &b) { Put32(b, 80, 0x7FFFFFFFu); }, kChunkNothingLeft, false},
    {"LiteralItemOutside", [](Bytes &b) { Put32(b, Field32(b, 80) + 4, 0x10000u); }, kChunkNothingLeft, false},
    {"LiteralLengthPastTheEnd", [](Bytes &b) { Put32(b, Field32(b, 88), 0x7FFFFFFFu); }, kChunkNothingLeft, false},
    {"LiteralDataOffsetOutside", [](Bytes &b) { Put32(b, 88, 0xFFFFFFFFu); }, kChunkNothingLeft, false},
    {"EventTableOutside", [](Bytes &b) { Put32(b, 52, static_cast<uint32_t>(b.size() - 2)); }, kChunkNothingLeft,
     false},
    // Broken handler records become handlers without code.
    {"CodeOffsetOutside", [](Bytes &b) { Put32(b, Field32(b, 74) + 8, static_cast<uint32_t>(b.size())); }, 0, true},
    {"CodeLengthPastTheEnd", [](Bytes &b) { Put32(b, Field32(b, 74) + 4, 0xFFFFFFF0u); }, 0, true},
    {"ArgumentListOutside", [](Bytes &b) { Put32(b, Field32(b, 74) + 14, 0x00FFFFFFu); }, 0, true},
    {"LineTablePastTheEnd", [](Bytes &b) { Put16(b, Field32(b, 74) + 36, 0x7000); }, 0, true},
};

class Corrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(Corrupt, ScriptChunkGivesItsCodeAndNoOverread) {
    const CorruptCase &row = GetParam();
    // Before the block count below, so that names interned for the first time here do not look
    // like a leak.
    ASSERT_TRUE(InternBuiltinNames());
    size_t blocks = KvlBlocksInUse();
    Bytes chunk = BaseScript();
    row.damage(chunk);
    // An exact-size copy, so that a read past the end is caught by the sanitizers.
    KvlHandle out = reinterpret_cast<KvlHandle>(1);
    // out starts as a non-null value, so rows without a script also check that the reader sets it
    // to null. The handle made here is taken over on failure too; the block count at the end would
    // show it otherwise.
    EXPECT_EQ(ReadScriptChunk(nullptr, HandleOf(chunk), &out, 2100), row.result);
    EXPECT_EQ(out != nullptr, row.script);
    KvlDisposeHandle(out);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Pscr, Corrupt, ::testing::ValuesIn(kCorrupt),
                         [](const ::testing::TestParamInfo<CorruptCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(CorruptScripts, BrokenHandlerRecordsAreClearedAndNoted) {
    // A running engine is needed here, unlike in the tests above: the notes about broken records
    // arrive in engine.lines, which needs a context to go through.
    ScriptEngine engine;
    ASSERT_TRUE(engine.Start());
    for (const char *name : {"CodeOffsetOutside", "ArgumentListOutside"}) {
        const CorruptCase *row = nullptr;
        for (const CorruptCase &c : kCorrupt)
            if (std::strcmp(c.name, name) == 0) row = &c;
        ASSERT_NE(row, nullptr);
        Bytes chunk = BaseScript();
        // The expected message ends with the file offset of the damaged record. The chunk has one
        // handler, so that is the start of the table.
        size_t records = Get32(chunk, 74);
        row->damage(chunk);
        engine.lines.clear();
        KvlHandle out = nullptr;
        ASSERT_EQ(ReadScriptChunk(engine.ctx, HandleOf(chunk), &out, 2100), 0);
        HandlerRecord *r = HandlerRecordAt(out, 0);
        EXPECT_EQ(r->codeLength, 0) << name;
        EXPECT_EQ(r->argCount, 0) << name;
        EXPECT_EQ(r->nameIndex, 0) << name;
        if (std::strcmp(name, "ArgumentListOutside") == 0) {
            ASSERT_EQ(engine.lines.size(), 1u);
            EXPECT_EQ(engine.lines[0], "fileOffset + i *fileMethTabEntSize " + std::to_string(records));
        } else {
            EXPECT_TRUE(engine.lines.empty()) << "a record with its code outside is cleared silently";
        }
        VerifyResult verdict{};
        // Clearing the record keeps the script readable, but the verifier still turns it down, so
        // a damaged handler is not run as an empty one.
        EXPECT_EQ(VerifyCompiledScript(out, 4, &verdict), 0) << "a handler without code does not run";
        DiscardCompiledScript(engine.ctx, out);
    }
    engine.Stop();
}

struct CorruptBlockCase {
    const char *name;
    Bytes chunk;
    int32_t result;
    int32_t count; // entries or names that come out
};

// Takes the chunk by value, as the two helpers below do, so each table row damages its own copy
// and the good chunk stays whole.
Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}
Bytes With32(Bytes b, size_t at, uint32_t v) {
    Put32(b, at, v);
    return b;
}
Bytes With16(Bytes b, size_t at, uint32_t v) {
    Put16(b, at, v);
    return b;
}

TEST(CorruptContexts, ContextChunkTable) {
    // Two entries. A count of 3 then asks for 12 bytes the chunk does not have, while 0xFFFFFFFF
    // is -1 and gets a code of its own, different from running out of data.
    Bytes two = ContextChunk({5, 6}, 4);
    const CorruptBlockCase rows[] = {
        {"Good", two, 0, 2},
        {"Empty", {}, kChunkNothingLeft, 0},
        {"CutInsideTheHeader", Cut(two, 50), kChunkNothingLeft, 0},
        {"CutInsideAnEntry", Cut(two, two.size() - 1), kChunkNothingLeft, 0},
        {"CountPastTheEnd", With32(two, 8, 3), kChunkNothingLeft, 0},
        {"HugeCount", With32(two, 8, 0x7FFFFFFF), kChunkNothingLeft, 0},
        {"NegativeCount", With32(two, 8, 0xFFFFFFFF), kChunkMalformed, 0},
        {"NoEntries", With32(Cut(two, 96), 8, 0), 0, 0},
    };
    for (const CorruptBlockCase &row : rows) {
        size_t blocks = KvlBlocksInUse();
        KvlHandle block = nullptr;
        // The reader takes the handle over and returns no block on an error, so disposing of the
        // result is enough to bring the block count back.
        EXPECT_EQ(ReadContextChunk(HandleOf(row.chunk), &block, 2100), row.result) << row.name;
        EXPECT_EQ(block != nullptr ? static_cast<int32_t>(GrowArrayCount(block)) : 0, row.count) << row.name;
        KvlDisposeHandle(block);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name;
    }
    // Before 1280 the entries start at 82: a chunk of 82 + 12 bytes holds one.
    Bytes old = ContextChunk({5}, 4, 1279);
    KvlHandle block = nullptr;
    ASSERT_EQ(ReadContextChunk(HandleOf(old), &block, 1279), 0);
    EXPECT_EQ(static_cast<ContextScriptEntry *>(GrowArrayAt(block, 0))->chunkId, 5);
    EXPECT_EQ(BlockHeader(block)->eventCache[20], 0) << "cache entries past the old 18 start as 0";
    KvlDisposeHandle(block);
}

TEST(CorruptContexts, NamesChunkTable) {
    // The data is 6 + 3 + 2 = 11 bytes. In NameRunsPastTheData the 16-bit patch writes 0 and 40 at
    // offsets 20 and 21: the first name becomes empty, and the second claims 40 characters with 9
    // bytes left.
    Bytes names = NamesChunk({"alpha", "be", "c"});
    const CorruptBlockCase rows[] = {
        {"Good", names, 0, 3},
        {"Shorter22GivesNoNames", Cut(names, 21), 0, 0},
        {"LengthPastTheEnd", With32(names, 8, 100), kChunkNothingLeft, 0},
        {"NegativeLength", With32(names, 8, 0xFFFFFFFF), kChunkNothingLeft, 0},
        {"MoreNamesThanData", With16(names, 18, 4), kChunkNothingLeft, 0},
        {"NameRunsPastTheData", With16(names, 20, 40), kChunkNothingLeft, 0},
        {"FewerNamesThanData", With16(names, 18, 2), 0, 2},
        {"NegativeCount", With16(names, 18, 0xFFFF), 0, 0},
    };
    for (const CorruptBlockCase &row : rows) {
        size_t blocks = KvlBlocksInUse();
        KvlHandle out = nullptr;
        // Starts at -1, so the rows with an error also check that the count is set to 0 and not
        // left alone.
        int32_t count = -1;
        EXPECT_EQ(ReadNamesChunk(HandleOf(row.chunk), &out, &count), row.result) << row.name;
        EXPECT_EQ(count, row.count) << row.name;
        KvlDisposeHandle(out);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name;
    }
}

TEST_F(ScriptChunks, LoadErrorLeavesTheContextEmptyAndNothingLoaded) {
    StartEngine();
    Create();
    int32_t good = AddChunk(kTagPscr, OldMainScript(2100).Build());
    // 60 bytes are too few for a script header. The good script comes first in the context, so the
    // test shows that a script already read is given up again when a later one fails.
    int32_t cut = AddChunk(kTagPscr, Cut(OldMainScript(2100).Build(), 60));
    int32_t pnam = AddChunk(kTagPnam, NamesChunk({"main", "return", "v"}));
    int32_t pctx = AddChunk(kTagPctx, ContextChunk({good, cut}, pnam));
    ScriptLoadReport report{};
    int32_t number = Load(pctx, 2100, &report, kScriptChunkFormatError);
    // The load answers an error and still gives a context number; the context is there, with no
    // entries.
    ASSERT_GE(number, 1);
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(engine.ctx), number - 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(GrowArrayCount(entry->block), 0u);
    EXPECT_EQ(report.loaded, 0);
    // A chunk id that names no chunk answers the chunk layer's code.
    int32_t missing = AddChunk(kTagPctx, ContextChunk({900}, pnam));
    Load(missing, 2100, &report, kChunkIndexRange);
}

TEST_F(ScriptChunks, NamesKeepTheirPositionEvenWhenOneRepeats) {
    StartEngine();
    Create();
    // "MAIN" and "main" are one symbol; "return" must still be name 2.
    FixtureScript s = OldMainScript(2100);
    // The call operand is 2 because "return" is the third name. If the repeated name were folded
    // into the first, "return" would move to 1 and the operand would point past the end.
    s.handlers[0].code = {0x41, 0x07, 0x52, 0x02, 0x4C, 0x02, 0x42, 0x01, 0x57, 0x02, 0x01};
    int32_t pscr = AddChunk(kTagPscr, s.Build());
    int32_t pnam = AddChunk(kTagPnam, NamesChunk({"main", "MAIN", "return"}));
    int32_t pctx = AddChunk(kTagPctx, ContextChunk({pscr}, pnam));
    ScriptLoadReport report{};
    int32_t number = Load(pctx, 2100, &report);
    ASSERT_EQ(report.loaded, 1) << report.message;
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(engine.ctx), number - 1);
    ASSERT_EQ(NameTableCount(entry), 3);
    EXPECT_EQ(NameEntryAt(entry, 2)->symbol, InternCName("return"));
    SetCurrentContextSlot(engine.ctx, number - 1);
    engine.ctx->values.result = NullValue();
    ASSERT_TRUE(engine.Run(ScriptOfEntry(number, 0), "main"));
    EXPECT_EQ(engine.ResultText(), "7");
}

// ---- Scripts the verifier refuses ------------------------------------------------------------

TEST_F(ScriptChunks, RefusedAndEmptyScriptsAreDroppedDeletedAndReported) {
    StartEngine();
    Create();
    FixtureScript jumpsOut = OldMainScript(2100);
    jumpsOut.handlers[0].code = {0x53, 0x40, 0x01}; // a jump far past the handler's end
    FixtureScript keepsText = OldMainScript(2100);
    keepsText.flags |= kScriptKeepsText;
    Bytes neverFinished = OldMainScript(2100).Build();
    // The length word of a finished chunk is patched back to 0. This script and the one that keeps
    // its text both count as empty, hence the 2 below.
    Put32(neverFinished, 8, 0);
    int32_t good = AddChunk(kTagPscr, OldMainScript(2100).Build());
    int32_t refused = AddChunk(kTagPscr, jumpsOut.Build());
    int32_t text = AddChunk(kTagPscr, keepsText.Build());
    int32_t empty = AddChunk(kTagPscr, neverFinished);
    int32_t pnam = AddChunk(kTagPnam, NamesChunk({"main", "return", "v"}));
    int32_t pctx = AddChunk(kTagPctx, ContextChunk({good, refused, text, empty}, pnam));
    // Clears what an earlier refusal left, so the message found below belongs to this load.
    NoteRefusedScript("");
    ScriptLoadReport report{};
    int32_t number = Load(pctx, 2100, &report);
    ASSERT_GE(number, 1);
    EXPECT_EQ(report.loaded, 1);
    EXPECT_EQ(report.refused, 1);
    EXPECT_EQ(report.empty, 2);
    // The position in the context counted from 0: entry 1 is the script with the bad jump.
    EXPECT_EQ(report.firstRefusedNumber, 1);
    EXPECT_NE(std::string(report.message), "");
    EXPECT_NE(std::string(LastRefusedScriptMessage()).find(report.message), std::string::npos);
    EXPECT_NE(ScriptOfEntry(number, 0), nullptr);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(ScriptOfEntry(number, i), nullptr) << i;
        EXPECT_EQ(EntryOf(number, i)->chunkId, -1) << i;
    }
    uint32_t tag = 0, size = 0;
    EXPECT_EQ(GetChunkTagAndSize(file, good, &tag, &size), 0);
    // The dropped scripts' chunks are deleted from the file as well, in step with the -1 in their
    // entries.
    for (int32_t id : {refused, text, empty}) EXPECT_NE(GetChunkTagAndSize(file, id, &tag, &size), 0) << id;
    // The dropped entries are the free list, the last one first.
    EXPECT_EQ(BlockOf(number)->firstFree, 3);
    EXPECT_EQ(EntryOf(number, 3)->nextFree, 2);
    EXPECT_EQ(EntryOf(number, 1)->nextFree, -1);
    EXPECT_EQ(BlockOf(number)->liveScripts, 1);
}

TEST_F(ScriptChunks, EntriesSharingAChunkLoadItOnce) {
    StartEngine();
    Create();
    int32_t pscr = AddChunk(kTagPscr, OldMainScript(2100).Build());
    int32_t pnam = AddChunk(kTagPnam, NamesChunk({"main", "return", "v"}));
    // Entries 4 and 5 name the names chunk and the context chunk itself.
    int32_t pctx = pnam + 1;
    ASSERT_EQ(AddChunk(kTagPctx, ContextChunk({pscr, -1, pscr, pscr, pnam, pctx}, pnam)), pctx);
    ScriptLoadReport report{};
    int32_t number = Load(pctx, 2100, &report);
    EXPECT_EQ(report.loaded, 1);
    // Entries 2 and 3 repeat the chunk of entry 0, and 4 and 5 name chunks that have another use.
    // Entry 1 has no chunk and is not counted.
    EXPECT_EQ(report.shared, 4);
    EXPECT_EQ(report.refused + report.empty, 0);
    EXPECT_NE(ScriptOfEntry(number, 0), nullptr);
    EXPECT_EQ(EntryOf(number, 0)->chunkId, pscr);
    for (int32_t i : {2, 3, 4, 5}) {
        EXPECT_EQ(ScriptOfEntry(number, i), nullptr) << i;
        // Each of these entries gives its id up, so that a later save or delete through it cannot
        // touch a chunk that belongs to something else.
        EXPECT_EQ(EntryOf(number, i)->chunkId, -1) << i;
    }
    uint32_t tag = 0, size = 0;
    // Unlike the chunks of refused scripts these must stay: entry 0 and the context still use
    // them.
    for (int32_t id : {pscr, pnam, pctx}) EXPECT_EQ(GetChunkTagAndSize(file, id, &tag, &size), 0) << id;
    // Saving the context back gives one chunk per script again.
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 0), 0);
    ASSERT_EQ(SaveScriptContext(engine.ctx, number, file, pctx, 0), 0);
}

TEST_F(ScriptChunks, NameOperandsPastTheNamesAreRefused) {
    StartEngine();
    Create();
    int32_t pscr = AddChunk(kTagPscr, OldMainScript(2100).Build());
    int32_t pnam = AddChunk(kTagPnam, NamesChunk({"main"})); // the call names index 1
    int32_t pctx = AddChunk(kTagPctx, ContextChunk({pscr}, pnam));
    ScriptLoadReport report{};
    Load(pctx, 2100, &report);
    // A refusal is not a load error: the call still answers 0, and the report is what tells of it.
    EXPECT_EQ(report.loaded, 0);
    EXPECT_EQ(report.refused, 1);
}

TEST_F(ScriptChunks, MemoryRunningOutAnywhereInALoadLeaksNothing) {
    StartEngine();
    Create();
    int32_t pscr = AddChunk(kTagPscr, BaseScript());
    int32_t other = AddChunk(kTagPscr, OldMainScript(2100).Build());
    int32_t pnam = AddChunk(kTagPnam, NamesChunk({"main", "return", "v"}));
    int32_t pctx = AddChunk(kTagPctx, ContextChunk({pscr, other}, pnam));
    bool succeeded = false;
    // Makes the first allocation fail, then the second, and so on, until a load needs fewer than n
    // and goes through. The limit just ends the loop if that never happens; the leak check itself
    // is the one in TearDown.
    for (uint64_t n = 1; n < 400 && !succeeded; ++n) {
        size_t before = KvlBlocksInUse();
        int32_t contexts = ScriptContextCount(EngineOf(engine.ctx));
        KvlSetAllocFailAt(n);
        int32_t number = 0;
        ScriptLoadReport report{};
        int32_t r = LoadScriptContext(engine.ctx, file, 3, pctx, &number, 2100, &report);
        // Turned off at once, so that the checks and the cleanup below can allocate again.
        KvlSetAllocFailAt(0);
        // Both conditions are needed: a result of 0 alone would also fit a load that left a script
        // out.
        if (r == 0 && report.loaded == 2) {
            succeeded = true;
            break;
        }
        // A failed load leaves at most an empty context behind; freeing it restores everything.
        if (number >= 1) RemoveScriptContextSlot(engine.ctx, number);
        // A failed attempt can leave an error in the engine; clearing it lets the next attempt
        // start like the first.
        engine.ctx->values.errorNumber = 0;
        engine.ctx->values.state = 0;
        EXPECT_LE(ScriptContextCount(EngineOf(engine.ctx)), contexts + 1);
        (void)before;
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(ScriptChunks, MemoryRunningOutWhileSavingAnswersTheErrorAndLeaksNothing) {
    StartEngine();
    std::vector<KvlHandle> scripts;
    int32_t number = CompileContext({"on a\n  put \"one\" & 0.1\nend", "on b x\n  global g\n  g = x\nend"}, &scripts);
    Create();
    int32_t pctx = NewMapEntry(file, kTagPctx);
    // Done once, before any failure is armed, so each attempt writes to the same chunks and the
    // loop tests the saving alone.
    ASSERT_EQ(AllocScriptContextChunks(engine.ctx, number, file, 0), 0);
    bool saved = false;
    for (uint64_t n = 1; n < 200 && !saved; ++n) {
        KvlSetAllocFailAt(n);
        int32_t r = SaveScriptContext(engine.ctx, number, file, pctx, 0);
        KvlSetAllocFailAt(0);
        // The memory layer and the chunk layer each have their own code for running out, and
        // either may be the one to notice. Any other answer would hide the real cause from the
        // caller.
        if (r == 0) saved = true;
        else EXPECT_TRUE(r == kKvlMemFull || r == kChunkNoMemory) << "attempt " << n << ": " << r;
    }
    EXPECT_TRUE(saved);
    // What was saved at last loads back whole.
    ScriptLoadReport report{};
    // The failed attempts wrote to these same chunks, so loading both scripts shows that the last
    // save replaced whatever they had left.
    Load(pctx, 2100, &report);
    EXPECT_EQ(report.loaded, 2);
}

} // namespace
