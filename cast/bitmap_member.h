// Bitmap members (type 1; OLE members share the layout) and the handlers of
// palette (type 4) and picture (type 5) members.
//
// A bitmap member holds one image of the graphics layer with its bounds,
// registration point, palette reference and drawing flags. Its media is the
// BITD chunk (pixels), the ALFA chunk (the alpha bytes of a 32-bit image,
// kept apart when the image is stored quality-compressed) and, for images
// that came in a foreign format, the generic ediM media.
//
// What a sprite draw asks of a bitmap member, through the member message:
//   op 5 (through UseMember)  load the image
//   op 15                     sprite type 1
//   op 25, property 5         rect moved to the origin {0, 0, w, h}
//                    44       the draw colour table at the member's depth (not owned)
//                    57       the image (loaded first; owned by the member, not the caller)
//                    58       registration point (the centre when flag bit 5 is set)
//                    59       flag bit 5 (registration point is the centre)
//                    61       depth
//                    62       palette reference (a MemberRef; built-in palettes {0xFFFF, -n})
//                    63       flag bits 0, 1, 2, 3, 4, 7 as six words
//                    64       matte threshold
// and the functions below for the matte (BitmapMatte), the mask made from
// a mask member's image (BitmapMaskRegion) and the draw colour table.
#pragma once

#include <cstdint>
#include <vector>

#include "cast/members.h"
#include "core/base/palette_colours.h"

#include "platform/image.h"
#include "platform/region.h"

// Bitmap flag bits (the type record's flag byte).
enum : uint32_t {
    kBitmapDrawOption = 0x01,
    kBitmapUsePaletteTable = 0x02,
    kBitmapDrawOption2 = 0x04,
    kBitmapDither = 0x08,
    kBitmapUseAlpha = 0x10,
    kBitmapCentred = 0x20,
    kBitmapMakeMatte = 0x40,
    kBitmapKeepColours = 0x80,
};
// Compression modes (the top byte of attribute field 21).
enum : int32_t {
    kBitmapCompressionMovie = 251,
    kBitmapQualityUnknown = 252,
    kBitmapCompressionQuality = 253,
    kBitmapCompressionStandard = 254,
    kBitmapDefaultQuality = 80,
};
enum : uint32_t { kTagALFA = 0x414C4641, kTagCLUT = 0x434C5554, kTagPICT = 0x50494354 };

// Type data of a bitmap member, in the member's typeData.
struct BitmapTypeData {
    KvlImage *image;         // null while not loaded
    KvlColorTable *ownTable; // came with the image; dropped once matched to a palette
    KvlRegion *matte;        // built on demand
    KvlRegion *mask;         // the second mask (a mask member's region)
    KvlHandle oleData;       // OLE members only
    int32_t left, top, right, bottom;
    int32_t regX, regY;       // relative to the rect's top-left corner
    int16_t storedH, storedV; // property 60
    uint16_t storedWord;
    uint16_t paletteCast;  // as stored: relative to the member's cast, 0xFFFF built-in or the cast itself
    int16_t paletteMember; // as stored: built-in -n kept as -(n - 1)
    uint8_t depth;
    uint8_t matteThreshold;
    uint8_t flags;
};
BitmapTypeData *BitmapDataOf(CastMember *member);
int32_t BitmapRowBytesOf(const BitmapTypeData *d);

int32_t BitmapMemberProc(MemberMessage *message);
int32_t PaletteMemberProc(MemberMessage *message);
int32_t PictureMemberProc(MemberMessage *message);

// The palette reference as read: a MemberRef whose cast half is the session
// library number (0xFFFF for a built-in palette) and member half the palette
// number (-1 .. -9, -101, -102 built in). 0 when the cast cannot be resolved.
uint32_t BitmapPaletteLookup(CastMember *member);
// Stores a reference given as BitmapPaletteLookup answers it.
void BitmapSetPaletteRef(CastMember *member, uint32_t ref);
// 1 and the reference when it names a palette member (both halves read as at least 1).
int32_t BitmapPaletteRef(CastMember *member, uint32_t *ref);

// The colour table a bitmap is drawn through: its own table, else that of
// its palette reference at its depth. Not owned by the caller; null when the
// palette cannot be had.
const KvlColorTable *BitmapDrawColorTable(ScorePlayer *context, CastMember *member, int32_t force);
// The colours of a palette reference (as BitmapPaletteLookup answers it) at
// a depth: built-in tables live as long as the process, a palette member's
// as long as its media. Null when there is no such palette.
const KvlColorTable *PaletteRefColorTable(ScorePlayer *context, EngineSession *session, uint32_t ref, int32_t depth);

// The member's image (loading it), with its draw colour table attached for
// depths up to 8. Owned by the member.
KvlImage *BitmapMemberImage(ScorePlayer *context, CastMember *member);
// Sets flag bit 6 and builds the matte when there is none (white pixels
// joined to the border are outside); null when it cannot be built.
KvlRegion *BitmapMatte(ScorePlayer *context, CastMember *member);
// The mask region of a mask member: its non-white pixels, made once and kept
// as the second mask.
KvlRegion *BitmapMaskRegion(ScorePlayer *context, CastMember *member);
// The member's pixels were written in place (by a script's drawing into its
// image): the matte and the mask made from the old pixels go, to be made
// again from the new ones when next asked for.
void BitmapPixelsEdited(CastMember *member);

// Installs an image (op 0); install flags bit 0 match the stage, bit 1
// dither, bit 2 fix colours.
int32_t BitmapInstallImage(ScorePlayer *context, CastMember *member, const struct FileSpec *path, KvlImage *image,
                           KvlColorTable *table, int32_t linked, int32_t installFlags);
// Decodes chunk data (tag BITD, or 0 for foreign data told by its bytes) into
// the member; the alpha plane, when given, is taken over. 1 ok.
int32_t BitmapReadChunk(ScorePlayer *context, CastMember *member, const uint8_t *data, size_t size,
                        KvlImage *alphaPlane, uint32_t tag);
// Encodes BITD or ALFA. 0 ok, else the error code (-121, -124).
int32_t BitmapEncodeChunk(ScorePlayer *context, CastMember *member, uint32_t tag, std::vector<uint8_t> *out);
// 1 when a 32-bit member keeps its alpha in an ALFA chunk.
int32_t BitmapAlphaStoredApart(ScorePlayer *context, CastMember *member);
// Compression mode and quality from attribute field 21 (251 and 80 when absent).
void BitmapCompression(const CastMember *member, int32_t *mode, int32_t *quality);
int32_t SetBitmapCompression(CastMember *member, int32_t mode, int32_t quality);

// Turns picture data (the picture form of cast/picture_data.h) into the
// member's image, at the stage's depth: a member of another type becomes a
// bitmap. `offset` (when given) receives the picture frame's left and top.
// 1 ok; 0 when the data cannot be read (the member is then unchanged).
int32_t SetMemberPictureData(ScorePlayer *context, CastMember *member, KvlHandle picture, int32_t offset[2]);

// Type data of palette and picture members: one media word.
struct PaletteTypeData {
    KvlColorTable *table;
};
PaletteTypeData *PaletteDataOf(CastMember *member);
struct PictureData;
struct PictureTypeData {
    PictureData *picture;
};
PictureTypeData *PictureDataOf(CastMember *member);
