/*
 * Answers reads and writes of a cast's script properties made through a cast object.
 * CastPropertyGet and CastPropertySet register the property table on first use and pass the
 * request to it; the table calls CastPropertyHandler, which turns the ZemCastRef into a live
 * movie, cast and cast table entry and then runs Get or Set under the movie guard. Get and Set
 * find their branch by property name, while kCastProperties supplies the rows for registration and
 * tells a listed property from an unknown one. The one piece of state kept between calls is
 * g_castTable.
 */
#include "zem/services/cast_props.h"

#include <cstring>
#include <string>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/castlib_props.h"
#include "cast/members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/player/host_lists.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/player_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/list.h"

namespace {

// Null means not registered yet; RegisterCastPropertyTable and the get and set entry points test
// for that.
KvlHandle g_castTable = nullptr;

// One row per property: the name and kind are interned at registration, and settable is also what
// Set consults for a property it has no branch for.
struct CastProperty {
    const char *name;
    const char *kind;
    int32_t settable;
};
// A new row needs a branch in Get, and one in Set if it is settable; without them the property is
// registered but answers SNV_E_NOT_IMPLEMENTED.
const CastProperty kCastProperties[] = {
    {"name", "string", 1},         {"pathname", "string", 1},   {"preloadMode", "integer", 1},
    {"memberCount", "integer", 0}, {"minMember", "integer", 0}, {"maxMember", "integer", 0},
    {"version", "integer", 0},     {"modified", "integer", 0},  {"selection", "list", 1},
};

// Compares symbol ids, not text: interning the same name gives the same id.
bool Is(SymbolId s, const char *name) { return s == InternCName(name); }
// Views the interface's value as an engine value in place, without a copy, so both structs must
// keep the same layout.
ScriptValue *V(SnvValue *v) { return reinterpret_cast<ScriptValue *>(v); }

// Null means the symbol is in no row, which Get and Set report through NotHere.
const CastProperty *Entry(SymbolId s) {
    for (const CastProperty &p : kCastProperties)
        if (Is(s, p.name)) return &p;
    return nullptr;
}

// A zero movie word means the current movie, so its result depends on the context at the time of
// the call and can be null.
MovieRecord *MovieOf(uintptr_t movie) {
    auto *player = reinterpret_cast<ScorePlayer *>(movie);
    if (player != nullptr) return player->record;
    MovieRecord *record = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &record);
    return record;
}

// The occupied slots' first and last numbers; 0 when none.
void OccupiedRange(const CastLib *cast, int32_t *first, int32_t *last) {
    *first = *last = 0;
    // Relies on the list being in member order: the first occupied entry gives the minimum and the
    // last one seen the maximum. With entries 2 (emptied), 3 and 7 the answer is 3 and 7.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<const CastMember *>(KvlListItemAddress(cast->members, i));
        // An emptied slot can keep its list entry, so its type has to be tested.
        if (m->type == kMemberTypeNone) continue;
        const int32_t n = MemberNumber(m);
        // Zero serves as the mark for nothing found yet, which works because it is not a slot
        // number.
        if (*first == 0) *first = n;
        *last = n;
    }
}

// The script context the movie guard made current (its values are ctx).
ExecContext *CurrentExec(void) {
    ExecContext *exec = nullptr;
    FindCurrentContext(nullptr, nullptr, &exec, nullptr, nullptr, nullptr, nullptr);
    return exec;
}

// A property this table does not have: the symbol stays as the error value,
// so that the caller can name it.
SnvResult NotHere(ValueContext *ctx, SymbolId s) {
    const ScriptValue symbol = SymbolValue(s);
    return ServiceFail(ctx, SNV_E_PROPERTY_NOT_HERE, &symbol);
}

// The entry may be null for a cast that is not in the movie's cast table; name then reads as an
// empty string and preloadMode as 0. A branch writes the value only once it has succeeded, so
// after a failure the void set by the handler remains.
SnvResult Get(ValueContext *ctx, MovieCastEntry *entry, CastLib *cast, SymbolId s, SnvValue *value) {
    if (Is(s, "name")) {
        const char *text =
            entry != nullptr && entry->name != nullptr ? static_cast<const char *>(KvlHandleData(entry->name)) : "";
        char name[256];
        const size_t size = entry != nullptr && entry->name != nullptr ? KvlGetHandleSize(entry->name) : 0;
        // The scan stops at the handle's end or at 255 bytes, leaving room for the terminator: a
        // 10-byte handle without a zero gives at most 10 characters, a 300-byte one at most 255.
        const size_t n = strnlen(text, size < sizeof name ? size : sizeof name - 1);
        std::memcpy(name, text, n);
        name[n] = 0;
        ScriptValue made = VoidValue();
        if (ServiceMakeString(ctx, name, &made) != SNV_OK) return SNV_E_OUT_OF_MEMORY;
        *V(value) = made;
        return SNV_OK;
    }
    if (Is(s, "pathname")) {
        char path[262];
        intptr_t size = sizeof path;
        // An internal cast has no file of its own; it and a failed path lookup both read as an
        // empty string, not as an error.
        if (cast->internal) path[0] = 0;
        else if (!CastLibFilePath(cast, path, &size)) path[0] = 0;
        ScriptValue made = VoidValue();
        if (ServiceMakeString(ctx, path, &made) != SNV_OK) return SNV_E_OUT_OF_MEMORY;
        *V(value) = made;
        return SNV_OK;
    }
    if (Is(s, "preloadMode")) {
        *V(value) = IntegerValue(entry != nullptr ? static_cast<int32_t>(entry->preloadMode) : 0);
        return SNV_OK;
    }
    if (Is(s, "memberCount")) {
        *V(value) = IntegerValue(KvlListCount(cast->members));
        return SNV_OK;
    }
    if (Is(s, "minMember") || Is(s, "maxMember")) {
        int32_t first = 0, last = 0;
        OccupiedRange(cast, &first, &last);
        *V(value) = IntegerValue(Is(s, "minMember") ? first : last);
        return SNV_OK;
    }
    // Only the low 16 bits of the configuration version are handed out.
    if (Is(s, "version")) {
        *V(value) = IntegerValue(GetConfigVersion(&cast->config) & 0xFFFF);
        return SNV_OK;
    }
    if (Is(s, "modified")) {
        *V(value) = IntegerValue(cast->modified);
        return SNV_OK;
    }
    if (Is(s, "selection")) {
        // The host keeps the selection of each cast library, by its number.
        ExecContext *exec = CurrentExec();
        ScriptValue made = VoidValue();
        // The list is asked for by the engine's library number, not by the movie-relative index in
        // the reference.
        if (exec == nullptr || !AppendHostRectList(exec, cast->number, &made)) return SNV_E_OUT_OF_MEMORY;
        *V(value) = made;
        return SNV_OK;
    }
    // Separates a row that has no branch above from a symbol that is in no row.
    return Entry(s) != nullptr ? SNV_E_NOT_IMPLEMENTED : NotHere(ctx, s);
}

// The name, preloadMode and pathname branches convert the value before they test the entry, so a
// value of the wrong type is reported ahead of a missing cast entry.
SnvResult Set(ValueContext *ctx, MovieRecord *movie, MovieCastEntry *entry, CastLib *cast, SymbolId s,
              SnvValue *value) {
    const CastProperty *p = Entry(s);
    if (p == nullptr) return NotHere(ctx, s);
    if (Is(s, "name")) {
        char name[256];
        SnvResult r = ServiceStringToBuffer(ctx, V(value), name, sizeof name);
        if (r != SNV_OK) return r;
        if (entry == nullptr) return SNV_E_NO_CAST;
        return SetMovieCastName(entry, name, static_cast<int32_t>(std::strlen(name))) ? SNV_OK : SNV_E_OUT_OF_MEMORY;
    }
    if (Is(s, "preloadMode")) {
        int32_t n = 0;
        SnvResult r = ServiceValueToInteger(ctx, V(value), &n);
        if (r != SNV_OK) return r;
        // Modes 0, 1 and 2 are accepted; anything else is refused before the cast table is
        // touched.
        if (n < 0 || n > 2) return SNV_E_RANGE;
        if (entry == nullptr) return SNV_E_NO_CAST;
        // As a script's set: the cast table changes and the cast's members
        // hear of it through the cast's update message.
        SnvWord record[2] = {static_cast<SnvWord>(n), 0};
        return SetCastLibInfo(movie->movie, movie->player, entry->index, 3, record) ? SNV_OK : SNV_E_REFUSED;
    }
    if (Is(s, "pathname")) {
        int32_t length = 0;
        SnvResult r = ServiceStringLength(ctx, V(value), &length);
        if (r != SNV_OK) return r;
        // One byte more than the text, for the terminator. A 5-character path gets a 6-byte
        // buffer, and the resize below brings size() back to 5, the length passed in the record.
        std::string path(static_cast<size_t>(length) + 1, '\0');
        r = ServiceStringToBuffer(ctx, V(value), path.data(), static_cast<uint32_t>(path.size()));
        if (r != SNV_OK) return r;
        path.resize(std::strlen(path.c_str()));
        if (entry == nullptr) return SNV_E_NO_CAST;
        // The file is found and checked as a script's is (a safe session's path rule included).
        SnvWord record[2] = {reinterpret_cast<SnvWord>(path.c_str()), static_cast<SnvWord>(path.size())};
        if (!SetCastLibInfo(movie->movie, movie->player, entry->index, 2, record)) return SNV_E_REFUSED;
        // The library may be another one now: the entry names it.
        if (CastLib *now = GetCastLibByMovieIndex(movie, entry->index)) now->modified = 1;
        return SNV_OK;
    }
    if (Is(s, "selection")) {
        ExecContext *exec = CurrentExec();
        if (exec == nullptr) return SNV_E_NO_MOVIE;
        // The rejected value goes along as the error value, so that the caller can show it.
        if (!SendListToHost(exec, cast->number, V(value))) return ServiceFail(ctx, SNV_E_WRONG_TYPE, V(value));
        return SNV_OK;
    }
    if (!p->settable) {
        int32_t n = 0;
        SnvResult r = ServiceValueToInteger(ctx, V(value), &n);
        return r != SNV_OK ? r : SNV_E_PROPERTY_READ_ONLY;
    }
    // Reached only by a settable row that has no branch above.
    return SNV_E_NOT_IMPLEMENTED;
}

} // namespace

// The order matters: the movie is resolved first because the guard needs its player, and the value
// context is fetched after the guard because it belongs to the context the guard makes current.
// The guard lasts until return, so Get and Set run wholly inside it.
SnvResult CastPropertyHandler(SymbolId symbol, int32_t isSet, SnvValue *value, void *object) {
    if (value == nullptr || object == nullptr) return SNV_E_BAD_ARGUMENT;
    const auto *ref = static_cast<const ZemCastRef *>(object);
    MovieRecord *movie = MovieOf(ref->movie);
    const int32_t index = static_cast<int32_t>(ref->cast & 0xFFFF);
    CastLib *cast = movie != nullptr ? GetCastLibByMovieIndex(movie, index) : nullptr;
    if (cast == nullptr) return SNV_E_NO_CAST;
    // A reference by engine library number can find a cast and yet lie beyond the table: with 3
    // table entries, cast word 16386 gives a null entry.
    MovieCastEntry *entry = index <= movie->castTable.count ? GetMovieCastEntry(&movie->castTable, index) : nullptr;
    AnnexMovieGuard guard(movie->player);
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard errors(ctx);
    if (!isSet) {
        *value = SnvValue{static_cast<uint32_t>(kValueVoid), 0};
        return Get(ctx, entry, cast, symbol, value);
    }
    return Set(ctx, movie, entry, cast, symbol, value);
}

// Calling it again is harmless. The table is filled through a local handle and published only when
// every row is in, so a failure leaves g_castTable null and a later call can retry.
SnvResult RegisterCastPropertyTable(void) {
    if (g_castTable != nullptr) return SNV_OK;
    KvlHandle table = nullptr;
    SnvResult r = PropertyTableNew(&table, CastPropertyHandler);
    if (r != SNV_OK) return r;
    for (const CastProperty &p : kCastProperties) {
        r = PropertyTableAdd(table, InternCName(p.name), InternCName(p.kind), p.settable);
        if (r != SNV_OK) {
            PropertyTableFree(table);
            return r;
        }
    }
    g_castTable = table;
    return SNV_OK;
}

// Resetting the handle lets a later get or set register the table anew.
void FreeCastPropertyTable(void) {
    PropertyTableFree(g_castTable);
    g_castTable = nullptr;
}

KvlHandle CastPropertyTable(void) { return g_castTable; }

// The const is cast away only because the table takes an untyped object; the handler reads the
// reference through a const pointer. A failed registration is reported as out of memory whatever
// its cause.
SnvResult CastPropertyGet(const ZemCastRef *cast, SnvSymbol property, SnvValue *value) {
    if (g_castTable == nullptr && RegisterCastPropertyTable() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableGet(g_castTable, const_cast<ZemCastRef *>(cast), property, value);
}
SnvResult CastPropertySet(const ZemCastRef *cast, SnvSymbol property, SnvValue *value) {
    if (g_castTable == nullptr && RegisterCastPropertyTable() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableSet(g_castTable, const_cast<ZemCastRef *>(cast), property, value);
}
