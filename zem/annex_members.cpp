#include "zem/annex_members.h"

#include <cstring>

#include "cast/media_members.h"
#include "cast/member_types.h"
#include "parlo/values/symbols.h"
#include "platform/list.h"
#include "platform/memory.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "zem/annex_calls.h"
#include "zem/media_types.h"
#include "zem/registry.h"

namespace {

// The type data: the kept record and media first (as every opaque member
// keeps them), the asset's words after.
struct AnnexMemberData {
    OpaqueTypeData kept;
    void *asset;        // one reference; null while the Annex is missing
    int32_t mediaType;  // the type's symbol, 0 until the record is read
    int32_t mediaFed;   // the kept media went to the asset
    SnvRect rect;
    int32_t rectKnown;
};
static_assert(sizeof(AnnexMemberData) <= kMemberTypeDataBytes, "the Annex fields fit the member's type data");
static_assert(sizeof(AnnexMemberData) <= kTransitionFieldsOffset, "an Annex transition's fields come after them");

// Annex media members, and transition members whose transition an Annex draws.
bool IsAnnexMember(const CastMember *member) {
    if (member == nullptr) return false;
    if (member->type == kMemberTypeAnnex) return true;
    return member->type == kMemberTypeTransition &&
           (TransitionDataOf(const_cast<CastMember *>(member))->flags & kTransitionBuiltin) == 0;
}

AnnexMemberData *DataOf(CastMember *member) { return reinterpret_cast<AnnexMemberData *>(member->typeData); }

uint32_t Be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The kept type record's fields: the type name and the asset's data, each
// after its 32-bit big-endian length, checked against the record's size.
bool ParseRecord(CastMember *member, const uint8_t **name, uint32_t *nameLength, const uint8_t **data,
                 uint32_t *dataLength) {
    if (member->typeRecord == nullptr) return false;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(member->typeRecord));
    const size_t size = KvlGetHandleSize(member->typeRecord);
    if (size < 4) return false;
    const uint32_t n = Be32(p);
    if (n > size - 4 || size - 4 - n < 4) return false;
    const uint32_t m = Be32(p + 4 + n);
    if (m > size - 8 - n) return false;
    *name = p + 4;
    *nameLength = n;
    *data = p + 8 + n;
    *dataLength = m;
    return true;
}

void ReleaseAsset(ScorePlayer *movie, AnnexMemberData *d) {
    if (d->asset == nullptr) return;
    void *asset = d->asset;
    d->asset = nullptr;
    AnnexAssetPrepareDispose(movie, asset);
    AnnexAssetRelease(movie, asset);
}

// Makes the asset of the kept record's type and hands it the record's data.
// A type the session does not know leaves the member without an asset.
void AttachAsset(CastMember *member, ScorePlayer *movie) {
    AnnexMemberData *d = DataOf(member);
    d->asset = nullptr;
    d->mediaFed = 0;
    d->rectKnown = 0;
    const uint8_t *name = nullptr, *data = nullptr;
    uint32_t nameLength = 0, dataLength = 0;
    if (!ParseRecord(member, &name, &nameLength, &data, &dataLength)) return;
    if (nameLength == 0 || nameLength > 31) return;
    d->mediaType = InternName(reinterpret_cast<const char *>(name), nameLength);
    const MediaTypeRegistry *types = GetMediaTypeRegistry(member->session);
    const int32_t index = FindMediaType(types, d->mediaType);
    if (index <= kBuiltinMediaTypeCount) return;
    const SnvGuid *classId = reinterpret_cast<const SnvGuid *>(&types->entries[index - 1].classId);
    void *asset = nullptr;
    if (NewAnnexAsset(movie, classId, &asset) != SNV_OK || asset == nullptr) return;
    if (AnnexAssetLoadProps(movie, asset, data, dataLength) != SNV_OK) {
        AnnexAssetRelease(movie, asset);
        return;
    }
    d->asset = asset;
    d->rectKnown = AnnexAssetGetDefaultRect(movie, asset, &d->rect) == SNV_OK ? 1 : 0;
}

const OpaqueMedia *KeptMedia(AnnexMemberData *d, uint32_t tag) {
    for (int32_t i = 0; i < KvlListCount(d->kept.media); ++i) {
        auto *e = static_cast<const OpaqueMedia *>(KvlListItemAddress(d->kept.media, i));
        if (e->tag == tag) return e;
    }
    return nullptr;
}

// The kept media goes to the asset once it is in memory.
int32_t FeedMedia(CastMember *member, ScorePlayer *movie) {
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr || d->mediaFed) return 1;
    const OpaqueMedia *media = KeptMedia(d, kTagAMED);
    if (media == nullptr) return 1; // nothing to read counts as loaded
    const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(media->data));
    const auto size = static_cast<uint32_t>(KvlGetHandleSize(media->data));
    if (AnnexAssetLoadMedia(movie, d->asset, bytes, size) != SNV_OK) return 0;
    d->mediaFed = 1;
    return 1;
}

MemberProc g_replaced = nullptr;
bool g_installed = false;

} // namespace

int32_t AnnexMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    if (!IsAnnexMember(member)) return OpaqueMemberProc(m);
    AnnexMemberData *d = DataOf(member);
    switch (m->op) {
    case kMemberOpReadTypeRecord: {
        ReleaseAsset(m->context, d);
        if (!OpaqueMemberProc(m)) return 0;
        AttachAsset(member, m->context);
        return 1;
    }
    case kMemberOpLoad:
        if (!OpaqueMemberProc(m)) return 0;
        return FeedMedia(member, m->context);
    case kMemberOpTakeChunk: {
        if (!OpaqueMemberProc(m)) return 0;
        if (static_cast<uint32_t>(m->arg[2]) == kTagAMED) d->mediaFed = 0;
        return FeedMedia(member, m->context);
    }
    case kMemberOpUnload:
        if (d->asset != nullptr) AnnexAssetUnloadMedia(m->context, d->asset);
        d->mediaFed = 0;
        return OpaqueMemberProc(m);
    case kMemberOpErase:
        ReleaseAsset(m->context, d);
        return OpaqueMemberProc(m);
    case kMemberOpDuplicate: {
        // The copy's words came over as they were: it gets an asset of its own.
        d->asset = nullptr;
        if (!OpaqueMemberProc(m)) return 0;
        AttachAsset(member, m->context);
        return FeedMedia(member, m->context);
    }
    case kMemberOpCallHandler: {
        // The answer is the asset's code in arg 1; "method undefined" reads as
        // "handler undefined", so callers need to know one code.
        auto *record = reinterpret_cast<SnvAnnexCallRecord *>(m->arg[0]);
        SnvResult r = record == nullptr ? SNV_E_BAD_ARGUMENT
                      : d->asset == nullptr ? SNV_E_HANDLER_UNDEFINED
                                            : AnnexAssetCallHandler(m->context, d->asset, record);
        if (r == SNV_E_METHOD_UNDEFINED) r = SNV_E_HANDLER_UNDEFINED;
        m->arg[1] = static_cast<intptr_t>(r);
        return 1;
    }
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<intptr_t *>(m->arg[0]) = 21;
        return 1;
    case kMemberOpGetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (v != nullptr && m->arg[0] == kMemberPropRect) {
            const SnvRect r = AnnexMemberRect(member);
            std::memset(v, 0, sizeof *v);
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(r.left));
            v->word[1] = static_cast<SnvWord>(static_cast<intptr_t>(r.top));
            v->word[2] = static_cast<SnvWord>(static_cast<intptr_t>(r.right));
            v->word[3] = static_cast<SnvWord>(static_cast<intptr_t>(r.bottom));
            return 1;
        }
        if (v != nullptr && m->arg[0] == kMemberPropRegPoint) {
            // The sprite's place is the top left of the asset's rect.
            std::memset(v, 0, sizeof *v);
            return 1;
        }
        return OpaqueMemberProc(m);
    }
    default:
        return OpaqueMemberProc(m);
    }
}

void InstallAnnexMemberProc(bool on) {
    if (on && !g_installed) {
        g_replaced = InstallMemberProc(kMemberTypeAnnex, AnnexMemberProc);
        g_installed = true;
    } else if (!on && g_installed) {
        InstallMemberProc(kMemberTypeAnnex, g_replaced);
        g_replaced = nullptr;
        g_installed = false;
    }
}

void *AnnexMemberAsset(CastMember *member) {
    return IsAnnexMember(member) ? DataOf(member)->asset : nullptr;
}

int32_t AnnexMemberMediaType(CastMember *member) {
    return IsAnnexMember(member) ? DataOf(member)->mediaType : 0;
}

SnvRect AnnexMemberRect(CastMember *member) {
    if (member == nullptr || member->type != kMemberTypeAnnex || !DataOf(member)->rectKnown) return {0, 0, 32, 32};
    return DataOf(member)->rect;
}
