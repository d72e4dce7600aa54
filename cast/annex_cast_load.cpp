// Annex media members as their cast finishes loading.
#include "cast/annex_cast_load.h"

#include <cstring>

#include "cast/castlib.h"
#include "cast/media_members.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "snvapi_annex.h"

namespace {

const AnnexCastLoadHooks *g_hooks = nullptr;

// Rich text data up to this size are what a new text member makes of
// nothing: only larger ones are worth handing to the text type.
constexpr size_t kKeptRichTextMin = 512;

CastMember *SlotAt(CastLib *cast, int32_t i) { return static_cast<CastMember *>(KvlListItemAddress(cast->members, i)); }

bool WantsPreload(CastMember *m) {
    return m->type == kMemberTypeAnnex && g_hooks != nullptr && g_hooks->wantsPreload != nullptr &&
           g_hooks->wantsPreload(m);
}

bool TypeSupplied(EngineSession *session, SymbolId type) {
    return type != 0 && g_hooks != nullptr && g_hooks->typeSupplied != nullptr && g_hooks->typeSupplied(session, type);
}

// The failure of one conversion: the member's name with -121, unless an
// error says more already.
int32_t ConversionFailed(EngineSession *session, uint32_t ref) {
    if (GetSessionError(session) != 0) return 0;
    char name[96];
    CastLib *cast = GetCastLib(session, MemberRefCastLib(ref));
    FormatMemberName(ref, cast != nullptr ? cast->movie : nullptr, name);
    SetSessionError(session, kErrIllegalMember, {name});
    return 0;
}

// Sets a property of the new member through its type, by symbol.
bool SetBySymbol(ScorePlayer *player, CastMember *member, const char *name, ScriptValue value) {
    intptr_t result = static_cast<intptr_t>(SNV_E_PROPERTY_NOT_HERE);
    MemberMessage msg = MakeMemberMessage(member, player, kMemberOpPropertyBySymbol);
    msg.arg[0] = 1;
    msg.arg[1] = InternCName(name);
    msg.arg[2] = reinterpret_cast<intptr_t>(&value);
    msg.arg[3] = reinterpret_cast<intptr_t>(&result);
    CallMemberProc(&msg);
    ReleaseValue(nullptr, value);
    return result == SNV_OK;
}

bool SetInteger(ScorePlayer *player, CastMember *member, const char *name, int32_t n) {
    ScriptValue v = VoidValue();
    return ServiceMakeInteger(nullptr, n, &v) == SNV_OK && SetBySymbol(player, member, name, v);
}

// The member in slot `ref` becomes a new member of the Annex type, with the
// old one's attributes and chunk owner id; the old one is gone. The new
// member, or null when it could not be made (the slot is then empty). A
// linked one gets its file afterwards: made with it, the member would be
// named after the file, and scripts know it by its own name.
CastMember *ReplaceWithAnnexMember(ScorePlayer *player, CastMember *old, SymbolId type, bool linked) {
    EngineSession *session = old->session;
    const uint32_t ref = old->ref;
    const int32_t ownerId = old->ownerId;
    KvlHandle attrs = old->attrs != nullptr ? KvlDuplicateHandle(old->attrs) : nullptr;
    if (old->attrs != nullptr && attrs == nullptr) return nullptr;
    // The old member's chunks stay in the file: the new member owns them.
    DisposeMemberWith(player, old, 1);
    const int32_t made = CreateMember(player, session, ref, type, nullptr, nullptr, linked ? 1 : 0, 0, 0, attrs);
    KvlDisposeHandle(attrs);
    CastMember *m = made ? GetMemberByRef(session, ref) : nullptr;
    if (m == nullptr) return nullptr;
    m->ownerId = ownerId;
    return m;
}

// A video member's flags word as the properties of its Annex type.
bool SetVideoProperties(ScorePlayer *player, CastMember *m, uint32_t flags) {
    struct Bit {
        const char *name;
        uint32_t bit;
        bool inverted;
    };
    static constexpr Bit kBits[] = {
        {"center", 0x1, false},          {"crop", 0x2, true},
        {"sound", 0x8, false},           {"loop", 0x10, false},
        {"directToStage", 0x20, false},  {"controller", 0x40, false},
        {"pausedAtStart", 0x100, false}, {"preload", 0x400, false},
        {"video", 0x200, true},
    };
    for (const Bit &b : kBits)
        if (!SetInteger(player, m, b.name, ((flags & b.bit) != 0) != b.inverted ? 1 : 0)) return false;
    return SetInteger(player, m, "frameRate", VideoFlagsFrameRate(flags));
}

int32_t ConvertVideoMember(ScorePlayer *player, CastMember *old, SymbolId type) {
    EngineSession *session = old->session;
    FileSpec file{};
    const char *name =
        GetMemberLinkedFile(nullptr, old, &file, 0) && IsMemberLinked(old) ? KvlFileSpecName(&file) : nullptr;
    const bool hasFile = name != nullptr && name[0] != 0;
    if (hasFile && VideoFileStaysVideo(KvlFileSpecName(&file))) return 1;
    const uint32_t flags = VideoDataOf(old)->flags;
    const uint32_t ref = old->ref;
    CastMember *m = ReplaceWithAnnexMember(player, old, type, hasFile);
    if (m == nullptr) return ConversionFailed(session, ref);
    if (hasFile && !SetMemberLinkedFile(m, &file)) return ConversionFailed(session, ref);
    if (!SetVideoProperties(player, m, flags)) return ConversionFailed(session, ref);
    return 1;
}

// Hands the old styled text to the new member as its media.
bool HandOverRichText(ScorePlayer *player, CastMember *m, KvlHandle data) {
    const size_t n = KvlGetHandleSize(data);
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(data), n);
    if (s == nullptr) return false;
    MemberMessage take = MakeMemberMessage(m, player, kMemberOpTakeChunk);
    take.arg[0] = 1;
    take.arg[1] = reinterpret_cast<intptr_t>(s);
    take.arg[2] = static_cast<intptr_t>(0x414D4544u); // 'AMED', the Annex member's media
    take.arg[3] = static_cast<intptr_t>(n);
    const bool ok = CallMemberProc(&take) == 1;
    KvlStreamClose(s);
    return ok;
}

bool SetRichTextProperties(ScorePlayer *player, CastMember *m, const RichTextFields &f) {
    static const char *const kBoxTypes[] = {"adjust", "scroll", "fixed"};
    const char *box = kBoxTypes[f.boxKind <= kRichTextBoxFixed ? f.boxKind : int32_t{kRichTextBoxAdjust}];
    ScriptValue boxType = VoidValue();
    if (ServiceMakeSymbol(nullptr, InternCName(box), &boxType) != SNV_OK || !SetBySymbol(player, m, "boxType", boxType))
        return false;
    return SetInteger(player, m, "width", f.textRect[2] - f.textRect[0]) &&
           SetInteger(player, m, "height", f.boxHeight) && SetInteger(player, m, "antialias", f.antiAlias) &&
           SetInteger(player, m, "antiAliasThreshold", f.threshold) &&
           SetInteger(player, m, "scrollTop", f.scrollTop) && SetInteger(player, m, "directToStage", 0) &&
           SetInteger(player, m, "editable", 0) && SetInteger(player, m, "autoTab", 0);
}

int32_t ConvertRichTextMember(ScorePlayer *player, CastMember *old, SymbolId type) {
    EngineSession *session = old->session;
    const uint32_t ref = old->ref;
    if (!LoadMemberIfNeeded(player, old)) return ConversionFailed(session, ref);
    const RichTextTypeData *d = RichTextDataOf(old);
    const RichTextFields fields = d->f;
    KvlHandle kept = nullptr;
    if (d->rte0 != nullptr && KvlGetHandleSize(d->rte0) > kKeptRichTextMin) {
        kept = KvlDuplicateHandle(d->rte0);
        if (kept == nullptr) {
            ReportMemberError(old, kErrOutOfMemoryLoading);
            return 0;
        }
    }
    CastMember *m = ReplaceWithAnnexMember(player, old, type, false);
    bool ok = m != nullptr && (kept == nullptr || HandOverRichText(player, m, kept));
    KvlDisposeHandle(kept);
    ok = ok && SetRichTextProperties(player, m, fields);
    return ok ? 1 : ConversionFailed(session, ref);
}

// Every member of the old type is converted, one by one; the list's slots
// stay where they are (each member is made again in its own slot).
template <typename Convert> int32_t ConvertMembersOfType(ScorePlayer *player, CastLib *cast, int32_t oldType,
                                                         const char *annexType, Convert convert) {
    if (player == nullptr || cast == nullptr || cast->members == nullptr) return 1;
    const SymbolId type = InternCName(annexType);
    if (!TypeSupplied(cast->session, type)) return 1;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        CastMember *m = SlotAt(cast, i);
        if (m->type == oldType && !convert(player, m, type)) return 0;
    }
    return 1;
}

} // namespace

void SetAnnexCastLoadHooks(const AnnexCastLoadHooks *hooks) { g_hooks = hooks; }

int32_t AnnexMemberTypeKept(CastMember *member) {
    return g_hooks != nullptr && g_hooks->mediaType != nullptr ? g_hooks->mediaType(member) : 0;
}

bool AnnexMediaSaysReady(ScorePlayer *context, CastMember *member) {
    return g_hooks == nullptr || g_hooks->mediaReady == nullptr || g_hooks->mediaReady(context, member) != 0;
}

bool AnnexMembersReady(CastLib *cast) {
    if (cast == nullptr || cast->members == nullptr) return true;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        CastMember *m = SlotAt(cast, i);
        if (WantsPreload(m) && !MemberMediaChunksAvailable(m)) return false;
    }
    return true;
}

int32_t PreloadAnnexMembers(ScorePlayer *player, CastLib *cast) {
    if (cast == nullptr || cast->members == nullptr) return 1;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        CastMember *m = SlotAt(cast, i);
        if (!WantsPreload(m)) continue;
        if (!UseMember(player, m)) return 0;
        UnuseMember(m);
    }
    return 1;
}

int32_t ConvertVideoMembers(ScorePlayer *player, CastLib *cast) {
    return ConvertMembersOfType(player, cast, kMemberTypeVideo, "quickTimeMedia", ConvertVideoMember);
}

int32_t ConvertRichTextMembers(ScorePlayer *player, CastLib *cast) {
    return ConvertMembersOfType(player, cast, kMemberTypeRichText, "text", ConvertRichTextMember);
}

bool VideoFileStaysVideo(const char *fileName) {
    const char *dot = fileName != nullptr ? std::strrchr(fileName, '.') : nullptr;
    if (dot == nullptr || std::strlen(dot) < 4) return false;
    return KvlCompareNoCase(dot, 4, ".avi", 4) == 0;
}

int32_t VideoFlagsFrameRate(uint32_t flags) {
    const bool b11 = (flags & 0x800) != 0, b12 = (flags & 0x1000) != 0, b13 = (flags & 0x2000) != 0;
    if (!b11) return 0;
    if (b12) return -2;
    if (b13) return static_cast<int32_t>(flags >> 24);
    return -1;
}
