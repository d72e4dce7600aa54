// Sprite channels: the record every sprite channel of a score player has,
// the mapping from sprite types to draw kinds, the player's sorted draw-order
// list, the sprite's geometry (registration point, stretch, flips, rotation,
// skew, explicit quads) and the hit tests (a point, two sprites).
//
// What a member contributes to the geometry (its size, registration point,
// capabilities, matte) reaches these routines as a SpriteMemberGeometry that
// the kind's set-up fills from the member, so that geometry and hit tests do
// not depend on how each member type keeps its media.
#pragma once

#include <cstdint>

#include "core/base/colour_record.h"
#include "core/base/engine.h"

#include "platform/gfx.h"

struct CastMember;

enum : uint32_t {
    // ink byte
    kSpriteInkMask = 0x3F,
    kSpriteInkTrails = 0x40,
    kSpriteInkStretch = 0x80,
    // score flags
    kSpriteScoreMoveable = 0x80,
    kSpriteScoreEditable = 0x40,
    kSpriteScoreBackRgb = 0x20,
    kSpriteScoreForeRgb = 0x10,
    // line byte
    kSpriteLineSizeMask = 0x0F,
    kSpriteLineBlendActive = 0x10,
    kSpriteLineFlipH = 0x20,
    kSpriteLineFlipV = 0x40,
    // state flags
    kSpriteActive = 0x1,
    kSpritePrepared = 0x2,
    kSpriteTrails = 0x4,
    kSpriteDirectToStage = 0x8,
    kSpriteVideoPlacement = 0x20,
    kSpriteScrollUpdate = 0x40,
    kSpriteScrollShow = 0x80,
    kSpriteMediaReady = 0x100,
    kSpriteExplicitQuad = 0x200,
    kSpriteGeometryChanged = 0x400,
    kSpriteOneShotChange = 0x800,
    // display flags
    kSpriteHilite = 0x1,
    kSpriteHidden = 0x2,
    kSpriteHitWithoutHandlers = 0x4,
    // event flags
    kSpriteTakesClicks = 0x1,
    kSpriteTakesRollover = 0x2,
    kSpriteEditableText = 0x10,
    kSpriteMoved = 0x20,
    kSpriteEditableByRecord = 0x40,
    kSpriteNestedService = 0x100,
    // draw flags (ink preparation)
    kSpriteDrawOpaqueCopy = 0x01,
    kSpriteDrawMaskMember = 0x10,
    kSpriteDrawSoftware = 0x20,
};

enum : int32_t {
    kDrawKindNone = 0,
    kDrawKindBitmap = 1,
    kDrawKindShape = 2,
    kDrawKindText = 3,
    kDrawKindFilmLoop = 4,
    kDrawKindMovie = 5,
    kDrawKindVideo = 6,
    kDrawKindPicture = 8,
    kDrawKindRichText = 9,
    kDrawKindAnnex = 10,
};

// Member capabilities of the geometry.
enum : uint32_t {
    kCapRotate = 1,
    kCapSkew = 2,
    kCapExplicitQuad = 16,
    kCapBoundsFromQuad = 32,
};

struct SpriteChannel {
    uint32_t memberRef; // MovieMemberRef; for shape types the high half is the pattern
    CastMember *member; // cached member of that reference
    uint32_t spanNumber;
    uint8_t ink;   // bits 0-5 ink, bit 6 trails, bit 7 stretch
    uint8_t blend; // 0 opaque .. 255 transparent
    uint8_t foreColor[3];
    uint8_t backColor[3];
    uint8_t scoreFlags;
    uint8_t lineByte;
    int32_t locH, locV;
    int32_t width, height;
    int32_t drawnWidth, drawnHeight;
    int32_t spriteType;
    int32_t rotation; // hundredths of a degree
    int32_t skew;
    ScorePlayer *player;
    int32_t channelIndex;
    int32_t zOrder;
    int32_t listedZOrder;
    uint32_t stateFlags;
    uint32_t displayFlags;
    uint32_t prevDisplayFlags;
    uint32_t eventFlags;
    uint32_t drawFlags;
    int32_t drawKind;
    uint32_t memberType;
    int32_t regPoint[2];
    int32_t movedLoc[2];
    StageRect memberRect;
    KvlQuad explicitQuad;
    StageRect boundingRect;
    KvlQuad quad; // top-left, top-right, bottom-right, bottom-left
    uint32_t plain;
    uint32_t loadPending;
    uint32_t suppressInvalidation;
    uint32_t behaviourCreationCount;
    // results of ink preparation
    uint32_t transferMode;
    uint32_t blendLevel; // 0..256, 256 opaque
    ColourRecord transparentColour;
    ColourRecord lightenColour, darkenColour;
    ColourRecord resolvedFore, resolvedBack;
    SnvWord kindArea[10];
};

// ---- sprite types and draw kinds -------------------------------------------------
int32_t DrawKindOfSpriteType(int32_t spriteType);
bool IsShapeSpriteType(int32_t spriteType); // 2-6, 12-15

// ---- the draw-order list ---------------------------------------------------------
// Entries {z order, channel index} sorted by z order, then channel index.
// Drawing walks it from the first entry (bottom), hit tests from the last.
struct DrawOrderEntry {
    int32_t zOrder, channelIndex;
};
struct DrawOrderList {
    DrawOrderEntry *entries; // a block of capacity entries, null until first use
    int32_t count, capacity;
};
int32_t CompareDrawOrderKeys(const DrawOrderEntry &a, const DrawOrderEntry &b); // -1, 0, 1
// The place of the key: true when found (at), else where it would go.
bool DrawOrderFind(const DrawOrderList *list, const DrawOrderEntry &key, int32_t *at);
// Brings the channel's entry up to date with its z order (insert or move);
// false (the list as it was) when memory is short. Sets the listed z order.
bool DrawOrderUpdate(DrawOrderList *list, SpriteChannel *channel);
void DrawOrderRemove(DrawOrderList *list, const SpriteChannel *channel);
void DrawOrderDispose(DrawOrderList *list);

// ---- geometry ----------------------------------------------------------------------
// What the member gives to the geometry, filled by the kind's set-up.
struct SpriteMemberGeometry {
    int32_t present; // 0: no member (shapes), the score size is used
    uint32_t type;   // member type
    int32_t width, height;
    int32_t regX, regY;
    uint32_t caps;     // kCap* bits
    int32_t noStretch; // the member's type clears the stretch bit
    int32_t mapNested; // film loops and linked movies: map through the views
};
// Capabilities by member type: bitmap (1) and OLE (13) 63; Annex media (15)
// its sprite capability word >> 2 & 63; no member 0; any other 32.
uint32_t MemberGeometryCaps(int32_t present, uint32_t memberType, uint32_t annexCaps);

// Fills drawn size, registration point, member rect, bounding rect, quad and
// plain flag; 1 when the sprite is drawn scaled. The player (or null) gives
// the view rects of the nested-player chain.
int32_t ComputeSpriteGeometry(SpriteChannel *channel, const SpriteMemberGeometry *member, const ScorePlayer *player);
// A rect assigned by script: new loc, size, rotation and skew (degrees in and
// out, as the script sees them).
struct SpriteRectGeometry {
    int32_t locH, locV, width, height;
    double rotation, skew;
};
void GeometryFromRect(const SpriteMemberGeometry *member, const StageRect &rect, int32_t flipH, int32_t flipV,
                      SpriteRectGeometry *inout);
int32_t SetSpriteQuad(SpriteChannel *channel, const SpriteMemberGeometry *member, const KvlPointF points[4],
                      const ScorePlayer *player);
void OffsetSpriteQuad(SpriteChannel *channel, double dx, double dy);
int32_t SpriteIsScaled(const SpriteChannel *channel);

// ---- hit tests ---------------------------------------------------------------------
// Whether the point lies on the sprite as its draw kind sees it: in the
// bounding rect (and the quad when it is not plain), and in the matte when
// one is given (the matte is in member-rect coordinates).
bool SpriteCoversPoint(const SpriteChannel *channel, const KvlRegion *matte, int32_t x, int32_t y);
// The event classes of a sprite (1 clicks, 2 roll-overs, 16 none) and
// whether the mask counts it.
uint32_t SpriteEventClasses(const SpriteChannel *channel);
bool HitTestCounts(const SpriteChannel *channel, uint32_t eventMask);
// The point test of the shape, video, picture and rich-text kinds and the
// matte test of a bitmap: the sprite's classes when hit, else 0.
uint32_t HitTestSpriteAtPointWith(const SpriteChannel *channel, const KvlRegion *matte, int32_t x, int32_t y,
                                  uint32_t eventMask);
// The two sprite tests; a matte (member-rect coordinates) is given only for a
// bitmap sprite with the matte ink.
int32_t SpritesIntersect(const SpriteChannel *a, const KvlRegion *matteA, const SpriteChannel *b,
                         const KvlRegion *matteB);
int32_t SpriteWithinSprite(const SpriteChannel *a, const KvlRegion *matteA, const SpriteChannel *b,
                           const KvlRegion *matteB);
// The topmost channel of the draw order that a hit test accepts, walking from
// the top; -1 when none.
typedef uint32_t (*SpriteHitProc)(void *context, const SpriteChannel *channel, int32_t x, int32_t y);
int32_t TopSpriteAt(const DrawOrderList *order, SpriteChannel *channels, int32_t channelCount, int32_t x, int32_t y,
                    SpriteHitProc hit, void *context, uint32_t *classesOut);
