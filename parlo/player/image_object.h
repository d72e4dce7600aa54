// The image object: direct access to pixels for scripts. An image either
// owns a free-standing pixel buffer (made by the `image` built-in or by an
// image method), or stands for the image of a bitmap member, or for the
// stage image of a movie window; a mask object holds a mask made from an
// image and serves only as an argument of copyPixels.
//
// Member and window images own nothing but their caches: their pixels are
// read afresh for every operation, so they always show the member's or the
// stage's current pixels.
#pragma once

#include <cstdint>

#include "parlo/values/object.h"

#include "platform/gfx.h"
#include "platform/image.h"

struct MovieWindow;

struct ImageBlock {
    ObjectHeader header;
    uint32_t member;           // engine member reference of a member image, else 0
    MovieWindow *window;       // the movie window of a window image, else null
    int32_t stage;             // 1: the stage of the movie whose script is running
    ScriptValue windowObject;  // the window object a window image keeps retained
    KvlImage *pixels;          // a free-standing image's pixels (owned)
    uint32_t palette;          // a free-standing image's palette: a member reference or {65535, -id}
    KvlColorTable *colorTable; // a free-standing image's colour table, made on first use (owned)
    KvlRegion *mask;           // a mask object's mask (owned)
    // Pixel access for Annexes: the first lock retains the pixels, makes a
    // port on them and begins pixel access; the last unlock ends it.
    uint32_t lockCount;
    KvlPort *accessPort;
    KvlPixels access;
    KvlImage *lockedPixels;
};

extern const TypeMethodTable kImageMethods;

// The largest pixel buffer an image is made with: what a member can store
// (65535 pixels a side, rows shorter than 16384 bytes) and 2^28 bytes at most.
enum : int64_t { kImageMaxBytes = int64_t{1} << 28 };
enum : int32_t { kImageMaxSide = 65535, kImageMaxRowBytes = 16383 };
bool ImageSizeAllowed(int32_t width, int32_t height, int32_t depth);

// Packed palette references of the built-in palettes: {65535, id}.
inline uint32_t BuiltinPaletteRefOf(int32_t id) { return 0xFFFF0000u | (static_cast<uint32_t>(id) & 0xFFFFu); }

// ---- constructors and tests ----------------------------------------------------------
// A new free-standing image that takes the pixels (a mask object when mask
// is given): 1, or 0 when out of memory (the pixels and mask are then disposed).
int NewImageObject(ValueContext *ctx, KvlImage *pixels, uint32_t palette, KvlRegion *mask, ScriptValue *out);
bool IsImageValue(const ScriptValue *value, KvlHandle *out = nullptr);
// A member image for the engine member reference.
int MakeImageRefValue(ValueContext *ctx, uint32_t member, ScriptValue *out);
// A window image; the caller has already added the reference to the window
// object that the image keeps.
int MakeWindowImageValue(ValueContext *ctx, const ScriptValue *windowObject, MovieWindow *window, ScriptValue *out);
// The stage image of the movie whose script is running (read through the
// running script's context at every use, so that it never outlives its movie).
int MakeStageImageValue(ValueContext *ctx, ScriptValue *out);
// A new reference to the pixels of a free-standing image; null for any other value.
KvlImage *GetFreeImagePixels(const ScriptValue *value);

// ---- by kind --------------------------------------------------------------------------
// A new reference to the image's pixels (dispose it after use), with its
// colour table attached at depths up to 8; null when there are none.
KvlImage *GetImagePixels(ValueContext *ctx, KvlHandle h);
uint32_t GetImagePaletteRef(ValueContext *ctx, KvlHandle h);
// The image's width and height as scripts see them (a window image's are its
// drawing rectangle's); false without pixels.
bool GetImageSize(ValueContext *ctx, KvlHandle h, int32_t *width, int32_t *height);
// A rect, a point or a quad given to a window image, in stage-image coordinates.
void ImageMapRect(ValueContext *ctx, KvlHandle h, KvlRect *rect);
void ImageMapPoint(ValueContext *ctx, KvlHandle h, int32_t *x, int32_t *y);
void ImageMapQuad(ValueContext *ctx, KvlHandle h, KvlQuad *quad);
// After a change of pixels: a member is marked modified (and its sprites
// redrawn), a window's stage gets the rect as dirty (the whole image
// without one); a free image needs nothing.
void MarkImageChanged(ValueContext *ctx, KvlHandle h, const KvlRect *rect);

// ---- operations for other parts ----------------------------------------------------------
// 0 or a result code: SNV_E_IMAGE_EXPECTED not an image with pixels, SNV_E_DATE_EXPECTED too
// large or refused, SNV_E_OUT_OF_MEMORY no memory for the copy.
uint32_t StoreImageInMember(ValueContext *ctx, const ScriptValue *value, uint32_t member);
// The member `image` property: a get makes a member image (SNV_E_MEDIA_NOT_READY when
// the member has no data), a set stores the value.
uint32_t MemberImageProperty(ValueContext *ctx, uint32_t member, int32_t isSet, ScriptValue *value);
// Annex pixel access. The lock answers the first byte of the top row in
// *pixels (when given); that address is valid only until the matching
// unlock. Unlocking an image that is not locked does nothing.
uint32_t ImageLockForPlugin(ValueContext *ctx, const ScriptValue *value, void **pixels);
uint32_t ImageUnlockForPlugin(ValueContext *ctx, const ScriptValue *value);
// The locked pixel address, null while the image is not locked.
void *ImageLockedPixels(const ScriptValue *value);
// A free-standing image read from a stream (PNG, JPEG or BMP): 0, or
// SNV_E_DATE_EXPECTED when nothing readable is there; SNV_E_REFUSED when the file cannot
// be opened.
struct KvlStream;
struct FileSpec;
uint32_t MakeImageFromStream(ValueContext *ctx, KvlStream *stream, ScriptValue *out);
uint32_t MakeImageFromFile(ValueContext *ctx, const FileSpec *file, ScriptValue *out);
struct ImageInfoRecord {
    uint32_t width, height, rowBytes, depth, alphaBits;
    uint8_t flags;
};
uint32_t GetImageInfo(ValueContext *ctx, const ScriptValue *value, ImageInfoRecord *out);

// The `image` built-in (reads its own arguments).
void BuiltinImage(ValueContext *ctx);
// Registers `image`, `vector` and `randomVector` among the player built-ins.
struct ScriptEngineState;
int32_t RegisterImageBuiltins(ScriptEngineState *state);
// The player's disableImagingTransformation setting: when on, window images
// are not mapped through the window's view rectangles.
void SetImagingTransformationDisabled(bool off);

// ---- used by the drawing methods -----------------------------------------------------------
// The copy of an image's pixels that duplicate, trimWhiteSpace and storing
// into a member take (a window image at its drawing size, 24 bits as 32).
KvlImage *CopyImagePixels(ValueContext *ctx, KvlHandle h);
// The coordinates of crop, draw and fill from argument n on: a rect, two
// points (a second that is not a point raises error 15) or four integers
// (their count and type errors raised); the argument after them in *next.
// 0 when they do not read.
int ImageRectArgs(ValueContext *ctx, int32_t n, KvlRect *rect, int32_t *next);
// getPixel and setPixel in their common forms on a free-standing image with
// pixels (integer x and y; for setPixel an integer or a colour object, for
// getPixel no form or a symbol), answered whole with the result delivered:
// 1 when answered, 0 (nothing read or changed) for the general method.
int QuickPixelCall(ValueContext *ctx, ImageBlock *b, SymbolId message);
// Whether an image is one those forms serve: a free-standing image with
// pixels (no mask, window, stage or member behind it).
inline bool IsQuickPixelImage(const ImageBlock *b) {
    return b->pixels != nullptr && b->mask == nullptr && b->window == nullptr && b->stage == 0 &&
           (b->member >> 16) == 0;
}
// The image's quick bodies of those forms, by message (the interpreter's
// quick methods of images): null for any other message.
QuickMethodFn ImageQuickMethod(SymbolId message);
// A free-standing image's colour table, made on first use, attached to its
// pixels at depths up to 8.
void AttachFreeColorTable(ValueContext *ctx, ImageBlock *b);
// The drawing and pixel methods (copyPixels, draw, fill, floodFill,
// setPixel, getPixel, setAlpha): 1 when the message is one of them, with
// the result in *result.
int CallImageDrawingMethod(ValueContext *ctx, KvlHandle h, SymbolId message, ScriptValue *result);
