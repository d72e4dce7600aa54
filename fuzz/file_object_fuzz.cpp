// Feeds arbitrary bytes to the two readers of local files a movie's scripts
// reach: the file object (text read in pieces of any size, read after a
// seek, and a whole value read by readValue) and a linked script member's
// file. The first three input bytes choose the piece size, the seek and the
// value-table sizes; the rest is the file.
//
// Invariants: the size the object reports is the file's; the pieces are at
// most the size asked for, and together are the file's bytes exactly, with
// the position at the end; a read after setting the position answers the
// bytes from the position the object then reports; a value read back from
// the file, written with writeValue and read again, writes the same bytes
// the second time; and the linked script's text is the file with its line
// ends (CR LF, LF) made returns. Running statements leaves no block behind.
// Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/script_linked.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/value.h"

#include "fuzz_check.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "scratch_file.h"
#include "script_text.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"

namespace {

// What fuzzNote(x) saw: a string's bytes, an integer, or another kind.
struct Note {
    int32_t type;
    std::string text;
    int32_t number;
};
std::vector<Note> g_notes;

void FuzzNote(ExecContext *c) {
    ValueContext *v = &c->values;
    ScriptValue *arg = BuiltinArgCount(v) >= 1 ? BuiltinArg(v, 1) : nullptr;
    Note n{arg != nullptr ? static_cast<int32_t>(arg->type) : -1, "", 0};
    if (arg != nullptr && ValueIsString(arg->type)) {
        ScriptValue copy = *arg;
        size_t count = 0;
        const char *bytes = StringValueLock(&copy, &count);
        n.text.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? count : 0);
        StringValueUnlock(&copy);
    } else if (arg != nullptr && arg->type == kValueInteger) {
        n.number = ValueInt(*arg);
    }
    g_notes.push_back(n);
    ReturnFromBuiltin(v, nullptr);
}

void AuthorKind(char *buffer, int32_t size) {
    if (size > 0) std::snprintf(buffer, static_cast<size_t>(size), "Author");
}
int32_t KeepLinkedScripts(void *, uint32_t) { return 1; }

std::vector<uint8_t> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct World : FixtureStage {
    StageContext *stage = nullptr;
    CastMember *script = nullptr;
    bool ok = false;
    World() {
        FixtureMovie m;
        m.frames = 2;
        FixtureMember code{1, 11, "Code", FixtureBytes{0, 3}};
        code.text = "on hello\r  return 1\rend\r";
        m.members = {code};
        if (!Load(m, "file-object-fuzz")) return;
        // The author's environment: only there may scripts make file objects;
        // and a host that keeps linked scripts in their files.
        player.word[HP_HOST_RECORD + HR_HOST_KIND] = reinterpret_cast<SnvWord>(&AuthorKind);
        player.word[HP_HOST_RECORD + HR_SCRIPT_LOAD] = reinterpret_cast<SnvWord>(&KeepLinkedScripts);
        stage = movie->record->stage;
        static const BuiltinSpec kBuiltins[] = {{"fuzzNote", reinterpret_cast<void *>(&FuzzNote), 0, "*"}};
        if (stage == nullptr || RegisterBuiltins(&stage->scriptSession->engine, kBuiltins, 1) != 1) return;
        MovieCastEntry *entry = GetMovieCastEntry(&movie->record->castTable, 1);
        CastLib *lib = entry != nullptr ? GetCastLib(movie->session, entry->castLib) : nullptr;
        int32_t at = 0;
        script = lib != nullptr ? LookupMemberSlot(lib, 1, &at) : nullptr;
        ok = script != nullptr && script->type == kMemberTypeScript;
    }
};

World &TheWorld() {
    static World world;
    return world;
}

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

// The statements' notes, or none when the text did not compile.
std::vector<Note> Run(const std::string &text) {
    g_notes.clear();
    Check(RunFuzzStatements(TheWorld().stage, text));
    return g_notes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Check(w.ok);
    // Statements run leave nothing behind, or every run would slow the next.
    static const bool settles = [] {
        Run("gZ = 1\r");
        const size_t blocks = KvlBlocksInUse();
        Run("gZ = 1\r");
        return KvlBlocksInUse() == blocks;
    }();
    Check(settles);
    static const std::string path = ScratchFilePath("file_object_fuzz");
    static const std::string copy = ScratchFilePath("file_object_fuzz_copy");
    static const std::string again = ScratchFilePath("file_object_fuzz_again");
    const uint8_t piece = size > 0 ? static_cast<uint8_t>(data[0] % 64 + 1) : 1;
    const uint8_t seek = size > 1 ? data[1] : 0;
    const uint8_t tables = size > 2 ? data[2] : 0;
    const uint8_t *file = size > 3 ? data + 3 : data;
    const size_t length = size > 3 ? size - 3 : 0;
    Check(WriteScratchFile(path, file, length));
    const std::string bytes(reinterpret_cast<const char *>(file), length);

    // Text in pieces, then the rest after a seek.
    const size_t pieces = length / piece + 1;
    std::vector<Note> notes = Run("gF = file(" + Quoted(path) + ")\rfuzzNote(gF.size)\rrepeat with i = 1 to " +
                                  std::to_string(pieces) + "\r  fuzzNote(gF.read(" + std::to_string(piece) +
                                  "))\rend repeat\rfuzzNote(gF.position)\r"
                                  "gF.position = " +
                                  std::to_string(seek) +
                                  "\rfuzzNote(gF.position)\rfuzzNote(gF.read())\r"
                                  "fuzzNote(gF.close())\r");
    Check(notes.size() == pieces + 5);
    Check(notes[0].type == kValueInteger && notes[0].number == static_cast<int32_t>(length));
    std::string joined;
    for (size_t i = 1; i <= pieces; ++i) {
        Check(ValueIsString(notes[i].type) && notes[i].text.size() <= piece);
        joined += notes[i].text;
    }
    Check(joined == bytes);
    Check(notes[pieces + 1].number == static_cast<int32_t>(length));
    const int32_t at = notes[pieces + 2].number;
    Check(notes[pieces + 2].type == kValueInteger && at >= 0 && static_cast<size_t>(at) <= length);
    Check(ValueIsString(notes[pieces + 3].type) && notes[pieces + 3].text == bytes.substr(static_cast<size_t>(at)));

    // A value read from the file writes and reads back to the same bytes.
    const std::string sizes = std::to_string(tables % 8 + 1) + ", " + std::to_string(tables / 8 % 32 + 1);
    std::remove(copy.c_str());
    std::remove(again.c_str());
    notes = Run("gV = file(" + Quoted(path) + ").readValue(" + sizes +
                ")\r"
                "gC = file(" +
                Quoted(copy) +
                ")\rfuzzNote(gC.writeValue(gV))\rfuzzNote(gC.close())\r"
                "gW = file(" +
                Quoted(copy) + ").readValue(" + sizes +
                ")\r"
                "gA = file(" +
                Quoted(again) +
                ")\rfuzzNote(gA.writeValue(gW))\rfuzzNote(gA.close())\r"
                "gV = 0\rgW = 0\rgC = 0\rgA = 0\rgF = 0\r");
    Check(notes.size() == 4);
    if (notes[0].type == kValueInteger && notes[0].number == 1) {
        Check(notes[2].type == kValueInteger && notes[2].number == 1);
        Check(FileBytes(copy) == FileBytes(again));
    }

    // The same bytes as a linked script member's file.
    CastMember *member = w.script;
    member->attrFlags |= kAttrLinked;
    FileSpec spec = LocalFileSpec(path);
    Check(SetMemberLinkedFile(member, &spec) == 1);
    member->flags &= ~kMemberLoaded;
    Check(LoadScriptMember(w.score, member) == 1);
    std::string expected;
    for (size_t i = 0; i < length; ++i) {
        if (file[i] == '\r' && i + 1 < length && file[i + 1] == '\n') continue;
        expected += file[i] == '\n' ? '\r' : static_cast<char>(file[i]);
    }
    size_t have = 0;
    const uint8_t *text = MemberAttrBytes(member, kAttrText, &have);
    Check(have == expected.size() && (have == 0 || std::memcmp(text, expected.data(), have) == 0));
    return 0;
}
