/*
 * Converts pictures between the stored big-endian form and PictureData, a frame that owns an
 * optional image and colour table. ReadPictureData is the decoder and WritePicture the encoder;
 * ReadPictureImage and WritePictureData wrap them for callers that hold a bare image and table.
 * Both pointers belong to the picture, so a caller that keeps them must detach them before
 * DisposePictureData runs. Failures come back as negative codes, and the decoder releases what it
 * has built before returning one.
 */
#include "cast/picture_data.h"

#include <cstring>

#include "cast/bitmap_data.h"
#include "core/base/byte_order.h"

#include "platform/image_ops.h"

namespace {

constexpr int32_t kDamaged = -118;
constexpr int32_t kTooLarge = -122;
constexpr int32_t kCannotSave = -124;
constexpr size_t kHeaderBytes = 14;

// Zeroed memory from the Kvl allocator, to be released through DisposePictureData, which ends in
// KvlDisposePtr.
PictureData *NewPicture() { return static_cast<PictureData *>(KvlNewPtrClear(sizeof(PictureData))); }

} // namespace

int32_t ReadPictureData(const uint8_t *data, size_t size, PictureData **out) {
    *out = nullptr;
    uint16_t version, top, left, bottom, right, count;
    uint8_t depth, flags;
    if (!ReadBE16(data, size, 0, &version) || !ReadBE16(data, size, 2, &top) || !ReadBE16(data, size, 4, &left) ||
        !ReadBE16(data, size, 6, &bottom) || !ReadBE16(data, size, 8, &right) || !ReadU8(data, size, 10, &depth) ||
        !ReadU8(data, size, 11, &flags) || !ReadBE16(data, size, 12, &count))
        return kDamaged;
    // The fields are read unsigned and reinterpreted as signed 16-bit values, so a stored 0xFFF6
    // gives -10, not 65526.
    const int32_t t = int16_t(top), l = int16_t(left), b = int16_t(bottom), r = int16_t(right);
    // Equal edges pass, so a frame of zero width or height is legal. A flag bit other than bit 0
    // makes the data damaged.
    if (version != 1 || b < t || r < l || count > 256 || (flags & ~1u) != 0) return kDamaged;
    if (depth != 0 && !BitmapDepthValid(depth)) return kDamaged;
    size_t at = kHeaderBytes;
    // The subtraction cannot wrap, because the header reads above have already proved that 14
    // bytes exist. With a count of 2 the table takes 12 bytes and the image body starts at offset
    // 26.
    if (size - at < size_t(count) * 6) return kDamaged;
    KvlColorTable *table = nullptr;
    if (count > 0) {
        table = KvlColorTableNew(count);
        if (table == nullptr) return kTooLarge;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t *e = data + at + 6 * size_t(i);
            table->entries[i] = {uint16_t(e[0] << 8 | e[1]), uint16_t(e[2] << 8 | e[3]), uint16_t(e[4] << 8 | e[5])};
        }
        ++table->seed;
    }
    at += size_t(count) * 6;
    KvlImage *image = nullptr;
    if (depth != 0) {
        int32_t rc = BitmapDecode(data + at, size - at, r - l, b - t, depth, &image);
        if (rc != 0) {
            KvlColorTableDispose(table);
            return rc;
        }
        // Bit 0 of the flags counts only for 32-bit images; at other depths it is accepted and
        // ignored.
        if (image != nullptr) image->alphaBits = (flags & 1) && depth == 32 ? 8 : 0;
    } else if (at != size) {
        // With depth 0 the data must end exactly after the colour table, so trailing bytes are
        // damage.
        KvlColorTableDispose(table);
        return kDamaged;
    }
    PictureData *p = NewPicture();
    if (p == nullptr) {
        // No picture exists yet to own the image and table, so both have to be released here.
        KvlImageDispose(image);
        KvlColorTableDispose(table);
        return kTooLarge;
    }
    *p = PictureData{l, t, r, b, image, table};
    *out = p;
    return 0;
}

int32_t WritePicture(const PictureData *p, std::vector<uint8_t> *out) {
    out->clear();
    if (p == nullptr) return kCannotSave;
    const int32_t w = p->right - p->left, h = p->bottom - p->top;
    // Together with the non-negative width and height, these four tests keep every edge within 16
    // signed bits: left cannot exceed right, which is at most 32767.
    if (w < 0 || h < 0 || p->left < -32768 || p->top < -32768 || p->right > 32767 || p->bottom > 32767)
        return kCannotSave;
    // The body is decoded using the frame's size, so an image of another size could not be read
    // back.
    if (p->image != nullptr && (p->image->width != w || p->image->height != h)) return kCannotSave;
    const int32_t count = p->table != nullptr ? p->table->count : 0;
    const int32_t depth = p->image != nullptr ? p->image->depth : 0;
    uint8_t head[kHeaderBytes];
    WriteBE16(head, sizeof head, 0, 1);
    WriteBE16(head, sizeof head, 2, uint16_t(p->top));
    WriteBE16(head, sizeof head, 4, uint16_t(p->left));
    WriteBE16(head, sizeof head, 6, uint16_t(p->bottom));
    WriteBE16(head, sizeof head, 8, uint16_t(p->right));
    WriteU8(head, sizeof head, 10, uint8_t(depth));
    WriteU8(head, sizeof head, 11, p->image != nullptr && p->image->alphaBits != 0 ? 1 : 0);
    WriteBE16(head, sizeof head, 12, uint16_t(count));
    std::vector<uint8_t> body;
    // Encoding happens before the output is filled, so a failure leaves it empty and not holding a
    // lone header.
    if (p->image != nullptr && BitmapEncode(p->image, true, &body) != 0) return kCannotSave;
    out->assign(head, head + sizeof head);
    for (int32_t i = 0; i < count; ++i) {
        const KvlColour &c = p->table->entries[i];
        const uint16_t v[3] = {c.red, c.green, c.blue};
        for (uint16_t x : v) {
            out->push_back(uint8_t(x >> 8));
            out->push_back(uint8_t(x));
        }
    }
    out->insert(out->end(), body.begin(), body.end());
    return 0;
}

int32_t WritePictureData(const KvlImage *image, const KvlColorTable *table, std::vector<uint8_t> *out) {
    if (image == nullptr) return kCannotSave;
    // A temporary picture on the stack borrows both pointers. The casts only satisfy the struct's
    // field types, since WritePicture takes it as const, and it is never disposed. The table is
    // stored only for depths up to 8.
    PictureData p{0,
                  0,
                  image->width,
                  image->height,
                  const_cast<KvlImage *>(image),
                  image->depth <= 8 ? const_cast<KvlColorTable *>(table) : nullptr};
    return WritePicture(&p, out);
}

int32_t ReadPictureImage(const uint8_t *data, size_t size, KvlImage **image, KvlColorTable **table) {
    *image = nullptr;
    *table = nullptr;
    PictureData *p = nullptr;
    int32_t rc = ReadPictureData(data, size, &p);
    if (rc != 0) return rc;
    if (p->image == nullptr) {
        // An empty picture may still carry a colour table, which this releases as well.
        DisposePictureData(p);
        return kDamaged;
    }
    *image = p->image;
    *table = p->table;
    // The caller owns both now; left in place, they would be freed along with the picture.
    p->image = nullptr;
    p->table = nullptr;
    DisposePictureData(p);
    return 0;
}

PictureData *DuplicatePictureData(const PictureData *p) {
    if (p == nullptr) return nullptr;
    PictureData *copy = NewPicture();
    if (copy == nullptr) return nullptr;
    *copy = *p;
    // The struct copy has just put the source's pointers in the duplicate. Both are replaced
    // before the check below, so disposing a failed copy cannot free what the source owns.
    copy->image = p->image != nullptr ? KvlImageDuplicate(p->image) : nullptr;
    copy->table = p->table != nullptr ? KvlColorTableDuplicate(p->table) : nullptr;
    if ((p->image != nullptr && copy->image == nullptr) || (p->table != nullptr && copy->table == nullptr)) {
        DisposePictureData(copy);
        return nullptr;
    }
    return copy;
}

bool PicturesEqual(const PictureData *a, const PictureData *b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->left != b->left || a->top != b->top || a->right != b->right || a->bottom != b->bottom) return false;
    // A missing table and a table without entries compare as equal.
    const int32_t ca = a->table != nullptr ? a->table->count : 0, cb = b->table != nullptr ? b->table->count : 0;
    if (ca != cb || (ca > 0 && !KvlColorTablesEqual(a->table, b->table, ca))) return false;
    return KvlImagesEqual(a->image, b->image);
}

void DisposePictureData(PictureData *p) {
    if (p == nullptr) return;
    KvlImageDispose(p->image);
    KvlColorTableDispose(p->table);
    KvlDisposePtr(p);
}

int64_t PictureDataBytes(const PictureData *p) {
    if (p == nullptr) return 0;
    // The table counts at its fixed struct size, whatever its number of entries.
    return int64_t(sizeof(PictureData)) + KvlImageBytes(p->image) +
           (p->table != nullptr ? int64_t(sizeof(KvlColorTable)) : 0);
}
