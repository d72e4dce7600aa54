/*
 * Carries out member operations for scripts: creating, moving, importing, loading, and the field,
 * video and cue point properties. Most functions first resolve the context and a member reference
 * into a scope, and give up with their own failure value when the movie or a needed member is
 * absent. They then work through the engine's property and API calls. Several that change what a
 * member shows finish by asking for a stage update, which matters only while the member is on
 * stage. Failure values differ between functions (0, -1, 1 or a result code), so check each one
 * before using its return.
 */
#include "parlo/player/member_ops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cast/castlib.h"
#include "cast/field_member.h"
#include "cast/member_api.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "core/base/session_errors.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/player/player_annex_hooks.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_props.h"
#include "parlo/player/system_props.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "score/field_editing.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_setup.h"

#include "platform/resources.h"
#include "platform/sound.h"
#include "platform/ui.h"
#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

constexpr int32_t kPropName = 1, kPropLinked = 6, kPropFileName = 8, kPropScriptText = 37, kPropHilite = 118;
constexpr int32_t kPropVideoFlags = 84, kPropVideoRate = 86, kPropCuePoints = 119;
constexpr uint32_t kStageUpdateCompose = 0x1000;
constexpr uint32_t kOutOfRange = SNV_E_RANGE, kNoCastLib = SNV_E_NO_CAST, kNoMemory = SNV_E_OUT_OF_MEMORY;
// These three bits together encode the frame rate mode, so they are tested and cleared as one
// group.
constexpr uint32_t kRateBits = kVideoRateSet | kVideoRateB12 | kVideoRateB13;

struct Scope {
    SpriteScope s;
    CastMember *member; // null for an empty slot
};

// True means that a movie with a session exists, not that the slot is filled. A function that
// needs a member must also test out->member.
bool ScopeOf(ExecContext *context, uint32_t ref, Scope *out) {
    *out = Scope{};
    if (!SpriteScopeOf(context, &out->s) || out->s.movie == nullptr || out->s.movie->session == nullptr) return false;
    CastMember *m = GetMemberByRef(out->s.movie->session, ref);
    out->member = m != nullptr && m->type != kMemberTypeNone ? m : nullptr;
    return true;
}

bool GetWord(const Scope &s, uint32_t ref, int32_t id, SnvMemberValue *v) {
    return GetMemberProp(s.s.movie, s.s.player, ref, id, v) != 0;
}

// A property the engine does not answer gives the fallback, so each caller picks the value that
// suits a missing answer.
int32_t GetInt(const Scope &s, uint32_t ref, int32_t id, int32_t fallback) {
    SnvMemberValue v{};
    return GetWord(s, ref, id, &v) ? static_cast<int32_t>(static_cast<intptr_t>(v.word[0])) : fallback;
}

bool SetInt(const Scope &s, uint32_t ref, int32_t id, intptr_t n) {
    SnvMemberValue v{};
    v.word[0] = static_cast<SnvWord>(n);
    return SetMemberProp(s.s.movie, s.s.player, ref, id, &v) != 0;
}

// The text of an attribute as a string (name, script text).
std::string NameOf(const Scope &s, uint32_t ref) {
    char text[262] = {};
    SnvMemberValue v{};
    v.word[0] = reinterpret_cast<SnvWord>(text);
    v.word[1] = sizeof text;
    // The result is not tested: the buffer starts zeroed, so a member that gives no name yields an
    // empty string.
    GetWord(s, ref, kPropName, &v);
    return text;
}

std::string ScriptTextOf(const CastMember *m) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(m, kAttrText, &n);
    return p != nullptr ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

// A field or button, its text in memory.
bool FieldScopeOf(ExecContext *context, uint32_t ref, Scope *out) {
    if (!ScopeOf(context, ref, out) || out->member == nullptr || !IsTextMemberType(out->member->type)) return false;
    // Text and selection calls need the member's data in memory, so it is loaded before the scope
    // is handed out.
    LoadMemberIfNeeded(out->s.player, out->member);
    return true;
}

// Tests the library only; the slot named by ref may be empty.
bool DestinationCast(const Scope &s, uint32_t ref) {
    return GetCastLib(s.s.movie->session, MemberRefCastLib(ref)) != nullptr;
}

} // namespace

int32_t GetMemberTypeForScript(ExecContext *context, uint32_t ref) {
    Scope s;
    return ScopeOf(context, ref, &s) && s.member != nullptr ? s.member->type : 0;
}

SymbolId GetMemberTypeSymbolForScript(ExecContext *context, uint32_t ref) {
    static const char *const kNames[] = {"empty",        "bitmap", "filmLoop", "field", "palette",
                                         "picture",      "sound",  "button",   "shape", "movie",
                                         "digitalVideo", "script", "richText", "ole",   "transition"};
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return InternCName("empty");
    const int32_t type = s.member->type;
    // A transition member can also belong to an Annex, so this flag separates the built-in kind
    // before the Annex is asked for a symbol.
    if (type == kMemberTypeTransition && MovieTransitionFlag(s.s.movie, ref)) return InternCName("transition");
    if (type >= kMemberTypeTransition) {
        // An Annex type answers its own symbol.
        SnvMemberValue v{};
        if (GetWord(s, ref, 50, &v) && v.word[0] != 0) return static_cast<SymbolId>(static_cast<intptr_t>(v.word[0]));
        // An Annex member without a symbol is "empty", except that the transition type keeps its
        // plain name.
        return InternCName(type == kMemberTypeTransition ? "transition" : "empty");
    }
    // Types from kMemberTypeTransition upwards have returned by now, so the index stays inside the
    // table.
    return InternCName(kNames[type]);
}

// Checks a target slot and returns its member number, or -1. The reference may be rewritten, so
// callers must use *destination afterwards and not the value they passed in.
int32_t MemberDestination(ExecContext *context, uint32_t *destination) {
    Scope s;
    if (!ScopeOf(context, *destination, &s) || !DestinationCast(s, *destination)) return -1;
    // The member number is the upper half of the reference: 0 is no slot, and 0xFFFF asks for a
    // free one.
    const auto number = static_cast<uint16_t>(*destination >> 16);
    if (number == 0) return -1;
    if (number >= 0xFFFF) {
        // The first free slot counted from the start of the library.
        const uint32_t free =
            FindFreeMemberNumber(s.s.movie->session, MakeMemberRef(MemberRefCastLib(*destination), 1));
        if (MemberRefMember(free) < 1) return -1;
        *destination = free;
    } else if (number > kMaxMemberNumber) {
        return -1;
    }
    return MemberRefMember(*destination);
}

int32_t MoveMemberTo(ExecContext *context, uint32_t ref, uint32_t destination) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr || MemberDestination(context, &destination) < 0) return -1;
    // Moving a member onto itself is a success that changes nothing. The test comes after
    // MemberDestination because a request for a free slot is only settled there.
    if (destination == ref) return MemberRefMember(ref);
    if (!ApiMoveMember(s.s.movie, s.s.player, ref, destination, 0)) return -1;
    return MemberRefMember(destination);
}

int32_t DuplicateMemberTo(ExecContext *context, uint32_t ref, uint32_t destination) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr || MemberDestination(context, &destination) < 0) return -1;
    if (destination == ref) return -1; // a member cannot be copied over itself
    // The copy goes by way of a temporary record. Until the store succeeds this function owns the
    // record and must dispose of it.
    SnvHandle temp = ApiCopyMemberToTemp(s.s.movie, s.s.player, ref);
    if (temp == nullptr) return -1;
    // The store takes the record over when it succeeds.
    if (!ApiStoreMemberFromTemp(s.s.movie, s.s.player, destination, temp, 0)) {
        ApiDisposeMemberTemp(s.s.movie, s.s.player, temp);
        return -1;
    }
    return MemberRefMember(destination);
}

int32_t EraseMemberForScript(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return -1;
    return ApiEraseMember(s.s.movie, s.s.player, ref) ? 0 : -1;
}

int32_t FindEmptyMemberSlot(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || !DestinationCast(s, ref)) return 0;
    // The search starts at the given number, or at 1 for a reference that has none. The answer is
    // 0 when the library has no free slot from there on.
    const int32_t from = MemberRefMember(ref) < 1 ? 1 : MemberRefMember(ref);
    const uint32_t free = FindFreeMemberNumber(s.s.movie->session, MakeMemberRef(MemberRefCastLib(ref), from));
    return MemberRefMember(free) > 0 ? MemberRefMember(free) : 0;
}

int32_t ImportFileIntoMemberForScript(ExecContext *context, uint32_t ref, const char *path, int32_t flags) {
    Scope s;
    // A safe player cannot import from a path a script names; it gets the same 0 as any other
    // failure.
    if (path == nullptr || path[0] == 0 || !ScopeOf(context, ref, &s) || IsSafePlayer(context)) return 0;
    const auto number = MemberRefMember(ref);
    if (number < 1 || number > kMaxMemberNumber || !DestinationCast(s, ref)) return 0;
    // The link choice is passed twice, as its own argument and inside flags.
    return ImportMediaIntoMember(s.s.movie, s.s.player, ref, path, (flags & kImportLinked) ? 1 : 0, flags) ? 1 : 0;
}

namespace {

// The engine's member type of a symbol, 0 for one that is none of them.
intptr_t BuiltInMemberType(EngineMovie *movie, SymbolId type) {
    // Answers outside the built-in range become 0, so a nonzero result always means a built-in
    // type.
    const intptr_t kind = ApiMemberTypeFromSymbol(movie, type);
    return kind >= 1 && kind <= kMemberTypeTransition ? kind : 0;
}

} // namespace

int32_t IsMemberTypeSymbol(ExecContext *context, SymbolId type) {
    Scope s;
    // Reference 0 is used because only the movie matters here. The answer is -1 without a movie,
    // otherwise 1 or 0.
    if (!ScopeOf(context, 0, &s) || s.s.movie == nullptr) return -1;
    // A symbol that is not one of the engine's types may name an Annex's.
    return BuiltInMemberType(s.s.movie, type) != 0 || PlayerAnnex()->findMediaType(s.s.movie->session, type) >= 1;
}

// Creates a member in the given slot. The number, the library and the type are checked in that
// order, so the first one that is wrong decides the code.
uint32_t NewMemberOfType(ExecContext *context, uint32_t ref, SymbolId type) {
    Scope s;
    if (!ScopeOf(context, ref, &s)) return SNV_E_DATE_EXPECTED;
    const int32_t number = MemberRefMember(ref);
    if (number < 1 || number > kMaxMemberNumber) return kOutOfRange;
    if (MemberRefCastLib(ref) < 1 || !DestinationCast(s, ref)) return kNoCastLib;
    const intptr_t kind = ApiMemberTypeFromSymbol(s.s.movie, type);
    const bool builtIn = BuiltInMemberType(s.s.movie, type) != 0;
    // The type must be either one of the engine's or one that an Annex has registered.
    if (!builtIn && PlayerAnnex()->findMediaType(s.s.movie->session, type) < 1) return kOutOfRange;
    if (ApiCreateMember(s.s.movie, s.s.player, ref, kind, nullptr, 0, nullptr, 0, 0)) return 0;
    // A built-in type that fails reports the session's own error, or out of memory if the session
    // has none. An Annex type that fails reports a range error.
    if (!builtIn) return kOutOfRange;
    const int32_t code = GetSessionResultCode(s.s.movie);
    return code != 0 ? static_cast<uint32_t>(code) : kNoMemory;
}

// Four cases follow from the path and the present link. A path on a linked member changes only its
// file name, and a path on an unlinked one imports the file as a link. No path on a linked member
// imports its current file unlinked, and no path on an unlinked one does nothing.
int32_t SetMemberFileNameForScript(ExecContext *context, uint32_t ref, const char *path) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    SnvMemberValue probe{};
    if (!GetWord(s, ref, kPropLinked, &probe)) return 0;
    const bool linked = probe.word[0] != 0;
    const bool hasPath = path != nullptr && path[0] != 0;
    if (!hasPath && !linked) return 0;
    // A script names only files a safe player can reach.
    if (hasPath && IsSafePlayer(context)) return -43;
    // Name and script text are copied out now because the import below replaces the member that
    // holds them.
    const std::string name = NameOf(s, ref);
    const std::string script = ScriptTextOf(s.member);
    std::string from;
    if (!hasPath) {
        char own[1024] = {};
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(own);
        v.word[1] = sizeof own;
        GetWord(s, ref, kPropFileName, &v);
        from = own;
    }
    // Skipped only when a linked member gets a new path, since that needs no import.
    if (!(hasPath && linked)) {
        const char *file = hasPath ? path : from.c_str();
        if (file[0] == 0 || !ImportMediaIntoMember(s.s.movie, s.s.player, ref, file, hasPath ? 1 : 0, 5)) return -1;
    }
    // The import made a new member in the slot: it keeps its name and script.
    CastMember *m = GetMemberByRef(s.s.movie->session, ref);
    if (m != nullptr && m->type != kMemberTypeNone) {
        if (!name.empty()) SetMemberName(m, name.c_str(), nullptr);
        // The script is written back only if the slot no longer has the same text, which spares an
        // unneeded property change.
        if (!script.empty() && ScriptTextOf(m) != script) {
            SnvMemberValue v{};
            v.word[0] = reinterpret_cast<SnvWord>(script.data());
            v.word[1] = static_cast<SnvWord>(script.size());
            SetMemberProp(s.s.movie, s.s.player, ref, kPropScriptText, &v);
        }
    }
    if (hasPath && linked) {
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(path);
        if (!SetMemberProp(s.s.movie, s.s.player, ref, kPropFileName, &v)) return -43;
    }
    // The whole stage is asked to compose again without testing whether the member is on it.
    ApiUpdateStageByFlags(s.s.movie, kStageUpdateCompose);
    return 0;
}

int32_t CopyMemberToClipboardForScript(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 1;
    // Here 0 means success and 1 failure, the reverse of many functions in this file.
    return ApiCopyMemberToClipboard(s.s.movie, s.s.player, ref) ? 0 : 1;
}

int32_t PasteClipboardToMember(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s)) return 1;
    if (IsSafePlayer(context)) {
        // The user is asked; the alert box here has no "yes" to give, and
        // the clipboard is only handed over on an explicit yes.
        const char *title = KvlStringResource(5010);
        const char *text = KvlStringResource(5009);
        KvlAlert(title != nullptr ? title : "", text != nullptr ? text : "");
        return 1;
    }
    return ApiPasteClipboardMembers(s.s.movie, s.s.player, ref) ? 0 : 1;
}

int32_t PuppetChannelWithMember(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    uint8_t value[4];
    // The puppet call takes its value as raw bytes, so the reference is copied in the machine's
    // own byte order.
    std::memcpy(value, &ref, sizeof value);
    return PuppetFrameChannel(s.s.movie, s.s.player, kPuppetKindTransitionMember, value);
}

int32_t GetMemberLoadedForScript(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    // Property 3 is 0 for a loaded member. The fallback 1 makes a member that does not answer
    // count as not loaded.
    return GetInt(s, ref, 3, 1) == 0 ? 1 : 0;
}

void SetMemberLoadedForScript(ExecContext *context, uint32_t ref, int32_t loaded) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return;
    if (loaded) {
        LoadMemberIfNeeded(s.s.player, s.member);
    } else {
        // A member a sprite shows stays: it would be read again at once.
        if (s.member->useCount == 0) UnloadMember(s.s.player, s.member, 0);
    }
}

namespace {

// Applies a load or an unload to the members named by a list, or to a range of numbers when there
// is no linear list. With a list, from and to are ignored.
void EachListedMember(ExecContext *context, const ScriptValue *list, int32_t from, int32_t to, int32_t load) {
    Scope s;
    if (!SpriteScopeOf(context, &s.s) || s.s.movie == nullptr) return;
    auto one = [&](uint32_t ref) { SetMemberLoadedForScript(context, ref, load); };
    if (list != nullptr && IsLinearListKind(list)) {
        auto h = reinterpret_cast<KvlHandle>(list->data);
        const int32_t n = ListCount(h);
        for (int32_t i = 0; i < n; ++i) {
            int32_t packed = 0;
            // Elements that are no member number, or are not positive, are skipped and the rest of
            // the list still runs.
            if (!ListElementToInteger(&context->values, h, i, &packed, 1) || packed <= 0) continue;
            const int32_t number = packed & 0xFFFF;
            // The low half is the member and the high half the library, with 1 as the default. So
            // 0x00020005 is member 5 of library 2, and plain 7 is member 7 of library 1.
            const int32_t lib = packed >> 16 != 0 ? packed >> 16 : 1;
            // Scripts count libraries within the movie, so the reference is built from the number
            // the library itself carries.
            CastLib *cast = MovieCastLib(s.s.movie->record, lib);
            if (cast != nullptr && number >= 1 && number <= kMaxMemberNumber) one(MakeMemberRef(cast->number, number));
        }
        return;
    }
    CastLib *cast = MovieCastLib(s.s.movie->record, 1);
    if (cast == nullptr) return;
    // Clamping keeps an open-ended range from running past the valid numbers. A range with from
    // above to does nothing.
    if (from < 1) from = 1;
    if (to > kMaxMemberNumber) to = kMaxMemberNumber;
    for (int32_t n = from; n <= to; ++n) one(MakeMemberRef(cast->number, n));
}

} // namespace

void PreloadMembers(ExecContext *context, const ScriptValue *list, int32_t from, int32_t to) {
    EachListedMember(context, list, from, to, 1);
}
void UnloadMembers(ExecContext *context, const ScriptValue *list, int32_t from, int32_t to) {
    EachListedMember(context, list, from, to, 0);
}

int32_t GetMemberSizeForScript(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    const int64_t n = MemberLoadedSize(s.member);
    // The 64-bit size is clamped to 0 through INT32_MAX, so a very large member does not turn
    // negative.
    return n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n);
}

// Asks for a new composition only if the member is on stage; for any other member this costs no
// update.
void MarkMemberChanged(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s)) return;
    if (MovieMemberOnStage(s.s.movie, ref)) ApiUpdateStageByFlags(s.s.movie, kStageUpdateCompose);
}

int32_t SetMemberHiliteForScript(ExecContext *context, uint32_t ref, int32_t on) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    // Any nonzero value is stored as 1.
    if (!SetInt(s, ref, kPropHilite, on != 0 ? 1 : 0)) return 0;
    MarkMemberChanged(context, ref);
    return 1;
}

int32_t SetFieldSelectionRangeForScript(ExecContext *context, uint32_t ref, int32_t start, int32_t end) {
    Scope s;
    if (!FieldScopeOf(context, ref, &s)) return 0;
    // The stage is refreshed only after the engine has accepted the range.
    if (!SetFieldSelection(s.s.movie, s.s.player, ref, start, end)) return 0;
    MarkMemberChanged(context, ref);
    return 1;
}

int32_t ReplaceFieldRangeForScript(ExecContext *context, uint32_t ref, int32_t from, int32_t to, const char *text,
                                   size_t length) {
    Scope s;
    if (!FieldScopeOf(context, ref, &s)) return 0;
    // The field takes a C text: a NUL in the script's text ends it.
    const std::string with = text != nullptr ? std::string(text, length) : std::string();
    if (!ReplaceFieldCharRange(s.s.movie, s.s.player, ref, with.c_str(), from, to)) return 0;
    MarkMemberChanged(context, ref);
    return 1;
}

// Scrolls by lines, or by pages when pages is nonzero. A negative count goes the other way.
int32_t ScrollFieldForScript(ExecContext *context, uint32_t ref, int32_t pages, int32_t count) {
    Scope s;
    if (!FieldScopeOf(context, ref, &s)) return 0;
    // More than this many lines or pages only repeats the last.
    const int64_t amount = std::min<int64_t>(std::llabs(static_cast<int64_t>(count)), 32767);
    // Direction and distance travel apart: -3 is sent as flag 1 with amount 3, and 3 as flag 0
    // with amount 3. A count of 0 has flag 1 but amount 0.
    const int32_t ok = SendFieldTextMessage(s.s.movie, s.s.player, ref, pages ? 1 : 0, count < 1 ? 1 : 0,
                                            static_cast<int32_t>(amount));
    MarkMemberChanged(context, ref);
    return ok;
}

int32_t GetFieldSelectionForScript(ExecContext *context, uint32_t ref, int32_t *start, int32_t *end) {
    *start = *end = 0;
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr || !IsTextMemberType(s.member->type)) return 0;
    // The member is not loaded here, unlike in the functions that go through FieldScopeOf.
    if (!GetFieldSelection(s.s.movie, s.s.player, ref, start, end)) return 0;
    // No selection: the insertion point, twice.
    if (*start == 0 && *end == 0) *start = *end = GetFieldInsertPoint(s.s.movie, s.s.player, ref);
    return 1;
}

int32_t GetFieldSelectedTextForScript(ExecContext *context, std::string *out) {
    out->clear();
    Scope s;
    // A selection counts only while the stage's focus state is 2; the focused channel then names
    // the field.
    if (!SpriteScopeOf(context, &s.s) || s.s.stage == nullptr || s.s.stage->focusState != 2) return 0;
    uint32_t ref = 0;
    int32_t type = 0;
    if (!ApiReadSpriteChannel(s.s.movie, s.s.player, s.s.stage->focusChannel, &ref, &type)) return 0;
    int32_t start = 0, end = 0;
    // FieldScopeOf fills s again, this time with the field found in the channel.
    if (!FieldScopeOf(context, ref, &s) || !GetFieldSelection(s.s.movie, s.s.player, ref, &start, &end)) return 0;
    int32_t length = 0;
    KvlHandle text = TextMemberTextCopy(s.member, &length);
    if (text == nullptr) return 0;
    // The selection is fitted to the copied text before any pointer is formed. For a length of 5,
    // a selection of 3 to 9 becomes 3 to 5 and gives two bytes.
    start = std::clamp(start, 0, length);
    end = std::clamp(end, start, length);
    out->assign(static_cast<const char *>(KvlHandleData(text)) + start, static_cast<size_t>(end - start));
    KvlDisposeHandle(text);
    // An empty selection returns 0, the same as no focused field, and leaves out empty.
    return end > start ? 1 : 0;
}

int32_t GetMemberUnderMouseForScript(ExecContext *context, uint32_t *movieRef, int32_t *channel) {
    *movieRef = 0;
    *channel = 0;
    Scope s;
    if (!SpriteScopeOf(context, &s.s) || s.s.movie == nullptr || s.s.movie->record == nullptr) return 0;
    const StagePoint at = GetStageMousePoint(s.s.movie);
    const uint32_t ref = ApiFindMemberAtPoint(s.s.movie, s.s.player, at.h, at.v, channel);
    // The search may have written a channel even though no member was found, so it is set back to
    // 0.
    if (MemberRefMember(ref) < 1 || *channel < 1) {
        *channel = 0;
        return 0;
    }
    *movieRef = MemberRefToMovieRef(s.s.movie->record, ref);
    return 1;
}

int32_t GetFieldPositionUnderMouseForScript(ExecContext *context, uint32_t *member, int32_t *channel, int32_t *offset) {
    *member = 0;
    *channel = 0;
    *offset = -1;
    Scope s;
    if (!SpriteScopeOf(context, &s.s) || s.s.movie == nullptr) return 0;
    const StagePoint at = GetStageMousePoint(s.s.movie);
    uint32_t ref = 0;
    int32_t index = -1;
    // The return value only tells whether a character was hit; the offset given to the script is
    // index.
    const int32_t byte = FieldCharAtPoint(s.s.movie, s.s.player, at.h, at.v, &ref, &index);
    if (byte < 0 || MemberRefMember(ref) < 1) return 0;
    *member = ref;
    *offset = index;
    int32_t hit = 0;
    // The text query names no sprite channel, so the same point is looked up again for it.
    ApiFindMemberAtPoint(s.s.movie, s.s.player, at.h, at.v, &hit);
    *channel = hit;
    return hit >= 1 ? 1 : 0;
}

SymbolId VideoTrackTypeSymbol(int32_t type) {
    static const char *const kTypes[] = {"video", "sound", "text", "music", "timeCode"};
    // Type 1 gives video and 5 gives timeCode. Other numbers, including the 0 used for a failed
    // query, give -1.
    return type >= 1 && type <= 5 ? InternCName(kTypes[type - 1]) : -1;
}

int32_t GetVideoFlagForScript(ExecContext *context, uint32_t ref, uint32_t bit) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    // A member that does not answer the flags property reads as 0, so the bit appears off.
    return (static_cast<uint32_t>(GetInt(s, ref, kPropVideoFlags, 0)) & bit) != 0 ? 1 : 0;
}

int32_t SetVideoFlagForScript(ExecContext *context, uint32_t ref, uint32_t bit, int32_t on) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    SnvMemberValue v{};
    // The word is read first because one bit is changed while the others must keep their values.
    if (!GetWord(s, ref, kPropVideoFlags, &v)) return 0;
    const auto flags = static_cast<uint32_t>(v.word[0]);
    const uint32_t next = on ? flags | bit : flags & ~bit;
    // Flags that would not change are not written, and the call still counts as a success.
    if (next == flags) return 1;
    return SetInt(s, ref, kPropVideoFlags, static_cast<intptr_t>(next)) ? 1 : 0;
}

int32_t GetVideoFrameRateForScript(ExecContext *context, uint32_t ref) {
    Scope s;
    if (!ScopeOf(context, ref, &s) || s.member == nullptr) return 0;
    const auto flags = static_cast<uint32_t>(GetInt(s, ref, kPropVideoFlags, 0));
    // The rate is decoded from the mode bits: -1 and -2 are modes without a number, B13 means that
    // a stored rate applies, and any other combination reads as 0.
    switch (flags & kRateBits) {
    case kVideoRateSet: return -1;
    case kVideoRateSet | kVideoRateB12: return -2;
    case kVideoRateSet | kVideoRateB13: return GetInt(s, ref, kPropVideoRate, 0);
    default: return 0;
    }
}

int32_t SetVideoFrameRateForScript(ExecContext *context, uint32_t ref, int32_t rate) {
    Scope s;
    // Accepted rates are -2 to 255; -1 and -2 select modes and 0 switches the rate setting off.
    if (!ScopeOf(context, ref, &s) || s.member == nullptr || rate < -2 || rate > 255) return 0;
    if (rate > 0 && !SetInt(s, ref, kPropVideoRate, rate)) return 0;
    // The rate shares the word with the mode: read the word after storing it.
    SnvMemberValue v{};
    if (!GetWord(s, ref, kPropVideoFlags, &v)) return 0;
    // All three mode bits are cleared first, so no bit of the former mode survives. A rate of 30
    // then sets kVideoRateSet and kVideoRateB13, while 0 leaves all three clear.
    uint32_t flags = static_cast<uint32_t>(v.word[0]) & ~kRateBits;
    if (rate == -1) flags |= kVideoRateSet;
    if (rate == -2) flags |= kVideoRateSet | kVideoRateB12;
    if (rate > 0) flags |= kVideoRateSet | kVideoRateB13;
    return SetInt(s, ref, kPropVideoFlags, static_cast<intptr_t>(flags)) ? 1 : 0;
}

// Builds a list of cue positions, or of cue names when names is nonzero. A member without cue
// points gives an empty list and success.
int32_t GetCuePoints(ExecContext *context, uint32_t ref, int32_t names, ScriptValue *out) {
    ValueContext *v = &context->values;
    KvlHandle list = NewList(v, 0);
    if (list == nullptr) return 0;
    *out = ObjectValue(list);
    Scope s;
    SnvMemberValue mv{};
    if (!ScopeOf(context, ref, &s) || s.member == nullptr || !GetWord(s, ref, kPropCuePoints, &mv) || mv.word[0] == 0)
        return 1;
    auto cues = reinterpret_cast<KvlHandle>(mv.word[0]);
    const uint32_t count = KvlCueListCount(cues);
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        // A cue that cannot be read ends the loop without an error, and the cues gathered so far
        // are returned.
        uint32_t position = 0;
        char name[kKvlSoundCueNameBytes + 1] = {};
        if (!KvlCueListGet(cues, i, &position, name)) break;
        ScriptValue item = IntegerValue(static_cast<int32_t>(position));
        // With names wanted, the string takes the place of the integer in item.
        if (names && !MakeStringFromCString(v, name, &item)) {
            ok = false;
            break;
        }
        ok = ListAppendValue(v, list, &item) != 0;
        // Each item is released after the append, whether or not that worked, so this function
        // keeps no share in it.
        ReleaseValue(v, item);
    }
    // The cue handle was handed over by the property query, so it is freed here, also after a
    // failed append.
    KvlDisposeHandle(cues);
    return ok ? 1 : 0;
}
