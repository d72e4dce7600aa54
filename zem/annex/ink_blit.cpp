/*
 * Draws one surface onto another in a given ink, where either surface may be an engine image or
 * bitmap memory described by an Annex. InkBlit wraps each descriptor in a SurfaceImage, turns the
 * ink and colours into a transfer, and draws through a temporary port by quad, fill or rect
 * transfer. Engine surfaces are recognised by header address in a list shared by all calls and are
 * drawn on directly. Other surfaces are copied in, and the destination's copy is written back once
 * the drawing has succeeded. An engine surface therefore has to be registered before a descriptor
 * naming it arrives.
 */
#include "zem/annex/ink_blit.h"

#include <cstring>
#include <vector>

#include "platform/gfx.h"
#include "platform/image.h"
#include "platform/region.h"
#include "platform/transfer.h"

namespace {

// Ties a header address to the engine image behind it. The address is just a key compared for
// equality, and the image is borrowed: removing an entry does not dispose it.
struct EngineSurface {
    const void *header;
    KvlImage *image;
};
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::vector<EngineSurface> &g_engineSurfaces = *new std::vector<EngineSurface>;

KvlImage *EngineImageOf(const SnvGraphicDescriptor *d) {
    if (d->kind != SNV_GRAPHIC_BITMAP || d->handle == nullptr) return nullptr;
    for (const EngineSurface &s : g_engineSurfaces)
        if (s.header == d->handle) return s.image;
    return nullptr;
}

// A descriptor of the Annex's own, checked: its header and rows.
bool ReadableHeader(const SnvGraphicDescriptor *d, SnvBitmapHeader *out) {
    if (d->kind != SNV_GRAPHIC_BITMAP || d->handle == nullptr || d->word1 == nullptr) return false;
    SnvBitmapHeader h;
    // The header is copied out first, so the values checked here are the same ones the caller goes
    // on to use, and the source needs no alignment.
    std::memcpy(&h, d->handle, sizeof h);
    if (h.size < sizeof h || h.width <= 0 || h.height <= 0 || h.width > 32767 || h.height > 32767) return false;
    if (h.bitsPerPixel != 16 && h.bitsPerPixel != 24 && h.bitsPerPixel != 32) return false;
    // A row must hold all its pixels: 3 pixels of 24 bits need 9 bytes. The positive row length
    // also keeps the row offsets, computed in size_t, from wrapping. The out header is written
    // only on success.
    if (h.rowBytes <= 0 || int64_t{h.rowBytes} < (int64_t{h.width} * h.bitsPerPixel + 7) / 8) return false;
    *out = h;
    return true;
}

// The surface as an image: the engine's own, or a copy of the Annex's rows
// (written back afterwards when it is the destination).
class SurfaceImage {
public:
    // No error is reported from here: a null or unreadable descriptor, or a failed allocation,
    // leaves image() null, which callers must test.
    explicit SurfaceImage(const SnvGraphicDescriptor *d) : d_(d) {
        if (d == nullptr) return;
        image_ = EngineImageOf(d);
        if (image_ != nullptr) return;
        if (!ReadableHeader(d, &header_)) return;
        copy_ = KvlImageNew(header_.width, header_.height, header_.bitsPerPixel);
        if (copy_ == nullptr) return;
        copy_->alphaBits = header_.bitsPerPixel == 32 ? header_.alphaBits : 0;
        KvlPixels px{};
        // Without access to its pixels the copy is useless. Clearing the pointer keeps the
        // destructor from disposing it twice and makes WriteBack do nothing.
        if (!KvlImageBeginPixels(copy_, &px)) {
            KvlImageDispose(copy_);
            copy_ = nullptr;
            return;
        }
        // Just the bytes the pixels cover are copied, not the padding. Rows go one by one because
        // the image's row spacing may differ from the Annex's.
        const size_t rowBytes = static_cast<size_t>((int64_t{header_.width} * header_.bitsPerPixel + 7) / 8);
        for (int32_t y = 0; y < header_.height; ++y)
            std::memcpy(KvlPixelsRow(px, y), static_cast<const uint8_t *>(d->word1) + size_t(y) * header_.rowBytes,
                        rowBytes);
        KvlImageEndPixels(copy_);
        image_ = copy_;
    }
    // Only the copy is owned; an engine image found through the list is left alone.
    ~SurfaceImage() { KvlImageDispose(copy_); }
    SurfaceImage(const SurfaceImage &) = delete;
    SurfaceImage &operator=(const SurfaceImage &) = delete;

    KvlImage *image() const { return image_; }
    // Does nothing for an engine surface, which was drawn on directly. For a copy it puts the
    // pixel bytes back and leaves the row padding as it was. It is not called by the destructor,
    // so changes are lost unless the caller asks for it.
    void WriteBack() const {
        if (copy_ == nullptr) return;
        KvlPixels px{};
        if (!KvlImageBeginPixels(copy_, &px)) return;
        const size_t rowBytes = static_cast<size_t>((int64_t{header_.width} * header_.bitsPerPixel + 7) / 8);
        for (int32_t y = 0; y < header_.height; ++y)
            std::memcpy(static_cast<uint8_t *>(d_->word1) + size_t(y) * header_.rowBytes, KvlPixelsRow(px, y),
                        rowBytes);
        KvlImageEndPixels(copy_);
    }

private:
    // Borrowed: the descriptor and its rows must stay valid until WriteBack has run.
    const SnvGraphicDescriptor *d_;
    SnvBitmapHeader header_{};
    KvlImage *image_ = nullptr;
    KvlImage *copy_ = nullptr;
};

// Rect sides come from an Annex: their spans are taken in 64 bits.
bool IsOnePixelRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return int64_t{right} - left == 1 && int64_t{bottom} - top == 1;
}

uint32_t ColourRgb(const uint8_t c[4], const KvlImage *image) {
    // A fourth byte of 1 marks a direct colour, so {18, 52, 86, 1} gives 0x123456. Otherwise the
    // first byte is an index into the image's colour table.
    if (c[3] == 1) return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    if (image != nullptr && image->colorTable != nullptr) return KvlColorTableRgb(image->colorTable, c[0]);
    const uint32_t grey = 255u - c[0]; // without a table: index 0 white .. 255 black
    return (grey << 16) | (grey << 8) | grey;
}

// A source rect of one pixel inside an image whose pixels carry colours
// (not one bit drawn in two colours, nor an alpha of their own).
bool OnePixel(const KvlImage *image, const KvlRect &r) {
    return IsOnePixelRect(r.left, r.top, r.right, r.bottom) && r.left >= 0 && r.top >= 0 && r.left < image->width &&
           r.top < image->height && image->depth >= 8 && image->alphaBits == 0;
}

// The position is not checked here; InkBlit calls this only after OnePixel has confirmed that it
// lies inside the image. Black is the answer when the pixels cannot be reached.
uint32_t PixelRgb(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels px{};
    if (!KvlImageBeginPixels(image, &px)) return 0;
    const uint32_t rgb = KvlPixelToRgb(px, KvlPixelGet(px, x, y)) & 0xFFFFFF;
    KvlImageEndPixels(image);
    return rgb;
}

} // namespace

// Both colours have 1 as their fourth byte, so ColourRgb takes them as direct black and white
// whatever table the image has. The zeros leave blending off.
InkBlitColours DefaultInkBlitColours() { return InkBlitColours{{0, 0, 0, 1}, {255, 255, 255, 1}, 0, 0}; }

InkBlitMode InkBlitModeOf(int32_t ink, const InkBlitColours &colours) {
    struct Row {
        int32_t ink, mode;
    };
    static const Row kModes[] = {{1, 4},   {2, 6},   {3, 8},   {4, 1},   {5, 5},   {6, 7},
                                 {7, 9},   {32, 10}, {33, 18}, {34, 14}, {35, 20}, {36, 2},
                                 {37, 24}, {38, 16}, {39, 22}, {40, 26}, {41, 28}};
    // An ink that is not in the table keeps mode 0, and 256 is the blend value for no blending.
    InkBlitMode m{0, 256};
    for (const Row &r : kModes)
        if (r.ink == ink) m.mode = r.mode;
    if (colours.blendFlag != 0) {
        // The level is capped first, since 255 - level would wrap around for anything larger.
        const uint32_t level = colours.blendLevel > 255 ? 255 : colours.blendLevel;
        // The scale runs the other way from the level: 0 gives 256, 128 gives 127 * 256 / 255 =
        // 127, and 255 gives 0. Only level 0 keeps 256, and with it the unblended mode.
        m.blend = static_cast<int32_t>(((255 - level) * 256) / 255);
        if (m.blend != 256) {
            if (m.mode == kKvlModeBackgroundTransparent) m.mode = kKvlModeBlendTransparent;
            else if (m.mode == kKvlModeCopy) m.mode = kKvlModeBlend;
        }
    }
    return m;
}

SnvResult InkBlit(const SnvGraphicDescriptor *source, const SnvGraphicDescriptor *destination,
                  const SnvRect *sourceRect, const SnvRect *destinationRect, int32_t ink, const InkBlitColours *colours,
                  const float *transform, const SnvGraphicDescriptor *mask, uint32_t /*flags*/) {
    // A missing surface or rect counts as nothing to draw, not as an error.
    if (source == nullptr || destination == nullptr || sourceRect == nullptr || destinationRect == nullptr)
        return SNV_OK;
    const InkBlitColours c = colours != nullptr ? *colours : DefaultInkBlitColours();
    const InkBlitMode m = InkBlitModeOf(ink, c);

    // One pixel of an Annex's own 32-bit surface spread over a rect is read
    // where it is, with no copy of the surface.
    SnvBitmapHeader own{};
    // The order of the tests matters: ReadableHeader has to fill the header before its fields are
    // looked at. The bounds tests then keep the later direct read inside the rows that were
    // checked.
    const bool ownPixel = mask == nullptr && transform == nullptr && EngineImageOf(source) == nullptr &&
                          ReadableHeader(source, &own) && own.bitsPerPixel == 32 && own.alphaBits == 0 &&
                          IsOnePixelRect(sourceRect->left, sourceRect->top, sourceRect->right, sourceRect->bottom) &&
                          sourceRect->left >= 0 && sourceRect->top >= 0 && sourceRect->left < own.width &&
                          sourceRect->top < own.height;
    // For the direct pixel read the source wrapper is given null, so its empty image is expected
    // and is exempt from the test below.
    SurfaceImage dst(destination), src(ownPixel ? nullptr : source);
    if (dst.image() == nullptr || (!ownPixel && src.image() == nullptr)) return SNV_E_REFUSED;

    KvlTransfer t = KvlTransferOf(m.mode);
    t.level = m.blend;
    if (m.mode == kKvlModeLighten || m.mode == kKvlModeDarken) {
        // The caller's pair becomes the lighten and darken colours; the
        // transfer itself is black on white.
        t.lighten = ColourRgb(c.back, dst.image());
        t.darken = ColourRgb(c.fore, dst.image());
        t.fore = 0x000000;
        t.back = 0xFFFFFF;
    } else {
        // Colours given as an index are looked up in the destination's table, not the source's.
        t.fore = ColourRgb(c.fore, dst.image());
        t.back = ColourRgb(c.back, dst.image());
    }

    KvlRegion *maskRegion = nullptr;
    if (mask != nullptr) {
        // The mask's image is needed only while the region is made, so its wrapper ends with this
        // block. The region lives on and is disposed after the drawing.
        SurfaceImage maskImage(mask);
        if (maskImage.image() == nullptr) return SNV_E_REFUSED;
        maskRegion = KvlMakeMask(maskImage.image());
        if (maskRegion == nullptr) return SNV_E_REFUSED;
    }

    // A port of the call's own, on the stack: the whole destination, then
    // the destination rect.
    KvlPort portRecord{};
    KvlPortSetImage(&portRecord, dst.image());
    portRecord.background = 0xFFFFFF;
    KvlPort *port = &portRecord;
    const KvlRect from{sourceRect->left, sourceRect->top, sourceRect->right, sourceRect->bottom};
    const KvlRect to{destinationRect->left, destinationRect->top, destinationRect->right, destinationRect->bottom};
    bool ok;
    if (transform != nullptr) {
        KvlQuad quad;
        // The eight floats are four x, y pairs: the first corner is elements 0 and 1, the last 6
        // and 7. The destination rect has no say on this path, though it still must not be null.
        for (int i = 0; i < 4; ++i) quad.p[i] = {transform[2 * i], transform[2 * i + 1]};
        ok = KvlTransferQuad(port, quad, src.image(), from, maskRegion, 0, 0, t);
    } else if (ownPixel) {
        uint32_t word;
        // The pixel is copied as bytes because the Annex's rows need not be aligned. With 64 bytes
        // to a row, the pixel at x 3, y 2 is at 2 * 64 + 3 * 4 = 140. The top byte is masked off
        // below.
        std::memcpy(&word,
                    static_cast<const uint8_t *>(source->word1) + size_t(from.top) * own.rowBytes +
                        size_t(from.left) * 4,
                    sizeof word);
        KvlPortSetClip(port, to);
        ok = KvlFillRect(port, to, word & 0xFFFFFF, t);
    } else if (maskRegion == nullptr && OnePixel(src.image(), from)) {
        // One pixel spread over the rect: a fill with its colour.
        KvlPortSetClip(port, to);
        ok = KvlFillRect(port, to, PixelRgb(src.image(), from.left, from.top), t);
    } else {
        KvlPortSetClip(port, to);
        ok = KvlTransferRect(port, to, src.image(), from, maskRegion, 0, 0, t);
    }
    // Disposed before the result is tested, so a failed transfer releases the region too.
    KvlRegionDispose(maskRegion);
    if (!ok) return SNV_E_REFUSED;
    // Reached only after a successful draw, so on failure the Annex's own rows keep their old
    // contents.
    dst.WriteBack();
    return SNV_OK;
}

void RegisterEngineSurface(const void *header, KvlImage *image) {
    if (header == nullptr || image == nullptr) return;
    // Dropping an earlier entry first keeps one entry per header, so registering again replaces
    // the image. The image must outlive its entry, because EngineImageOf hands it out without
    // further checks.
    UnregisterEngineSurface(header);
    g_engineSurfaces.push_back({header, image});
}

void UnregisterEngineSurface(const void *header) {
    for (size_t i = 0; i < g_engineSurfaces.size(); ++i)
        if (g_engineSurfaces[i].header == header) {
            // The last entry fills the gap, which changes the order; lookups do not depend on it
            // because headers are unique. A header that is not in the list is ignored.
            g_engineSurfaces[i] = g_engineSurfaces.back();
            g_engineSurfaces.pop_back();
            return;
        }
}
