#include "zem/annex/annex_members.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cast/annex_cast_load.h"
#include "cast/castlib.h"
#include "cast/media_members.h"
#include "cast/member_clipboard.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/session_errors.h"
#include "core/base/uuid.h"
#include "parlo/player/image_object.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/player_args.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/annex_sprites.h"
#include "score/nested_sprites.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_wrappers.h"
#include "zem/annex/media_types.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/file_stream.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/value_interfaces.h"

#include "platform/clipboard.h"
#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/list.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

// The type data: the kept record and media first (as every opaque member
// keeps them), the asset's words after.
struct AnnexMemberData {
    OpaqueTypeData kept;
    void *asset;       // one reference; null while the Annex is missing
    int32_t mediaType; // the type's symbol, 0 until the record is read
    int32_t mediaFed;  // the kept media went to the asset
    SnvRect rect;
    int32_t rectKnown;
    uint32_t assetFlags; // the type's asset flags, taken when the asset is made
    void *mediaAccess;   // the media-access object the asset was handed; one reference, null none
    KvlImage *image;     // the pixels of the asset's image last asked for (property 57); null none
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

enum : size_t { kTypeNameBytes = 64 };

uint32_t Be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The version of the file the member's cast was read from (new casts are
// of the current version).
int32_t CastFileVersion(CastMember *member) {
    CastLib *cast = CastLibOfMember(member);
    if (cast == nullptr || cast->movie == nullptr) return kConfigCurrentVersion;
    const int32_t version = GetConfigVersion(&cast->movie->config);
    return version != 0 ? version : kConfigCurrentVersion;
}

// The member names its media type by class id and display name too, so
// that it can be told of even where the type's Annex is missing. A class id
// that is short, or from the versions that stored it wrongly, is the
// registry's; a name once given stays.
void AnnexMemberClassId(CastMember *member, const MediaTypeEntry *entry) {
    const int32_t version = CastFileVersion(member);
    size_t n = 0;
    MemberAttrBytes(member, kAttrAnnexTypeClass, &n);
    if (n < sizeof entry->classId.bytes || (version >= 1224 && version < 1404))
        SetMemberAttr(member, kAttrAnnexTypeClass, entry->classId.bytes, sizeof entry->classId.bytes);
    MemberAttrBytes(member, kAttrAnnexTypeName, &n);
    if (n != 0) return;
    char name[kTypeNameBytes] = {};
    if (MediaTypeDisplayName(GetMediaTypeRegistry(member->session), entry->symbol, name, sizeof name) == SNV_OK &&
        name[0] != '\0')
        SetMemberAttr(member, kAttrAnnexTypeName, name, std::strlen(name) + 1);
}

// The stored display name: its text up to the NUL, which must come within
// its 64 bytes; false for none or a malformed one.
bool StoredTypeName(CastMember *member, char out[kTypeNameBytes]) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(member, kAttrAnnexTypeName, &n);
    if (p == nullptr || n > kTypeNameBytes) return false;
    const void *end = std::memchr(p, 0, n);
    if (end == nullptr || end == p) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t *>(end) - p);
    std::memcpy(out, p, length + 1);
    return true;
}

// The default rect as the member stores it; false unless the field holds
// exactly its 16 bytes.
bool StoredRect(CastMember *member, SnvRect *rect) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(member, kAttrAnnexRect, &n);
    if (p == nullptr || n != 16) return false;
    rect->top = static_cast<int32_t>(Be32(p));
    rect->left = static_cast<int32_t>(Be32(p + 4));
    rect->bottom = static_cast<int32_t>(Be32(p + 8));
    rect->right = static_cast<int32_t>(Be32(p + 12));
    return true;
}

// The asset's default rect becomes the member's, and is stored with the
// member so that it keeps its size where the Annex is missing (it goes to
// the file with the member's next save of its record).
void TakeAssetRect(CastMember *member, ScorePlayer *context) {
    AnnexMemberData *d = DataOf(member);
    d->rectKnown = 0;
    if (d->asset == nullptr || AnnexAssetGetDefaultRect(context, d->asset, &d->rect) != SNV_OK) return;
    d->rectKnown = 1;
    uint8_t bytes[16];
    const int32_t words[4] = {d->rect.top, d->rect.left, d->rect.bottom, d->rect.right};
    for (int i = 0; i < 4; ++i) WriteBigU32(bytes + 4 * i, static_cast<uint32_t>(words[i]));
    size_t n = 0;
    const uint8_t *stored = MemberAttrBytes(member, kAttrAnnexRect, &n);
    if (stored == nullptr || n != sizeof bytes || std::memcmp(stored, bytes, sizeof bytes) != 0)
        SetMemberAttr(member, kAttrAnnexRect, bytes, sizeof bytes);
}

// The rect of a member no asset or stored rect sizes: 32 by 32 about its origin.
constexpr SnvRect kAnnexDefaultRect = {-16, -16, 16, 16};

// The member's rect: once known it stays until an unload; until then the
// asset is asked (and its answer stored), else the stored rect is taken,
// else the default.
SnvRect MemberRect(CastMember *member, ScorePlayer *context) {
    if (member == nullptr || member->type != kMemberTypeAnnex) return kAnnexDefaultRect;
    AnnexMemberData *d = DataOf(member);
    if (!d->rectKnown && d->asset != nullptr) {
        if (context == nullptr) {
            CastLib *cast = CastLibOfMember(member);
            context = cast != nullptr && cast->movie != nullptr ? cast->movie->player : nullptr;
        }
        TakeAssetRect(member, context);
    }
    if (!d->rectKnown && StoredRect(member, &d->rect)) d->rectKnown = 1;
    return d->rectKnown ? d->rect : kAnnexDefaultRect;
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
    KvlImageDispose(d->image);
    d->image = nullptr;
    void *access = d->mediaAccess;
    d->mediaAccess = nullptr;
    if (d->asset != nullptr) {
        void *asset = d->asset;
        d->asset = nullptr;
        AnnexAssetPrepareDispose(movie, asset);
        AnnexAssetRelease(movie, asset);
    }
    ReleaseAnnexObject(access);
}

// The movie a member belongs to: its context's, else its cast's.
MovieRecord *MovieOfMember(CastMember *member, ScorePlayer *context) {
    if (context != nullptr && context->record != nullptr) return context->record;
    CastLib *cast = CastLibOfMember(member);
    return cast != nullptr ? cast->movie : nullptr;
}

// The player a member's asset is asked in: the message's, else its movie's.
ScorePlayer *ContextOfMember(CastMember *member, ScorePlayer *context) {
    if (context != nullptr) return context;
    MovieRecord *movie = MovieOfMember(member, nullptr);
    return movie != nullptr ? movie->player : nullptr;
}

const MediaTypeEntry *AnnexTypeEntry(EngineSession *session, SymbolId symbol) {
    const MediaTypeRegistry *types = GetMediaTypeRegistry(session);
    const int32_t index = FindMediaType(types, symbol);
    return index > kBuiltinMediaTypeCount ? &types->entries[index - 1] : nullptr;
}

// A type no installed Annex supplies is reported once per movie, however
// many members of it the movie has.
void ReportMissingType(CastMember *member, ScorePlayer *context, SymbolId symbol, const uint8_t *name, uint32_t n) {
    MovieRecord *movie = MovieOfMember(member, context);
    if (movie == nullptr) return;
    if (movie->missingAnnexTypes == nullptr) movie->missingAnnexTypes = KvlListNew(sizeof(SymbolId));
    KvlList *list = movie->missingAnnexTypes;
    if (list == nullptr) return;
    int32_t at = 0;
    for (const int32_t count = KvlListCount(list); at < count; ++at) {
        SymbolId seen = 0;
        KvlListGet(list, at, &seen);
        if (seen == symbol) return;
        if (seen > symbol) break;
    }
    if (!KvlListInsert(list, at, &symbol)) return;
    char text[kTypeNameBytes];
    if (!StoredTypeName(member, text)) {
        const uint32_t length = n < 32 ? n : 31;
        std::memcpy(text, name, length);
        text[length] = '\0';
    }
    ReportRegistrationError(3, text, nullptr);
}

// The media-access object through which the asset reaches its member, named
// by the member's absolute reference; handed to the asset and kept.
void AnnexSetAssetInfo(CastMember *member, ScorePlayer *movie) {
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr || d->mediaAccess != nullptr) return;
    const SnvGuid iid = SNV_IID_MEMBER_MEDIA_STATE2;
    void *access = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kMediaAccessObjectClass), AsZemGuid(&iid), &access) != SNV_OK || access == nullptr)
        return;
    auto *ref = static_cast<ZemMemberRef *>(SNV_INSTANCE_DATA(InterfaceOwner(access)));
    *ref = ZemMemberRef{0, reinterpret_cast<uintptr_t>(member->session), 1,
                        static_cast<uint32_t>(MemberRefCastLib(member->ref)),
                        static_cast<uint32_t>(MemberRefMember(member->ref)) & 0xFFFF};
    d->mediaAccess = access;
    AnnexAssetSetCallback(movie, d->asset, access);
}

// The media-access object names the member where it now is.
void AnnexSyncAsset(CastMember *member) {
    AnnexMemberData *d = DataOf(member);
    if (d->mediaAccess == nullptr) return;
    auto *ref = static_cast<ZemMemberRef *>(SNV_INSTANCE_DATA(InterfaceOwner(d->mediaAccess)));
    ref->cast = static_cast<uint32_t>(MemberRefCastLib(member->ref));
    ref->member = static_cast<uint32_t>(MemberRefMember(member->ref)) & 0xFFFF;
}

int32_t FeedMedia(CastMember *member, ScorePlayer *movie);
const OpaqueMedia *KeptMedia(AnnexMemberData *d, uint32_t tag);
// What the asset would write now becomes what the member keeps, and the
// member is marked changed where that differs; its media only once the
// asset holds it (an unloaded member's media stays where it is).
bool KeepAssetChanges(CastMember *member, ScorePlayer *context);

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
    const MediaTypeEntry *entry = AnnexTypeEntry(member->session, d->mediaType);
    if (entry == nullptr) {
        ReportMissingType(member, movie, d->mediaType, name, nameLength);
        return;
    }
    // Made through the session's types, which also refuse a type a safe
    // player may not use, even when the session became one after the types
    // were listed.
    void *asset = nullptr;
    int32_t caps = 0;
    if (CreateAnnexAsset(movie, GetMediaTypeRegistry(member->session), d->mediaType, &asset, &caps) != SNV_OK ||
        asset == nullptr)
        return;
    if (AnnexAssetLoadProps(movie, asset, data, dataLength) != SNV_OK) {
        AnnexAssetRelease(movie, asset);
        return;
    }
    d->asset = asset;
    d->assetFlags = static_cast<uint32_t>(caps); // the type's "assetCaps" word, 0 when none
    AnnexMemberClassId(member, entry);
    AnnexSetAssetInfo(member, movie);
    TakeAssetRect(member, movie);
}

KvlHandle HandleOfBytes(const uint8_t *bytes, size_t n) {
    KvlHandle h = KvlNewHandle(n);
    if (h != nullptr && n != 0) std::memcpy(KvlHandleData(h), bytes, n);
    return h;
}

// Bytes kept as the member's media of the tag, replacing what was kept.
bool KeepMedia(CastMember *member, ScorePlayer *context, uint32_t tag, const uint8_t *bytes, size_t n) {
    static const uint8_t none = 0;
    KvlStream *s = KvlStreamOnBuffer(n != 0 ? bytes : &none, n);
    if (s == nullptr) return false;
    MemberMessage take = MakeMemberMessage(member, context, kMemberOpTakeChunk);
    take.arg[0] = 1;
    take.arg[1] = reinterpret_cast<intptr_t>(s);
    take.arg[2] = static_cast<intptr_t>(tag);
    take.arg[3] = static_cast<intptr_t>(n);
    const bool ok = OpaqueMemberProc(&take) == 1;
    KvlStreamClose(s);
    return ok;
}

// What the member keeps follows its asset: the type record of its type's
// name and the asset's props, and, once the asset holds the member's media,
// that media as 'AMED'. Saving, member streams, the clipboard and
// comparisons all go by what is kept. False when the asset would not
// write them; what was kept stays then.
bool SyncKept(CastMember *member, ScorePlayer *movie) {
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr || d->mediaType == 0) return true;
    size_t n = 0;
    const char *name = NameOfSymbol(d->mediaType, &n);
    if (name == nullptr) n = 0;
    if (n == 0 || n > 31) return false;
    KvlHandle props = KvlNewHandle(0);
    if (props == nullptr || AnnexAssetSaveProps(movie, d->asset, props) != SNV_OK) {
        KvlDisposeHandle(props);
        return false;
    }
    const size_t m = KvlGetHandleSize(props);
    std::vector<uint8_t> record;
    auto put32 = [&](size_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(v >> shift));
    };
    put32(n);
    record.insert(record.end(), name, name + n);
    put32(m);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(props));
    record.insert(record.end(), p, p + m);
    KvlDisposeHandle(props);
    KvlHandle kept = HandleOfBytes(record.data(), record.size());
    if (kept == nullptr) return false;
    KvlDisposeHandle(member->typeRecord);
    member->typeRecord = kept;
    // A linked member's media is its file's: it keeps none of its own.
    if (!d->mediaFed || IsMemberLinked(member)) return true;
    KvlHandle media = KvlNewHandle(0);
    bool ok = media != nullptr && AnnexAssetSaveMedia(movie, d->asset, media) == SNV_OK;
    // A member that never had media keeps none while its asset has none.
    ok = ok && (KvlGetHandleSize(media) == 0 && KeptMedia(d, kTagAMED) == nullptr
                    ? true
                    : KeepMedia(member, movie, kTagAMED, static_cast<const uint8_t *>(KvlHandleData(media)),
                                KvlGetHandleSize(media)));
    KvlDisposeHandle(media);
    return ok;
}

// Creating a member of an Annex type: its asset, made before the default
// creation so that the type's flags decide whether the member is linked.
int32_t CreateAnnexMember(MemberMessage *m) {
    CastMember *member = m->member;
    AnnexMemberData *d = DataOf(member);
    *d = AnnexMemberData{};
    d->mediaType = static_cast<int32_t>(m->arg[0]);
    const MediaTypeEntry *entry = d->mediaType != 0 ? AnnexTypeEntry(member->session, d->mediaType) : nullptr;
    if (entry == nullptr) {
        SetSessionResultCode(member->session, static_cast<int32_t>(SNV_E_NOT_OFFERED));
        return 0;
    }
    AnnexMemberClassId(member, entry);
    void *asset = nullptr;
    int32_t caps = 0;
    const SnvResult r =
        CreateAnnexAsset(m->context, GetMediaTypeRegistry(member->session), d->mediaType, &asset, &caps);
    if (r != SNV_OK || asset == nullptr) {
        if (asset != nullptr) AnnexAssetRelease(m->context, asset);
        SetSessionResultCode(member->session, static_cast<int32_t>(r != SNV_OK ? r : SNV_E_NOT_OFFERED));
        return 0;
    }
    d->asset = asset;
    d->assetFlags = static_cast<uint32_t>(caps); // the type's "assetCaps" word, 0 when none
    if (d->assetFlags & SNV_ASSET_ALWAYS_LINKED) m->arg[3] = 1;
    if (!(d->assetFlags & SNV_ASSET_MAY_LINK)) m->arg[3] = 0;
    return OpaqueMemberProc(m);
}

// Finishing a new member in its slot: the asset gets its media-access
// object and, unless flag 2 says not to, finishes the member; then what the
// member keeps is the new asset's.
int32_t FinishAnnexMember(MemberMessage *m) {
    CastMember *member = m->member;
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr) return 1;
    AnnexSetAssetInfo(member, m->context);
    const auto flags = static_cast<uint32_t>(m->arg[0]);
    if (!(flags & 2)) {
        const SnvResult r = AnnexAssetFinishNew(m->context, d->asset, (flags & 0x8000) ? (flags & 3) : 0);
        if (r != SNV_OK) {
            SetSessionResultCode(member->session, static_cast<int32_t>(r));
            return 0;
        }
    }
    d->mediaFed = IsMemberLinked(member) ? 0 : 1;
    TakeAssetRect(member, m->context);
    return SyncKept(member, m->context) ? 1 : 0;
}

// The whole of a file, for an asset to take as its media (the media-load
// slot takes at most 4 GB).
bool ReadWholeFile(const FileSpec *spec, std::vector<uint8_t> *bytes) {
    int32_t error = 0;
    KvlStream *file = KvlStreamOnFile(spec, kKvlStreamRead, &error);
    if (file == nullptr) return false;
    const uint64_t size = KvlStreamSize(file);
    bool ok = size <= UINT32_MAX;
    if (ok) bytes->resize(static_cast<size_t>(size));
    ok = ok && (bytes->empty() || KvlStreamRead(file, bytes->data(), bytes->size()) == 0);
    KvlStreamClose(file);
    return ok;
}

// An unlinked member imports a file: the asset reads the file's bytes as
// its media (the kit gives assets one way to take media in).
int32_t ImportIntoAsset(MemberMessage *m) {
    CastMember *member = m->member;
    AnnexMemberData *d = DataOf(member);
    if (IsMemberLinked(member)) return 1;
    const auto *spec = reinterpret_cast<const FileSpec *>(m->arg[2]);
    if (d->asset == nullptr || spec == nullptr) return 0;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(spec, &bytes) ||
        AnnexAssetLoadMedia(m->context, d->asset, bytes.data(), static_cast<uint32_t>(bytes.size())) != SNV_OK)
        return 0;
    d->mediaFed = 1;
    TakeAssetRect(member, m->context);
    return AnnexMemberSyncKept(member, m->context) ? 1 : 0;
}

// Clipboard format 1005: the type record, then the media's size (32 bits,
// big-endian as the record is) and the media.
int32_t CopyAnnexMedia(MemberMessage *m) {
    CastMember *member = m->member;
    AnnexMemberData *d = DataOf(member);
    if (member->typeRecord == nullptr) return 0;
    std::vector<uint8_t> block(static_cast<const uint8_t *>(KvlHandleData(member->typeRecord)),
                               static_cast<const uint8_t *>(KvlHandleData(member->typeRecord)) +
                                   KvlGetHandleSize(member->typeRecord));
    const OpaqueMedia *media = KeptMedia(d, kTagAMED);
    const size_t n = media != nullptr ? KvlGetHandleSize(media->data) : 0;
    if (n > UINT32_MAX) return 0;
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<uint8_t>(n >> shift));
    if (n != 0) {
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(media->data));
        block.insert(block.end(), p, p + n);
    }
    return KvlClipboardPut(kClipAnnexMedia, block.data(), block.size()) ? 1 : 0;
}

// The same read back into a member from its record: every length is
// checked against what the block holds.
int32_t PasteAnnexMedia(MemberMessage *m) {
    CastMember *member = m->member;
    AnnexMemberData *d = DataOf(member);
    std::vector<uint8_t> block;
    if (!KvlClipboardGet(kClipAnnexMedia, &block)) return 0;
    const size_t size = block.size();
    if (size < 4) return 0;
    const uint32_t n = Be32(block.data());
    if (n > size - 4 || size - 4 - n < 4) return 0;
    const uint32_t k = Be32(block.data() + 4 + n);
    if (k > size - 8 - n) return 0;
    const size_t recordSize = 8 + size_t{n} + k;
    const bool linked = IsMemberLinked(member) != 0;
    const uint8_t *media = nullptr;
    uint32_t mediaSize = 0;
    if (!linked) {
        if (size - recordSize < 4) return 0;
        mediaSize = Be32(block.data() + recordSize);
        if (mediaSize > size - recordSize - 4) return 0;
        media = block.data() + recordSize + 4;
    }
    KvlHandle record = HandleOfBytes(block.data(), recordSize);
    if (record == nullptr) return 0;
    ReleaseAsset(m->context, d);
    KvlDisposeHandle(member->typeRecord);
    member->typeRecord = record;
    AttachAsset(member, m->context);
    if (!linked && !KeepMedia(member, m->context, kTagAMED, media, mediaSize)) return 0;
    return FeedMedia(member, m->context);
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

// A linked member's media comes from its file, found as linked files are
// (without asking), read whole and given to the asset. A file that cannot
// be found leaves the member loaded without media; one that cannot be read
// or that the asset refuses fails the load. An asset that fetches its own
// media is given none.
int32_t StreamLinkedFile(CastMember *member, ScorePlayer *context) {
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr || d->mediaFed || (d->assetFlags & SNV_ASSET_NO_STREAM)) return 1;
    FileSpec spec{};
    if (!GetMemberLinkedFile(MovieOfMember(member, context), member, &spec, 2)) return 1;
    if (!KvlFileExists(&spec)) return 1;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(&spec, &bytes) ||
        AnnexAssetLoadMedia(context, d->asset, bytes.data(), static_cast<uint32_t>(bytes.size())) != SNV_OK)
        return 0;
    d->mediaFed = 1;
    return 1;
}

// While the asset takes `directToStage`, the member's sprites ask for no
// redraw of their own; afterwards each asks as it did before.
struct HeldRedraw {
    int32_t channel;
    uint32_t suppressed;
};
void HoldMemberSpriteRedraws(ScorePlayer *player, CastMember *member, std::vector<HeldRedraw> *held) {
    if (player == nullptr || player->channels == nullptr) return;
    for (int32_t i = std::max(player->firstChannel, 0); i <= player->lastChannel && i < player->channelCount; ++i) {
        SpriteChannel *c = &player->channels[i];
        if (c->drawKind != kDrawKindAnnex || ChannelMember(player, c) != member) continue;
        held->push_back({i, c->suppressInvalidation});
        c->suppressInvalidation = 1;
    }
}
void ReleaseMemberSpriteRedraws(ScorePlayer *player, const std::vector<HeldRedraw> &held) {
    if (player == nullptr || player->channels == nullptr) return;
    for (const HeldRedraw &h : held)
        if (h.channel < player->channelCount) player->channels[h.channel].suppressInvalidation = h.suppressed;
}

// The member's sprites let their actors go (the asset made them), in the
// player and in the film loops and movies its sprites show.
void AnnexSpritesRelease(ScorePlayer *player, CastMember *member, int32_t depth) {
    if (player == nullptr || player->channels == nullptr || depth > kNestedPlayerDepthLimit) return;
    for (int32_t i = std::max(player->firstChannel, 0); i <= player->lastChannel && i < player->channelCount; ++i) {
        SpriteChannel *c = &player->channels[i];
        if (c->drawKind == kDrawKindAnnex) {
            if (AnnexSpriteActor(c) != nullptr && ChannelMember(player, c) == member)
                ReleaseAnnexSpriteInstance(player, c);
        } else if (ScorePlayer *nested = NestedPlayerOf(c)) {
            AnnexSpritesRelease(nested, member, depth + 1);
        }
    }
}

// Before a member in its slot is erased, its sprites' actors go.
void ReleaseSpritesOfErased(CastMember *member, ScorePlayer *context) {
    if (GetMemberByRef(member->session, member->ref) != member) return;
    MovieRecord *movie = MovieOfMember(member, context);
    ScorePlayer *player = context != nullptr ? context : movie != nullptr ? movie->player : nullptr;
    AnnexSpritesRelease(player, member, 0);
}

// A property by symbol is the asset's: arg 1 set, arg 2 the symbol, arg 3
// the value, arg 4 the result code (the answer is 1 when it is 0). A get
// of `interface` that the asset does not answer gives the asset itself, as
// an object reference. A method the asset lacks is a property it does not
// handle, so the member's own properties are tried next.
int32_t AnnexSymbolProp(MemberMessage *m) {
    CastMember *member = m->member;
    AnnexMemberData *d = DataOf(member);
    auto *result = reinterpret_cast<intptr_t *>(m->arg[3]);
    auto *value = reinterpret_cast<SnvValue *>(m->arg[2]);
    const auto symbol = static_cast<SnvSymbol>(m->arg[1]);
    AnnexSyncAsset(member);
    SnvResult r = SNV_E_PROPERTY_NOT_HERE;
    if (d->asset != nullptr && value != nullptr) {
        if (m->arg[0] == 0) {
            SnvValue got{};
            r = AnnexGetProp(m->context, d->asset, symbol, &got);
            if (r == SNV_OK) {
                *value = got;
            } else if (symbol == InternCName("interface")) {
                AnnexMovieGuard guard(m->context);
                ValueContext *ctx = AnnexServiceContext();
                ScriptValue made = VoidValue();
                if (ctx != nullptr && PluginMakeObjectRef(ctx, static_cast<SnvUnknown *>(d->asset), &made) == SNV_OK) {
                    *reinterpret_cast<ScriptValue *>(value) = made;
                    r = SNV_OK;
                }
            }
        } else {
            const bool direct = symbol == InternCName("directToStage");
            std::vector<HeldRedraw> held;
            if (direct) HoldMemberSpriteRedraws(m->context, member, &held);
            r = AnnexSetProp(m->context, d->asset, symbol, value);
            if (direct) ReleaseMemberSpriteRedraws(m->context, held);
            // What the asset keeps may have changed with it: so does what is saved.
            if (r == SNV_OK) KeepAssetChanges(member, m->context);
        }
    }
    if (r == SNV_E_METHOD_UNDEFINED) r = SNV_E_PROPERTY_NOT_HERE;
    if (result != nullptr) *result = static_cast<intptr_t>(r);
    return r == SNV_OK ? 1 : 0;
}

// A new rect is a new size, for an asset that takes its width and height;
// what it then keeps is the member's to save.
int32_t SetAssetSize(MemberMessage *m, const SnvMemberValue *rect) {
    CastMember *member = m->member;
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr || !(d->assetFlags & SNV_ASSET_TAKES_SIZE)) return 0;
    const auto word = [rect](int i) { return static_cast<int64_t>(static_cast<intptr_t>(rect->word[i])); };
    const int64_t w = word(2) - word(0), h = word(3) - word(1);
    if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX) return 0;
    const ScriptValue width = IntegerValue(static_cast<int32_t>(w)), height = IntegerValue(static_cast<int32_t>(h));
    SnvResult r = AnnexSetProp(m->context, d->asset, InternCName("width"), reinterpret_cast<const SnvValue *>(&width));
    if (r == SNV_OK)
        r = AnnexSetProp(m->context, d->asset, InternCName("height"), reinterpret_cast<const SnvValue *>(&height));
    TakeAssetRect(member, m->context);
    if (r != SNV_OK) return 0;
    return KeepAssetChanges(member, m->context) ? 1 : 0;
}

// A copy gets an asset (and a media-access object) of its own, of the same
// type, holding what the original keeps.
int32_t DuplicateAnnexMember(CastMember *member, ScorePlayer *context) {
    AnnexMemberData *d = DataOf(member);
    // The copy's words came over as they were: they are the original's.
    d->asset = nullptr;
    d->mediaAccess = nullptr;
    d->image = nullptr;
    MemberMessage dup = MakeMemberMessage(member, context, kMemberOpDuplicate);
    if (!OpaqueMemberProc(&dup)) return 0;
    AttachAsset(member, context);
    return FeedMedia(member, context);
}

// A member stored into its slot from a temporary record. Within its cast it
// keeps its asset, which is told where the member now is. Into another cast
// it gets an asset of its own and the record's member is erased, which lets
// the old asset go: the old one answers to the cast it came from.
int32_t StoreAnnexMember(MemberMessage *m) {
    CastMember *member = m->member;
    auto *temp = reinterpret_cast<MemberTemp *>(m->arg[0]);
    ReleaseSpritesOfErased(member, m->context);
    if (temp == nullptr || MemberRefCastLib(temp->member.ref) == MemberRefCastLib(member->ref) ||
        !IsAnnexMember(&temp->member) || DataOf(&temp->member)->asset != DataOf(member)->asset) {
        AnnexSyncAsset(member);
        return OpaqueMemberProc(m);
    }
    CastMember *old = &temp->member;
    // A member cut from where it was left its slot empty; the sprites there
    // still have actors the old asset made.
    CastMember *left = GetMemberByRef(member->session, old->ref);
    if (left != nullptr && left->type == kMemberTypeNone) {
        MovieRecord *movie = MovieOfMember(member, m->context);
        AnnexSpritesRelease(m->context != nullptr ? m->context : movie != nullptr ? movie->player : nullptr, left, 0);
    }
    if (!DuplicateAnnexMember(member, m->context)) {
        // The slot gives the record back as it took it.
        AnnexMemberData *d = DataOf(member);
        if (d->asset != nullptr) ReleaseAsset(m->context, d);
        if (member->typeRecord != old->typeRecord) KvlDisposeHandle(member->typeRecord);
        member->typeRecord = nullptr;
        if (d->kept.media != DataOf(old)->kept.media) {
            MemberMessage undo = MakeMemberMessage(member, m->context, kMemberOpErase);
            OpaqueMemberProc(&undo);
        }
        *d = *DataOf(old);
        member->typeRecord = old->typeRecord;
        return 0;
    }
    MemberMessage erase = MakeMemberMessage(old, m->context, kMemberOpErase);
    AnnexMemberProc(&erase);
    std::memset(old->typeData, 0, sizeof old->typeData);
    old->typeRecord = nullptr;
    return OpaqueMemberProc(m);
}

// The asset's value of a property by name, read in the movie's context;
// false when it gives none. The value is the caller's to release.
bool AssetValue(ScorePlayer *context, void *asset, const char *name, ScriptValue *out) {
    SnvValue got{};
    if (AnnexGetProp(context, asset, InternCName(name), &got) != SNV_OK) return false;
    static_assert(sizeof got == sizeof *out, "a plug-in value is a script value");
    std::memcpy(out, &got, sizeof *out);
    return true;
}

// Numbered properties the asset answers: the picture and image it gives by
// name, the asset itself and its property interface (each with a reference
// the caller releases). False for any other, or when the asset gives none.
bool AssetNumberedProp(MemberMessage *m, int32_t property, SnvMemberValue *v) {
    AnnexMemberData *d = DataOf(m->member);
    if (d->asset == nullptr) return false;
    if (property != kMemberPropPicture && property != kMemberPropAsset && property != kMemberPropPropInterface &&
        property != kMemberPropImage)
        return false;
    AnnexSyncAsset(m->member);
    std::memset(v, 0, sizeof *v);
    if (property == kMemberPropAsset) {
        auto *asset = static_cast<SnvUnknown *>(d->asset);
        asset->methods->addRef(asset);
        v->word[0] = reinterpret_cast<SnvWord>(asset);
        return true;
    }
    if (property == kMemberPropPropInterface) {
        SnvUnknown *props = AnnexPropInterfaceOf(m->context, d->asset);
        v->word[0] = reinterpret_cast<SnvWord>(props);
        return props != nullptr;
    }
    AnnexMovieGuard guard(m->context);
    ValueContext *ctx = AnnexServiceContext();
    ScriptValue value = VoidValue();
    if (ctx == nullptr ||
        !AssetValue(m->context, d->asset, property == kMemberPropPicture ? "picture" : "image", &value))
        return false;
    bool answered = false;
    if (property == kMemberPropPicture) {
        // A picture value's handle is its own alone: it becomes the caller's.
        if (value.type == static_cast<uint32_t>(kValuePicture) && value.data != 0) {
            v->word[0] = static_cast<SnvWord>(value.data);
            return true;
        }
    } else {
        // An image object gives its pixels, which the member holds for as
        // long as the caller may draw with them.
        KvlHandle h = nullptr;
        KvlImage *pixels = IsImageValue(&value, &h) ? GetImagePixels(ctx, h) : nullptr;
        if (pixels != nullptr) {
            KvlImageDispose(d->image);
            d->image = pixels;
            v->word[0] = reinterpret_cast<SnvWord>(pixels);
            answered = true;
        }
    }
    ReleaseAndClearValue(ctx, &value);
    return answered;
}

MemberProc g_replaced = nullptr;
bool g_installed = false;

} // namespace

int32_t AnnexMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    if (!IsAnnexMember(member)) return OpaqueMemberProc(m);
    AnnexMemberData *d = DataOf(member);
    switch (m->op) {
    case kMemberOpCreate: return CreateAnnexMember(m);
    case kMemberOpFinishAnnex: return FinishAnnexMember(m);
    case kMemberOpImport: return ImportIntoAsset(m);
    case kMemberOpStored: return StoreAnnexMember(m);
    case kMemberOpCastNotice: AnnexSyncAsset(member); return 1;
    case kMemberOpCopyToClipboard: return CopyAnnexMedia(m);
    case kMemberOpPasteFromClipboard: return PasteAnnexMedia(m);
    case kMemberOpReadTypeRecord: {
        ReleaseAsset(m->context, d);
        if (!OpaqueMemberProc(m)) return 0;
        AttachAsset(member, m->context);
        return 1;
    }
    case kMemberOpLoad:
        if (!OpaqueMemberProc(m)) return 0;
        return IsMemberLinked(member) ? StreamLinkedFile(member, m->context) : FeedMedia(member, m->context);
    case kMemberOpTakeChunk: {
        if (!OpaqueMemberProc(m)) return 0;
        if (static_cast<uint32_t>(m->arg[2]) == kTagAMED) d->mediaFed = 0;
        return FeedMedia(member, m->context);
    }
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        // Loaded, the member holds what it keeps and what its asset holds;
        // in memory now, an unloaded one holds what every member holds.
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        if (m->op == kMemberOpMemoryNow) {
            if (total != nullptr) *total = 0;
            if (!(member->flags & kMemberLoaded)) return DefaultMemberProc(m);
        }
        if (total != nullptr && d->asset != nullptr) {
            uint32_t size = 0;
            if (AnnexAssetGetMemorySize(ContextOfMember(member, m->context), d->asset, &size) == SNV_OK) *total += size;
        }
        return OpaqueMemberProc(m);
    }
    case kMemberOpUnload:
        KvlImageDispose(d->image);
        d->image = nullptr;
        if (d->asset != nullptr) AnnexAssetUnloadMedia(m->context, d->asset);
        d->mediaFed = 0;
        // The rect may follow the media: it is asked for again on next use.
        d->rectKnown = 0;
        return OpaqueMemberProc(m);
    case kMemberOpErase:
        ReleaseSpritesOfErased(member, m->context);
        ReleaseAsset(m->context, d);
        return OpaqueMemberProc(m);
    case kMemberOpDuplicate: return DuplicateAnnexMember(member, m->context);
    case kMemberOpCallHandler: {
        // The answer is the asset's code in arg 1; "method undefined" reads as
        // "handler undefined", so callers need to know one code.
        auto *record = reinterpret_cast<SnvAnnexCallRecord *>(m->arg[0]);
        SnvResult r = record == nullptr     ? SNV_E_BAD_ARGUMENT
                      : d->asset == nullptr ? SNV_E_HANDLER_UNDEFINED
                                            : AnnexAssetCallHandler(m->context, d->asset, record);
        if (r == SNV_E_METHOD_UNDEFINED) r = SNV_E_HANDLER_UNDEFINED;
        m->arg[1] = static_cast<intptr_t>(r);
        return 1;
    }
    case kMemberOpPropertyBySymbol: return AnnexSymbolProp(m);
    case kMemberOpCompareMedia: {
        // Members whose assets are there hold what their Annex says they
        // hold; members without are compared by what they keep.
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        if (other == nullptr || m->arg[1] == 0) return 0;
        if (d->asset == nullptr || !IsAnnexMember(other) || DataOf(other)->asset == nullptr) return OpaqueMemberProc(m);
        *reinterpret_cast<int32_t *>(m->arg[1]) = AnnexAssetCompare(m->context, member, other);
        return 1;
    }
    case kMemberOpLinkedFileKind:
        // The member's files are of the kind its type registered (-1: none).
        if (m->arg[0] != 0)
            *reinterpret_cast<int32_t *>(m->arg[0]) =
                d->mediaType != 0 ? MediaTypeFileTypeHandle(GetMediaTypeRegistry(member->session), d->mediaType) : -1;
        return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<intptr_t *>(m->arg[0]) = 21;
        return 1;
    case kMemberOpSetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (v == nullptr || m->arg[0] != kMemberPropRect) return OpaqueMemberProc(m);
        return SetAssetSize(m, v);
    }
    case kMemberOpGetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (v != nullptr && m->arg[0] == kMemberPropRect) {
            // The member's size, at the origin: where the rect lies is its
            // registration point's business.
            const SnvRect r = MemberRect(member, m->context);
            std::memset(v, 0, sizeof *v);
            v->word[2] = static_cast<SnvWord>(static_cast<intptr_t>(int64_t{r.right} - r.left));
            v->word[3] = static_cast<SnvWord>(static_cast<intptr_t>(int64_t{r.bottom} - r.top));
            return 1;
        }
        if (v != nullptr && m->arg[0] == kMemberPropAssetFlags) {
            std::memset(v, 0, sizeof *v);
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(d->assetFlags));
            return 1;
        }
        if (v != nullptr && AssetNumberedProp(m, static_cast<int32_t>(m->arg[0]), v)) return 1;
        if (v != nullptr && m->arg[0] == kMemberPropClassId) {
            // Class ids are kept with their first fields big-endian, as stored.
            size_t n = 0;
            const uint8_t *id = MemberAttrBytes(member, kAttrAnnexTypeClass, &n);
            if (id == nullptr || n != sizeof(SnvGuid)) return 0;
            std::memset(v, 0, sizeof *v);
            std::memcpy(v->word, id, sizeof(SnvGuid));
            return 1;
        }
        if (v != nullptr && m->arg[0] == kMemberPropRegPoint) {
            // The rect is drawn about the member's own origin: a sprite's loc
            // is that origin, and the rect's corner lies off it by its left
            // and top (the default rect centres the sprite on its loc).
            const SnvRect r = MemberRect(member, m->context);
            std::memset(v, 0, sizeof *v);
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(-int64_t{r.left}));
            v->word[1] = static_cast<SnvWord>(static_cast<intptr_t>(-int64_t{r.top}));
            return 1;
        }
        return OpaqueMemberProc(m);
    }
    default: return OpaqueMemberProc(m);
    }
}

namespace {
// What a cast's load asks of Annex members and types.
const AnnexCastLoadHooks kCastLoadHooks = {
    [](CastMember *member) {
        return member->type == kMemberTypeAnnex && (DataOf(member)->assetFlags & SNV_ASSET_PRELOAD) != 0;
    },
    [](EngineSession *session, int32_t type) {
        return session != nullptr &&
               AnnexMediaTypeSupplied(GetMediaTypeRegistry(session), static_cast<SymbolId>(type), session->session);
    },
    AnnexMemberMediaType,
    AnnexMemberMediaReady,
};
} // namespace

void InstallAnnexMemberProc(bool on) {
    if (on && !g_installed) {
        g_replaced = InstallMemberProc(kMemberTypeAnnex, AnnexMemberProc);
        SetAnnexCastLoadHooks(&kCastLoadHooks);
        g_installed = true;
    } else if (!on && g_installed) {
        InstallMemberProc(kMemberTypeAnnex, g_replaced);
        SetAnnexCastLoadHooks(nullptr);
        g_replaced = nullptr;
        g_installed = false;
    }
}

void *AnnexMemberAsset(CastMember *member) { return IsAnnexMember(member) ? DataOf(member)->asset : nullptr; }

int32_t AnnexMemberMediaType(CastMember *member) { return IsAnnexMember(member) ? DataOf(member)->mediaType : 0; }

namespace {
std::vector<uint8_t> BytesOf(KvlHandle h) {
    if (h == nullptr) return {};
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return std::vector<uint8_t>(p, p + KvlGetHandleSize(h));
}
} // namespace

bool AnnexMemberSyncKept(CastMember *member, ScorePlayer *context) {
    if (member == nullptr || member->type != kMemberTypeAnnex) return true;
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr) return true;
    // The Annex says the member changed: what its asset holds is its media now.
    d->mediaFed = d->mediaFed || !IsMemberLinked(member);
    return KeepAssetChanges(member, context);
}

namespace {

bool KeepAssetChanges(CastMember *member, ScorePlayer *context) {
    if (member == nullptr || member->type != kMemberTypeAnnex) return true;
    AnnexMemberData *d = DataOf(member);
    if (d->asset == nullptr) return true;
    const OpaqueMedia *before = KeptMedia(d, kTagAMED);
    const std::vector<uint8_t> record = BytesOf(member->typeRecord),
                               media = before != nullptr ? BytesOf(before->data) : std::vector<uint8_t>{};
    const bool hadMedia = before != nullptr;
    if (!SyncKept(member, context)) return false;
    // Whatever changed is saved: the save writes a member's record and
    // media again only when they are marked changed.
    const OpaqueMedia *after = KeptMedia(d, kTagAMED);
    uint32_t changes = 0;
    if (BytesOf(member->typeRecord) != record) changes |= kChangeAttributes;
    if ((after != nullptr) != hadMedia || (after != nullptr && BytesOf(after->data) != media)) changes |= kChangeMedia;
    if (changes != 0) MemberChanged(context, member, changes);
    return true;
}

} // namespace

SnvRect AnnexMemberRect(CastMember *member) { return MemberRect(member, nullptr); }

int32_t AnnexMemberMediaReady(ScorePlayer *context, CastMember *member) {
    if (member == nullptr || member->type != kMemberTypeAnnex || DataOf(member)->asset == nullptr) return 1;
    if (context == nullptr) {
        MovieRecord *movie = MovieOfMember(member, nullptr);
        context = movie != nullptr ? movie->player : nullptr;
    }
    AnnexSyncAsset(member);
    AnnexMovieGuard guard(context);
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return 1;
    SnvValue got{};
    if (AnnexGetProp(context, DataOf(member)->asset, InternCName("mediaReady"), &got) != SNV_OK) return 1;
    auto *value = reinterpret_cast<ScriptValue *>(&got);
    int32_t ready = 1;
    if (value->type == static_cast<uint32_t>(kValueInteger) || ValueIsFloat(value->type)) {
        int32_t n = 1;
        if (ValueToInteger(ctx, value, &n)) ready = n;
    }
    ReleaseAndClearValue(ctx, value);
    return ready;
}

int32_t AnnexAssetCompare(ScorePlayer *movie, CastMember *a, CastMember *b) {
    if (!IsAnnexMember(a) || !IsAnnexMember(b)) return 0;
    AnnexMemberData *da = DataOf(a), *db = DataOf(b);
    if (da->mediaType != db->mediaType || da->asset == nullptr) return 0;
    AnnexMovieGuard guard(movie); // the values below are the movie's
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return 0;
    MovieRecord *record = MovieOfMember(a, movie);
    const uint32_t ref = record != nullptr ? MemberRefToMovieRef(record, a->ref) : a->ref;
    // The other asset goes as an object reference, which the Annex turns
    // back into the interface: an address would not fit an integer.
    ScriptValue args[2] = {VoidValue(), VoidValue()};
    if (ServiceMemberRefToValue(ctx,
                                ScriptMemberRef{static_cast<uint16_t>(ref & 0xFFFF), static_cast<uint16_t>(ref >> 16)},
                                &args[0]) != SNV_OK)
        return 0;
    int32_t same = 0;
    if (db->asset == nullptr || PluginMakeObjectRef(ctx, static_cast<SnvUnknown *>(db->asset), &args[1]) == SNV_OK) {
        SnvAnnexCallRecord call{};
        call.handler = InternCName("Compare");
        call.argCount = 2;
        call.args = reinterpret_cast<SnvValue *>(args);
        if (AnnexAssetCallHandler(movie, da->asset, &call) == SNV_OK) {
            auto *result = reinterpret_cast<ScriptValue *>(&call.result);
            int32_t n = 0;
            if (ValueToInteger(ctx, result, &n)) same = n != 0 ? 1 : 0;
            ReleaseAndClearValue(ctx, result);
        }
    }
    ReleaseAndClearValue(ctx, &args[1]);
    ReleaseAndClearValue(ctx, &args[0]);
    return same;
}

int32_t MemberUniqueId(CastMember *member, uint8_t out[16], bool create) {
    std::memset(out, 0, 16);
    if (member == nullptr) return 0;
    static const uint8_t kNone[16] = {};
    size_t length = 0;
    const uint8_t *stored = MemberAttrBytes(member, kAttrAnnexClassId, &length);
    if (stored != nullptr && length == 16 && std::memcmp(stored, kNone, 16) != 0) {
        std::memcpy(out, stored, 16);
        return 1;
    }
    if (!create) return 0;
    uint8_t made[16] = {};
    int32_t code = kUuidOk;
    NewUuid(made, &code);
    if (code != kUuidOk || std::memcmp(made, kNone, 16) == 0) return 0;
    if (!SetMemberAttr(member, kAttrAnnexClassId, made, sizeof made)) return 0;
    std::memcpy(out, made, 16);
    return 1;
}

void ClearMemberUniqueId(CastMember *member) {
    if (member != nullptr) SetMemberAttr(member, kAttrAnnexClassId, nullptr, 0);
}

int32_t CompareUniqueIds(const uint8_t a[16], const uint8_t b[16]) { return std::memcmp(a, b, 16); }
