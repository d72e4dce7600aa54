/*
 * Supplies the functions behind two method tables: script scanning over a reader whose memory the
 * Annex owns, and file and property helpers. A reader has to be set up on a handle or a buffer
 * first. Each later scan checks it as a lexer cursor, resolves the movie object to its player and
 * context, and keeps that movie current until the lexer returns. The scan position lives in the
 * reader, so nothing about a scan is stored here. The file-access hooks are the state kept between
 * calls, shared by the whole process. The file record and urlAdmin slots answer SNV_OK even when
 * nothing was found, so callers read the out value or the record's flag.
 */
#include "zem/services/scripting_services.h"

#include <cstring>
#include <optional>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/lexer.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/zem_objects.h"
#include "zem/services/image_export.h"

#include "platform/filespec.h"

// Readers and file records are the Annex's memory, overlaid with engine types by cast. If
// TextCursor or FileSpec changes size, the build has to stop here, because writing through the
// cast would otherwise run past what the Annex allotted.
static_assert(sizeof(TextCursor) <= SNV_TOKEN_READER_BYTES, "a token reader holds the lexer's cursor");
static_assert(alignof(TextCursor) <= alignof(SnvTokenReader), "and is aligned for it");
static_assert(sizeof(SnvFileRecord) == 3 * sizeof(FileSpec) + 16, "three specs, the flag and three options");

// ---- movie objects -----------------------------------------------------------------------------

namespace {

// Answering to this interface is what tells a movie object from any other object.
const SnvGuid kMovieIdentityIid = SNV_GUID(0xAC402089, 0x0002, 0x2B9D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);

struct IdentityReadMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*get)(void *self, void *out);
};

} // namespace

// Asks the object for its identity interface, reads one word from it and takes that word as the
// player pointer. The player is borrowed: no reference on it is added for the caller.
SnvResult MovieOfObject(void *object, ScorePlayer **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (object == nullptr) return SNV_E_BAD_ARGUMENT;
    auto *unknown = static_cast<SnvUnknown *>(object);
    void *identity = nullptr;
    if (unknown->methods->queryInterface(object, &kMovieIdentityIid, &identity) != SNV_OK || identity == nullptr)
        return SNV_E_BAD_ARGUMENT;
    uintptr_t word = 0;
    // The identity interface is released before the result is looked at, so a failing get still
    // gives back the reference that queryInterface added.
    const SnvResult r = (*static_cast<const IdentityReadMethods *const *>(identity))->get(identity, &word);
    (*static_cast<const IdentityReadMethods *const *>(identity))->release(identity);
    if (r != SNV_OK) return r;
    auto *player = reinterpret_cast<ScorePlayer *>(word);
    // The object can outlive its movie, so both the player and its record are checked before the
    // pointer is handed out.
    if (player == nullptr || player->record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    *out = player;
    return SNV_OK;
}

// ---- the tokenizer -----------------------------------------------------------------------------

namespace {

// The player of the current context's session comes first; the engine's current player is used
// only when no session is found.
HostPlayer *CurrentHostPlayer() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    if (session != nullptr) return reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]);
    return GetCurrentPlayer();
}

// A reader's counts must describe a text the Annex still holds; a record
// that is plainly damaged is refused rather than read.
TextCursor *ReaderOf(SnvTokenReader *reader) {
    auto *c = reinterpret_cast<TextCursor *>(reader);
    if (c == nullptr || c->text == nullptr || c->position < 0 || c->remaining < 0 || c->pushedCount < 0 ||
        c->pushedCount > kMaxPushedTokens)
        return nullptr;
    // An empty text may have no bytes behind it, so a null data pointer is refused only while
    // characters remain.
    if (c->remaining > 0 && *c->text == nullptr) return nullptr;
    return c;
}

// The movie's lexer settings, with the movie pushed as the current context
// for as long as the scan runs.
struct ScanScope {
    ScorePlayer *player = nullptr;
    ExecContext *context = nullptr;
    std::optional<AnnexMovieGuard> guard;
    SnvResult result = SNV_E_BAD_ARGUMENT;
    // Callers must test result before using player or context. The steps run in order of need:
    // object to player, player to stage, stage to context.
    explicit ScanScope(void *movie) {
        result = MovieOfObject(movie, &player);
        if (result != SNV_OK) return;
        StageContext *stage = player->record->stage;
        context = stage != nullptr ? stage->holder.context : nullptr;
        if (context == nullptr) {
            result = SNV_E_NO_MOVIE_OPEN;
            return;
        }
        // The guard is made last, so a scope that failed has pushed nothing. It lasts as long as
        // the scope object, which is why the scans keep the scope in a named local until the lexer
        // is done.
        guard.emplace(player);
    }
    ScanScope(const ScanScope &) = delete;
    ScanScope &operator=(const ScanScope &) = delete;
};

SnvResult ReaderOnHandle(void *, SnvTokenReader *reader, void *text) {
    if (reader == nullptr || text == nullptr) return SNV_E_BAD_ARGUMENT;
    // The whole reader is cleared first, so leftovers in the Annex's memory and any bytes beyond
    // the cursor start as zero.
    std::memset(reader, 0, sizeof *reader);
    InitTextCursorOnHandle(reinterpret_cast<TextCursor *>(reader), static_cast<KvlHandle>(text));
    return SNV_OK;
}

SnvResult ReaderOnBuffer(void *, SnvTokenReader *reader, const char *text, int32_t length) {
    // A null text is accepted only with length 0, which makes an empty reader.
    if (reader == nullptr || (text == nullptr && length != 0) || length < 0) return SNV_E_BAD_ARGUMENT;
    std::memset(reader, 0, sizeof *reader);
    InitTextCursorOnBuffer(reinterpret_cast<TextCursor *>(reader), reinterpret_cast<const uint8_t *>(text), length);
    return SNV_OK;
}

SnvResult SkipToLineEnd(void *, void *movie, SnvTokenReader *reader) {
    // The reader is checked before the movie, so a damaged reader answers SNV_E_BAD_ARGUMENT even
    // when the movie is closed too.
    TextCursor *c = ReaderOf(reader);
    if (c == nullptr) return SNV_E_BAD_ARGUMENT;
    ScanScope scope(movie);
    if (scope.result != SNV_OK) return scope.result;
    SkipToEndOfLine(LexerSettingsOf(scope.context), c);
    return SNV_OK;
}

SnvResult SkipBlanks(void *, void *movie, SnvTokenReader *reader) {
    TextCursor *c = ReaderOf(reader);
    if (c == nullptr) return SNV_E_BAD_ARGUMENT;
    ScanScope scope(movie);
    if (scope.result != SNV_OK) return scope.result;
    SkipScriptBlanks(LexerSettingsOf(scope.context), c);
    return SNV_OK;
}

SnvResult ReadNextToken(void *, void *movie, SnvTokenReader *reader, char *token, int32_t size, int32_t *kind) {
    // The outputs are cleared before any check, so a refused call leaves kind 0 and an empty token
    // rather than old contents.
    if (kind != nullptr) *kind = 0;
    if (token != nullptr && size > 0) token[0] = 0;
    TextCursor *c = ReaderOf(reader);
    if (c == nullptr || token == nullptr || size <= 0) return SNV_E_BAD_ARGUMENT;
    ScanScope scope(movie);
    if (scope.result != SNV_OK) return scope.result;
    EngineMovie *engineMovie = scope.player->record->movie;
    // Any answer but 1 from the token reader becomes SNV_E_BAD_ARGUMENT, the same code as for a
    // bad reader.
    return ApiReadToken(engineMovie, c, token, size, kind) == 1 ? SNV_OK : SNV_E_BAD_ARGUMENT;
}

// Finding no identifier is not an error: the call still answers SNV_OK, with an empty name, and
// length carries the scan's own answer.
SnvResult ScanName(void *, void *movie, SnvTokenReader *reader, char *name, int32_t size, int32_t *length) {
    if (length != nullptr) *length = 0;
    if (name != nullptr && size > 0) name[0] = 0;
    TextCursor *c = ReaderOf(reader);
    if (c == nullptr || name == nullptr || size <= 0) return SNV_E_BAD_ARGUMENT;
    ScanScope scope(movie);
    if (scope.result != SNV_OK) return scope.result;
    const int32_t stored = ScanIdentifier(LexerSettingsOf(scope.context), c);
    // The word is kept in the reader as a counted text.
    int32_t n = c->token[0];
    // One byte is kept for the terminator. With size 8 and a word of 12 characters, n drops from
    // 12 to 7, seven bytes are copied and name[7] is set to 0; length is not cut to match.
    if (n > size - 1) n = size - 1;
    if (stored > 0 && n > 0) std::memcpy(name, c->token + 1, static_cast<size_t>(n));
    // When nothing was stored, the token bytes may belong to an earlier scan, so the name is ended
    // at index 0 instead of n.
    name[stored > 0 ? n : 0] = 0;
    if (length != nullptr) *length = stored;
    return SNV_OK;
}

SnvResult ReaderAtEnd(void *, SnvTokenReader *reader, int32_t *atEnd) {
    if (atEnd == nullptr) return SNV_E_BAD_ARGUMENT;
    *atEnd = 1;
    // atEnd already holds 1 here, so a loop that watches only that value stops on a refused
    // reader.
    TextCursor *c = ReaderOf(reader);
    if (c == nullptr) return SNV_E_BAD_ARGUMENT;
    *atEnd = TextCursorAtEnd(c) > 0 ? 1 : 0;
    return SNV_OK;
}

// The host hooks at host-record words 70 to 74, each called with the slot's
// arguments; its answer is the slot's.
template <int Word> SnvResult Hook1(void *, uintptr_t a) {
    // The hook is looked up on every call, since the current player can differ from one call to
    // the next.
    auto hook = HostProc<SnvHostHook1>(CurrentHostPlayer(), Word);
    return hook != nullptr ? hook(a) : SNV_E_SERVICE_NOT_IMPLEMENTED;
}
template <int Word> SnvResult Hook2(void *, uintptr_t a, uintptr_t b) {
    auto hook = HostProc<SnvHostHook2>(CurrentHostPlayer(), Word);
    return hook != nullptr ? hook(a, b) : SNV_E_SERVICE_NOT_IMPLEMENTED;
}
// Written out by hand because it passes four arguments, which neither template does.
SnvResult Hook73(void *, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    auto hook = HostProc<SnvHostHook4>(CurrentHostPlayer(), 73);
    return hook != nullptr ? hook(a, b, c, d) : SNV_E_SERVICE_NOT_IMPLEMENTED;
}

SnvResult Nothing(void *) { return SNV_OK; }
SnvResult NotThere(void *) { return SNV_E_SERVICE_NOT_IMPLEMENTED; }

} // namespace

// Annexes call by position, so the order is the contract. The hooks do not follow their word
// numbers: slots 10 to 12 take words 74, 71 and 72, slot 15 takes 73 and slot 16 takes 70.
// Swapping two entries of the same signature would still compile.
const SnvScriptingServicesMethods kScriptingServicesTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    ReaderOnHandle,
    ReaderOnBuffer,
    SkipToLineEnd,
    ReadNextToken,
    ScanName,
    ReaderAtEnd,
    SkipBlanks,
    Hook1<74>,
    Hook1<71>,
    Hook2<72>,
    Nothing,
    Nothing,
    Hook73,
    Hook2<70>,
    NotThere,
};

// ---- host services -----------------------------------------------------------------------------

namespace {

// Null means no Annex restricts file access.
SnvFileAccessHook g_annexHook = nullptr;
// Each installation keeps the hook it replaced; the function handed out as
// "previous" asks the one kept by the latest installation.
SnvFileAccessHook g_previousHook = nullptr;

uint8_t AskPrevious(const void *from, const void *to) {
    return g_previousHook != nullptr ? g_previousHook(from, to) : 0;
}

SnvResult SetFileAccessHook(void *, SnvFileAccessHook hook, SnvFileAccessHook *previous) {
    g_previousHook = g_annexHook;
    g_annexHook = hook;
    if (previous != nullptr) *previous = AskPrevious;
    return SNV_OK;
}

// The record declares its specs as plain bytes; these two casts give the typed view.
FileSpec *SpecAt(uint8_t *bytes) { return reinterpret_cast<FileSpec *>(bytes); }
const FileSpec *SpecAt(const uint8_t *bytes) { return reinterpret_cast<const FileSpec *>(bytes); }

// The path of a file record's entry as the Annex filled it in: never read
// past the entry's own path field, terminated or not.
void SpecPath(const FileSpec *spec, char path[262]) {
    size_t n = strnlen(spec->path, sizeof spec->path);
    // The caller's array holds 262 bytes, so at most 261 are copied and the last is left for the
    // terminator.
    if (n > 261) n = 261;
    std::memcpy(path, spec->path, n);
    path[n] = 0;
}

// Any other value of which leaves path untouched and still answers SNV_OK, so the caller should
// fill path beforehand if it needs to notice.
SnvResult GetFileRecordPath(void *, const SnvFileRecord *record, int32_t which, char path[262]) {
    if (record == nullptr || path == nullptr) return SNV_OK;
    switch (which) {
    case 1: SpecPath(SpecAt(record->original), path); break;
    case 2: SpecPath(SpecAt(record->suggested), path); break;
    case 3: SpecPath(SpecAt(record->chosen), path); break;
    default: break;
    }
    return SNV_OK;
}

SnvResult SetFileRecordPath(void *, SnvFileRecord *record, const char *path) {
    if (record == nullptr) return SNV_OK;
    if (path == nullptr) {
        // Only the flag is cleared. The chosen spec keeps its bytes, and GetFileRecordPath with 3
        // still returns the earlier path.
        record->chosenFlag = 0;
        return SNV_OK;
    }
    FileSpec spec;
    // The spec is built in a local first, so a path that cannot be turned into one leaves the
    // record as it was.
    if (KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) {
        std::memcpy(record->chosen, &spec, sizeof spec);
        record->chosenFlag = 1;
    }
    return SNV_OK;
}

bool SafePlayerSession() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    // No current session counts as not being a safe player.
    return session != nullptr && session->word[PS_SAFE_PLAYER] != 0;
}

// Tries the given path, or the record's present choice when path is null, and stores it as the
// choice only if the file exists.
SnvResult LocateFileRecord(void *, SnvFileRecord *record, const char *path, int32_t *found) {
    if (found != nullptr) *found = 0;
    if (record == nullptr) return SNV_OK;
    // A safe-player session's movies find no file by name.
    if (SafePlayerSession()) return SNV_OK;
    char start[262];
    if (path != nullptr) {
        size_t n = strnlen(path, 261);
        std::memcpy(start, path, n);
        start[n] = 0;
    } else {
        SpecPath(SpecAt(record->chosen), start);
    }
    FileSpec spec;
    // A miss changes nothing in the record, so chosenFlag may still be 1 from an earlier call;
    // found is the value that tells about this one.
    if (start[0] == 0 || !KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, start) || !KvlFileExists(&spec)) return SNV_OK;
    std::memcpy(record->chosen, &spec, sizeof spec);
    record->chosenFlag = 1;
    if (found != nullptr) *found = 1;
    return SNV_OK;
}

SnvResult ExportImageDib(void *, void *image, const char *path, int32_t *written) {
    return ExportImageAsDibFile(image, path, written);
}

// The Annex's own objects, reached by the slots the service names.
struct ObjectListMethods {
    SNV_UNKNOWN_SLOTS;
    // These hold places only: three base slots and five unused ones put objectAt at slot 8.
    SnvResult (*unused[5])(void *self);
    SnvResult (*objectAt)(void *self, int32_t n, void **object); // 8
};
struct PropertyObjectMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value); // 3
};

// Takes object n from the list, reads its urlAdmin property and converts it to an integer. An out
// of 0 can mean a missing object, a missing property, a failed conversion or a real 0.
SnvResult UrlAdminValue(void *, void *list, void *converter, int32_t n, int32_t *out) {
    if (out == nullptr) return SNV_OK;
    *out = 0;
    if (list == nullptr || converter == nullptr) return SNV_OK;
    void *object = nullptr;
    if ((*static_cast<const ObjectListMethods *const *>(list))->objectAt(list, n, &object) != SNV_OK ||
        object == nullptr)
        return SNV_OK;
    const auto *objectMethods = *static_cast<const PropertyObjectMethods *const *>(object);
    SnvValue value{};
    if (objectMethods->getProp(object, InternCName("urlAdmin"), &value) == SNV_OK) {
        const auto *values = *static_cast<const SnvValueServicesMethods *const *>(converter);
        int32_t n32 = 0;
        if (values->toInteger(converter, &value, &n32) == SNV_OK) *out = n32;
        // The value is released whether or not it converted, because getProp had already filled
        // it.
        values->releaseValue(converter, &value);
    }
    // Gives back the reference that came with objectAt, on the path without the property as well.
    objectMethods->release(object);
    return SNV_OK;
}

} // namespace

int32_t AnnexFileAccessAllows(const FileSpec *from, const FileSpec *to) {
    if (g_annexHook == nullptr) return 1;
    // Only the low byte counts, and any nonzero value is a yes: an answer of 2 comes out as 1.
    return (g_annexHook(from, to) & 0xFF) != 0 ? 1 : 0;
}

// Both pointers are cleared because a function handed out as "previous" stays callable and must no
// longer reach a removed hook.
void ResetAnnexFileAccessHook(void) {
    g_annexHook = nullptr;
    g_previousHook = nullptr;
}

const SnvHostServicesMethods kHostServicesTable = {
    SharedQueryInterface, SharedAddRef,     SharedRelease,  SetFileAccessHook, GetFileRecordPath,
    SetFileRecordPath,    LocateFileRecord, ExportImageDib, UrlAdminValue,
};
