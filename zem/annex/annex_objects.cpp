/*
 * Implements the methods of the engine objects an Annex sprite calls back into, and the redraw
 * bookkeeping behind them. The methods find their state from the interface pointer: a surface
 * record for drawing, or two identity words that lead to a movie and a 1-based channel. Sprite
 * redraws go through InvalidateSpriteRect to the stage's update list, except that a callback made
 * outside stepState 1 only sets a bit in the channel, which FlushPostponedAnnexRedraws later turns
 * into an update. A redraw request lives from NewRedrawRequest to ReleaseRedrawRequest, and
 * RedrawRequested must be read before the release.
 */
#include "zem/annex/annex_objects.h"

#include <vector>

#include "chunkfile/movie_record.h"
#include "parlo/values/value.h"
#include "score/annex_sprites.h"
#include "score/draw_pass.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_members.h"
#include "zem/annex/annex_wrappers.h"
#include "zem/annex/ink_blit.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"
#include "zem/services/movie_objects.h"

#include "platform/memory.h"

// Needed here for its address alone, which SurfaceBehind compares with an object's method table.
extern const SnvSurfaceMethods kSurfaceTable; // zem/annex/annex_calls.cpp

namespace {

template <typename Methods> const Methods *M(void *object) { return *static_cast<const Methods *const *>(object); }

// The kind-area word of an Annex sprite that holds its callback flags.
constexpr int kCallbackFlagsWord = 3;

// Returns a reference, so callers set and clear bits in the channel itself.
SnvWord &CallbackWord(SpriteChannel *c) { return c->kindArea[kCallbackFlagsWord]; }

// ---- the masked draw of a surface --------------------------------------------------------

SurfaceRecord *SurfaceOf(void *self) { return static_cast<SurfaceRecord *>(SNV_INSTANCE_DATA(InterfaceOwner(self))); }

// The surface record behind another image-access object's drawing
// interface: only the engine's own surface interfaces are read.
const SurfaceRecord *SurfaceBehind(void *object) {
    if (object == nullptr) return nullptr;
    const void *table = static_cast<SnvInterfaceObject *>(object)->methods;
    // The address of the method table is what identifies an engine surface. With any other table
    // the instance data would have an unknown layout, so the object is not read further.
    if (table != &kSurfaceTable && table != &kSurfaceMaskedTable) return nullptr;
    return SurfaceOf(object);
}

// Copies from source to this surface through an optional mask. A null mask draws unmasked, but a
// mask that is not an engine surface is an error, not a draw without it.
SnvResult DrawFromMasked(void *self, void *source, void *mask, int32_t ink, const SnvRect *from, const SnvRect *to,
                         int32_t blend) {
    const SurfaceRecord *src = SurfaceBehind(source);
    if (src == nullptr) return SNV_E_BAD_ARGUMENT;
    const SurfaceRecord *m = nullptr;
    if (mask != nullptr && (m = SurfaceBehind(mask)) == nullptr) return SNV_E_BAD_ARGUMENT;
    InkBlitColours colours = DefaultInkBlitColours();
    // The level is clamped to 0..255 while the flag is taken from the unclamped value: 300 gives
    // level 255 and flag 1, and 0 gives level 0 and flag 0.
    colours.blendLevel = static_cast<uint32_t>(blend < 0 ? 0 : blend > 255 ? 255 : blend);
    colours.blendFlag = blend != 0 ? 1 : 0;
    return InkBlit(&src->descriptor, &SurfaceOf(self)->descriptor, from, to, ink, &colours, nullptr,
                   m != nullptr ? &m->descriptor : nullptr, 0);
}

// ---- redraw requests -------------------------------------------------------------------------

// Identity words: the movie, then {channel, flag} packed as the channel in
// the low half and the flag above it.
struct RedrawTarget {
    ScorePlayer *movie;
    int32_t channel;
};
// The targets the engine made: a target word is followed only when it is
// one of them (the identity interface lets anyone write the word).
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::vector<RedrawTarget *> &g_redrawTargets = *new std::vector<RedrawTarget *>;

// Word 0 holds the address of the request's RedrawTarget, word 1 whether a redraw was asked for.
uintptr_t *RedrawWords(void *self) { return IdentityWords(InterfaceOwner(self)); }

// The word is compared as a number and never dereferenced; one that matches no listed target gives
// null.
const RedrawTarget *LiveTarget(uintptr_t word) {
    for (RedrawTarget *t : g_redrawTargets)
        if (reinterpret_cast<uintptr_t>(t) == word) return t;
    return nullptr;
}

// A request that is no longer bound answers SNV_OK and does nothing, so a late call is harmless to
// the Annex that makes it.
SnvResult RedrawRect(void *self, const SnvRect *rect) {
    if (rect == nullptr) return SNV_E_BAD_ARGUMENT;
    uintptr_t *w = RedrawWords(self);
    const RedrawTarget *target = LiveTarget(w[0]);
    if (target == nullptr) return SNV_OK;
    // The flag records that a redraw was asked for, not that a rect was added: a hidden or
    // suppressed channel also answers 1. An empty rect or a missing channel leaves the flag as it
    // was.
    if (InvalidateSpriteRect(rect, AnnexChannelOf(target->movie, target->channel)) != 0) w[1] = 1;
    return SNV_OK;
}

SnvResult RedrawSprite(void *self) {
    uintptr_t *w = RedrawWords(self);
    const RedrawTarget *target = LiveTarget(w[0]);
    if (target == nullptr) return SNV_OK;
    SpriteChannel *c = AnnexChannelOf(target->movie, target->channel);
    // Tested here, before InvalidateSpriteRect can do so, because the bounding rect is read from
    // the channel first.
    if (c == nullptr) return SNV_OK;
    const SnvRect r{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
    if (InvalidateSpriteRect(&r, c) != 0) w[1] = 1;
    return SNV_OK;
}

// ---- sprite callbacks --------------------------------------------------------------------------

struct CallbackIdentity {
    ScorePlayer *movie;
    int32_t channel;
};
// Word 0 is the movie pointer and word 1 the channel number. The channel record is looked up from
// them on each call and not held, so a callback acts on what the channel contains now.
CallbackIdentity IdentityOf(void *self) {
    const uintptr_t *w = IdentityWords(InterfaceOwner(self));
    return {reinterpret_cast<ScorePlayer *>(w[0]), static_cast<int32_t>(w[1])};
}

// Null also when the channel now draws something other than an Annex, since the callback flags
// have their meaning only in an Annex sprite's kind area.
SpriteChannel *AnnexSpriteChannel(const CallbackIdentity &id) {
    SpriteChannel *c = AnnexChannelOf(id.movie, id.channel);
    return c != nullptr && c->drawKind == kDrawKindAnnex ? c : nullptr;
}

SnvResult CallbackInvalidate(void *self) {
    const CallbackIdentity id = IdentityOf(self);
    SpriteChannel *c = AnnexSpriteChannel(id);
    if (c == nullptr) return SNV_OK;
    // A channel was found, so the movie is known not to be null here.
    AnnexMovieGuard guard(id.movie);
    if (id.movie->stepState == 1) {
        // Between frames: on the update list at once.
        const SnvRect r{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
        InvalidateSpriteRect(&r, c);
        // A redraw postponed earlier is covered by this rect; without clearing the bit the next
        // flush would add it again.
        CallbackWord(c) &= ~SnvWord{kAnnexRedrawPostponed};
    } else {
        // One bit stands for any number of requests, because the flush adds the whole bounding
        // rect once.
        CallbackWord(c) |= kAnnexRedrawPostponed;
    }
    return SNV_OK;
}

// Marks this sprite and then asks for a redraw of the sprites that use the same member, as the
// media belongs to the member. In the code here the bit is cleared only by the flush, together
// with a postponed redraw.
SnvResult CallbackMediaChanged(void *self) {
    const CallbackIdentity id = IdentityOf(self);
    SpriteChannel *c = AnnexSpriteChannel(id);
    if (c == nullptr) return SNV_OK;
    AnnexMovieGuard guard(id.movie);
    CallbackWord(c) |= kAnnexMediaChanged;
    RedrawSpritesUsingMember(id.movie, c->memberRef, 0);
    return SNV_OK;
}

// The message is for the asset, so the member's type is checked instead of the channel's draw
// kind. A link missing on the way from channel to asset answers SNV_OK. AnnexAssetNotify pushes
// the movie guard itself.
SnvResult CallbackNotifyAsset(void *self, intptr_t a, intptr_t b) {
    const CallbackIdentity id = IdentityOf(self);
    SpriteChannel *c = AnnexChannelOf(id.movie, id.channel);
    if (c == nullptr) return SNV_OK;
    CastMember *member = ChannelMember(id.movie, c);
    if (member == nullptr || member->type != kMemberTypeAnnex) return SNV_OK;
    void *asset = AnnexMemberAsset(member);
    if (asset == nullptr) return SNV_OK;
    return AnnexAssetNotify(id.movie, asset, a, b);
}

SnvResult ContextMovie(void *self, void **movie) {
    if (movie == nullptr) return SNV_E_BAD_ARGUMENT;
    *movie = nullptr;
    return KeptMovieObject(IdentityOf(self).movie, movie);
}

SnvResult ContextChannel(void *self, int32_t *channel) {
    if (channel == nullptr) return SNV_E_BAD_ARGUMENT;
    *channel = IdentityOf(self).channel;
    return SNV_OK;
}

SnvResult ContextSendEvent(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result,
                           uint8_t *handled) {
    // Both outputs are reset before the arguments are checked, so on each early return handled is
    // 0 and the result is empty.
    if (handled != nullptr) *handled = 0;
    if (result != nullptr) *result = {};
    if (argCount < 0 || (argCount > 0 && args == nullptr)) return SNV_E_BAD_ARGUMENT;
    const CallbackIdentity id = IdentityOf(self);
    SpriteChannel *c = AnnexChannelOf(id.movie, id.channel);
    MovieRecord *record = id.movie != nullptr ? id.movie->record : nullptr;
    // An event with no channel, record or stage to go to is no error: it answers SNV_OK with
    // handled left at 0.
    if (c == nullptr || record == nullptr || record->stage == nullptr) return SNV_OK;
    AnnexMovieGuard guard(id.movie);
    // The casts rely on SnvValue and ScriptValue having the same layout; a change to either must
    // keep that.
    const int32_t took =
        SendSpriteEvent(record->stage, id.movie, id.channel, handler, argCount,
                        reinterpret_cast<const ScriptValue *>(args), reinterpret_cast<ScriptValue *>(result));
    if (handled != nullptr) *handled = took != 0 ? 1 : 0;
    return SNV_OK;
}

// The headless support layer has nowhere to show a passing text.
SnvResult ShowTextAt(void *, int32_t, int32_t, const char *text) {
    return text != nullptr ? SNV_E_REFUSED : SNV_E_BAD_ARGUMENT;
}

} // namespace

// The entries of these tables are positional and must follow the order of their method structs;
// the three shared methods come first in each.
extern const SnvSurfaceMaskedMethods kSurfaceMaskedTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                            DrawFromMasked};
extern const SnvRedrawRequestMethods kRedrawRequestTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                            RedrawRect, RedrawSprite};
extern const SnvSpriteCallbackMethods kSpriteCallbackTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, CallbackInvalidate, CallbackMediaChanged, CallbackNotifyAsset};
extern const SnvSpriteContextMethods kSpriteContextTable = {SharedQueryInterface, SharedAddRef,   SharedRelease,
                                                            ContextMovie,         ContextChannel, ContextSendEvent};
extern const SnvSpriteTextMethods kSpriteTextTable = {SharedQueryInterface, SharedAddRef, SharedRelease, ShowTextAt};

// The number must lie within both channelCount and channelRecords. With a count of 48 but 30
// records, channel 30 gives channels[29] and channel 31 gives null.
SpriteChannel *AnnexChannelOf(ScorePlayer *movie, int32_t channel) {
    if (movie == nullptr || movie->channels == nullptr || channel < 1 || channel > movie->channelCount ||
        channel > movie->channelRecords)
        return nullptr;
    return &movie->channels[channel - 1];
}

int32_t InvalidateSpriteRect(const SnvRect *rect, SpriteChannel *channel) {
    if (rect == nullptr || channel == nullptr) return 0;
    // The edges are put in order first, so a flipped rect is accepted: left 30, top 10, right 10,
    // bottom 20 becomes 10, 10, 30, 20. After that only equal edges can mean an empty rect.
    const StageRect r{
        rect->left < rect->right ? rect->left : rect->right, rect->top < rect->bottom ? rect->top : rect->bottom,
        rect->left < rect->right ? rect->right : rect->left, rect->top < rect->bottom ? rect->bottom : rect->top};
    if (r.left == r.right || r.top == r.bottom) return 0;
    if (channel->suppressInvalidation != 0 || (channel->displayFlags & kSpriteHidden) != 0) return 1;
    StageBuffer *stage = ChannelStage(channel);
    // A channel without a stage still answers 1, although nothing is added.
    if (stage != nullptr) AddUpdateRect(&stage->update, r, 0);
    return 1;
}

// Null when the object or its target cannot be made. The caller must finish with
// ReleaseRedrawRequest, because releasing the interface alone would leave the target in the list.
void *NewRedrawRequest(ScorePlayer *movie, int32_t channel) {
    static const SnvGuid kRedrawIid = SNV_IID_REDRAW_REQUEST;
    void *made = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kRedrawRequestObjectClass), AsZemGuid(&kRedrawIid), &made) != SNV_OK)
        return nullptr;
    // The target lives beside the object's two words: the class's data is
    // the target word and the flag word.
    auto *target = static_cast<RedrawTarget *>(KvlNewPtrClear(sizeof(RedrawTarget)));
    // The object exists already at this point and must be given back before failing.
    if (target == nullptr) {
        ReleaseAnnexObject(made);
        return nullptr;
    }
    *target = {movie, channel};
    g_redrawTargets.push_back(target);
    uintptr_t *w = RedrawWords(made);
    w[0] = reinterpret_cast<uintptr_t>(target);
    w[1] = 0;
    return made;
}

// Only the low byte of the flag word counts.
bool RedrawRequested(void *request) { return request != nullptr && (RedrawWords(request)[1] & 0xFF) != 0; }

// Frees the target, unbinds the object and then drops the engine's reference, in that order.
void ReleaseRedrawRequest(void *request) {
    if (request == nullptr) return;
    uintptr_t *w = RedrawWords(request);
    for (size_t i = 0; i < g_redrawTargets.size(); ++i)
        if (reinterpret_cast<uintptr_t>(g_redrawTargets[i]) == w[0]) {
            KvlDisposePtr(g_redrawTargets[i]);
            // The last entry fills the gap, as the order of the list has no meaning: A, B, C
            // without B becomes A, C.
            g_redrawTargets[i] = g_redrawTargets.back();
            g_redrawTargets.pop_back();
            break;
        }
    // Must be cleared while the object is still held. A reference kept elsewhere then matches no
    // target, even if a later target is allocated at the old address.
    w[0] = 0;
    ReleaseAnnexObject(request);
}

uint32_t AnnexCallbackFlags(const SpriteChannel *channel) {
    return channel != nullptr ? static_cast<uint32_t>(channel->kindArea[kCallbackFlagsWord]) : 0;
}

void FlushPostponedAnnexRedraws(ScorePlayer *movie) {
    if (movie == nullptr || movie->channels == nullptr) return;
    for (int32_t i = 0; i < movie->channelCount && i < movie->channelRecords; ++i) {
        SpriteChannel *c = &movie->channels[i];
        if (c->drawKind != kDrawKindAnnex || !(CallbackWord(c) & kAnnexRedrawPostponed)) continue;
        // Both bits go together, and other bits of the word stay: 0x31 becomes 0x01. A sprite with
        // only the media-changed bit was skipped above and keeps it.
        CallbackWord(c) &= ~SnvWord{kAnnexRedrawPostponed | kAnnexMediaChanged};
        const SnvRect r{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
        InvalidateSpriteRect(&r, c);
    }
}
