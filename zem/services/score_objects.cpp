/*
 * Implements the object through which a score is edited and the channel objects that read and set
 * properties of its current frame. An access object holds a media owner and at most one edit. A
 * new score or the owner's media opens the edit, the frame slots work on it, and writing packs it
 * back to the owner. Channel objects share the counted edit record, not the access object, so they
 * can outlive it. Frame, channel and write slots refuse to run until an edit has been opened.
 */
#include "zem/services/score_objects.h"

#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "parlo/values/value_services.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/class_registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/score_access.h"

namespace {

const SnvGuid kScoreAccessClass = SNV_GUID(0xAC401B0C, 0x0000, 0xE120, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kFrameChannelClass = SNV_GUID(0xAC5E8E2A, 0x00FF, 0xB917, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kSoundChannelClass = SNV_GUID(0xAC5E8E85, 0x00FF, 0xCE77, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kSpriteChannelClass =
    SNV_GUID(0xAC5E8ED9, 0x00FF, 0xE22C, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kScoreAccessIid = SNV_IID_SCORE_ACCESS;
const SnvGuid kFrameChannelIid = SNV_IID_SCORE_FRAME_CHANNEL;
const SnvGuid kSoundChannelIid = SNV_IID_SCORE_SOUND_CHANNEL;
const SnvGuid kSpriteChannelIid = SNV_IID_SCORE_SPRITE_CHANNEL;

// Here self is an interface pointer, not the instance. InterfaceOwner finds the instance behind
// it, and the data block hangs off that.
ScoreAccessData *Access(void *self) { return static_cast<ScoreAccessData *>(SNV_INSTANCE_DATA(InterfaceOwner(self))); }
ScoreChannelData *Channel(void *self) {
    return static_cast<ScoreChannelData *>(SNV_INSTANCE_DATA(InterfaceOwner(self)));
}
// Reads an owner as an object whose first field points to its method table.
const SnvMediaOwnerMethods *Owner(void *owner) { return *static_cast<const SnvMediaOwnerMethods *const *>(owner); }

// Every slot runs under the object's movie, when it has one.
struct Guard {
    AnnexMovieGuard movie;
    // An object without a movie passes a null player, so the record is never dereferenced.
    explicit Guard(MovieRecord *record) : movie(record != nullptr ? record->player : nullptr) {}
};

// Replaces the record and moves the owner reference with it. An empty record just drops the old
// owner.
void SetMediaRecord(ScoreAccessData *d, const SnvMediaRecord &record) {
    void *old = d->media.owner;
    // The new owner is retained before the old one is released. Setting the same owner again with
    // a count of 1 goes 1, 2, 1; the other order would reach 0 and could free it while still in
    // use.
    if (record.owner != nullptr) Owner(record.owner)->addRef(record.owner);
    d->media = record;
    if (old != nullptr) Owner(old)->release(old);
}

// Closes the open edit and starts a fresh record, so that channel objects
// of the old one find it closed rather than reaching the new one.
SnvResult FreshEdit(ScoreAccessData *d) {
    // Closing comes before releasing because channels may still hold the record. With two channels
    // out the count is 3: the release leaves 2, and only the close makes those channels see a
    // finished edit.
    if (d->edit != nullptr) {
        CloseScoreEdit(d->edit);
        ReleaseScoreEdit(d->edit);
        d->edit = nullptr;
    }
    // Stays 0 until the caller has opened the new record, so a failed open is not marked as open.
    d->editOpen = 0;
    // An object an Annex made itself edits in the current session.
    if (d->session == nullptr) FindCurrentContext(nullptr, nullptr, nullptr, nullptr, &d->session, nullptr, nullptr);
    // The access object takes over the one reference that comes with the new record.
    d->edit = NewScoreEdit(d->session);
    return d->edit != nullptr ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

void ReleaseMediaData(SnvMediaDescriptor *media) {
    if (media->data != nullptr) KvlDisposeHandle(static_cast<KvlHandle>(media->data));
    media->data = nullptr;
}

// ---- IScoreAccess ----------------------------------------------------------------------------

SnvResult NewScore(void *self) {
    // An edit already open is discarded here without being written to the media owner.
    ScoreAccessData *d = Access(self);
    Guard guard(d->movie);
    SnvResult r = FreshEdit(d);
    if (r != SNV_OK) return r;
    r = OpenEmptyScoreEdit(d->edit, d->movie);
    if (r == SNV_OK) d->editOpen = 1;
    return r;
}

// Fetches the media before touching the current edit, so an owner that fails or has no getMedia
// leaves that edit as it was. Once FreshEdit has run, the old edit is gone even if opening the new
// one fails.
SnvResult EditMedia(void *self) {
    ScoreAccessData *d = Access(self);
    Guard guard(d->movie);
    if (d->media.owner == nullptr) return SNV_E_NO_MEDIA_OWNER;
    SnvMediaDescriptor media{};
    media.type = d->media.type;
    media.format = d->media.format;
    const SnvMediaOwnerMethods *m = Owner(d->media.owner);
    SnvResult r = m->getMedia != nullptr ? m->getMedia(d->media.owner, &media) : SNV_E_NOT_IMPLEMENTED;
    if (r != SNV_OK) return r;
    r = FreshEdit(d);
    if (r == SNV_OK) r = OpenScoreEdit(d->edit, d->movie, &media);
    if (r == SNV_OK) d->editOpen = 1;
    // Runs whether or not the open succeeded, since the fetched handle belongs to this function.
    ReleaseMediaData(&media);
    return r;
}

// Packs the edit and hands the result to the owner. The edit stays open, so more changes can be
// made and written again.
SnvResult WriteMedia(void *self) {
    ScoreAccessData *d = Access(self);
    Guard guard(d->movie);
    if (d->media.owner == nullptr) return SNV_E_NO_MEDIA_OWNER;
    if (!ScoreEditOpen(d->edit)) return SNV_E_NO_SCORE_EDIT;
    SnvMediaDescriptor media{};
    SnvResult r = PackScoreEdit(d->media.owner, d->edit, d->movie, &media);
    if (r != SNV_OK) return r;
    const SnvMediaOwnerMethods *m = Owner(d->media.owner);
    r = m->setMedia != nullptr ? m->setMedia(d->media.owner, &media) : SNV_E_NOT_IMPLEMENTED;
    // The handle is disposed of as soon as setMedia returns, so an owner must not keep the handle
    // itself.
    ReleaseMediaData(&media);
    return r;
}

SnvResult GetMediaRecord(void *self, SnvMediaRecord *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    ScoreAccessData *d = Access(self);
    *out = d->media;
    // The copy handed out carries its own reference, which the caller has to release.
    if (out->owner != nullptr) Owner(out->owner)->addRef(out->owner);
    return SNV_OK;
}

// Leaves an open edit alone: a later WriteMedia sends that edit to the new owner.
SnvResult SetMediaRecordSlot(void *self, const SnvMediaRecord *in) {
    if (in == nullptr) return SNV_E_BAD_ARGUMENT;
    SetMediaRecord(Access(self), *in);
    return SNV_OK;
}

// Pairs the owner with the standard score type and format. It loads nothing; EditMedia does that.
// A null owner detaches the current one.
SnvResult AttachMedia(void *self, void *owner) {
    SnvMediaDescriptor media{};
    InitScoreMediaDescriptor(&media);
    SetMediaRecord(Access(self), SnvMediaRecord{owner, media.type, media.format});
    return SNV_OK;
}

// The edit slots: each needs an open edit.
template <SnvResult (*Op)(ScoreEdit *)> SnvResult EditOp(void *self) {
    ScoreAccessData *d = Access(self);
    if (!ScoreEditOpen(d->edit)) return SNV_E_NO_SCORE_EDIT;
    Guard guard(d->movie);
    return Op(d->edit);
}
template <SnvResult (*Op)(ScoreEdit *, int32_t *)> SnvResult EditRead(void *self, int32_t *out) {
    // Cleared before the edit is checked, so a refused call leaves 0 rather than an old number.
    if (out != nullptr) *out = 0;
    ScoreAccessData *d = Access(self);
    if (!ScoreEditOpen(d->edit)) return SNV_E_NO_SCORE_EDIT;
    Guard guard(d->movie);
    return Op(d->edit, out);
}
SnvResult GoTo(void *self, int32_t frame) {
    ScoreAccessData *d = Access(self);
    if (!ScoreEditOpen(d->edit)) return SNV_E_NO_SCORE_EDIT;
    Guard guard(d->movie);
    return GoToEditFrame(d->edit, frame);
}

// Creates the channel object, then binds it to the current edit. Nothing after the creation can
// fail, so no path has to release a half-bound object.
SnvResult MakeChannel(ScoreAccessData *d, const SnvGuid &classId, const SnvGuid &iid, int32_t channel, void **out) {
    *out = nullptr;
    if (!ScoreEditOpen(d->edit)) return SNV_E_NO_SCORE_EDIT;
    void *made = nullptr;
    SnvResult r = ZemCreateInstance(AsZemGuid(&classId), AsZemGuid(&iid), &made);
    if (r != SNV_OK) return r;
    ScoreChannelData *c = Channel(made);
    // The channel's own reference, given back in ScoreChannelDestruct.
    RetainScoreEdit(d->edit);
    c->edit = d->edit;
    c->channel = channel;
    *out = made;
    return SNV_OK;
}
SnvResult FrameChannel(void *self, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // The frame channel has no number, so 0 fills the field.
    return MakeChannel(Access(self), kFrameChannelClass, kFrameChannelIid, 0, out);
}
SnvResult SoundChannelSlot(void *self, int32_t n, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    // The range counts only while an edit is open. Channel 3 then gives SNV_E_RANGE, but with no
    // open edit it falls through to MakeChannel and gives SNV_E_NO_SCORE_EDIT.
    if (ScoreEditOpen(Access(self)->edit) && (n < 1 || n > kScoreEditSoundChannels)) return SNV_E_RANGE;
    return MakeChannel(Access(self), kSoundChannelClass, kSoundChannelIid, n, out);
}
SnvResult SpriteChannelSlot(void *self, int32_t n, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    // Accepts 1 to 1000, so 0 and 1001 are refused; the closed-edit case is left to MakeChannel as
    // for sound.
    if (ScoreEditOpen(Access(self)->edit) && (n < 1 || n > kScoreEditSpriteChannels)) return SNV_E_RANGE;
    return MakeChannel(Access(self), kSpriteChannelClass, kSpriteChannelIid, n, out);
}

// ---- channel properties -------------------------------------------------------------------------

ScriptValue *V(SnvValue *v) { return reinterpret_cast<ScriptValue *>(v); }
// These casts convert nothing, so SnvValue and ScriptValue must keep the same layout.
const ScriptValue *V(const SnvValue *v) { return reinterpret_cast<const ScriptValue *>(v); }

// A channel slot: its edit open, under the edit's session's script
// context, errors left as result codes only.
template <typename Body> SnvResult ChannelCall(void *self, Body body) {
    ScoreChannelData *c = Channel(self);
    // Checked on every call, because the access object can close or replace the edit at any time
    // after the channel was made.
    if (!ScoreEditOpen(c->edit)) return SNV_E_NO_SCORE_EDIT;
    return body(c);
}

SnvResult FrameGet(void *self, SnvSymbol p, SnvValue *value) {
    // Blanked before the edit is checked, so a failed get leaves an empty value. Earlier contents
    // are not released, which is up to the caller.
    if (value != nullptr) *value = SnvValue{};
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    return ChannelCall(self, [&](ScoreChannelData *c) { return GetScoreFrameProp(c->edit, p, V(value)); });
}
SnvResult FrameSet(void *self, SnvSymbol p, const SnvValue *value) {
    return ChannelCall(self, [&](ScoreChannelData *c) { return SetScoreFrameProp(c->edit, p, V(value)); });
}
SnvResult SoundGet(void *self, SnvSymbol p, SnvValue *value) {
    if (value != nullptr) *value = SnvValue{};
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    return ChannelCall(self, [&](ScoreChannelData *c) {
        return GetScoreSoundProp(c->edit, static_cast<int32_t>(c->channel), p, V(value));
    });
}
SnvResult SoundSet(void *self, SnvSymbol p, const SnvValue *value) {
    return ChannelCall(self, [&](ScoreChannelData *c) {
        return SetScoreSoundProp(c->edit, static_cast<int32_t>(c->channel), p, V(value));
    });
}
SnvResult SpriteGet(void *self, SnvSymbol p, SnvValue *value) {
    if (value != nullptr) *value = SnvValue{};
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    return ChannelCall(self, [&](ScoreChannelData *c) {
        return GetScoreSpriteProp(c->edit, static_cast<int32_t>(c->channel), p, V(value));
    });
}
SnvResult SpriteSet(void *self, SnvSymbol p, const SnvValue *value) {
    return ChannelCall(self, [&](ScoreChannelData *c) {
        return SetScoreSpriteProp(c->edit, static_cast<int32_t>(c->channel), p, V(value));
    });
}

SnvResult ChannelIdentityGet(void *self, void *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // A raw copy: out needs room for a whole ScoreChannelData, and the edit pointer in it carries
    // no added reference.
    std::memcpy(out, SNV_INSTANCE_DATA(InterfaceOwner(self)), sizeof(ScoreChannelData));
    return SNV_OK;
}
// The binding made by MakeChannel is fixed; overwriting it from outside would upset the edit's
// reference count.
SnvResult ChannelIdentitySet(void *, const void *) { return SNV_E_REFUSED; }

} // namespace

// Filled by position, so the entries must keep the slot order of SnvScoreAccessMethods.
const SnvScoreAccessMethods kScoreAccessTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    NewScore,
    EditMedia,
    WriteMedia,
    GetMediaRecord,
    SetMediaRecordSlot,
    AttachMedia,
    EditOp<BeginEditRecording>,
    EditOp<EndEditRecording>,
    GoTo,
    EditRead<EditCurrentFrame>,
    EditRead<EditFrameCount>,
    EditOp<UpdateEditFrame>,
    EditOp<InsertEditFrame>,
    EditOp<InsertEditFrame>,
    EditOp<ClearEditFrame>,
    EditOp<DeleteEditFrame>,
    FrameChannel,
    SoundChannelSlot,
    SpriteChannelSlot,
};

const SnvScoreChannelMethods kFrameChannelTable = {SharedQueryInterface, SharedAddRef, SharedRelease, FrameGet,
                                                   FrameSet};
const SnvScoreChannelMethods kSoundChannelTable = {SharedQueryInterface, SharedAddRef, SharedRelease, SoundGet,
                                                   SoundSet};
const SnvScoreChannelMethods kSpriteChannelTable = {SharedQueryInterface, SharedAddRef, SharedRelease, SpriteGet,
                                                    SpriteSet};
const ChannelIdentityMethods kChannelIdentityTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                      ChannelIdentityGet, ChannelIdentitySet};

SnvResult ScoreAccessConstruct(SnvInstance *instance) {
    // The zeros matter: a null edit, owner and session are what FreshEdit, SetMediaRecord and the
    // destructor test for.
    std::memset(SNV_INSTANCE_DATA(instance), 0, sizeof(ScoreAccessData));
    return SNV_OK;
}

void ScoreAccessDestruct(SnvInstance *instance) {
    auto *d = static_cast<ScoreAccessData *>(SNV_INSTANCE_DATA(instance));
    if (d->edit != nullptr) {
        // Channels may outlive this object, so the edit is closed explicitly rather than left to
        // the last release.
        CloseScoreEdit(d->edit);
        ReleaseScoreEdit(d->edit);
        d->edit = nullptr;
    }
    SetMediaRecord(d, SnvMediaRecord{});
}

SnvResult ScoreChannelConstruct(SnvInstance *instance) {
    // Until MakeChannel binds it, the null edit makes property calls answer SNV_E_NO_SCORE_EDIT.
    std::memset(SNV_INSTANCE_DATA(instance), 0, sizeof(ScoreChannelData));
    return SNV_OK;
}

void ScoreChannelDestruct(SnvInstance *instance) {
    auto *c = static_cast<ScoreChannelData *>(SNV_INSTANCE_DATA(instance));
    // Gives up only this channel's reference; an edit still held by the access object stays open.
    ReleaseScoreEdit(c->edit);
    c->edit = nullptr;
}

// Makes an access object for a movie and session, optionally attached to an owner. The open flag
// has no effect without an owner.
SnvResult NewScoreAccessObject(MovieRecord *movie, EngineSession *session, void *owner, bool open, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    void *made = nullptr;
    SnvResult r = ZemCreateInstance(AsZemGuid(&kScoreAccessClass), AsZemGuid(&kScoreAccessIid), &made);
    if (r != SNV_OK) return r;
    ScoreAccessData *d = Access(made);
    // Session and movie are set before editMedia runs, since opening the edit uses both.
    d->session = session;
    d->movie = movie;
    *out = made;
    if (owner == nullptr) return SNV_OK;
    const auto *m = static_cast<const SnvScoreAccessMethods *const *>(made);
    r = (*m)->attachMedia(made, owner);
    if (r == SNV_OK && open) r = (*m)->editMedia(made);
    // Releasing the object also gives back the owner reference taken by attachMedia, through the
    // destructor.
    if (r != SNV_OK) {
        // A failure hands out nothing: the caller would never release it.
        (*m)->release(made);
        *out = nullptr;
    }
    return r;
}
