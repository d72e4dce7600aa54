/*
 * Takes bitmap, shape and picture sprites from set-up to pixels. A prepare function sets the
 * channel's drawKind, geometry and ink results, and the draw functions rely on these, so
 * preparation has to come first. A bitmap or picture draw takes a use of the member, asks the
 * member's handler for its image, hands that to DrawImageSprite, records any error and gives the
 * use back. Bitmap sprites also keep their choice of matte or mask in the channel's kindArea
 * words; it is made at the first draw or matte request and stays until preparation, release or an
 * uncached request resets it. DrawSpriteOfKind picks the draw by drawKind and lays the hilite over
 * the result.
 */
#include "score/sprite_kinds.h"

#include <cstring>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/media_members.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/members.h"
#include "cast/shape_member.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "score/annex_sprites.h"
#include "score/blitter.h"
#include "score/draw_pass.h"
#include "score/inks.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"
#include "score/text_sprites.h"
#include "score/video_sprites.h"

#include "platform/gfx.h"
#include "platform/screen.h"

namespace {

constexpr int32_t kMemberPropDepth = 61;
constexpr int32_t kInkMatte = 8;
constexpr int32_t kInkMask = 9;

// The handler writes its answer through the address of v, passed as an integer. v starts as zeros,
// and ok is false for a null member or a refused property, so callers test ok before they trust a
// zero.
SnvMemberValue AskMember(ScorePlayer *player, CastMember *member, int32_t property, bool *ok) {
    SnvMemberValue v{};
    *ok = member != nullptr &&
          SendMemberOp(member, player, kMemberOpGetProperty, property, reinterpret_cast<intptr_t>(&v)) != 0;
    return v;
}

// The image pointer travels in the first word of the answer. It is borrowed from the member: the
// draw functions hold a use of the member for as long as they work with it, and do not dispose of
// it.
KvlImage *MemberImage(ScorePlayer *player, CastMember *member) {
    bool ok = false;
    SnvMemberValue v = AskMember(player, member, kMemberPropImage, &ok);
    return ok ? reinterpret_cast<KvlImage *>(v.word[0]) : nullptr;
}

// Falls back on the image's own depth when the handler refuses the property or answers zero or
// less. The result is 0 when there is no image either.
int32_t MemberDepth(ScorePlayer *player, CastMember *member) {
    bool ok = false;
    SnvMemberValue v = AskMember(player, member, kMemberPropDepth, &ok);
    if (ok && v.word[0] > 0) return static_cast<int32_t>(v.word[0]);
    KvlImage *image = MemberImage(player, member);
    return image != nullptr ? image->depth : 0;
}

// The member after the sprite's in the same cast: the mask of ink 9.
CastMember *NextMember(CastMember *member) {
    if (member == nullptr) return nullptr;
    // The member number sits in the high 16 bits of a reference, so adding 0x10000 steps the
    // number by one and leaves the cast alone: 0x00050001 becomes 0x00060001.
    return GetMemberByRef(member->session, member->ref + 0x10000u);
}

// A null member is allowed and leaves the mask fields at zero, which is how shapes ask for the
// movie's ink rules alone.
InkContext InkContextFor(ScorePlayer *player, CastMember *member) {
    InkContext ctx{};
    if (player != nullptr && player->record != nullptr) ctx.olderRules = player->record->config.optionBits & 1;
    if (CastMember *next = NextMember(member)) {
        ctx.maskMemberType = next->type;
        // Only these two types can serve as a mask, so the depth is asked of no other; the type is
        // passed on in either case.
        if (next->type == kMemberTypeBitmap || next->type == kMemberTypeOle)
            ctx.maskMemberDepth = MemberDepth(player, next);
    }
    return ctx;
}

void RecordDrawError(ScorePlayer *player, CastMember *member, int32_t code, bool failed) {
    EngineSession *es = player != nullptr ? player->session : nullptr;
    if (es == nullptr) return;
    // Goes on in two cases: the draw failed and the session holds no error yet, or the graphics
    // library flags a failure of its own, even if the draw answered success. A plain failure thus
    // does not replace an error recorded earlier.
    if (!((failed && GetSessionError(es) == 0) || KvlGfxDrawingFailed())) return;
    // Read before the clear on the next line, which would lose it.
    const int32_t last = KvlGfxLastError();
    KvlGfxClearError();
    // The library's last error decides; none recorded means nothing to report.
    if (last == kKvlGfxErrMemory) SetSessionError(es, kErrOutOfMemorySprite);
    else if (last != 0) ReportMemberError(member, code);
}

// The kind area holds plain words, so the region pointer is stored as an integer and cast back
// here.
KvlRegion *OwnedMatte(SpriteChannel *c) { return reinterpret_cast<KvlRegion *>(c->kindArea[kBitmapMatteRegion]); }

// Zeroing the word after the dispose prevents a second dispose of the same region and makes
// SourceRegion build a new one when next asked.
void DropMatte(SpriteChannel *c) {
    KvlRegionDispose(OwnedMatte(c));
    c->kindArea[kBitmapMatteRegion] = 0;
}

// The matte or mask a member of the bitmap handler keeps with its image:
// made on the first ask, dropped when the image changes or goes. Null for a
// member another handler serves, which keeps none.
const KvlRegion *MemberKeptRegion(ScorePlayer *player, CastMember *member, bool mask) {
    // Tests the handler that serves the member and not its type number, because the two calls
    // below belong to that handler's members.
    const MemberProc proc = MemberProcOfType(member->type);
    if (proc != BitmapMemberProc && proc != OleMemberProc) return nullptr;
    return mask ? BitmapMaskRegion(player, member) : BitmapMatte(player, member);
}

// The region a bitmap sprite draws and hit-tests through: the one its
// source member keeps, or, for a member whose handler keeps none, one made
// for the channel from the member's image once per set-up.
const KvlRegion *SourceRegion(ScorePlayer *player, SpriteChannel *c, CastMember *member) {
    // Relies on the choice BitmapSpriteMaskInfo or SpriteMatte has stored: 1 reads the sprite's
    // own member, 2 looks the mask member up by its stored reference, which may no longer resolve.
    const SnvWord source = c->kindArea[kBitmapMatteSource];
    if (source == 0) return nullptr;
    CastMember *from =
        source == 2 ? GetMemberByRef(member->session, static_cast<uint32_t>(c->kindArea[kBitmapMatteRef])) : member;
    if (from == nullptr) return nullptr;
    if (const KvlRegion *kept = MemberKeptRegion(player, from, source == 2)) return kept;
    // Built once and then reused by later draws until DropMatte. A failed build leaves the word at
    // 0, so the next call tries again.
    if (OwnedMatte(c) == nullptr) {
        // Only a mask member needs a use taken here; for source 1 both callers already hold one on
        // the sprite's member.
        const bool used = source == 2 && UseMember(player, from) != 0;
        if (KvlImage *image = MemberImage(player, from))
            c->kindArea[kBitmapMatteRegion] =
                reinterpret_cast<SnvWord>(source == 2 ? KvlMakeMask(image) : KvlMakeMatte(image));
        if (used) UnuseMember(from);
    }
    return OwnedMatte(c);
}

// The matte source of a bitmap sprite: its member's own matte for the
// software inks, the mask member's mask for ink 9; chosen once per set-up.
void BitmapSpriteMaskInfo(ScorePlayer *player, SpriteChannel *c, CastMember *member) {
    // A choice already made stands until something sets the source word back to 0.
    if (c->kindArea[kBitmapMatteSource] != 0 || member == nullptr) return;
    // Tested before the mask ink, so a software-drawn sprite with ink 9 takes its own member's
    // matte and not the mask.
    if (c->drawFlags & kSpriteDrawSoftware) {
        c->kindArea[kBitmapMatteSource] = 1;
        c->kindArea[kBitmapMatteRef] = member->ref;
        return;
    }
    if ((c->ink & kSpriteInkMask) == kInkMask && (c->drawFlags & kSpriteDrawMaskMember)) {
        CastMember *mask = NextMember(member);
        // Leaving here, or when the mask cannot be used, keeps the source at 0: the sprite draws
        // without a region and the choice is tried again next time.
        if (mask == nullptr || (mask->type != kMemberTypeBitmap && mask->type != kMemberTypeOle)) return;
        if (!UseMember(player, mask)) return;
        bool ok = false;
        // Read while the mask is in use and kept on the channel, so that DrawBitmapSprite can line
        // the two registration points up without asking again.
        SnvMemberValue reg = AskMember(player, mask, kMemberPropRegPoint, &ok);
        c->kindArea[kBitmapMaskRegX] = ok ? reg.word[0] : 0;
        c->kindArea[kBitmapMaskRegY] = ok ? reg.word[1] : 0;
        UnuseMember(mask);
        c->kindArea[kBitmapMatteSource] = 2;
        c->kindArea[kBitmapMatteRef] = mask->ref;
    }
}

KvlRect Kvl(const StageRect &r) { return KvlRect{r.left, r.top, r.right, r.bottom}; }

} // namespace

// Gathers what the drawing layer needs for one draw. A null player is accepted and gives null
// colours and patterns, and a tile lookup that answers 0.
SpriteDrawContext SpriteDrawContextOf(ScorePlayer *player, KvlPort *port) {
    SpriteDrawContext ctx{};
    ctx.port = port;
    // The colours come from the stage of the player that owns it, which need not be the player
    // passed in.
    StageBuffer *stage = player != nullptr ? GetStageOwnerPlayer(player)->stage : nullptr;
    ctx.colours = stage != nullptr && stage->offscreen != nullptr ? stage->offscreen->colorTable : nullptr;
    EngineSession *es = player != nullptr ? player->session : nullptr;
    PlayerHooks *hooks = es != nullptr ? es->hooks : nullptr;
    // The pattern block is used only if it is long enough for all 56 entries, since the drawing
    // layer indexes it without knowing its length.
    if (hooks != nullptr && hooks->fillPatterns != nullptr &&
        hooks->fillPatternBytes >= static_cast<size_t>(kBuiltinPatterns) * sizeof(KvlPattern))
        ctx.patterns = reinterpret_cast<const KvlPattern *>(hooks->fillPatterns);
    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // SpriteTileProc. The player reaches it through tileContext instead.
    ctx.tile = [](void *context, int32_t tile, KvlImage **image, KvlRect *rect) -> int32_t {
        auto *p = static_cast<ScorePlayer *>(context);
        if (p == nullptr || p->record == nullptr || tile < 0 || tile >= kTileCount) return 0;
        const TileEntry &e = p->record->tiles.entries[tile];
        // A negative left or top is raised to 0 while right and bottom stay: -4, 0, 16, 16 becomes
        // 0, 0, 16, 16. A rect left empty is replaced below by the whole image.
        const KvlRect r{e.left < 0 ? 0 : e.left, e.top < 0 ? 0 : e.top, e.right, e.bottom};
        // No member number in the high half means a built-in tile, taken from the blitter's slot
        // with the same index.
        if ((e.member >> 16) == 0) {
            PlayerHooks *h = p->session != nullptr ? p->session->hooks : nullptr;
            KvlImage *builtin = h != nullptr ? GetBlitterImageSlot(h->blitter, tile) : nullptr;
            if (builtin == nullptr) return 0;
            *image = builtin;
            *rect = KvlRectEmpty(r) ? KvlRect{0, 0, builtin->width, builtin->height} : r;
            return 1;
        }
        CastMember *m = GetMemberByMovieRef(p->record, e.member);
        if (m == nullptr) return 0;
        if (m->type != kMemberTypeBitmap) return 2;
        KvlImage *img = UseMember(p, m) ? MemberImage(p, m) : nullptr;
        if (m->useCount > 0) UnuseMember(m);
        if (img == nullptr) return 0;
        *image = img;
        *rect = KvlRectEmpty(r) ? KvlRect{0, 0, img->width, img->height} : r;
        return 1;
    };
    // Has to be the ScorePlayer itself, because the lookup casts it back without a check, and it
    // must outlive the context.
    ctx.tileContext = player;
    return ctx;
}

// ---- bitmaps -------------------------------------------------------------------------------

int32_t PrepareBitmapSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member, uint32_t changes) {
    if (member == nullptr || (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle)) return 0;
    // The matte depends on the member and the ink alone; a sprite that only
    // moves or changes size keeps it.
    const uint32_t remakeMatte = kChangeType | kChangeMember | kChangeInk | kChangeStretch | kChangeMediaReady;
    // A changed member reference also counts, so a matte made for one member is not carried over
    // to another even if the change bits do not say so.
    if (c->drawKind != kDrawKindBitmap || (changes & remakeMatte) || c->kindArea[kBitmapMatteRef] != member->ref) {
        DropMatte(c);
        c->kindArea[kBitmapMatteSource] = 0;
    }
    c->drawKind = kDrawKindBitmap;
    // Failing to get a use does not stop the set-up; the result is kept so that the use is given
    // back only if it was taken.
    const bool used = UseMember(player, member) != 0;
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    ComputeSpriteGeometry(c, &g, player);
    // The second argument tells one-bit images from deeper ones: depth 8 passes 1, while depth 1,
    // or an unknown depth of 0, passes 0.
    PrepareSpriteInk(c, MemberDepth(player, member) >= 2 ? 1 : 0, InkContextFor(player, member));
    bool ok = false;
    // Asked after PrepareSpriteInk so that the clearing below has the last word on the opaque-copy
    // flag.
    SnvMemberValue flags = AskMember(player, member, kMemberPropBitmapFlags, &ok);
    if (ok && flags.word[4] != 0) c->drawFlags &= ~kSpriteDrawOpaqueCopy; // the alpha channel is in use
    if (used) UnuseMember(member);
    c->stateFlags |= kSpriteActive | kSpritePrepared;
    return 1;
}

// Clears the source along with the region, so a channel used again makes a fresh choice. Calling
// it twice does no harm, as the region word is already 0.
void ReleaseBitmapSprite(SpriteChannel *c) {
    if (c == nullptr) return;
    DropMatte(c);
    c->kindArea[kBitmapMatteSource] = 0;
}

// Passing 0 for useCached throws away both the region and the choice before they are made again.
// The result is borrowed and may be the region the member itself keeps, so callers must copy it
// before changing it.
const KvlRegion *SpriteMatte(ScorePlayer *player, SpriteChannel *c, int32_t useCached) {
    if (c == nullptr || c->drawKind != kDrawKindBitmap) return nullptr;
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || !UseMember(player, member)) return nullptr;
    if (!useCached) {
        DropMatte(c);
        c->kindArea[kBitmapMatteSource] = 0;
    }
    BitmapSpriteMaskInfo(player, c, member);
    // Reached when the ink is drawn without software help and no source was chosen. The choice
    // made here stays on the channel, so later draws pass this region too until it is reset.
    if (c->kindArea[kBitmapMatteSource] == 0 && (c->ink & kSpriteInkMask) == kInkMatte) {
        // A hit test or sprite test asks for the matte of a matte-ink sprite.
        c->kindArea[kBitmapMatteSource] = 1;
        c->kindArea[kBitmapMatteRef] = member->ref;
    }
    const KvlRegion *region = SourceRegion(player, c, member);
    UnuseMember(member);
    return region;
}

int32_t DrawBitmapSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle)) return 0;
    if (!UseMember(player, member)) return 0;
    // Must come before SourceRegion and the offset below, which both read the kindArea words it
    // fills.
    BitmapSpriteMaskInfo(player, c, member);
    KvlImage *image = MemberImage(player, member);
    // The member's rect moved to the origin, since image pixels count from 0: 10, 20, 110, 70
    // becomes 0, 0, 100, 50.
    const KvlRect src{0, 0, c->memberRect.right - c->memberRect.left, c->memberRect.bottom - c->memberRect.top};
    int32_t dx = 0, dy = 0;
    if (c->kindArea[kBitmapMatteSource] == 2) {
        // Moves the mask so its registration point falls on the image's. With the image's at 50,
        // 40 and the mask's at 20, 10, the mask moves by 30, 30.
        dx = c->regPoint[0] - static_cast<int32_t>(c->kindArea[kBitmapMaskRegX]);
        dy = c->regPoint[1] - static_cast<int32_t>(c->kindArea[kBitmapMaskRegY]);
    }
    // Drops errors left by earlier drawing, so that RecordDrawError blames this member only for
    // what happens from here on, making the region included.
    KvlGfxClearError();
    int32_t drawn = image != nullptr ? DrawImageSprite(SpriteDrawContextOf(player, port), c, image, src,
                                                       SourceRegion(player, c, member), dx, dy)
                                     : 0;
    RecordDrawError(player, member, kErrCompositeBitmap, drawn == 0);
    UnuseMember(member);
    return drawn;
}

int32_t DrawBitmapHilite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    const KvlRegion *matte = SpriteMatte(player, c, 1);
    if (c->plain) {
        // The matte is in unscaled member coordinates and would not fit a scaled sprite, so that
        // case inverts the whole bounding rect, as does a sprite without a matte.
        if (matte == nullptr || SpriteIsScaled(c)) return KvlInvertRect(port, Kvl(c->boundingRect)) ? 1 : 0;
        // Works on a copy, because the offset below would otherwise shift the matte that the
        // member or channel keeps for later draws.
        KvlRegion *moved = KvlRegionNew();
        if (moved == nullptr || !KvlRegionCopy(moved, matte)) {
            KvlRegionDispose(moved);
            return 0;
        }
        // Takes the matte from member coordinates to the port: its point 0, 0 lands on the
        // bounding rect's top left corner.
        KvlRegionOffset(moved, c->boundingRect.left, c->boundingRect.top);
        bool ok = KvlInvertRegion(port, moved);
        KvlRegionDispose(moved);
        return ok ? 1 : 0;
    }
    // A turned sprite: the quad's pixels inside the port's clip are inverted
    // (a quad of any size costs no more than the clip).
    KvlPortState saved{};
    KvlPortSave(port, &saved);
    bool ok = true;
    KvlRect b{};
    if (!KvlRectIntersect(KvlQuadBounds(c->quad), port->clip, &b)) return 1;
    // A pixel belongs to the quad when its centre does: pixel 10, 20 is tested at 10.5, 20.5 and
    // inverted as the rect 10, 20, 11, 21.
    for (int32_t y = b.top; y < b.bottom && ok; ++y)
        for (int32_t x = b.left; x < b.right; ++x)
            if (KvlPointInQuad(c->quad, x + 0.5, y + 0.5)) ok = KvlInvertRect(port, KvlRect{x, y, x + 1, y + 1});
    KvlPortRestore(port, &saved);
    return ok ? 1 : 0;
}

// Only matte ink lets clicks depend on the image's outline; for other inks the test gets no
// region.
uint32_t HitTestBitmapSprite(ScorePlayer *player, SpriteChannel *c, int32_t x, int32_t y, uint32_t eventMask) {
    const KvlRegion *matte = (c->ink & kSpriteInkMask) == kInkMatte ? SpriteMatte(player, c, 1) : nullptr;
    return HitTestSpriteAtPointWith(c, matte, x, y, eventMask);
}

// Repeats the ink, flag and type tests of BitmapSpriteMaskInfo but neither takes a use of the mask
// nor writes the kindArea words, so it can be asked at any time after preparation.
uint32_t SpriteMaskMemberRef(ScorePlayer *player, SpriteChannel *c) {
    if (c == nullptr || (c->ink & kSpriteInkMask) != kInkMask || !(c->drawFlags & kSpriteDrawMaskMember)) return 0;
    CastMember *mask = NextMember(ChannelMember(player, c));
    return mask != nullptr && (mask->type == kMemberTypeBitmap || mask->type == kMemberTypeOle) ? mask->ref : 0;
}

// ---- shapes ----------------------------------------------------------------------------------

uint32_t TileMemberRef(ScorePlayer *player, int32_t tile) {
    // Tiles count from 0 here, and both ends are checked before the table is indexed.
    if (player == nullptr || player->record == nullptr || tile < 0 || tile >= kTileCount) return 0;
    const uint32_t ref = player->record->tiles.entries[tile].member;
    return (ref >> 16) != 0 ? ref : 0;
}

int32_t PrepareShapeSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member) {
    (void)member; // shape members take the score size too
    c->drawKind = kDrawKindShape;
    // No member geometry is passed, so the size comes from the channel.
    ComputeSpriteGeometry(c, nullptr, player);
    PrepareSpriteInk(c, 1, InkContextFor(player, nullptr));
    c->drawFlags &= ~kSpriteDrawOpaqueCopy;
    c->stateFlags |= kSpriteActive | kSpritePrepared;
    return 1;
}

int32_t DrawShape(ScorePlayer *player, KvlPort *port, SpriteChannel *c, int32_t spriteType, int32_t pattern) {
    return DrawShapeWith(SpriteDrawContextOf(player, port), c, spriteType, pattern);
}

int32_t DrawShapeSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    int32_t type = c->spriteType;
    // Type 16 leaves the shape to the cast member, so the type to draw is looked up from it; other
    // types name their shape themselves.
    if (type == 16) {
        CastMember *member = ChannelMember(player, c);
        // A line shape member that is not "filled" is not drawn.
        if (member != nullptr && member->type == kMemberTypeShape && ShapeDataOf(member)->kind == kShapeKindLine &&
            ShapeDataOf(member)->filled == 0)
            return 1;
        type = SpriteTypeFromMember(player, member);
    }
    return DrawShape(player, port, c, type, ChannelPatternRef(player, c));
}

// Builds a temporary channel by hand in place of a prepared one. Changes go to the copy, so the
// sprite given as like stays as it was.
int32_t DrawShapeMember(ScorePlayer *player, const SpriteChannel *like, KvlPort *port, CastMember *member,
                        const StageRect &rect) {
    if (port == nullptr || member == nullptr || member->type != kMemberTypeShape) return 0;
    const ShapeTypeData &shape = *ShapeDataOf(member);
    SpriteChannel c{};
    // Copies the words of the kind area as they are. The copy must not be released, since a region
    // it points to would still belong to the other channel.
    if (like != nullptr) c = *like;
    c.player = player;
    c.spriteType = 16;
    c.drawKind = kDrawKindShape;
    c.memberRef = member->ref;
    c.member = member;
    // Both rects are set directly because ComputeSpriteGeometry is not run for this channel.
    c.boundingRect = rect;
    c.memberRect = rect;
    // Three bytes hold the colour; the fourth, when not zero, marks it as RGB and sets the
    // matching score flag below. Both flags are cleared first so that those of like do not show
    // through.
    std::memcpy(c.foreColor, shape.fore.bytes, 3);
    std::memcpy(c.backColor, shape.back.bytes, 3);
    c.scoreFlags = static_cast<uint8_t>((c.scoreFlags & ~(kSpriteScoreForeRgb | kSpriteScoreBackRgb)) |
                                        (shape.fore.bytes[3] != 0 ? int{kSpriteScoreForeRgb} : 0) |
                                        (shape.back.bytes[3] != 0 ? int{kSpriteScoreBackRgb} : 0));
    // The channel keeps the size less one, as a score's line byte does.
    const int32_t size = shape.lineSize > 0 ? shape.lineSize - 1 : 0;
    // A line size of 3 is stored as 2, while 0 and 1 are both stored as 0. The mask keeps the size
    // from spilling into the flip bits of the same byte.
    c.lineByte = static_cast<uint8_t>((c.lineByte & ~kSpriteLineSizeMask) | (size & kSpriteLineSizeMask));
    PrepareSpriteInk(&c, 1, InkContextFor(player, nullptr));
    return DrawShape(player, port, &c, SpriteTypeFromMember(player, member), shape.pattern);
}

int32_t DrawShapeHilite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    return DrawShapeHiliteWith(SpriteDrawContextOf(player, port), c, c->spriteType);
}

InkContext SpriteInkContextOf(ScorePlayer *player, CastMember *member) { return InkContextFor(player, member); }

// ---- pictures --------------------------------------------------------------------------------

int32_t PreparePictureSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member) {
    if (member == nullptr || member->type != kMemberTypePicture) return 0;
    c->drawKind = kDrawKindPicture;
    // A member that cannot be loaded yet leaves the sprite pending but still answers 1: the sprite
    // is accepted as a picture, only without its geometry or ink finished.
    if (!(member->flags & kMemberLoaded) && !UseMember(player, member)) {
        c->loadPending = 1;
        return 1;
    }
    // Takes a use only at a count of zero, so a member already in use, for instance through the
    // call above, does not gain a second one.
    if (member->flags & kMemberLoaded && member->useCount == 0) UseMember(player, member);
    c->loadPending = 0;
    return FinishPlainSprite(player, c, member);
}

int32_t DrawPictureSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || !UseMember(player, member)) return 0;
    KvlImage *picture = MemberImage(player, member);
    KvlGfxClearError();
    // The source is the whole image and no region is passed, so pictures draw without a matte or
    // mask.
    int32_t drawn = picture != nullptr ? DrawImageSprite(SpriteDrawContextOf(player, port), c, picture,
                                                         KvlRect{0, 0, picture->width, picture->height}, nullptr, 0, 0)
                                       : 0;
    RecordDrawError(player, member, kErrDrawPicture, drawn == 0);
    UnuseMember(member);
    return drawn;
}

// ---- the dispatch ----------------------------------------------------------------------------

void DrawSpriteOfKind(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    // Hilites invert pixels already in the port, so each must follow its sprite's draw; the other
    // way round, the draw would cover it. Results are not passed on: bitmap and picture draws
    // report failures through the session's error.
    const bool hilite = (c->displayFlags & kSpriteHilite) != 0;
    switch (c->drawKind) {
    case kDrawKindBitmap:
        DrawBitmapSprite(player, port, c);
        if (hilite) DrawBitmapHilite(player, port, c);
        break;
    case kDrawKindShape:
        DrawShapeSprite(player, port, c);
        if (hilite) DrawShapeHilite(player, port, c);
        break;
    case kDrawKindPicture:
        DrawPictureSprite(player, port, c);
        if (hilite) KvlInvertRect(port, Kvl(c->boundingRect));
        break;
    // Videos get no hilite here, even when the flag is set.
    case kDrawKindVideo: DrawVideoSprite(SpriteDrawContextOf(player, port), c); break;
    case kDrawKindText:
        DrawTextSprite(player, port, c);
        if (hilite) DrawButtonHilite(player, port, c);
        break;
    case kDrawKindRichText:
        DrawRichTextSprite(player, port, c);
        if (hilite) KvlInvertRect(port, Kvl(c->boundingRect));
        break;
    case kDrawKindAnnex:
        DrawAnnexSprite(player, port, c);
        if (hilite) KvlInvertRect(port, Kvl(c->boundingRect));
        break;
    default: break;
    }
}

void DrawSpritePlaceholder(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    // Draws nothing unless the movie's option byte asks for placeholders.
    if (player == nullptr || player->record == nullptr || player->record->config.option81 == 0) return;
    KvlTransfer t{};
    t.mode = kKvlModeReverse;
    t.level = 256;
    // Both colours are entry 0 of the port image's own table; a port without an image passes a
    // null table.
    t.fore = t.back = KvlColorTableRgb(port->image != nullptr ? port->image->colorTable : nullptr, 0);
    KvlFrameShape(port, kKvlShapeRect, Kvl(c->boundingRect), 0, 2, t);
    if (c->displayFlags & kSpriteHilite) KvlInvertRect(port, Kvl(c->boundingRect));
}

void DrawDirectSpriteOnWindow(SpriteChannel *c, int32_t changed) {
    if (c == nullptr) return;
    // A video draws its frame due now whether or not the stage changed under it.
    StageBuffer *stage = ChannelStage(c);
    auto *window = stage != nullptr && stage->window != 0 ? reinterpret_cast<KvlWindow *>(stage->window) : nullptr;
    // The stage keeps the window as a plain word that can outlast the window itself, so it is
    // checked for life before anything draws on it.
    if (window == nullptr || !KvlWindowIsLive(window)) return;
    if (c->drawKind == kDrawKindVideo) DrawVideoSpriteToWindow(window, c);
    // An Annex sprite's actor draws onto the window itself, while it is shown.
    if (c->drawKind == kDrawKindAnnex && !(c->displayFlags & kSpriteHidden))
        DrawAnnexSprite(c->player, nullptr, c, changed);
}

void UpdateSpriteControls(ScorePlayer *player, SpriteChannel *c, int32_t arg) {
    (void)player;
    (void)arg;
    // Placement needs only the channel; player and arg have no effect here.
    if (c != nullptr && c->drawKind == kDrawKindVideo) PlaceVideoSprite(c);
}

void SpriteStageWindowChanged(ScorePlayer *player, SpriteChannel *c) {
    // As in the other two services, a null channel is accepted, and the drawKind left by
    // preparation decides whether there is anything to do.
    if (c != nullptr && c->drawKind == kDrawKindVideo) ReopenVideoSprite(player, c);
}

void IdleVideoSprite(ScorePlayer *player, SpriteChannel *c) {
    if (c != nullptr && c->drawKind == kDrawKindVideo) IdleVideo(player, c);
}
