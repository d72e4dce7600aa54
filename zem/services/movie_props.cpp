/*
 * Answers reads and writes of a movie's named properties for the Annex side. A property table,
 * built on first use from kMovieProperties, is registered with MoviePropertyHandler as its
 * handler; the handler finds the player's MovieRecord, enters the movie's context and passes the
 * request to Get or Set. Those two pick a branch by comparing the symbol with each name, and reach
 * the data through the record, the numbered movie settings or the player's movie services. A set
 * that succeeds marks the movie modified and, for some names, posts an event to the host. Two
 * pieces of state outlive a call: the table handle and the list of movies with remapPalettes on.
 */
#include "zem/services/movie_props.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/host_lists.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/movie_settings.h"
#include "parlo/player/pending_event_list.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_handles.h"
#include "zem/packages/net_service.h"
#include "zem/services/movie_services.h"
#include "zem/services/player_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "snvapi.h"

namespace {

// Null until RegisterMoviePropertyTable has built a complete table, and null again after
// FreeMoviePropertyTable, so a later get or set builds it anew.
KvlHandle g_movieTable = nullptr;

// The remapPalettes flag of each movie an Annex set it on: no file keeps
// it, and few movies have it.
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::vector<const EngineMovie *> &g_remapping = *new std::vector<const EngineMovie *>;

// Membership in the list is the flag itself: a movie that is not listed reads 0.
int32_t Remapping(const EngineMovie *movie) {
    return std::find(g_remapping.begin(), g_remapping.end(), movie) != g_remapping.end() ? 1 : 0;
}
bool SetRemapping(const EngineMovie *movie, bool on) {
    // Erasing first keeps at most one entry for a movie, however often the flag is set on, and is
    // all that switching it off needs.
    std::erase(g_remapping, movie);
    if (!on) return true;
    try {
        g_remapping.push_back(movie);
    } catch (...) {
        // The list could not grow, so the movie stays unlisted and the flag reads 0; the caller
        // turns this into SNV_E_OUT_OF_MEMORY.
        return false;
    }
    return true;
}

enum : SnvResult { kMovieFrameRefused = 0x80040BC7u }; // the movie could not go to the frame
enum : int32_t { kMovieChangedEvent = 5 };             // the host's notice of a changed movie

// The kind gives the type symbol registered with the table (KindName) and the conversion that
// ReadOnly tries on a refused value. It does not steer Get or Set, whose branches each convert in
// their own way.
enum Kind { kString, kInteger, kObject, kList };
// One described property. The settable field is passed on to the table and is looked at by Set
// only after its own branches, so "frame" and "safePlayer" are handled there although their
// entries say 0.
struct MovieProperty {
    const char *name;
    Kind kind;
    int32_t settable;
};
// The entries in their order; the handler answers a few more (the tempo
// scale factor, the stage colour as a colour, whether the keyboard may be
// read, the glint flag, the 3D renderers) that the table does not describe.
const MovieProperty kMovieProperties[] = {
    {"name", kString, 0},
    {"pathname", kString, 0},
    {"createName", kString, 1},
    {"modifyName", kString, 1},
    {"playing", kInteger, 0},
    {"defaultColorDepth", kInteger, 0},
    {"defaultStageRect", kObject, 0},
    {"tempo", kInteger, 1},
    {"defaultPalette", kObject, 1},
    {"remapPalettes", kInteger, 1},
    {"castCount", kInteger, 0},
    {"stageColor", kInteger, 1},
    {"frame", kInteger, 0},
    {"modified", kInteger, 0},
    {"version", kInteger, 0},
    {"safePlayer", kInteger, 0},
    {"instance", kInteger, 0},
    {"activeCast", kInteger, 0},
    {"activeCastLib", kInteger, 0},
    {"scoreSelection", kList, 1},
    {"urlAdmin", kInteger, 0},
    {"movieCopyrightInfo", kString, 0},
    {"movieAboutInfo", kString, 0},
    {"lastChannel", kInteger, 0},
    {"movieImageCompression", kInteger, 1},
    {"movieImageQuality", kInteger, 1},
    {"movieFileVersion", kString, 0},
    {"editShortcutsEnabled", kInteger, 1},
    {"enableInkmodeLimitations", kInteger, 1},
};

const char *KindName(Kind k) {
    switch (k) {
    case kString: return "string";
    case kInteger: return "integer";
    case kObject: return "object";
    case kList: return "list";
    }
    // Reached only by a value outside the four kinds; it keeps a return on every path.
    return "integer";
}

// Names are compared as interned symbols, so a test is one number against another after the name
// has been looked up.
bool Is(SymbolId s, const char *name) { return s == InternCName(name); }

// Views the caller's value as the engine's own type without copying, so a write through the result
// lands in the caller's storage. The two types must keep the same layout.
ScriptValue *V(SnvValue *v) { return reinterpret_cast<ScriptValue *>(v); }

SnvResult Integer(SnvValue *value, int32_t n) {
    *V(value) = IntegerValue(n);
    return SNV_OK;
}
// The string is made in a local first, so on failure the caller's value is left as it was.
SnvResult String(ValueContext *ctx, const char *text, SnvValue *value) {
    ScriptValue made = VoidValue();
    if (ctx == nullptr || ServiceMakeString(ctx, text, &made) != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    *V(value) = made;
    return SNV_OK;
}

// Reads a numbered movie setting. The answer 0 can mean a stored 0, a record without a movie or a
// refused read; callers cannot tell these apart.
int32_t Setting(MovieRecord *r, int32_t number) {
    SnvWord words[6] = {0, 0, 0, 0, 0, 0};
    if (r->movie == nullptr || GetMovieProp(r->movie, r->player, number, words) != 1) return 0;
    return static_cast<int32_t>(words[0]);
}
bool SetSetting(MovieRecord *r, int32_t number, int32_t setting) {
    // Going through intptr_t keeps the sign when the word is wider than 32 bits, so -1 fills the
    // whole word.
    SnvWord words[2] = {static_cast<SnvWord>(static_cast<intptr_t>(setting)), 0};
    return r->movie != nullptr && SetMovieProp(r->movie, r->player, number, words) == 1;
}

// A read-only property's set: the value is converted as its kind asks
// first, so a value of the wrong kind answers that conversion's error.
SnvResult ReadOnly(ValueContext *ctx, const MovieProperty *p, SnvValue *value) {
    // Without a context or an entry there is nothing to convert with, and the answer is plainly
    // read-only.
    if (ctx != nullptr && p != nullptr) {
        if (p->kind == kString) {
            int32_t length = 0;
            SnvResult r = ServiceStringLength(ctx, V(value), &length);
            if (r != SNV_OK) return r;
        } else if (p->kind == kInteger) {
            int32_t n = 0;
            SnvResult r = ServiceValueToInteger(ctx, V(value), &n);
            // The only read-only entry of kind object; the other object entry, defaultPalette, is
            // settable and never gets here.
            if (r != SNV_OK) return r;
        } else if (std::strcmp(p->name, "defaultStageRect") == 0) {
            RectRecord rect{};
            SnvResult r = ServiceValueToRect(ctx, V(value), &rect);
            if (r != SNV_OK) return r;
        }
    }
    return SNV_E_PROPERTY_READ_ONLY;
}

// The palette index of the colour-cube entry nearest an RGB colour.
int32_t NearestCubeIndex(const uint8_t rgb[3]) {
    // The cube's components are 16 bits wide and the colour's are 8, so each is shifted down
    // before the comparison: 0xFFFF becomes 255. The distance is the sum of the squared
    // differences, at most 3 * 255 * 255 = 195075.
    PaletteEntry16 cube[256];
    ColorCubePaletteNew(cube);
    int32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int32_t i = 0; i < 256; ++i) {
        const int64_t dr = (cube[i].red >> 8) - rgb[0], dg = (cube[i].green >> 8) - rgb[1],
                      db = (cube[i].blue >> 8) - rgb[2];
        const int64_t d = dr * dr + dg * dg + db * db;
        // The strict comparison makes the lowest index win when several entries are equally near.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// An item of the movie's file information (1 creator, 2 modifier, 7
// copyright, 8 about) as a string; empty when the movie has none.
SnvResult InfoText(ValueContext *ctx, MovieRecord *r, int32_t item, SnvValue *value) {
    // Word 1 carries the item number in; word 0 brings back a handle to the text, or stays 0 when
    // there is none.
    SnvWord words[6] = {0, static_cast<SnvWord>(item), 0, 0, 0, 0};
    char text[262] = {};
    if (r->movie != nullptr && GetMovieProp(r->movie, r->player, 27, words) == 1 && words[0] != 0) {
        auto h = reinterpret_cast<KvlHandle>(words[0]);
        const size_t size = KvlGetHandleSize(h);
        // The text in the handle need not end in a zero, so the search stops at the handle's size.
        // At most 261 bytes are taken, which leaves the last byte of the cleared buffer as the
        // terminator.
        const size_t n =
            strnlen(static_cast<const char *>(KvlHandleData(h)), size < sizeof text ? size : sizeof text - 1);
        std::memcpy(text, KvlHandleData(h), n);
        // The read hands the handle over to this function, which must dispose of it once the text
        // is copied.
        KvlDisposeHandle(h);
    }
    return String(ctx, text, value);
}

// The script context the movie guard made current (its values are ctx).
ExecContext *CurrentExec(void) {
    // Stays null when no context is found, so callers test it before use. It relies on
    // MoviePropertyHandler having its movie guard in place.
    ExecContext *exec = nullptr;
    FindCurrentContext(nullptr, nullptr, &exec, nullptr, nullptr, nullptr, nullptr);
    return exec;
}

// The default palette: a built-in one as its symbol, a member as a member
// reference (the record keeps it movie-relative).
SnvResult DefaultPalette(ValueContext *ctx, MovieRecord *r, SnvValue *value) {
    // The low 16 bits hold the cast and the high 16 the member: 0x00030002 is member 3 of cast 2.
    // A built-in palette has no movie-relative form and skips the translation.
    const uint32_t ref = GetMovieDefaultPalette(r);
    uint32_t engine = ref;
    if ((ref & 0xFFFFu) != kBuiltinPaletteCast) engine = MovieRefToMemberRef(r, ref);
    ScriptValue made = VoidValue();
    const ScriptMemberRef pair{static_cast<uint16_t>(engine), static_cast<uint16_t>(engine >> 16)};
    if (ServiceMemberRefToValue(ctx, pair, &made) != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    *V(value) = made;
    return SNV_OK;
}

// Takes the value back to the form DefaultPalette reads: a built-in palette is stored as it is, a
// member only after it is found and proves to be a palette, and then as a movie-relative
// reference. On an error the old palette stays.
SnvResult SetDefaultPalette(ValueContext *ctx, MovieRecord *r, SnvValue *value) {
    ScriptMemberRef pair{};
    SnvResult c = ServiceValueToPaletteRef(ctx, V(value), &pair);
    if (c != SNV_OK) return c;
    if (pair.castLib == kBuiltinPaletteCast) {
        SetMovieDefaultPalette(r, MakeMemberRef(kBuiltinPaletteCast, static_cast<int16_t>(pair.member)));
        return SNV_OK;
    }
    // The lookup needs the engine's reference, not the movie-relative one, so the translation
    // comes only when the member is stored.
    const uint32_t engine = MakeMemberRef(pair.castLib, pair.member);
    CastMember *member = r->movie != nullptr ? GetMemberByRef(r->movie->session, engine) : nullptr;
    if (member == nullptr || member->type != kMemberTypePalette) return SNV_E_BAD_ARGUMENT;
    SetMovieDefaultPalette(r, MemberRefToMovieRef(r, engine));
    return SNV_OK;
}

// The stage colour as a colour value, laid out as the stage colour record is.
SnvResult StageColourValue(ValueContext *ctx, MovieRecord *r, SnvValue *value) {
    // The record's fourth byte is a flag, non-zero for RGB and 0 for a palette index in the first
    // byte. A colour value holds a kind constant there instead, so the flag is translated; setting
    // bgStageColor does the reverse.
    uint8_t colour[4] = {0, 0, 0, 0};
    GetMovieStageColor(r, colour);
    const uint8_t word[4] = {colour[0], colour[1], colour[2], colour[3] != 0 ? kColorKindRgb : kColorKindPalette};
    KvlHandle made = NewColorValue(ctx, word);
    if (made == nullptr) return SNV_E_OUT_OF_MEMORY;
    *V(value) = ObjectValue(made);
    return SNV_OK;
}

// A new stage colour record: the stage takes it and is drawn again.
SnvResult SetStageColour(MovieRecord *r, const uint8_t colour[4]) {
    if (r->movie == nullptr) return SNV_E_REFUSED;
    // The colour must be accepted before the redraw, and a refused one causes no redraw.
    if (!ApiSetStageColor(r->movie, colour)) return SNV_E_REFUSED;
    ApiUpdateStageByFlags(r->movie, 0x1000);
    return SNV_OK;
}

// The host's score selection, each entry [a, a, b, c].
SnvResult ScoreSelection(ValueContext *ctx, SnvValue *value) {
    ExecContext *exec = CurrentExec();
    ScriptValue made = VoidValue();
    if (exec == nullptr || !GetScoreSelection(exec, &made)) return SNV_E_OUT_OF_MEMORY;
    *V(value) = made;
    (void)ctx;
    return SNV_OK;
}

// Each element, a list of four integers, goes to the host; a value that is
// not such a list of lists is refused before the host hears of any.
SnvResult SetScoreSelectionFrom(ValueContext *ctx, SnvValue *value) {
    ExecContext *exec = CurrentExec();
    if (exec == nullptr) return SNV_E_NO_MOVIE;
    // The outcome of SetScoreSelection is read from the context: an error number that differs from
    // the one before the call means the value was rejected.
    const int32_t before = ctx->errorNumber;
    SetScoreSelection(exec, V(value));
    if (ctx->errorNumber != before) return ServiceFail(ctx, SNV_E_WRONG_TYPE, V(value));
    return SNV_OK;
}

// Null for names outside the table, including those the handler answers without describing them,
// such as "bgStageColor".
const MovieProperty *Entry(SymbolId s) {
    for (const MovieProperty &p : kMovieProperties)
        if (Is(s, p.name)) return &p;
    return nullptr;
}

// Expects the value to be void already, as MoviePropertyHandler leaves it; a branch that finds no
// meaningful answer returns SNV_OK without writing, and the caller reads void.
SnvResult Get(ValueContext *ctx, ScorePlayer *player, MovieRecord *r, SymbolId s, SnvValue *value) {
    char text[262];
    if (Is(s, "name") || Is(s, "pathname")) {
        // Both names start from the full path. For "name" the part after the last slash is kept,
        // so "/shows/intro" gives "intro"; a path without a slash is returned whole.
        KvlFileSpecPath(&r->spec, text, sizeof text, 261);
        if (Is(s, "name")) {
            const char *slash = std::strrchr(text, '/');
            char name[251];
            KvlCopyText(name, sizeof name, slash != nullptr ? slash + 1 : text);
            return String(ctx, name, value);
        }
        return String(ctx, text, value);
    }
    if (Is(s, "createName")) return InfoText(ctx, r, 1, value);
    if (Is(s, "modifyName")) return InfoText(ctx, r, 2, value);
    if (Is(s, "movieCopyrightInfo")) return InfoText(ctx, r, 7, value);
    if (Is(s, "movieAboutInfo")) return InfoText(ctx, r, 8, value);
    // Reads 1 only while the record has navigation pending and the player does not forbid
    // navigation.
    if (Is(s, "playing")) return Integer(value, r->navPending != 0 && !player->noNavigation ? 1 : 0);
    if (Is(s, "defaultColorDepth")) return Integer(value, r->config.stageDepth);
    if (Is(s, "defaultStageRect")) {
        // The record's field order is top, left, bottom, right.
        const RectRecord rect{r->config.stageTop, r->config.stageLeft, r->config.stageBottom, r->config.stageRight};
        ScriptValue made = VoidValue();
        if (ServiceMakeRect(ctx, &rect, &made) != SNV_OK) return SNV_E_OUT_OF_MEMORY;
        *V(value) = made;
        return SNV_OK;
    }
    if (Is(s, "stageColor")) {
        uint8_t colour[4] = {0, 0, 0, 0};
        GetMovieStageColor(r, colour);
        // An RGB stage colour has no index of its own, so the nearest colour-cube entry stands for
        // it; a palette colour already is an index.
        return Integer(value, colour[3] != 0 ? NearestCubeIndex(colour) : colour[0]);
    }
    if (Is(s, "bgStageColor")) return StageColourValue(ctx, r, value);
    if (Is(s, "defaultPalette")) return DefaultPalette(ctx, r, value);
    if (Is(s, "remapPalettes")) return Integer(value, Remapping(r->movie));
    if (Is(s, "scoreSelection")) return ScoreSelection(ctx, value);
    if (Is(s, "okToQueryKeyboard")) {
        ExecContext *exec = CurrentExec();
        return Integer(value, exec != nullptr && StageHasFocus(exec) ? 1 : 0);
    }
    if (Is(s, "enableGlintParlo")) return Integer(value, r->stage != nullptr ? r->stage->enableGlintParlo : 0);
    if (Is(s, "safePlayer")) {
        // The flag lives on the playback session, two links away from the movie; a break in that
        // chain reads as 0.
        PlaybackSession *ps =
            r->movie != nullptr && r->movie->session != nullptr ? r->movie->session->session : nullptr;
        return Integer(value, ps != nullptr && ps->word[PS_SAFE_PLAYER] != 0 ? 1 : 0);
    }
    if (Is(s, "preferred3dRenderer") || Is(s, "active3dRenderer")) {
        // A stored symbol is a positive number. Zero, which is also what Setting answers on
        // failure, reads as the symbol "auto".
        const int32_t stored = Setting(r, Is(s, "preferred3dRenderer") ? 36 : 37);
        *V(value) = SymbolValue(stored > 0 ? stored : InternCName("auto"));
        return SNV_OK;
    }
    if (Is(s, "tempo")) return Integer(value, MovieServiceTempo(player));
    if (Is(s, "castCount")) return Integer(value, r->castTable.count & 0xFFFF);
    // A player that is not ready has no frame to ask for and answers 0.
    if (Is(s, "frame")) return Integer(value, PlayerReady(player) ? GetPlayerFrame(player) : 0);
    if (Is(s, "modified")) return Integer(value, r->modified);
    if (Is(s, "version")) return Integer(value, GetConfigVersion(&r->config) & 0xFFFF);
    if (Is(s, "instance"))
        return Integer(value,
                       AnnexHandleOf(kAnnexHandleMovie, r->movie, r->movie != nullptr ? r->movie->session : nullptr));
    if (Is(s, "activeCast") || Is(s, "activeCastLib")) return Integer(value, r->activeCastLib & 0xFFFF);
    if (Is(s, "urlAdmin")) {
        // GetNetService returns the service with a reference added. The handle is made while that
        // reference is held, and the reference is given back afterwards.
        EngineSession *session = r->movie != nullptr ? r->movie->session : nullptr;
        ZemNetService *service = session != nullptr ? GetNetService(session) : nullptr;
        const int32_t handle = AnnexHandleOf(kAnnexHandleNetService, service, session);
        // The session keeps its own reference; the read adds none.
        if (service != nullptr) service->methods->release(service);
        return Integer(value, handle);
    }
    if (Is(s, "lastChannel")) return Integer(value, MovieServiceLastChannel(player));
    if (Is(s, "tempoScaleFactor")) {
        ScriptValue made = VoidValue();
        if (ctx == nullptr || ServiceMakeFloat(ctx, MovieServiceTempoScaleFactor(player), &made) != SNV_OK)
            return SNV_E_OUT_OF_MEMORY;
        *V(value) = made;
        return SNV_OK;
    }
    if (Is(s, "movieImageCompression")) {
        // Only the low byte counts, read as signed: 254, which Set stores for "standard", becomes
        // -2, and 253 for "jpeg" becomes -3. Other settings leave the value void.
        const int32_t setting = static_cast<int8_t>(Setting(r, 32));
        if (setting == -2) *V(value) = SymbolValue(InternCName("standard"));
        else if (setting == -3) *V(value) = SymbolValue(InternCName("jpeg"));
        return SNV_OK;
    }
    if (Is(s, "movieImageQuality")) {
        // A setting up to 100 is returned as the number. Above that, one whose low byte reads as
        // -4, such as 252, gives the symbol "void", and others leave the value itself void.
        const int32_t setting = r->config.imageQuality;
        if (setting <= 100) *V(value) = IntegerValue(setting);
        else if (static_cast<int8_t>(setting) == -4) *V(value) = SymbolValue(InternCName("void"));
        return SNV_OK;
    }
    if (Is(s, "movieFileVersion")) {
        FormatMovieFileVersion(r->config.fileVersion, text, 8);
        return String(ctx, text, value);
    }
    if (Is(s, "editShortcutsEnabled")) return Integer(value, Setting(r, 35));
    if (Is(s, "enableInkmodeLimitations")) return Integer(value, Setting(r, 26));
    // Each name in the table has a branch above, so SNV_E_NOT_IMPLEMENTED is what an entry added
    // without one would answer.
    return Entry(s) != nullptr ? SNV_E_NOT_IMPLEMENTED : SNV_E_PROPERTY_NOT_HERE;
}

// Each branch converts the value before it changes anything, so a value of the wrong type returns
// the conversion's error with the movie untouched. The changed flag comes in true and is cleared
// only where a set is accepted but ignored.
SnvResult Set(ValueContext *ctx, ScorePlayer *player, MovieRecord *r, SymbolId s, SnvValue *value, bool *changed) {
    const MovieProperty *p = Entry(s);
    int32_t n = 0;
    if (Is(s, "tempo")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        return SetMovieServiceTempo(player, n);
    }
    if (Is(s, "createName") || Is(s, "modifyName")) {
        int32_t length = 0;
        SnvResult c = ServiceStringLength(ctx, V(value), &length);
        if (c != SNV_OK) return c;
        // One byte more than the length, for the terminator; the handle is cleared, and an empty
        // string still gets a one-byte handle.
        KvlHandle text = KvlNewHandleClear(static_cast<size_t>(length) + 1);
        if (text == nullptr) return SNV_E_OUT_OF_MEMORY;
        c = ServiceStringToBuffer(ctx, V(value), static_cast<char *>(KvlHandleData(text)),
                                  static_cast<uint32_t>(length) + 1);
        SnvWord words[2] = {reinterpret_cast<SnvWord>(text), static_cast<SnvWord>(Is(s, "createName") ? 1 : 2)};
        const bool stored = c == SNV_OK && r->movie != nullptr && SetMovieProp(r->movie, player, 27, words) == 1;
        // The handle belongs to this function whatever the outcome and is disposed of on success
        // and failure alike. A conversion error is reported ahead of a refused store.
        KvlDisposeHandle(text);
        if (c != SNV_OK) return c;
        return stored ? SNV_OK : SNV_E_REFUSED;
    }
    if (Is(s, "defaultColorDepth")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        // The value is judged although it is never stored: 16 answers read-only, 64 answers out of
        // range.
        return n >= 0 && n <= 32 ? SNV_E_PROPERTY_READ_ONLY : SNV_E_RANGE;
    }
    if (Is(s, "frame")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        return GoToPlayerFrame(player, n, 0) == 1 ? SNV_OK : kMovieFrameRefused;
    }
    if (Is(s, "stageColor")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        if (n < 0 || n > 255) return SNV_E_RANGE;
        // The fourth byte 0 marks the first as a palette index, which is why the number must fit 0
        // to 255.
        const uint8_t colour[4] = {static_cast<uint8_t>(n), 0, 0, 0};
        return SetStageColour(r, colour);
    }
    if (Is(s, "bgStageColor")) {
        // The block's bytes are read directly below, so anything but a colour value has to be
        // turned away here.
        if (!IsColorValue(V(value))) return ServiceFail(ctx, SNV_E_COLOR_EXPECTED, V(value));
        const uint8_t *word = static_cast<const ColorBlock *>(ValueHandle(*V(value))->data)->word;
        const uint8_t colour[4] = {word[0], word[1], word[2], static_cast<uint8_t>(word[3] == kColorKindRgb ? 1 : 0)};
        return SetStageColour(r, colour);
    }
    if (Is(s, "defaultPalette")) return SetDefaultPalette(ctx, r, value);
    if (Is(s, "remapPalettes")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        // The movie pointer is the key in the remapping list, so a record without a movie has
        // nothing to be listed under.
        if (r->movie == nullptr) return SNV_E_REFUSED;
        return SetRemapping(r->movie, n != 0) ? SNV_OK : SNV_E_OUT_OF_MEMORY;
    }
    if (Is(s, "scoreSelection")) return SetScoreSelectionFrom(ctx, value);
    if (Is(s, "enableGlintParlo")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        if (r->stage == nullptr) return SNV_E_REFUSED;
        // Any non-zero number is stored as 1, so reading it back gives 0 or 1.
        r->stage->enableGlintParlo = n != 0 ? 1 : 0;
        return SNV_OK;
    }
    if (Is(s, "okToQueryKeyboard")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        return c != SNV_OK ? c : SNV_E_PROPERTY_READ_ONLY;
    }
    if (Is(s, "safePlayer")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        PlaybackSession *ps =
            r->movie != nullptr && r->movie->session != nullptr ? r->movie->session->session : nullptr;
        if (ps == nullptr) return SNV_E_REFUSED;
        // One way only: a safe session stays safe.
        if (n != 0) ps->word[PS_SAFE_PLAYER] = 1;
        // After the line above, the two sides differ only when 0 is asked of a session already
        // safe. Asking 0 of a session that is not safe changes nothing and succeeds.
        if ((ps->word[PS_SAFE_PLAYER] != 0) != (n != 0)) return SNV_E_PROPERTY_READ_ONLY;
        return SNV_OK;
    }
    if (Is(s, "preferred3dRenderer")) {
        SymbolId sym = 0;
        SnvResult c = ServiceValueToSymbol(ctx, V(value), &sym);
        if (c != SNV_OK) return c;
        return SetSetting(r, 36, sym) ? SNV_OK : SNV_E_REFUSED;
    }
    if (Is(s, "active3dRenderer")) {
        SymbolId sym = 0;
        SnvResult c = ServiceValueToSymbol(ctx, V(value), &sym);
        return c != SNV_OK ? c : SNV_E_PROPERTY_READ_ONLY;
    }
    if (Is(s, "tempoScaleFactor")) {
        double f = 0.0;
        SnvResult c = ServiceValueToFloat(ctx, V(value), &f);
        if (c != SNV_OK) return c;
        return SetMovieServiceTempoScaleFactor(player, f) == SNV_OK ? SNV_OK : SNV_E_REFUSED;
    }
    if (Is(s, "movieImageCompression")) {
        SymbolId sym = 0;
        SnvResult c = ServiceValueToSymbol(ctx, V(value), &sym);
        if (c != SNV_OK) return c;
        // 254 and 253 are the unsigned bytes of -2 and -3, the numbers Get recognises. Other
        // symbols are refused before anything is stored.
        if (Is(sym, "standard")) n = 254;
        else if (Is(sym, "jpeg")) n = 253;
        else return SNV_E_RANGE;
        return SetSetting(r, 32, n) ? SNV_OK : SNV_E_REFUSED;
    }
    if (Is(s, "movieImageQuality")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        if (n < 0 || n > 100) {
            *changed = false; // other values are ignored
            return SNV_OK;
        }
        return SetSetting(r, 33, n) ? SNV_OK : SNV_E_REFUSED;
    }
    if (Is(s, "editShortcutsEnabled") || Is(s, "enableInkmodeLimitations")) {
        SnvResult c = ServiceValueToInteger(ctx, V(value), &n);
        if (c != SNV_OK) return c;
        // The number is reduced to 0 or 1 before storing: 5 is kept as 1.
        return SetSetting(r, Is(s, "editShortcutsEnabled") ? 35 : 26, n != 0 ? 1 : 0) ? SNV_OK : SNV_E_REFUSED;
    }
    // Reached by names that no branch above took. Read-only entries get their conversion check; a
    // settable entry added to the table without a branch here falls through to
    // SNV_E_NOT_IMPLEMENTED.
    if (p == nullptr) return SNV_E_PROPERTY_NOT_HERE;
    if (!p->settable) return ReadOnly(ctx, p, value);
    return SNV_E_NOT_IMPLEMENTED;
}

} // namespace

// Serves both directions; isSet chooses. The object is the ScorePlayer, and without one, or
// without its record, the answer is SNV_E_NO_MOVIE_OPEN.
SnvResult MoviePropertyHandler(SymbolId symbol, int32_t isSet, SnvValue *value, void *object) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    auto *player = static_cast<ScorePlayer *>(object);
    MovieRecord *r = player != nullptr ? player->record : nullptr;
    if (r == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // Must stand before the context is fetched: the guard makes this movie's context current, and
    // CurrentExec depends on it for the rest of the call.
    AnnexMovieGuard guard(player);
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // Refusals are answered by their codes; none stays pending as a script error.
    ScriptErrorGuard errors(ctx);
    // The result starts as void, so a failed read, or one without a meaningful answer, leaves no
    // stale value with the caller.
    if (!isSet) {
        *value = SnvValue{static_cast<uint32_t>(kValueVoid), 0};
        return Get(ctx, player, r, symbol, value);
    }
    bool changed = true;
    SnvResult result = Set(ctx, player, r, symbol, value, &changed);
    // A failed set, or an ignored one such as an image quality of 150, neither marks the movie
    // modified nor tells the host.
    if (result != SNV_OK || !changed) return result;
    r->modified = 1;
    // The host hears of the changes it shows (the stage colour's export tells it itself).
    for (const char *told : {"createName", "modifyName", "tempo", "frame", "defaultPalette", "remapPalettes"})
        if (Is(symbol, told) && r->movie != nullptr) PostMovieEvent(r->movie, player, kMovieChangedEvent, 0, 0);
    return result;
}

// Calling it again is harmless: an existing table is kept and SNV_OK returned.
SnvResult RegisterMoviePropertyTable(void) {
    if (g_movieTable != nullptr) return SNV_OK;
    KvlHandle table = nullptr;
    SnvResult r = PropertyTableNew(&table, MoviePropertyHandler);
    if (r != SNV_OK) return r;
    for (const MovieProperty &p : kMovieProperties) {
        // The first failure ends the build and frees the partial table. The global is assigned
        // only after the last entry, so a half-filled table is never seen.
        r = PropertyTableAdd(table, InternCName(p.name), InternCName(KindName(p.kind)), p.settable);
        if (r != SNV_OK) {
            PropertyTableFree(table);
            return r;
        }
    }
    g_movieTable = table;
    return SNV_OK;
}

// Clearing the handle matters as much as freeing it: the getter and setter test it for null to
// decide whether to build a new table.
void FreeMoviePropertyTable(void) {
    PropertyTableFree(g_movieTable);
    g_movieTable = nullptr;
}

// Hands out the handle without building the table, so it is null before the first registration and
// after the table is freed.
KvlHandle MoviePropertyTable(void) { return g_movieTable; }

// Builds the table on demand, so no earlier registration is needed. Any failure to build it is
// reported as SNV_E_OUT_OF_MEMORY, whatever the cause.
SnvResult MoviePropertyGet(ScorePlayer *movie, SnvSymbol property, SnvValue *value) {
    if (g_movieTable == nullptr && RegisterMoviePropertyTable() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableGet(g_movieTable, movie, property, value);
}
SnvResult MoviePropertySet(ScorePlayer *movie, SnvSymbol property, SnvValue *value) {
    if (g_movieTable == nullptr && RegisterMoviePropertyTable() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableSet(g_movieTable, movie, property, value);
}

// The list holds bare pointers, so a movie's entry has to go when the movie does; otherwise a new
// movie at the same address would read remapPalettes as on. A movie that was never listed is no
// problem.
void ForgetAnnexMovieSettings(const EngineMovie *movie) { std::erase(g_remapping, movie); }
