// Drawing of the support layer, headless: ports on images, rect fills,
// rect and quad copies through the transfer modes (with an optional mask
// region), shapes with patterns and tiles, inversion, and the mattes and
// masks made from images. Quads and the geometry the hit tests use live
// here too. Every call clips to the port's clip rect and to its image, so
// any rect, however large or inverted, draws inside the image or not at all.
#pragma once

#include <cstdint>

#include "platform/image.h"
#include "platform/region.h"
#include "platform/transfer.h"

// The last failure of a drawing call, which the engine reads after a draw
// (the draws themselves answer only whether they succeeded): 102 memory ran
// short, 1 the pixels could not be had. A successful call does not clear it.
enum : int32_t { kKvlGfxErrNone = 0, kKvlGfxErrPixels = 1, kKvlGfxErrMemory = 102 };
int32_t KvlGfxLastError(void);
bool KvlGfxDrawingFailed(void); // a failure since the last clear
void KvlGfxClearError(void);

// A port draws into an image through a clip rect (in image coordinates).
struct KvlPort {
    KvlImage *image;
    KvlRect clip;
    uint32_t background; // 0xRRGGBB: the colour an erase fills with
};
KvlPort *KvlPortNew(KvlImage *image); // clip = the whole image; background white
void KvlPortDispose(KvlPort *port);
void KvlPortSetImage(KvlPort *port, KvlImage *image); // resets the clip
void KvlPortSetClip(KvlPort *port, const KvlRect &clip);

// A drawing state: what a caller changes on a port and puts back.
struct KvlPortState {
    KvlRect clip;
    uint32_t background;
};
void KvlPortSave(const KvlPort *port, KvlPortState *state);
void KvlPortRestore(KvlPort *port, const KvlPortState *state);

// ---- fills and copies ---------------------------------------------------------
// The rect filled with one colour through the transfer (the colour is the
// source of every pixel). False only for a missing port or image.
bool KvlFillRect(KvlPort *port, const KvlRect &rect, uint32_t rgb, const KvlTransfer &t);
void KvlEraseRect(KvlPort *port, const KvlRect &rect); // fills with the background

// The source rect of src drawn into dstRect of the port, scaled to it when
// the sizes differ (nearest pixel). With a mask, a source pixel (x, y) is
// drawn only where the mask holds (x - maskDx, y - maskDy). A 1-bit source is
// drawn in the transfer's fore and back colours. A 32-bit source whose alpha
// is in use (alphaBits 8) covers each place by its pixel's alpha a: what the
// mode gives, o, is laid over the pixel there, d, as (o a + d (255 - a) +
// 127) / 255 per component (a 0 leaves it, 255 is the mode alone); quad
// copies alike. False for a missing image or port, an unknown mode or an
// empty source rect.
bool KvlTransferRect(KvlPort *port, const KvlRect &dstRect, KvlImage *src, const KvlRect &srcRect,
                     const KvlRegion *mask, int32_t maskDx, int32_t maskDy, const KvlTransfer &t);

// The form the 32-bit blend rows run in: chosen once from what the processor
// has (AVX2, else SSE2, else plain); all give the same pixels. Setting a
// path the processor lacks, or an unknown one, changes nothing; the answer
// is the path in effect. kKvlBlendBest goes back to the processor's best.
enum : int32_t { kKvlBlendBest = 0, kKvlBlendPlain = 1, kKvlBlendSse2 = 2, kKvlBlendAvx2 = 3 };
int32_t KvlSetBlendPath(int32_t path);
int32_t KvlBlendPath(void);
bool KvlBlendPathAvailable(int32_t path);

// Corners in order top-left, top-right, bottom-right, bottom-left.
struct KvlPointF {
    double x, y;
};
struct KvlQuad {
    KvlPointF p[4];
};
// The same as a rect copy onto a quad: the source rect's corners go to the
// quad's corners, each half (top-left, top-right, bottom-right) and
// (top-left, bottom-right, bottom-left) mapped affinely. A destination pixel
// is drawn when its centre lies in the quad.
bool KvlTransferQuad(KvlPort *port, const KvlQuad &quad, KvlImage *src, const KvlRect &srcRect, const KvlRegion *mask,
                     int32_t maskDx, int32_t maskDy, const KvlTransfer &t);

// ---- shapes -------------------------------------------------------------------
// Shape codes: 0 rectangle, 1 rounded rectangle (corner is the radius),
// 2 oval, 3 line from the rect's top-left to its bottom-right corner, 4 line
// from its top-right to its bottom-left corner.
enum : int32_t { kKvlShapeRect = 0, kKvlShapeRoundRect = 1, kKvlShapeOval = 2, kKvlShapeLine = 3, kKvlShapeLineUp = 4 };
// An 8 x 8 pattern, a byte a row, the high bit leftmost; set bits draw in
// the transfer's fore colour, clear bits in its back colour. It is aligned
// to the image's origin.
struct KvlPattern {
    uint8_t rows[8];
};
// Filled: a null pattern is solid fore. Lines are drawn with the pen as for
// a frame.
bool KvlFillShape(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner, const KvlPattern *pattern,
                  const KvlTransfer &t);
// Filled with a tile: the tile rect of the tile image repeated from the
// image's origin.
bool KvlFillShapeTile(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner, KvlImage *tile,
                      const KvlRect &tileRect, const KvlTransfer &t);
// The outline, lineSize pixels thick inside the rect; lines are drawn with a
// square pen of lineSize whose top-left follows the line. A line size of 0
// or below draws nothing.
bool KvlFrameShape(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner, int32_t lineSize,
                   const KvlTransfer &t);
// Inverts the pixels of the shape: an indexed pixel's value has all its bits
// flipped, a direct one its colour.
bool KvlInvertShape(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner);
bool KvlInvertRect(KvlPort *port, const KvlRect &rect);
bool KvlInvertRegion(KvlPort *port, const KvlRegion *region);
// Whether the shape covers pixel (x, y) (pixel centres are tested).
bool KvlShapeCovers(int32_t shape, const KvlRect &rect, int32_t corner, int32_t x, int32_t y);

// ---- mattes and masks ------------------------------------------------------------
// The matte of an image: every pixel except the white ones that white
// pixels connect (4-way) to the image's border. Null when memory is short.
KvlRegion *KvlMakeMatte(KvlImage *image);
// The same with another key colour and a tolerance: a pixel counts as the
// key when each of its components is within `tolerance` of the key's.
KvlRegion *KvlMakeMatteKeyed(KvlImage *image, uint32_t keyRgb, int32_t tolerance);
// The mask of an image: its pixels that are not white.
KvlRegion *KvlMakeMask(KvlImage *image);

// ---- quads --------------------------------------------------------------------
KvlQuad KvlQuadOfRect(const KvlRect &r);
// The smallest rect of whole pixels that holds the quad (edges rounded
// outwards, clamped to 32 bits).
KvlRect KvlQuadBounds(const KvlQuad &q);
// Inside by the non-zero winding rule; points on an edge are inside.
bool KvlPointInQuad(const KvlQuad &q, double x, double y);
// They meet when an edge of one crosses an edge of the other or one holds a
// corner of the other.
bool KvlQuadsIntersect(const KvlQuad &a, const KvlQuad &b);
// Every corner of a lies in b and no edge of a crosses an edge of b.
bool KvlQuadWithinQuad(const KvlQuad &a, const KvlQuad &b);
// A point of the quad back to the rect `from` that a quad copy draws onto it
// (the inverse of the copy's map); false when the point is outside the quad.
bool KvlQuadMapPoint(const KvlQuad &q, const KvlRect &from, double x, double y, double *fx, double *fy);
// A point of the rect `from` forward onto the quad, by the same two halves.
KvlPointF KvlQuadForwardPoint(const KvlQuad &q, const KvlRect &from, double fx, double fy);
