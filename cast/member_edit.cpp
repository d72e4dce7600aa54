// Create, dispose, erase, cut, copy, store and move members; change
// bookkeeping; names and the search by name; memory sizes.
#include "cast/member_edit.h"

#include <cstring>
#include <ctime>

#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/script_members.h"
#include "chunkfile/movie_record.h"
#include "core/base/component_objects.h"
#include "core/base/indexed_list.h"
#include "core/base/player_record.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "platform/text.h"

namespace {

// Puts cast members into slots, takes them out and copies them, by way of a detached record held
// in a tagged handle. A create, cut or copy fills such a record, and a store moves it into a slot
// and consumes the handle, or fails and leaves the handle with the caller. Type-specific work goes
// through member messages, while handles, name index, purge list, change flags and movie events
// are handled here. The rest sets names and texts, finds members by name through an index each
// cast fills as it is searched, and reports memory sizes.
constexpr uint32_t kTempMagic = 0x4D54656D; // marks a temporary record's block
constexpr int32_t kResultNoRecord = static_cast<int32_t>(kZemOutOfMemory);
constexpr int32_t kNameMax = 255;

// The magic stands in front of the record so that a handle of the right size but other content can
// be told apart. It is zeroed just before the block is disposed.
struct TempBlock {
    uint32_t magic;
    MemberTemp temp;
};

// Checks the handle, then its size, then the magic, so the block is read only once it is known to
// be large enough. Callers rely on the null result for "no record here".
MemberTemp *TempOf(KvlHandle h) {
    if (h == nullptr || KvlGetHandleSize(h) != sizeof(TempBlock)) return nullptr;
    auto *b = static_cast<TempBlock *>(KvlHandleData(h));
    return b->magic == kTempMagic ? &b->temp : nullptr;
}

HostPlayer *PlayerOf(EngineSession *session) { return session != nullptr ? SessionPlayer(session->session) : nullptr; }

// Tries the playing context's movie first, then the movie that owns the cast named in `ref`, then
// the session's first movie. Null means there is no movie to post to, and the caller then drops
// the event.
EngineMovie *MovieOfContext(ScorePlayer *context, EngineSession *session, uint32_t ref) {
    if (ScorePlayerRecord(context) != nullptr && ScorePlayerRecord(context)->movie != nullptr)
        return ScorePlayerRecord(context)->movie;
    CastLib *cast = GetCastLib(session, MemberRefCastLib(ref));
    if (cast != nullptr && cast->movie != nullptr && cast->movie->movie != nullptr) return cast->movie->movie;
    if (session == nullptr || KvlListCount(session->movies) < 1) return nullptr;
    return static_cast<EngineMovie *>(KvlListGetPtr(session->movies, 0));
}

// Local time in seconds since 1970, big-endian.
void StampTime(CastMember *member, int32_t field) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The zone offset is added in 64 bits before the cut to 32. With now = 1000 and an offset of
    // 3600 the sum is 4600, stored as the bytes 00 00 11 F8.
    auto seconds = static_cast<uint32_t>(static_cast<int64_t>(now) + local.tm_gmtoff);
    uint8_t b[4] = {static_cast<uint8_t>(seconds >> 24), static_cast<uint8_t>(seconds >> 16),
                    static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds)};
    SetMemberAttr(member, field, b, 4);
}

// Sets the modification time in every case, but the modifier text only when the host supplies a
// callback and that callback returns a handle. Otherwise the earlier modifier text stays.
void StampModification(CastMember *member) {
    StampTime(member, kAttrModified);
    auto modifier = HostProc<HostModifierTextProc>(PlayerOf(member->session), HR_MODIFIER_TEXT);
    if (modifier == nullptr) return;
    SnvHandle h = nullptr;
    if (modifier(&h) && h != nullptr) SetMemberAttr(member, kAttrModifier, KvlHandleData(h), KvlGetHandleSize(h));
    KvlDisposeHandle(h);
}

// Zeroes a slot except its session and ref.
void ClearSlot(CastMember *member) {
    EngineSession *session = member->session;
    uint32_t ref = member->ref;
    std::memset(member, 0, sizeof *member);
    member->session = session;
    member->ref = ref;
}

// What a member owns outside the purge lists, for records that are not in a slot.
void DisposeDetached(ScorePlayer *context, CastMember *member) {
    // A record copied out of a slot may still carry list links. They are zeroed before the unload
    // message so that nothing acting on them can disturb members that really are on the purge
    // list.
    member->purgeNext = member->purgePrev = 0;
    SendMemberOp(member, context, kMemberOpUnload, member->type == kMemberTypeBitmap ? 1 : 0);
    if (member->type != kMemberTypeNone) SendMemberOp(member, context, kMemberOpErase);
    auto disposed = HostProc<HostMemberDisposedProc>(PlayerOf(member->session), HR_MEMBER_DISPOSED);
    // Zero means the host keeps no data for this member, so the callback is skipped. It runs
    // before the slot is cleared, while session and ref can still be passed along.
    if (disposed != nullptr && member->hostData != 0)
        member->hostData = disposed(member->session, member->ref, member->hostData);
    KvlDisposeHandle(member->media);
    KvlDisposeHandle(member->thumbnail);
    KvlDisposeHandle(member->attrs);
    KvlDisposeHandle(member->typeRecord);
    ClearSlot(member);
}

// Names compare by length and the support library's case-blind equality.
bool NamesEqual(const CastMember *m, const char *name, size_t n) {
    size_t length = 0;
    const uint8_t *p = MemberAttrBytes(m, kAttrName, &length);
    if (p == nullptr || length < 1) return false;
    // The attribute is a length byte followed by the text, and the length byte is capped by what
    // is really stored. In a 5-byte attribute a length byte of 3 gives 3 characters, and one of
    // 200 gives 4.
    size_t stored = p[0] < length ? p[0] : length - 1;
    return stored == n && KvlCompareNoCase(reinterpret_cast<const char *>(p + 1), stored, name, n) == 0;
}

// Several names may share one number, as "System" and "System - Mac" do. No entry may use 0,
// because the lookup returns 0 for an unknown name.
struct BuiltinPalette {
    const char *name;
    int32_t number;
};
constexpr BuiltinPalette kBuiltinPalettes[] = {
    {"System", -1},  {"System - Mac", -1}, {"Rainbow", -2},        {"Grayscale", -3},
    {"Pastels", -4}, {"Vivid", -5},        {"NTSC", -6},           {"Metallic", -7},
    {"Web 216", -8}, {"VGA", -9},          {"System - Win", -102}, {"SYSTEM - WIN (SNV 4)", -101},
};

} // namespace

// ---- dispose and erase --------------------------------------------------------------------

void DisposeMemberWith(ScorePlayer *context, CastMember *member, int32_t full) {
    if (member == nullptr) return;
    ReleaseMemberStreams(member, 0);
    if (member->type != kMemberTypeNone) {
        UnloadMember(context, member, 1);
        SendMemberOp(member, context, kMemberOpErase);
    } else {
        // A slot without a type has no handler to unload or erase it, but it must still leave the
        // purge list before its contents are wiped.
        PurgeListUnlink(member);
    }
    KvlDisposeHandle(member->media);
    member->media = nullptr;
    KvlDisposeHandle(member->thumbnail);
    member->thumbnail = nullptr;
    KvlDisposeHandle(member->typeRecord);
    member->typeRecord = nullptr;
    if (full) {
        auto disposed = HostProc<HostMemberDisposedProc>(PlayerOf(member->session), HR_MEMBER_DISPOSED);
        if (disposed != nullptr && member->hostData != 0)
            member->hostData = disposed(member->session, member->ref, member->hostData);
        RemoveFromNameIndex(member);
        KvlDisposeHandle(member->attrs);
        ClearSlot(member);
        return;
    }
    std::memset(member->typeData, 0, sizeof member->typeData);
    member->type = kMemberTypeNone;
    member->flags = 0;
}

void DisposeMember(CastMember *member) { DisposeMemberWith(nullptr, member, 1); }

int32_t EraseMember(ScorePlayer *context, EngineSession *session, uint32_t ref) {
    // The sprites showing it let go of it before it goes, and where they
    // were is drawn again: the stage shows no sprite of a member that is gone.
    MemberChanges()->memberGoing(session, ref);
    // The slot is looked up after the sprites have let go, so the pointer used below is not one
    // taken before that call.
    CastMember *member = GetMemberByRef(session, ref);
    if (member == nullptr || member->type == kMemberTypeNone) return 0;
    member->flags |= kMemberErasing;
    DiscardMemberScript(member);
    DisposeMemberWith(context, member, 1);
    // The slot is already cleared here. Marking the cast and posting the events still work because
    // clearing keeps the session and the ref.
    MarkMemberCastChanged(member);
    PostMemberEvent(context, member, ref, 12);
    PostMemberEvent(context, member, ref, 13);
    member->flags &= ~kMemberErasing;
    return 1;
}

// ---- create -------------------------------------------------------------------------------

namespace {
// Null until a query is installed. Until then, type values above 16 are created as Annex members.
MediaTypeTransitionQuery g_transitionQuery = nullptr;
}

void SetMediaTypeTransitionQuery(MediaTypeTransitionQuery query) { g_transitionQuery = query; }

// Fills an empty slot and returns 1, or returns 0 with a session result code. The member is built
// in a detached record first, so the slot receives nothing until the type's create handler has
// succeeded.
int32_t CreateMember(ScorePlayer *context, EngineSession *session, uint32_t ref, intptr_t type, const FileSpec *spec,
                     KvlHandle media, int32_t linked, intptr_t data1, intptr_t data2, KvlHandle attrsToCopy) {
    int32_t number = MemberRefMember(ref);
    CastLib *cast = GetCastLib(session, MemberRefCastLib(ref));
    intptr_t annexSymbol = 0;
    if (type > 16) {
        // An Annex media type; transitions among them are told by the media type registry.
        annexSymbol = type;
        type = g_transitionQuery != nullptr && g_transitionQuery(session, annexSymbol) != 0 ? kMemberTypeTransition
                                                                                            : kMemberTypeAnnex;
    }
    // An occupied slot is refused here rather than replaced. This matters because the store
    // further down would erase the occupant.
    CastMember *occupant = cast != nullptr ? LookupMemberSlot(cast, number, nullptr) : nullptr;
    if (cast == nullptr || cast->members == nullptr || number < 1 || number > kMaxMemberNumber || type < 1 ||
        type > kMemberTypeLast || (occupant != nullptr && occupant->type != kMemberTypeNone)) {
        SetSessionResultCode(session, kResultNoRecord);
        return 0;
    }
    KvlHandle h = NewMemberTemp(session, ref);
    MemberTemp *temp = TempOf(h);
    if (temp == nullptr) {
        SetSessionResultCode(session, kResultNoRecord);
        return 0;
    }
    CastMember *m = &temp->member;
    m->type = static_cast<int32_t>(type);
    // The caller's attribute list is duplicated, so it stays the caller's. The created and
    // modified times are stamped afterwards and replace those that came with the copy.
    m->attrs = attrsToCopy != nullptr ? KvlDuplicateHandle(attrsToCopy) : IndexedListNew(20);
    int32_t ok = m->attrs != nullptr ? 1 : 0;
    if (ok) {
        StampTime(m, kAttrCreated);
        StampModification(m);
        MemberMessage msg = MakeMemberMessage(m, context, kMemberOpCreate);
        msg.arg[0] = annexSymbol;
        msg.arg[1] = reinterpret_cast<intptr_t>(media);
        msg.arg[2] = reinterpret_cast<intptr_t>(spec);
        msg.arg[3] = linked;
        msg.arg[4] = data1;
        msg.arg[5] = data2;
        ok = CallMemberProc(&msg) == 1 ? 1 : 0;
    }
    // The new record has no link list, so the remap request has nothing to act on. Notification is
    // off because the change is announced below, once the finishing message has been sent.
    if (ok) ok = StoreMemberFromTemp(context, session, ref, h, 1, 0);
    if (ok) {
        // The store has freed the block. With a null handle the common dispose at the end does
        // nothing, while after a failure it releases the half-built member.
        h = nullptr; // consumed
        CastMember *stored = GetMemberByRef(session, ref);
        if (stored != nullptr && (stored->type == kMemberTypeTransition || stored->type == kMemberTypeAnnex)) {
            MemberMessage msg = MakeMemberMessage(stored, context, kMemberOpFinishAnnex);
            msg.arg[0] = data1;
            msg.arg[1] = reinterpret_cast<intptr_t>(media);
            msg.arg[2] = reinterpret_cast<intptr_t>(spec);
            msg.arg[3] = linked;
            msg.arg[4] = data1;
            msg.arg[5] = data2;
            CallMemberProc(&msg);
        }
        MemberChanges()->memberChanged(context, stored, kChangeAttributes | kChangeMedia);
        PostMemberEvent(context, stored, ref, 10);
    } else {
        SetSessionResultCode(session, kResultNoRecord);
    }
    DisposeMemberTemp(context, h);
    return ok;
}

// ---- temporary records --------------------------------------------------------------------

KvlHandle NewMemberTemp(EngineSession *session, uint32_t ref) {
    KvlHandle h = KvlNewHandleClear(sizeof(TempBlock));
    if (h == nullptr) return nullptr;
    auto *b = static_cast<TempBlock *>(KvlHandleData(h));
    b->magic = kTempMagic;
    b->temp.member.session = session;
    b->temp.member.ref = ref;
    return h;
}

MemberTemp *MemberTempOf(KvlHandle temp) { return TempOf(temp); }

int32_t IsMemberTemp(KvlHandle temp) {
    MemberTemp *t = TempOf(temp);
    return t != nullptr && t->member.type >= kMemberTypeNone && t->member.type <= kMemberTypeLast ? 1 : 0;
}

// Gives up a record that was not stored. A null handle or one that is not a record is ignored,
// which lets callers pass a consumed handle set to null.
void DisposeMemberTemp(ScorePlayer *context, KvlHandle h) {
    MemberTemp *temp = TempOf(h);
    if (temp == nullptr) return;
    // Only a cut record owns its chunks, so dropping a copy leaves the source's chunks in place.
    // The file is compared as well, so chunks are deleted only while the member still resolves to
    // the file they came from.
    if (temp->ownsChunks && temp->sourceFile != nullptr && temp->sourceFile == MemberChunkFile(&temp->member))
        DeleteMemberChunks(&temp->member);
    DisposeDetached(context, &temp->member);
    DisposeCastLinkList(&temp->linkList);
    static_cast<TempBlock *>(KvlHandleData(h))->magic = 0;
    KvlDisposeHandle(h);
}

// Takes the member out of its slot and returns it as a record that owns its chunks. An empty slot
// gives an empty record, while null means that memory ran out and the member is still where it
// was.
KvlHandle CutMember(ScorePlayer *context, EngineSession *session, uint32_t ref, int32_t loadFirst) {
    KvlHandle h = NewMemberTemp(session, ref);
    MemberTemp *temp = TempOf(h);
    if (temp == nullptr) return nullptr;
    temp->ownsChunks = 1;
    CastMember *member = GetMemberByRef(session, ref);
    if (member == nullptr || member->type == kMemberTypeNone) return h;
    CastLib *cast = CastLibOfMember(member);
    // The link list is duplicated before anything in the slot changes. If that fails, the record
    // is still empty and can be disposed without touching the member.
    temp->linkList = cast != nullptr ? DuplicateCastLinkList(cast->linkList) : nullptr;
    if (cast != nullptr && cast->linkList != nullptr && temp->linkList == nullptr) {
        DisposeMemberTemp(context, h);
        return nullptr;
    }
    member->flags |= kMemberErasing;
    if (loadFirst) {
        // Using the member brings its media into memory, and the hold is given back at once
        // because the cut needs the data, not a use count.
        if (UseMember(context, member)) UnuseMember(member);
        LoadMemberEdimMedia(member);
    }
    // As for an erase: released, and their old area drawn again.
    MemberChanges()->memberGoing(session, ref);
    // Unlinking has to come while the record is in its slot with its links intact. Once the slot
    // is cleared, the links to its neighbours are lost.
    PurgeListUnlink(member);
    DiscardMemberScript(member);
    temp->sourceFile = MemberChunkFile(member);
    // The struct copy hands over the handles themselves. The slot is then cleared without
    // disposing them, so each handle has one owner again.
    temp->member = *member;
    temp->member.useCount = 0;
    temp->member.purgeNext = temp->member.purgePrev = 0;
    RemoveFromNameIndex(member);
    ClearSlot(member);
    MarkMemberCastChanged(member);
    PostMemberEvent(context, member, ref, 12);
    PostMemberEvent(context, member, ref, 13);
    return h;
}

// Turns a plain struct copy, whose handles still belong to the source, into a member with handles
// of its own. On failure it frees what it duplicated and clears the copy, so disposing the copy
// later cannot free the source's handles.
int32_t DuplicateMemberHandles(ScorePlayer *context, CastMember *copy) {
    KvlHandle attrs = copy->attrs != nullptr ? KvlDuplicateHandle(copy->attrs) : nullptr;
    KvlHandle media = copy->media != nullptr ? KvlDuplicateHandle(copy->media) : nullptr;
    // The copy keeps the thumbnail in memory: it has no chunks of its own yet.
    KvlHandle thumbnail = CopyMemberThumbnail(copy);
    // A null duplicate counts as a failure only where the source had something to duplicate. A
    // member without media, for instance, still passes.
    bool ok = (attrs != nullptr || copy->attrs == nullptr) && (media != nullptr || copy->media == nullptr) &&
              (thumbnail != nullptr || copy->thumbnail == nullptr);
    copy->attrs = attrs;
    copy->media = media;
    copy->thumbnail = thumbnail;
    // The script is not duplicated, so the copy must not keep pointing at the source's.
    copy->script = nullptr;
    copy->attrWordB = 0;
    if (ok && copy->type != kMemberTypeNone) {
        // The new handles are in place before this message, so the type's handler works on the
        // copy's own media and attributes and has just the type's own data left to duplicate.
        if (SendMemberOp(copy, context, kMemberOpDuplicate) != 1) {
            ok = false;
            // The handler keeps nothing of the source when it fails.
            copy->typeRecord = nullptr;
            std::memset(copy->typeData, 0, sizeof copy->typeData);
        }
    }
    if (ok) {
        auto copied = HostProc<HostMemberCopiedProc>(PlayerOf(copy->session), HR_MEMBER_COPIED);
        if (copied != nullptr && copy->hostData != 0) copy->hostData = copied(copy->ref, copy->hostData);
        // With no owner id the copy claims no chunks, which makes a later store mark its media as
        // changed as well as its attributes.
        copy->ownerId = 0;
        return 1;
    }
    KvlDisposeHandle(attrs);
    KvlDisposeHandle(media);
    KvlDisposeHandle(thumbnail);
    ClearSlot(copy);
    SetSessionError(copy->session, kErrOutOfMemory);
    return 0;
}

// Leaves the source in its slot and returns an independent record. An empty slot gives an empty
// record, and null means that a duplication failed, with the session error set.
KvlHandle CopyMemberToTemp(ScorePlayer *context, EngineSession *session, uint32_t ref) {
    KvlHandle h = NewMemberTemp(session, ref);
    MemberTemp *temp = TempOf(h);
    if (temp == nullptr) {
        SetSessionError(session, kErrOutOfMemory);
        return nullptr;
    }
    CastMember *member = GetMemberByRef(session, ref);
    if (member == nullptr || member->type == kMemberTypeNone) return h;
    CastLib *cast = CastLibOfMember(member);
    // The hold keeps the media in use until the duplicates are made. The result is remembered so
    // that the hold is released only if it was obtained.
    int32_t used = UseMember(context, member);
    LoadMemberEdimMedia(member);
    temp->member = *member;
    temp->member.purgeNext = temp->member.purgePrev = 0;
    temp->member.flags &= ~kMemberErasing;
    int32_t ok = DuplicateMemberHandles(context, &temp->member);
    if (used) UnuseMember(member);
    // The struct was copied while the source was held, so its use count includes that hold. Nobody
    // uses the detached copy.
    temp->member.useCount = 0;
    if (ok && cast != nullptr && cast->linkList != nullptr) {
        temp->linkList = DuplicateCastLinkList(cast->linkList);
        if (temp->linkList == nullptr) {
            ok = 0;
            SetSessionError(session, kErrOutOfMemory);
        }
    }
    if (!ok) {
        DisposeMemberTemp(context, h);
        return nullptr;
    }
    SetMemberAttr(&temp->member, kAttrAnnexClassId, nullptr, 0);
    temp->sourceFile = MemberChunkFile(member);
    return h;
}

// Moves the record into the slot `ref`, erasing an occupant first. A result of 1 means the handle
// has been freed and must not be used again, and 0 means the caller still has it and may store it
// elsewhere or dispose it.
int32_t StoreMemberFromTemp(ScorePlayer *context, EngineSession *session, uint32_t ref, KvlHandle h, int32_t remap,
                            int32_t notify) {
    MemberTemp *temp = TempOf(h);
    CastLib *cast = GetCastLib(session, MemberRefCastLib(ref));
    int32_t number = MemberRefMember(ref);
    // Everything is checked before the slot's occupant goes.
    if (temp == nullptr || cast == nullptr || cast->members == nullptr || number < 1 || number > kMaxMemberNumber ||
        temp->member.type < kMemberTypeNone || temp->member.type > kMemberTypeLast)
        return 0;
    CastMember *slot = LookupMemberSlot(cast, number, nullptr);
    if (slot != nullptr && slot->type != kMemberTypeNone) {
        EraseMember(context, session, ref);
        slot = LookupMemberSlot(cast, number, nullptr);
    }
    if (slot == nullptr) slot = InsertMemberSlot(cast, number);
    if (slot == nullptr) return 0;
    CastMember record = temp->member;
    // An internal cast keeps its chunks in the movie's file, any other cast in its own container.
    // The result may be null, and the member then counts as having no stored chunks.
    ChunkFile *target =
        cast->internal ? (cast->movie != nullptr ? cast->movie->fileRef.file : nullptr) : cast->container.file;
    if (temp->ownsChunks && temp->sourceFile != nullptr && temp->sourceFile != target) {
        // The media travels in memory: its chunks leave the old file.
        if (record.ownerId >= 1) {
            // Loaded in place: a record outside its slot is on no purge list.
            if (!(temp->member.flags & kMemberLoaded) && SendMemberOp(&temp->member, context, kMemberOpLoad) == 1)
                temp->member.flags |= kMemberLoaded;
            LoadMemberEdimMedia(&temp->member);
            LoadMemberThumbnail(&temp->member);
            // The working copy is taken again because loading has changed the record, and before
            // the chunks are deleted, so that it holds the loaded media.
            record = temp->member;
            DeleteMemberChunks(&temp->member);
        }
    }
    // The owner id refers to chunks in the source file. It is kept only when the target is that
    // same file in the same session, since elsewhere it could name another member's chunks.
    if (target == nullptr || temp->sourceFile != target || temp->member.session != session) record.ownerId = 0;
    // Media count as unchanged only if they were not edited and their chunks are already in the
    // target file. A cut with owner id 12 stored back into its own file yields attributes alone,
    // while a copy, with id 0, yields attributes and media.
    uint32_t changes = !(record.changeFlags & kChangeMedia) && record.ownerId >= 1 ? kChangeAttributes
                                                                                   : kChangeAttributes | kChangeMedia;
    if (record.hostData != 0) changes |= record.changeFlags & kChangeOther;
    record.flags &= ~kMemberErasing;
    record.useCount = 0;
    record.purgeNext = record.purgePrev = 0;
    record.session = session;
    record.ref = MakeMemberRef(cast->number, number);
    *slot = record;
    ResetMemberLookupCache(cast);
    slot = LookupMemberSlot(cast, number, nullptr);
    int32_t ok = 1;
    // References need no remapping if both link lists are equal, if both are missing, or if the
    // record's list is empty and its own number is this cast's. A record numbered 2 with no links
    // going into cast 2 is the last case.
    bool sameLinks = CastLinksEqual(temp->linkList, cast->linkList) ||
                     (temp->linkList == nullptr && cast->linkList == nullptr) ||
                     (CastLinkCount(temp->linkList) == 0 && CastLinkOwnNumber(temp->linkList) == cast->number);
    if (remap && temp->linkList != nullptr && !sameLinks) {
        ok = SendMemberOp(slot, context, kMemberOpRemapRefs, reinterpret_cast<intptr_t>(temp->linkList));
        // The member may now name casts its movies do not use yet.
        if (ok) ReloadSessionMovieCasts(session);
        // The slot is looked up again because the remap and the reload have run since, and the
        // steps below should not rest on the older address.
        slot = LookupMemberSlot(cast, number, nullptr);
        if (slot == nullptr) return 0;
    }
    if (ok && slot->type != kMemberTypeNone) {
        TouchMemberPurgeList(slot);
        ok = SendMemberOp(slot, context, kMemberOpStored, reinterpret_cast<intptr_t>(temp));
    }
    if (!ok) {
        // The record stays the caller's: the slot gives back what it took.
        PurgeListUnlink(slot);
        ClearSlot(slot);
        return 0;
    }
    if (notify) MemberChanges()->memberChanged(context, slot, kChangeAttributes | kChangeMedia);
    if (notify && slot->type == kMemberTypeScript) CompileMemberScript(slot);
    MarkMemberCastChanged(slot);
    PostMemberEvent(context, slot, slot->ref, 12);
    PostMemberEvent(context, slot, slot->ref, 13);
    // Set last, so it replaces any flags that the steps above left in the slot.
    slot->changeFlags = changes;
    // The slot owns the member now; only the record's block and link list go.
    DisposeCastLinkList(&temp->linkList);
    static_cast<TempBlock *>(KvlHandleData(h))->magic = 0;
    KvlDisposeHandle(h);
    return 1;
}

// Cuts with the media loaded, so the member can move to a cast in another file. An occupant of
// `to` is erased. Moving a member onto itself also works, as the cut empties the slot before the
// store fills it.
int32_t MoveMember(ScorePlayer *context, EngineSession *session, uint32_t from, uint32_t to) {
    CastMember *source = GetMemberByRef(session, from);
    if (source == nullptr || source->type == kMemberTypeNone) return 0;
    KvlHandle temp = CutMember(context, session, from, 1);
    if (temp == nullptr) return 0;
    if (StoreMemberFromTemp(context, session, to, temp, 1, 1)) return 1;
    // Put it back where it was rather than lose it.
    if (StoreMemberFromTemp(context, session, from, temp, 0, 1)) return 0;
    DisposeMemberTemp(context, temp);
    return 0;
}

// ---- changes ------------------------------------------------------------------------------

void MarkMemberCastChanged(CastMember *member) {
    CastLib *cast = CastLibOfMember(member);
    if (cast == nullptr) return;
    cast->modified = 1;
    if (cast->internal && cast->movie != nullptr) cast->movie->modified = 1;
}

void PostMemberEvent(ScorePlayer *context, CastMember *member, uint32_t ref, int32_t code) {
    EngineMovie *movie = MovieOfContext(context, member != nullptr ? member->session : nullptr, ref);
    if (movie != nullptr)
        PostMovieEvent(movie, MemberChanges()->nestedPlayer(context) ? context : nullptr, code,
                       static_cast<intptr_t>(ref), 0);
}

// Records a change, stamps it, posts its events and passes it on to the change hooks. A null
// member gives 0, anything else 1.
int32_t MemberChanged(ScorePlayer *context, CastMember *member, uint32_t flags) {
    if (member == nullptr) return 0;
    // One of these two flags is enough to leave the cast unmodified and the change count as it
    // was, even when a media flag comes with it.
    if (!(flags & (kChangeOther | kChangeRedrawOnly))) {
        MarkMemberCastChanged(member);
        if (flags & kChangeMedia) ++member->changeCount;
    }
    member->changeFlags |= flags & (kChangeMedia | kChangeAttributes | kChangeOther);
    if (flags & (kChangeAttributes | kChangeMedia)) StampModification(member);
    if (flags & (kChangeAttributes | kChangeMedia | kChangeScriptText)) {
        // One event covers the combination and media win: media with attributes posts 12 and no
        // 13. Script text without either posts the flag value itself, and script text then posts
        // 14 in every case.
        int32_t code = (flags & kChangeMedia) ? 12 : (flags & kChangeAttributes) ? 13 : static_cast<int32_t>(flags);
        PostMemberEvent(context, member, member->ref, code);
        if (flags & kChangeScriptText) {
            ++member->scriptChangeCount;
            PostMemberEvent(context, member, member->ref, 14);
        }
    }
    if (member->type == kMemberTypeScript && (flags & kChangeScriptText)) member->changeFlags |= kChangeScriptText;
    // An exact comparison: the hooks are skipped when this is the sole flag, but run when it comes
    // together with others.
    if (flags == kChangeOther) return 1;
    MemberChanges()->memberChanged(context, member, flags);
    return 1;
}

// Loads the casts again for each movie whose record is already loaded, with the flags it was
// loaded with. Movies not loaded yet are passed over.
void ReloadSessionMovieCasts(EngineSession *session) {
    if (session == nullptr || session->movies == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(session->movies); ++i) {
        auto *movie = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, i));
        MovieRecord *record = movie != nullptr ? movie->record : nullptr;
        if (record != nullptr && record->loaded) LoadMovieCasts(record, record->loadFlags);
    }
}

// ---- names --------------------------------------------------------------------------------

void RemoveFromNameIndex(CastMember *member) {
    CastLib *cast = CastLibOfMember(member);
    if (cast == nullptr || cast->nameIndex == nullptr) return;
    // Runs from the end so that a removal does not shift entries still to be visited. Going
    // forwards, removing entry 2 would move entry 3 into its place and skip it.
    for (int32_t i = KvlListCount(cast->nameIndex) - 1; i >= 0; --i) {
        uint32_t ref = 0;
        KvlListGet(cast->nameIndex, i, &ref);
        if (ref == member->ref) KvlListRemove(cast->nameIndex, i);
    }
}

// The index entry goes first, even if no new name follows, and a later search adds the member
// again. A handle is stored as it is, so it must already begin with the length byte, while plain
// text gets one here and is cut at 255 bytes.
int32_t SetMemberName(CastMember *member, const char *text, KvlHandle handle) {
    if (member == nullptr) return 0;
    RemoveFromNameIndex(member);
    if (handle != nullptr) return SetMemberAttr(member, kAttrName, KvlHandleData(handle), KvlGetHandleSize(handle));
    if (text == nullptr) return 0;
    size_t n = strnlen(text, kNameMax);
    uint8_t bytes[kNameMax + 1];
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, text, n);
    return SetMemberAttr(member, kAttrName, bytes, n + 1);
}

int32_t GetMemberName(const CastMember *member, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    size_t length = 0;
    const uint8_t *p = MemberAttrBytes(member, kAttrName, &length);
    if (p == nullptr) return 0;
    size_t n = p[0] < length ? p[0] : length - 1;
    // Keeps room for the NUL: a 10-character name read into an 8-byte buffer gives 7 characters
    // and returns 7.
    if (n >= size) n = size - 1;
    std::memcpy(buffer, p + 1, n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t SetMemberInfoText(CastMember *member, KvlHandle handle) {
    if (member == nullptr) return 0;
    // A script with a nonzero linked stamp keeps its text, and the call still reports success, so
    // 1 does not prove that the text was stored.
    if (member->type == kMemberTypeScript && ScriptDataOf(member)->linkedStamp != 0) return 1;
    size_t n = KvlGetHandleSize(handle);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(handle));
    // Drops one closing NUL, not a run of them: "abc" with its NUL is 4 bytes and is stored as 3.
    if (n > 0 && p[n - 1] == 0) --n;
    return SetMemberAttr(member, kAttrText, p, n);
}

int32_t SetMemberTextStyleRuns(CastMember *member, KvlHandle handle) {
    if (member == nullptr) return 0;
    if (member->type == kMemberTypeScript && IsMemberLinked(member)) return 1;
    return SetMemberAttr(member, kAttrStyleRuns, KvlHandleData(handle), KvlGetHandleSize(handle));
}

KvlHandle GetMemberTextStyleRuns(const CastMember *member) { return GetMemberAttr(member, kAttrStyleRuns); }

int32_t BuiltinPaletteOfName(const char *name) {
    if (name == nullptr) return 0;
    for (const BuiltinPalette &p : kBuiltinPalettes)
        if (KvlCompareNoCaseC(p.name, name) == 0) return p.number;
    return 0;
}

// Returns 1 and the ref of a match, where a type of -1 accepts any kind. `out` is set to member 0
// of cast 1 beforehand, so it is defined after a miss. A `castLib` of 0 searches the movie's casts
// in order, another value just that cast.
int32_t FindMemberByNameInCasts(MovieRecord *movie, int32_t castLib, const char *name, int32_t type, uint32_t *out) {
    if (out != nullptr) *out = MakeMemberRef(1, 0);
    if (name == nullptr) return 0;
    if (type == kMemberTypePalette) {
        // Built-in palettes come before members, so a palette member named "Rainbow" is not found
        // by a search for palettes. The ref then carries cast 0xFFFF and the negative palette
        // number.
        if (int32_t palette = BuiltinPaletteOfName(name)) {
            if (out != nullptr) *out = MakeMemberRef(0xFFFF, palette);
            return 1;
        }
    }
    size_t n = std::strlen(name);
    if (n > kNameMax) return 0;
    EngineSession *session = movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
    int32_t total = castLib != 0 ? 1 : MovieCastLibTotal(movie);
    // The first pass asks the name indexes of all the casts, the second walks the slots and fills
    // the indexes. An indexed match in cast 2 is therefore returned before an unindexed one in
    // cast 1.
    for (int32_t pass = 1; pass <= 2; ++pass) {
        for (int32_t i = 1; i <= total; ++i) {
            CastLib *cast = castLib != 0 ? GetCastLib(session, castLib) : MovieCastLib(movie, i);
            if (cast == nullptr || cast->members == nullptr) continue;
            if (pass == 1) {
                for (int32_t k = 0; k < KvlListCount(cast->nameIndex); ++k) {
                    uint32_t ref = 0;
                    KvlListGet(cast->nameIndex, k, &ref);
                    CastMember *m = GetMemberByRef(session, ref);
                    if (m == nullptr || !NamesEqual(m, name, n)) continue;
                    // A match of the wrong type ends the index scan for this cast. Another member
                    // with that name and the right type can still turn up in the second pass.
                    if (type != -1 && m->type != type) break;
                    if (out != nullptr) *out = ref;
                    return 1;
                }
                continue;
            }
            if (cast->nameIndex == nullptr) cast->nameIndex = KvlListNew(sizeof(uint32_t));
            for (int32_t k = 0; k < KvlListCount(cast->members); ++k) {
                auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, k));
                if (m->type == kMemberTypeNone || MemberAttrLength(m, kAttrName) == 0) continue;
                bool indexed = false;
                for (int32_t j = 0; j < KvlListCount(cast->nameIndex) && !indexed; ++j) {
                    uint32_t ref = 0;
                    KvlListGet(cast->nameIndex, j, &ref);
                    indexed = ref == m->ref;
                }
                // Each named member passed is indexed, whether it matches or not. The walk stops
                // at the first hit, so the slots behind it wait for a later search.
                if (!indexed && cast->nameIndex != nullptr) KvlListAppend(cast->nameIndex, &m->ref);
                if (!NamesEqual(m, name, n) || (type != -1 && m->type != type)) continue;
                if (out != nullptr) *out = m->ref;
                return 1;
            }
        }
    }
    return 0;
}

// ---- memory -------------------------------------------------------------------------------

int64_t MemberMemorySize(CastMember *member) {
    if (member == nullptr) return 0;
    int64_t total = 0;
    if (!SendMemberOp(member, nullptr, kMemberOpMemoryNow, reinterpret_cast<intptr_t>(&total))) return 0;
    return total;
}

// Loaded media are measured as they are now. For the rest, the type's handler is asked for the
// size the member would take once loaded, without loading it here, and a refused message gives 0.
int64_t MemberLoadedSize(CastMember *member) {
    if (member == nullptr) return 0;
    if (MemberMediaLoaded(member)) return MemberMemorySize(member);
    int64_t total = 0;
    if (!SendMemberOp(member, nullptr, kMemberOpMemoryLoaded, reinterpret_cast<intptr_t>(&total))) return 0;
    return total;
}
