/*
 * Translates between BER bytes and C++ values by following tables of rows, where each row gives a
 * tag, flags, optional hooks and the index of a slot. Decoding from memory goes from DecodeTop
 * through DecodeElement and DecodeLevel, which call each other for nested rows; BerDecodeStream
 * does the same over a sliding window. Encoding writes the contents first and puts each header in
 * front afterwards, then passes the finished bytes to a sink. Decoded slots often point into the
 * input instead of holding copies, so the input must outlive them.
 */
#include "pki/ber.h"

#include <algorithm>
#include <cstdio>

#include "pki/errors.h"
#include "pki/file_callbacks.h"
#include "pki/glue.h"

uint8_t gBerAbsentMarker;

namespace {

// ---- headers -------------------------------------------------------------

struct Head {
    uint8_t id;        // first identifier octet
    // Above 1 for a tag number that needs more octets; such an element can match nothing but a
    // kBerTagAny row.
    size_t idLength;   // identifier octets
    size_t headLength; // identifier and length octets
    size_t length;     // contents (definite form only)
    bool indefinite;
    bool shortest; // the length uses its shortest form (DER)
};

bool Constructed(uint8_t id) { return (id & 0x20) != 0; }

// Reads one header of p[0 .. n). A definite element must fit in n unless
// only the header is asked for.
int32_t ParseHead(const uint8_t *p, size_t n, Head *h, bool headerOnly = false) {
    // Each read is preceded by a check of what is left, and running out answers kBerInputShort.
    // The streaming code takes that answer as a request for more bytes, so it must stay distinct
    // from a malformed header.
    if (n < 1) return kBerInputShort;
    size_t i = 1;
    if ((p[0] & 0x1F) == 0x1F) {
        while (i < n && p[i] >= 0x80) ++i;
        ++i; // the last identifier octet, below 80
    }
    if (i >= n) return kBerInputShort; // no room for the length octet
    h->id = p[0];
    h->idLength = i;
    h->indefinite = false;
    h->shortest = true;
    uint8_t b = p[i++];
    if (b < 0x80) {
        h->length = b;
    } else if (b == 0x80) {
        // A primitive element has no end-of-contents marker to look for, so the indefinite form is
        // accepted for constructed ones alone.
        if (!Constructed(p[0])) return kBerBadLengthForm;
        h->indefinite = true;
        h->shortest = false;
        h->length = 0;
    } else if (b == 0x81) {
        if (n - i < 1) return kBerInputShort;
        h->length = p[i++];
        // 81 05 is readable but not the shortest form, as 05 would do; 81 80 is.
        h->shortest = h->length >= 0x80;
    } else if (b == 0x82) {
        // Two length octets are the most accepted: 82 01 2C is 300, and the largest definite
        // length is 65535.
        if (n - i < 2) return kBerInputShort;
        h->length = static_cast<size_t>(p[i]) << 8 | p[i + 1];
        i += 2;
        h->shortest = h->length >= 0x100;
    } else {
        return kBerBadLengthForm;
    }
    h->headLength = i;
    if (!headerOnly && !h->indefinite && h->length > n - i) return kBerInputShort;
    return 0;
}

// Needs pos <= n, as the subtraction is unsigned.
bool EndOfContents(const uint8_t *c, size_t n, size_t pos) { return n - pos >= 2 && c[pos] == 0 && c[pos + 1] == 0; }

// The length must not exceed 0xFFFF, since higher bits would be dropped; both callers check this
// first. 127 gives 7F, 200 gives 81 C8 and 300 gives 82 01 2C.
size_t LengthOctets(size_t length, uint8_t out[3]) {
    if (length < 0x80) {
        out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    if (length <= 0xFF) {
        out[0] = 0x81;
        out[1] = static_cast<uint8_t>(length);
        return 2;
    }
    out[0] = 0x82;
    out[1] = static_cast<uint8_t>(length >> 8);
    out[2] = static_cast<uint8_t>(length);
    return 3;
}

// ---- the growing output of the encoder and the canonical copy -------------

struct Writer {
    BerSink sink; // first, so that a hook writes through it
    uint8_t *data;
    size_t size;
    size_t capacity;
};

// Doubles the block, or takes more if that is not enough, with 256 bytes as the least. The block
// can move, so positions in the output are kept as offsets and not as pointers.
int32_t Reserve(Writer *w, size_t more) {
    if (w->capacity - w->size >= more) return 0;
    size_t want = std::max(w->capacity * 2, w->size + more);
    if (want < 256) want = 256;
    auto *grown = static_cast<uint8_t *>(PkiAlloc(want));
    if (grown == nullptr) return kPkiNoMemory;
    PkiMemCopy(grown, w->data, w->size);
    // The old block held decoded data: wipe it rather than just free it.
    PkiFreeZeroed(w->data);
    w->data = grown;
    w->capacity = want;
    return 0;
}

int32_t WriterAppend(BerSink *sink, const uint8_t *data, size_t length) {
    // The cast relies on sink being the first member of Writer.
    auto *w = reinterpret_cast<Writer *>(sink);
    if (int32_t rc = Reserve(w, length)) return rc;
    PkiMemCopy(w->data + w->size, data, length);
    w->size += length;
    return 0;
}

void WriterInit(Writer *w) { *w = Writer{{WriterAppend}, nullptr, 0, 0}; }

void WriterFree(Writer *w) {
    PkiFreeZeroed(w->data);
    w->data = nullptr;
    w->size = w->capacity = 0;
}

// Puts the header of the element whose contents run from `start` to the end.
int32_t InsertHeader(Writer *w, size_t start, const uint8_t *id, size_t idLength) {
    // The length is known once the contents are written, so they are moved up to make room. With
    // start 10, size 15 and a one-byte tag, the five bytes move to 12, the header fills 10 and 11,
    // and size becomes 17.
    size_t contents = w->size - start;
    if (contents > 0xFFFF) return kPkiBadEncodeValue; // no longer than a two-byte length
    uint8_t len[3];
    size_t lenLength = LengthOctets(contents, len);
    size_t head = idLength + lenLength;
    if (int32_t rc = Reserve(w, head)) return rc;
    PkiMemMove(w->data + start + head, w->data + start, contents);
    PkiMemCopy(w->data + start, id, idLength);
    PkiMemCopy(w->data + start + idLength, len, lenLength);
    w->size += head;
    return 0;
}

// Locates one member by its offset in the writer's data, so sorting moves these small records and
// not the encodings.
struct Span {
    size_t offset;
    size_t length;
};

// DER order of SET members: their encodings as unsigned byte strings, a
// prefix before the longer string.
bool SortsBefore(const uint8_t *base, const Span &a, const Span &b) {
    size_t n = std::min(a.length, b.length);
    int c = PkiMemCompare(base + a.offset, base + b.offset, n);
    return c != 0 ? c < 0 : a.length < b.length;
}

// Sorts the members written since `start`, which are DER elements.
int32_t SortMembers(Writer *w, size_t start) {
    // The first pass counts the members and checks their headers, the second records where each
    // lies. The sorted bytes are built in a separate block because members of different lengths
    // cannot be exchanged in place.
    size_t count = 0;
    for (size_t pos = start; pos < w->size; ++count) {
        Head h;
        if (int32_t rc = ParseHead(w->data + pos, w->size - pos, &h)) return rc;
        pos += h.headLength + h.length;
    }
    if (count < 2) return 0;
    auto *spans = static_cast<Span *>(PkiAlloc(count * sizeof(Span)));
    size_t total = w->size - start;
    auto *sorted = static_cast<uint8_t *>(PkiAlloc(total));
    if (spans == nullptr || sorted == nullptr) {
        PkiFree(spans);
        PkiFree(sorted);
        return kPkiNoMemory;
    }
    size_t k = 0;
    for (size_t pos = start; pos < w->size; ++k) {
        Head h;
        // The answer can be ignored, as the first pass has already parsed these same bytes.
        ParseHead(w->data + pos, w->size - pos, &h);
        spans[k] = Span{pos, h.headLength + h.length};
        pos += spans[k].length;
    }
    const uint8_t *base = w->data;
    std::stable_sort(spans, spans + count, [base](const Span &a, const Span &b) { return SortsBefore(base, a, b); });
    size_t at = 0;
    for (k = 0; k < count; ++k) {
        PkiMemCopy(sorted + at, w->data + spans[k].offset, spans[k].length);
        at += spans[k].length;
    }
    PkiMemCopy(w->data + start, sorted, total);
    PkiFreeZeroed(sorted);
    PkiFree(spans);
    return 0;
}

// ---- rows ----------------------------------------------------------------

uint8_t RowTag(const BerRow &r) { return static_cast<uint8_t>(r.tagFlags & 0xFF); }

// A row opens a level when its tag is constructed and nothing else takes the element whole. The
// rows after it, up to the matching kBerTagEnd, then describe its members. The special tags are
// ruled out before their bits are read as a tag.
bool Opens(const BerRow &r) {
    uint8_t tag = RowTag(r);
    if (tag == kBerTagAny || tag == kBerTagEnd || tag == kBerTagEncoded) return false;
    return Constructed(tag) && !(r.tagFlags & kBerWhole) && r.decode == nullptr && r.encode == nullptr;
}

// kBerSet marks a set whose tag is not 0x31, such as one with an implicit tag.
bool SortsMembers(const BerRow &r) { return RowTag(r) == 0x31 || (r.tagFlags & kBerSet) != 0; }

// The row after this one's members.
const BerRow *NextRow(const BerRow *row) {
    // Counts levels opened and closed. In SEQUENCE, OID, SET, ANY, end, end, the row after the
    // SET's members is the last end, which closes the SEQUENCE.
    if (!Opens(*row)) return row + 1;
    int open = 1;
    const BerRow *r = row + 1;
    for (; open > 0; ++r) {
        if (RowTag(*r) == kBerTagEnd) --open;
        else if (Opens(*r)) ++open;
    }
    return r;
}

bool Matches(const BerRow &r, const Head &h) {
    // A tag of several octets cannot be written in a row's single tag byte, so it is left to
    // kBerTagAny. With kBerStreaming, a row for 0x04 also takes 0x24.
    uint8_t tag = RowTag(r);
    if (tag == kBerTagAny) return true;
    if (h.idLength != 1) return false;
    if (h.id == tag) return true;
    // A string that may arrive in pieces also comes in its constructed form.
    return (r.tagFlags & kBerStreaming) != 0 && !Constructed(tag) && h.id == (tag | 0x20);
}

// ---- decoding ------------------------------------------------------------

enum : uint32_t { kHintBits = 1, kHintSet = 2 };

// Shared by a whole decoding run. Without a writer the input is merely read; with one, its
// re-encoding grows alongside.
struct Decoder {
    void *const *slots;
    Writer *out; // the DER re-encoding, when one is being made
    bool checkDer;
    bool der; // nothing seen so far keeps the input from being DER
    int depth;
};

// Bounds the recursion that nested input can cause. The destructor takes the level back even when
// ok is false, so a caller can simply return.
struct DepthGuard {
    Decoder &d;
    bool ok;
    explicit DepthGuard(Decoder &dec) : d(dec), ok(++dec.depth <= kBerMaxDepth) {}
    ~DepthGuard() { --d.depth; }
};

// Follows any element whole: checks its structure, notes what is not DER and,
// when a re-encoding is made, writes its DER form.
int32_t Walk(Decoder &d, const uint8_t *p, size_t n, const Head &h, uint32_t hints, size_t *total) {
    DepthGuard guard(d);
    if (!guard.ok) return kPkiBadData;
    if (!h.shortest) d.der = false;
    const uint8_t *c = p + h.headLength;
    // Whatever is written from here on is this element's contents, which InsertHeader later wraps.
    size_t start = d.out != nullptr ? d.out->size : 0;
    if (!Constructed(h.id)) {
        *total = h.headLength + h.length;
        // A BIT STRING under an implicit tag is not recognisable by its identifier, so the caller
        // tells with kHintBits.
        bool bits = h.id == 0x03 || (hints & kHintBits) != 0;
        // DER wants the unused bits to be zero. For contents 04 F7 the mask is 0F and F7 has bits
        // in it, so the input is noted as not DER and a re-encoding gets F0.
        bool clear = bits && h.length >= 2 && c[0] >= 1 && c[0] <= 7 && (c[h.length - 1] & ((1u << c[0]) - 1)) != 0;
        if (clear) d.der = false;
        if (d.out != nullptr) {
            if (int32_t rc = WriterAppend(&d.out->sink, c, h.length)) return rc;
            if (clear) d.out->data[d.out->size - 1] &= static_cast<uint8_t>(~((1u << c[0]) - 1));
            return InsertHeader(d.out, start, p, h.idLength);
        }
        return 0;
    }
    // With no length given, the element may run to the end of the input; the marker decides where
    // it stops.
    size_t avail = h.indefinite ? n - h.headLength : h.length;
    size_t pos = 0;
    for (;;) {
        if (h.indefinite) {
            // Too few bytes for a marker answers kBerInputShort, which lets StreamElement read
            // more and walk again.
            if (avail - pos < 2) return kBerInputShort;
            if (EndOfContents(c, avail, pos)) break;
        } else if (pos == avail) {
            break;
        }
        Head child;
        if (int32_t rc = ParseHead(c + pos, avail - pos, &child)) return rc;
        size_t used;
        // Hints describe the outer element alone, so members are walked without them.
        if (int32_t rc = Walk(d, c + pos, avail - pos, child, 0, &used)) return rc;
        pos += used;
    }
    *total = h.headLength + pos + (h.indefinite ? 2 : 0);
    if (d.out != nullptr) {
        // The members are already in DER form in the writer, and their order can be compared only
        // now.
        if (h.id == 0x31 || (hints & kHintSet) != 0)
            if (int32_t rc = SortMembers(d.out, start)) return rc;
        return InsertHeader(d.out, start, p, h.idLength);
    }
    return 0;
}

int32_t DecodeLevel(Decoder &d, const BerRow *&row, const uint8_t *c, size_t n, bool indefinite, size_t *used);

// Hands the primitive pieces of a constructed string to the hook, in order;
// `pending` holds the piece before the one being looked at, so that the last
// can be marked.
struct PieceFeed {
    BerDecodeHook hook;
    void *slot;
    uint8_t identifier;
    BerValue pending;
    bool have;
};

// Each piece is held back until the next arrives. With pieces A, B and C, A goes out when B comes
// and B when C comes; C stays pending for DecodeElement to mark as the last.
int32_t FeedPiece(PieceFeed &f, const uint8_t *contents, size_t length) {
    if (f.have) {
        if (int32_t rc = f.hook(f.slot, &f.pending)) return rc;
        f.pending.piece &= ~kBerFirstPiece;
    } else {
        f.pending = BerValue{f.identifier, nullptr, 0, nullptr, 0, kBerFirstPiece};
        f.have = true;
    }
    f.pending.contents = contents;
    f.pending.length = length;
    return 0;
}

// Goes down through nested constructed pieces and feeds the primitive ones in the order they
// stand, so the hook sees one flat run of bytes.
int32_t FeedPieces(Decoder &d, PieceFeed &f, const uint8_t *p, size_t n, const Head &h) {
    DepthGuard guard(d);
    if (!guard.ok) return kPkiBadData;
    const uint8_t *c = p + h.headLength;
    if (!Constructed(h.id)) return FeedPiece(f, c, h.length);
    size_t avail = h.indefinite ? n - h.headLength : h.length;
    for (size_t pos = 0;;) {
        if (h.indefinite) {
            if (EndOfContents(c, avail, pos)) return 0;
        } else if (pos == avail) {
            return 0;
        }
        Head child;
        if (int32_t rc = ParseHead(c + pos, avail - pos, &child)) return rc;
        if (int32_t rc = FeedPieces(d, f, c + pos, avail - pos, child)) return rc;
        size_t used = child.headLength + child.length;
        // An indefinite child gives no length, so a walk without a writer measures it to find
        // where the next piece starts.
        if (child.indefinite) {
            Decoder probe{d.slots, nullptr, false, true, d.depth};
            if (int32_t rc = Walk(probe, c + pos, avail - pos, child, 0, &used)) return rc;
        }
        pos += used;
    }
}

int32_t DecodeElement(Decoder &d, const BerRow *row, const uint8_t *p, size_t n, const Head &h, bool store,
                      size_t *total) {
    // Decodes one element that has already matched the row and reports its full size in total.
    // Rows that open a level hand their members to DecodeLevel; others fill the slot or call the
    // hook. With store false the element is still measured and rewritten, but no slot is touched.
    uint32_t tf = row->tagFlags;
    void *slot = row->slot != 0 ? d.slots[row->slot] : nullptr;
    if (Opens(*row)) {
        DepthGuard guard(d);
        if (!guard.ok) return kPkiBadData;
        if (!h.shortest) d.der = false;
        size_t start = d.out != nullptr ? d.out->size : 0;
        const BerRow *child = row + 1;
        size_t used;
        // For an indefinite element DecodeLevel gets the rest of the input, and its count includes
        // the two end-of-contents octets.
        if (int32_t rc = DecodeLevel(d, child, p + h.headLength, h.indefinite ? n - h.headLength : h.length,
                                     h.indefinite, &used))
            return rc;
        *total = h.headLength + used;
        if (d.out != nullptr) {
            if (SortsMembers(*row))
                if (int32_t rc = SortMembers(d.out, start)) return rc;
            return InsertHeader(d.out, start, &h.id, 1);
        }
        return 0;
    }
    uint32_t hints = 0;
    // The hook reveals a bit string even when the row carries another tag.
    if (row->decode == BerDecodeBitString) hints |= kHintBits;
    if (tf & kBerSet) hints |= kHintSet;
    // A definite element that is neither checked nor rewritten is stepped over by its length, so
    // faults nested inside it are not found here.
    if (h.indefinite || d.checkDer || d.out != nullptr) {
        if (int32_t rc = Walk(d, p, n, h, hints, total)) return rc;
    } else {
        *total = h.headLength + h.length;
    }
    // kBerAbsent makes the row ignore an element that is there; total is already set, so decoding
    // goes on after it.
    if (slot == kBerAbsent || !store) return 0;
    if (row->decode == nullptr) {
        // Without a hook the slot gets the element including its header, as a view into the input.
        if (slot != nullptr) *static_cast<BerItem *>(slot) = BerItem{p, *total};
        return 0;
    }
    if (Constructed(h.id) && (tf & kBerStreaming) != 0 && !Constructed(RowTag(*row))) {
        PieceFeed f{row->decode, slot, h.id, {}, false};
        if (int32_t rc = FeedPieces(d, f, p, n, h)) return rc;
        // A constructed string with no pieces still reaches the hook once, with length 0 and both
        // the first and last marks.
        if (!f.have) f.pending = BerValue{h.id, p + h.headLength, 0, nullptr, 0, kBerFirstPiece};
        f.pending.piece |= kBerLastPiece;
        return f.hook(slot, &f.pending);
    }
    // Leaves out the two end-of-contents octets, which count towards total but are not contents.
    size_t contents = *total - h.headLength - (h.indefinite ? 2 : 0);
    BerValue v{h.id, p + h.headLength, contents, p, *total, kBerFirstPiece | kBerLastPiece};
    return row->decode(slot, &v);
}

// Matches rows and elements in order, without going back: an element that fits no row is an error,
// and an absent optional row is passed over. On success row is left after the level's kBerTagEnd.
int32_t DecodeLevel(Decoder &d, const BerRow *&row, const uint8_t *c, size_t n, bool indefinite, size_t *used) {
    size_t pos = 0;
    while (RowTag(*row) != kBerTagEnd) {
        const BerRow *next = NextRow(row);
        void *slot = row->slot != 0 ? d.slots[row->slot] : nullptr;
        bool repeated = (row->tagFlags & kBerRepeated) != 0;
        bool optional = (row->tagFlags & kBerOptional) != 0 || slot == kBerAbsent || repeated;
        if (indefinite && n - pos < 2) return kPkiBadData;
        bool end = indefinite ? EndOfContents(c, n, pos) : pos == n;
        Head h;
        bool match = false;
        if (!end) {
            if (int32_t rc = ParseHead(c + pos, n - pos, &h)) return rc;
            match = Matches(*row, h);
        }
        if (!match) {
            if (!optional) return kPkiBadData;
            // No members at all gives an empty item at this position, so the caller need not
            // preset the slot.
            if (repeated && row->decode == nullptr && slot != nullptr && slot != kBerAbsent)
                *static_cast<BerItem *>(slot) = BerItem{c + pos, 0};
            row = next;
            continue;
        }
        // Members of a repeated row without a hook are given together.
        bool together = repeated && row->decode == nullptr;
        // Members without a hook lie side by side, so one view from the first to the end of the
        // last covers them.
        size_t first = pos;
        for (;;) {
            size_t t;
            if (int32_t rc = DecodeElement(d, row, c + pos, n - pos, h, !together, &t)) return rc;
            pos += t;
            if (!repeated) break;
            // Stops at the end of the level. A truncated indefinite level also stops here and is
            // refused by the test for the marker further down.
            if (indefinite ? n - pos < 2 || EndOfContents(c, n, pos) : pos == n) break;
            if (int32_t rc = ParseHead(c + pos, n - pos, &h)) return rc;
            if (!Matches(*row, h)) break;
        }
        if (together && slot != nullptr && slot != kBerAbsent)
            *static_cast<BerItem *>(slot) = BerItem{c + first, pos - first};
        row = next;
    }
    // The rows are used up, so the level must end here; additional elements make the input bad.
    if (indefinite) {
        if (!EndOfContents(c, n, pos)) return kPkiBadData;
        pos += 2;
    } else if (pos != n) {
        return kPkiBadData;
    }
    ++row;
    *used = pos;
    return 0;
}

// Header faults inside a structure are bad encodings to the caller.
int32_t AsEncodingFault(int32_t rc) { return rc == kBerInputShort || rc == kBerBadLengthForm ? kPkiBadData : rc; }

int32_t DecodeTop(Decoder &d, const BerRow *rows, const uint8_t *data, size_t length) {
    if (data == nullptr && length != 0) return kPkiBadData;
    Head h;
    if (int32_t rc = ParseHead(data, length, &h)) return AsEncodingFault(rc);
    if (!Matches(rows[0], h)) return kPkiBadData;
    size_t total;
    if (int32_t rc = DecodeElement(d, rows, data, length, h, true, &total)) return AsEncodingFault(rc);
    // Bytes after the outer element are refused.
    return total == length ? 0 : kPkiBadData;
}

// ---- encoding ------------------------------------------------------------

int32_t EncodeRow(Writer *w, const BerRow *row, void *const *slots) {
    // Writes a row's contents and then wraps them. A slot of kBerAbsent writes nothing, even for a
    // row that is not optional.
    uint32_t tf = row->tagFlags;
    uint8_t tag = RowTag(*row);
    const void *slot = row->slot != 0 ? slots[row->slot] : nullptr;
    if (slot == kBerAbsent) return 0;
    bool optional = (tf & kBerOptional) != 0;
    bool repeated = (tf & kBerRepeated) != 0;
    if (Opens(*row)) {
        size_t start = w->size;
        for (const BerRow *child = row + 1; RowTag(*child) != kBerTagEnd; child = NextRow(child))
            if (int32_t rc = EncodeRow(w, child, slots)) return rc;
        // An optional level whose members all came out empty is left out; one that is not optional
        // is written with an empty body, such as 31 00.
        if (optional && w->size == start) return 0;
        if (SortsMembers(*row))
            if (int32_t rc = SortMembers(w, start)) return rc;
        return InsertHeader(w, start, &tag, 1);
    }
    bool whole = tag == kBerTagAny || tag == kBerTagEncoded;
    if (row->encode == nullptr) {
        // The slot holds the whole encoding (all members, for a repeated row).
        auto *item = static_cast<const BerItem *>(slot);
        if (item == nullptr || item->length == 0) return optional || repeated ? 0 : kPkiBadEncodeValue;
        return WriterAppend(&w->sink, item->data, item->length);
    }
    // The hook is asked for members 0, 1, 2 and so on until it answers kBerNoMember, so a hook on
    // a repeated row must give that answer at some point. A row that is not repeated asks for
    // member 0 alone.
    for (uint32_t member = 0;; ++member) {
        size_t start = w->size;
        int32_t rc = row->encode(&w->sink, slot, member);
        if (rc == kBerNoMember) break;
        if (rc == kBerOmit || (rc == 0 && optional && w->size == start)) {
            // Takes back anything the hook wrote before it chose to omit the member.
            w->size = start;
            if (!repeated) break;
            continue;
        }
        if (rc != 0) return rc;
        // With kBerTagAny or kBerTagEncoded the hook writes the header itself.
        if (!whole)
            if (int32_t rc2 = InsertHeader(w, start, &tag, 1)) return rc2;
        if (!repeated) break;
    }
    return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr int64_t kSecondsTo2070 = 3155760000; // 1970-01-01 to 2070-01-01
constexpr int64_t kSecondsTo2050 = 2524608000; // 1970-01-01 to 2050-01-01
// Lengths for a common year; users add the leap day to February.
const uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool LeapYear(int year) { return year % 4 == 0; } // exact for 1970 to 2069

} // namespace

// ---- public entry points ---------------------------------------------------

int32_t BerDecode(const BerRow *rows, void *const *slots, const uint8_t *data, size_t length) {
    // Views left in the slots point into data, which must outlive them.
    Decoder d{slots, nullptr, false, true, 0};
    return DecodeTop(d, rows, data, length);
}

// Encodes into a private buffer and passes it on in one append. The sink therefore sees nothing of
// a failed encoding, and a block sink, which takes a single append, is enough.
int32_t BerEncode(const BerRow *rows, void *const *slots, BerSink *sink) {
    Writer w;
    WriterInit(&w);
    int32_t rc = EncodeRow(&w, rows, slots);
    if (rc == 0) rc = sink->append(sink, w.data, w.size);
    WriterFree(&w);
    return rc;
}

// The old block is released after encoding has succeeded, so slots may still refer to it and a
// failure leaves der unchanged. der->data must be null or a block from the same allocator, and the
// new block passes to der's owner.
int32_t BerEncodeReplacing(BerItem *der, const BerRow *rows, void *const *slots) {
    BerBlockSink sink;
    BerBlockSinkInit(&sink);
    if (int32_t rc = BerEncode(rows, slots, &sink.sink)) {
        PkiFreeZeroed(sink.block);
        return rc;
    }
    PkiFreeZeroed(const_cast<uint8_t *>(der->data));
    *der = BerItem{sink.block, sink.length};
    return 0;
}

// Encodes the outer element and strips its header, for a hook whose own row supplies that header.
// Nothing is appended if the outer row was left out.
int32_t BerEncodeContents(const BerRow *rows, void *const *slots, BerSink *sink) {
    Writer w;
    WriterInit(&w);
    int32_t rc = EncodeRow(&w, rows, slots);
    Head h;
    if (rc == 0 && w.size != 0) rc = ParseHead(w.data, w.size, &h);
    if (rc == 0 && w.size != 0) rc = sink->append(sink, w.data + h.headLength, h.length);
    WriterFree(&w);
    return rc;
}

int32_t BerCanonicalCopy(BerItem *out, const BerRow *rows, void *const *slots, const uint8_t *data, size_t length) {
    *out = BerItem{nullptr, 0};
    // Hooks run in each pass, two or three times in all, so they must bear being repeated. The
    // first pass checks, the second is made only if something was found not to be DER, and the
    // last fills the slots from the copy.
    Decoder check{slots, nullptr, true, true, 0};
    if (int32_t rc = DecodeTop(check, rows, data, length)) return rc;
    uint8_t *copy;
    size_t size;
    if (check.der) {
        if (length > kBerMaxEncoding) return kPkiTooLong;
        copy = static_cast<uint8_t *>(PkiAlloc(length));
        if (copy == nullptr) return kPkiNoMemory;
        PkiMemCopy(copy, data, length);
        size = length;
    } else {
        Writer w;
        WriterInit(&w);
        Decoder rewrite{slots, &w, false, true, 0};
        int32_t rc = DecodeTop(rewrite, rows, data, length);
        if (rc == 0 && w.size > kBerMaxEncoding) rc = kPkiTooLong;
        if (rc != 0) {
            WriterFree(&w);
            return rc;
        }
        copy = w.data;
        size = w.size;
    }
    // The slots must point into the copy, which outlives the input.
    Decoder again{slots, nullptr, false, true, 0};
    if (int32_t rc = DecodeTop(again, rows, copy, size)) {
        // The slots may now point into released memory and must not be used after a failure.
        PkiFreeZeroed(copy);
        return rc;
    }
    *out = BerItem{copy, size};
    return 0;
}

// Bytes after the element are allowed, so callers can step through a list by totalLength. An
// indefinite element is walked to find its end, and its contents length leaves out the two
// end-of-contents octets. On failure out is not written.
int32_t BerReadHeader(const uint8_t *data, size_t length, BerHeader *out) {
    Head h;
    if (data == nullptr) return kBerInputShort;
    if (int32_t rc = ParseHead(data, length, &h)) return rc;
    size_t total = h.headLength + h.length;
    if (h.indefinite) {
        Decoder probe{nullptr, nullptr, false, true, 0};
        if (int32_t rc = Walk(probe, data, length, h, 0, &total)) return rc;
    }
    *out =
        BerHeader{data,  h.idLength,  h.headLength, data + h.headLength, total - h.headLength - (h.indefinite ? 2 : 0),
                  total, h.indefinite};
    return 0;
}

// With contents null the header alone is written and the buffer need hold no more than that: a
// one-byte tag and a contents length of 200 take 3 bytes. On failure written is 0.
int32_t BerWriteHeader(uint8_t *buffer, size_t size, size_t *written, const uint8_t *identifier,
                       size_t identifierLength, size_t contentsLength, const uint8_t *contents) {
    *written = 0;
    if (contentsLength > 0xFFFF || identifierLength == 0) return kPkiBadEncodeValue;
    uint8_t len[3];
    size_t lenLength = LengthOctets(contentsLength, len);
    size_t total = identifierLength + lenLength + (contents != nullptr ? contentsLength : 0);
    if (total > size) return kBerNoRoom;
    PkiMemCopy(buffer, identifier, identifierLength);
    PkiMemCopy(buffer + identifierLength, len, lenLength);
    if (contents != nullptr) PkiMemCopy(buffer + identifierLength + lenLength, contents, contentsLength);
    *written = total;
    return 0;
}

// ---- sinks -----------------------------------------------------------------

static int32_t PieceAppend(BerSink *sink, const uint8_t *data, size_t length) {
    // Keeps a copy of each append as its own piece, so the caller's buffer may be reused. The sink
    // must be the first member for the cast to hold.
    auto *s = reinterpret_cast<BerPieceSink *>(sink);
    if (length > kBerMaxEncoding) return kPkiTooLong;
    if (s->count == s->capacity) {
        uint32_t capacity = s->count + 10;
        auto *grown = static_cast<BerItem *>(PkiAlloc(capacity * sizeof(BerItem)));
        if (grown == nullptr) return kPkiNoMemory;
        PkiMemCopy(grown, s->pieces, s->count * sizeof(BerItem));
        PkiFree(s->pieces);
        s->pieces = grown;
        s->capacity = capacity;
    }
    auto *copy = static_cast<uint8_t *>(PkiAlloc(length != 0 ? length : 1));
    if (copy == nullptr) return kPkiNoMemory;
    PkiMemCopy(copy, data, length);
    s->pieces[s->count++] = BerItem{copy, length};
    return 0;
}

void BerPieceSinkInit(BerPieceSink *s) { *s = BerPieceSink{{PieceAppend}, nullptr, 0, 0}; }

// Ends by setting the sink up again, so it can be reused or freed a second time.
void BerPieceSinkFree(BerPieceSink *s) {
    for (uint32_t i = 0; i < s->count; ++i) PkiFreeZeroed(const_cast<uint8_t *>(s->pieces[i].data));
    PkiFree(s->pieces);
    BerPieceSinkInit(s);
}

static int32_t BufferAppend(BerSink *sink, const uint8_t *data, size_t length) {
    auto *s = reinterpret_cast<BerBufferSink *>(sink);
    // used never passes size, so the subtraction cannot wrap; data that does not fit is refused
    // without a partial write.
    if (length > s->size - s->used) return kPkiOutputTooSmall;
    PkiMemCopy(s->buffer + s->used, data, length);
    s->used += length;
    return 0;
}

void BerBufferSinkInit(BerBufferSink *s, uint8_t *buffer, size_t size) {
    *s = BerBufferSink{{BufferAppend}, buffer, size, 0};
}

static int32_t BlockAppend(BerSink *sink, const uint8_t *data, size_t length) {
    auto *s = reinterpret_cast<BerBlockSink *>(sink);
    // Takes a single append. An empty one still allocates a byte, so a block that is not null
    // marks the sink as used.
    if (s->block != nullptr) return kPkiBadEncodeValue;
    s->block = static_cast<uint8_t *>(PkiAlloc(length != 0 ? length : 1));
    if (s->block == nullptr) return kPkiNoMemory;
    PkiMemCopy(s->block, data, length);
    s->length = length;
    return 0;
}

void BerBlockSinkInit(BerBlockSink *s) { *s = BerBlockSink{{BlockAppend}, nullptr, 0}; }

// ---- standard hooks --------------------------------------------------------

// A non-negative INTEGER's magnitude without its leading zero bytes.
static int32_t Magnitude(const BerValue *v, BerItem *out) {
    // A set top bit would mean a negative number. 00 FF gives the single byte FF, and a plain 00
    // gives an empty magnitude.
    if (v->length == 0 || v->contents[0] >= 0x80) return kPkiBadData;
    size_t skip = 0;
    while (skip < v->length && v->contents[skip] == 0) ++skip;
    *out = BerItem{v->contents + skip, v->length - skip};
    return 0;
}

static int32_t SmallValue(const BerValue *v, uint16_t *out) {
    BerItem m;
    if (int32_t rc = Magnitude(v, &m)) return rc;
    // Leading zeros are gone by now, so 00 FF FF passes as 65535 while 01 00 01 is refused.
    if (m.length > 2) return kPkiBadData;
    *out = 0;
    for (size_t i = 0; i < m.length; ++i) *out = static_cast<uint16_t>(*out << 8 | m.data[i]);
    return 0;
}

int32_t BerDecodeUnsigned(void *slot, const BerValue *value) {
    BerItem m;
    if (int32_t rc = Magnitude(value, &m)) return rc;
    if (slot != nullptr) *static_cast<BerItem *>(slot) = m;
    return 0;
}

static int32_t WriteUnsigned(BerSink *out, const uint8_t *data, size_t length) {
    while (length > 0 && data[0] == 0) ++data, --length;
    // A magnitude with its top bit set needs a zero in front to stay positive: 80 becomes 00 80.
    // Zero has no bytes left and is written as a single 00.
    if (length == 0 || data[0] >= 0x80) {
        static const uint8_t zero = 0;
        if (int32_t rc = out->append(out, &zero, 1)) return rc;
    }
    return out->append(out, data, length);
}

int32_t BerEncodeUnsigned(BerSink *out, const void *slot, uint32_t) {
    auto *item = static_cast<const BerItem *>(slot);
    if (item == nullptr || (item->data == nullptr && item->length != 0)) return kPkiBadEncodeValue;
    return WriteUnsigned(out, item->data, item->length);
}

int32_t BerDecodeSmallInt(void *slot, const BerValue *value) {
    uint16_t v;
    if (int32_t rc = SmallValue(value, &v)) return rc;
    if (slot != nullptr) *static_cast<uint16_t *>(slot) = v;
    return 0;
}

int32_t BerEncodeSmallInt(BerSink *out, const void *slot, uint32_t) {
    if (slot == nullptr) return kPkiBadEncodeValue;
    uint16_t v = *static_cast<const uint16_t *>(slot);
    const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return WriteUnsigned(out, bytes, 2);
}

int32_t BerDecodeIntBuffer(void *slot, const BerValue *value) {
    BerItem m;
    if (int32_t rc = Magnitude(value, &m)) return rc;
    auto *b = static_cast<BerIntBuffer *>(slot);
    if (b == nullptr) return 0;
    if (m.length > b->size) return kPkiBadData;
    // Aligns the number to the right in a buffer of fixed size: 01 02 in four bytes becomes 00 00
    // 01 02.
    PkiMemSet(b->buffer, 0, b->size - m.length);
    PkiMemCopy(b->buffer + (b->size - m.length), m.data, m.length);
    return 0;
}

// The slot is read here, not filled: it holds the value that the input must have, such as a
// version number. Without a slot nothing matches.
int32_t BerDecodeExpectedInt(void *slot, const BerValue *value) {
    uint16_t v;
    if (int32_t rc = SmallValue(value, &v)) return rc;
    if (slot == nullptr || v != *static_cast<const uint16_t *>(slot)) return kPkiBadData;
    return 0;
}

int32_t BerDecodeRaw(void *slot, const BerValue *value) {
    if (slot != nullptr) *static_cast<BerItem *>(slot) = BerItem{value->contents, value->length};
    return 0;
}

int32_t BerEncodeRaw(BerSink *out, const void *slot, uint32_t) {
    auto *item = static_cast<const BerItem *>(slot);
    if (item == nullptr || (item->data == nullptr && item->length != 0)) return kPkiBadEncodeValue;
    return out->append(out, item->data, item->length);
}

int32_t BerDecodeBitString(void *slot, const BerValue *value) {
    // The first contents byte counts the unused bits in the last data byte. It is split off, so
    // the length stored covers data bytes alone.
    if (value->length == 0 || value->contents[0] > 7) return kPkiBadData;
    // Unused bits need a data byte to lie in.
    if (value->contents[0] != 0 && value->length < 2) return kPkiBadData;
    if (slot != nullptr)
        *static_cast<BerBits *>(slot) = BerBits{value->contents + 1, value->length - 1, value->contents[0]};
    return 0;
}

int32_t BerEncodeBitString(BerSink *out, const void *slot, uint32_t) {
    auto *bits = static_cast<const BerBits *>(slot);
    if (bits == nullptr || bits->unusedBits > 7 || (bits->unusedBits != 0 && bits->length == 0))
        return kPkiBadEncodeValue;
    const uint8_t unused = static_cast<uint8_t>(bits->unusedBits);
    if (int32_t rc = out->append(out, &unused, 1)) return rc;
    if (bits->length == 0) return 0;
    if (int32_t rc = out->append(out, bits->data, bits->length - 1)) return rc;
    // DER wants the unused bits to be zero. With 3 unused bits FF goes out as F8; the caller's
    // data is not altered.
    const uint8_t last = static_cast<uint8_t>(bits->data[bits->length - 1] & ~((1u << unused) - 1));
    return out->append(out, &last, 1);
}

int32_t BerDecodeBoolean(void *slot, const BerValue *value) {
    if (value->length == 0) return kPkiBadData;
    if (slot != nullptr) *static_cast<int32_t *>(slot) = value->contents[0] != 0 ? 1 : 0;
    return 0;
}

int32_t BerEncodeBoolean(BerSink *out, const void *slot, uint32_t) {
    // False is the default value and is left out, which EncodeRow accepts even for a row without
    // kBerOptional.
    if (slot == nullptr || *static_cast<const int32_t *>(slot) == 0) return kBerOmit; // DEFAULT FALSE
    static const uint8_t yes = 0xFF;
    return out->append(out, &yes, 1);
}

int32_t BerDecodeUtcTime(void *slot, const BerValue *value) {
    uint32_t seconds;
    if (int32_t rc = BerUtcTimeToSeconds(reinterpret_cast<const char *>(value->contents), value->length, &seconds))
        return rc;
    if (slot != nullptr) *static_cast<uint32_t *>(slot) = seconds;
    return 0;
}

int32_t BerEncodeUtcTime(BerSink *out, const void *slot, uint32_t) {
    if (slot == nullptr) return kPkiBadEncodeValue;
    char text[14];
    if (int32_t rc = BerSecondsToUtcTime(*static_cast<const uint32_t *>(slot), text)) return rc;
    // Writes the 13 characters without the terminating null.
    return out->append(out, reinterpret_cast<const uint8_t *>(text), 13);
}

// ---- UTCTime -----------------------------------------------------------------

int32_t BerUtcTimeToSeconds(const char *text, size_t length, uint32_t *seconds) {
    size_t i = 0;
    // Reads two digits and moves on; i never passes length, so the unsigned difference holds.
    auto two = [&](int *v) {
        if (length - i < 2 || !IsDigit(text[i]) || !IsDigit(text[i + 1])) return false;
        *v = (text[i] - '0') * 10 + (text[i + 1] - '0');
        i += 2;
        return true;
    };
    if (text == nullptr) return kPkiBadData;
    int yy, mo, dd, hh, mi, ss = 0;
    if (!two(&yy) || !two(&mo) || !two(&dd) || !two(&hh) || !two(&mi)) return kPkiBadData;
    // Seconds may be missing and then count as 0, but a digit here must begin a full pair.
    if (i < length && IsDigit(text[i]) && !two(&ss)) return kPkiBadData;
    if (i >= length) return kPkiBadData;
    char zone = text[i++];
    int64_t offset = 0;
    if (zone == '+' || zone == '-') {
        int oh, om;
        if (!two(&oh) || !two(&om) || oh > 23 || om > 59) return kPkiBadData;
        offset = (oh * 60 + om) * 60;
    } else if (zone != 'Z') {
        return kPkiBadData;
    }
    if (i != length) return kPkiBadData;
    // A month out of range gives 0 days, which the next test refuses. Between 1970 and 2069 a
    // two-digit year divisible by 4 is a leap year, 2000 included.
    int monthDays = mo >= 1 && mo <= 12 ? kMonthDays[mo - 1] + (mo == 2 && yy % 4 == 0 ? 1 : 0) : 0;
    if (monthDays == 0 || dd < 1 || dd > monthDays || hh > 23 || mi > 59 || ss > 59) return kPkiBadData;
    // Two digits cover a hundred years from 1970: 70 is 1970, 99 is 1999, 00 is 2000 and 69 is
    // 2069.
    int year = yy < 70 ? 2000 + yy : 1900 + yy;
    int64_t days = dd - 1;
    for (int y = 1970; y < year; ++y) days += LeapYear(y) ? 366 : 365;
    for (int m = 1; m < mo; ++m) days += kMonthDays[m - 1] + (m == 2 && LeapYear(year) ? 1 : 0);
    // 700102000000Z has one full day and gives 86400. With an offset the result can leave the
    // range: 700101000000+0100 comes to -3600 and is refused.
    int64_t t = days * 86400 + hh * 3600 + mi * 60 + ss;
    // "+hhmm" is ahead of UTC: the offset is taken off; "-hhmm" is added.
    t += zone == '+' ? -offset : offset;
    // Seconds are unsigned from 1970, and two digits of year end with 2069.
    if (t < 0 || t >= kSecondsTo2070) return kPkiBadData;
    *seconds = static_cast<uint32_t>(t);
    return 0;
}

// ---- certificate times ------------------------------------------------------------

namespace {

bool GregorianLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to the first of the month, for years from 1970 on.
int64_t DaysToMonth(int64_t year, int month) {
    int64_t y = year - 1970;
    // Leap days from 1970 up to (not including) year.
    auto leapsBefore = [](int64_t yr) { return (yr - 1) / 4 - (yr - 1) / 100 + (yr - 1) / 400; };
    // For 2000 this is 30 * 365 = 10950 plus 484 - 477 = 7 leap days, which makes 10957.
    int64_t days = y * 365 + leapsBefore(year) - leapsBefore(1970);
    for (int m = 1; m < month; ++m) days += kMonthDays[m - 1] + (m == 2 && GregorianLeap(year) ? 1 : 0);
    return days;
}

} // namespace

int32_t BerGeneralizedTimeToSeconds(const char *text, size_t length, uint32_t *seconds) {
    // YYYYMMDDHHMMSSZ: the form certificates and revocation lists use.
    if (text == nullptr || length != 15 || text[14] != 'Z') return kPkiBadData;
    for (size_t i = 0; i < 14; ++i)
        if (!IsDigit(text[i])) return kPkiBadData;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    const int year = num(0, 4), mo = num(4, 2), dd = num(6, 2), hh = num(8, 2), mi = num(10, 2), ss = num(12, 2);
    if (year < 1970 || mo < 1 || mo > 12) return kPkiBadData;
    const int monthDays = kMonthDays[mo - 1] + (mo == 2 && GregorianLeap(year) ? 1 : 0);
    if (dd < 1 || dd > monthDays || hh > 23 || mi > 59 || ss > 59) return kPkiBadData;
    // Worked out in 64 bits, so that a year as late as 9999 is still exact before it is limited to
    // 32 bits. 20500101000000Z gives 2524608000.
    const int64_t t = (DaysToMonth(year, mo) + dd - 1) * 86400 + hh * 3600 + mi * 60 + ss;
    // Seconds are 32-bit: a time past their end is taken as their last one.
    *seconds = t > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(t);
    return 0;
}

// Chooses the format by the identifier, so the row has to let both 0x17 and 0x18 through. Another
// identifier leaves rc at kPkiBadData.
int32_t BerDecodeCertificateTime(void *slot, const BerValue *value) {
    uint32_t seconds = 0;
    int32_t rc = kPkiBadData;
    const char *text = reinterpret_cast<const char *>(value->contents);
    if (value->identifier == 0x17) rc = BerUtcTimeToSeconds(text, value->length, &seconds);
    else if (value->identifier == 0x18) rc = BerGeneralizedTimeToSeconds(text, value->length, &seconds);
    if (rc != 0) return rc;
    if (slot != nullptr) *static_cast<uint32_t *>(slot) = seconds;
    return 0;
}

// Writes tag and length itself, because the tag depends on the date: UTCTime before 2050,
// GeneralizedTime from then on. The row must therefore be one for which EncodeRow adds no header.
int32_t BerEncodeCertificateTime(BerSink *out, const void *slot, uint32_t) {
    if (slot == nullptr) return kPkiBadEncodeValue;
    const uint32_t seconds = *static_cast<const uint32_t *>(slot);
    char text[32]; // 13 or 15 characters; room for what the formats could give

    uint8_t head[2];
    if (seconds < kSecondsTo2050) {
        if (int32_t rc = BerSecondsToUtcTime(seconds, text)) return rc;
        head[0] = 0x17;
        head[1] = 13;
    } else {
        uint32_t days = seconds / 86400, rest = seconds % 86400;
        // Takes off whole years, then whole months; what remains is the day counted from 0.
        // 2524608000 is 29220 days, exactly the 80 years to 2050, and gives 20500101000000Z.
        int64_t year = 1970;
        while (days >= (GregorianLeap(year) ? 366u : 365u)) days -= GregorianLeap(year++) ? 366 : 365;
        int month = 1;
        for (;; ++month) {
            uint32_t n = kMonthDays[month - 1] + (month == 2 && GregorianLeap(year) ? 1 : 0);
            if (days < n) break;
            days -= n;
        }
        std::snprintf(text, sizeof text, "%04d%02d%02d%02u%02u%02uZ", static_cast<int>(year), month,
                      static_cast<int>(days) + 1, rest / 3600, rest / 60 % 60, rest % 60);
        head[0] = 0x18;
        head[1] = 15;
    }
    if (int32_t rc = out->append(out, head, 2)) return rc;
    return out->append(out, reinterpret_cast<const uint8_t *>(text), head[1]);
}

int32_t BerSecondsToUtcTime(uint32_t seconds, char text[14]) {
    // Later times have no two-digit year that BerUtcTimeToSeconds would read back as the same one.
    if (seconds >= kSecondsTo2070) return kPkiBadEncodeValue;
    uint32_t days = seconds / 86400, rest = seconds % 86400;
    int year = 1970;
    while (days >= (LeapYear(year) ? 366u : 365u)) days -= LeapYear(year++) ? 366 : 365;
    int month = 1;
    for (;; ++month) {
        uint32_t n = kMonthDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
        if (days < n) break;
        days -= n;
    }
    const int fields[6] = {year % 100,
                           month,
                           static_cast<int>(days) + 1,
                           static_cast<int>(rest / 3600),
                           static_cast<int>(rest / 60 % 60),
                           static_cast<int>(rest % 60)};
    // Each field is below 100 and gives two digits, so text needs 14 bytes with the terminator.
    // 86400 becomes 700102000000Z.
    for (int k = 0; k < 6; ++k) {
        text[2 * k] = static_cast<char>('0' + fields[k] / 10);
        text[2 * k + 1] = static_cast<char>('0' + fields[k] % 10);
    }
    text[12] = 'Z';
    text[13] = '\0';
    return 0;
}

// ---- streaming decode ----------------------------------------------------------

namespace {

// The stream is read into a window; what the decoder has used is dropped
// when more is read, so a message may be far larger than the window.
struct Window {
    const FileStreamCallbacks *stream;
    uint8_t *data;
    size_t start;    // first unused byte
    size_t end;      // end of the bytes read
    uint64_t offset; // stream position of data[start]
    bool ended;
};

// Also the largest element that can be decoded whole from a stream, as such an element must fit in
// the window.
constexpr size_t kWindowSize = kBerMaxEncoding;

size_t Available(const Window &w) { return w.end - w.start; }

// Makes at least `want` bytes available (want <= the window): kBerInputShort
// when the stream ends first.
int32_t Fill(Window &w, size_t want) {
    // May move the unread bytes to the front of the window, so pointers into it do not survive a
    // call. The offset stays as it is, since it belongs to data[start] and that byte merely moves.
    if (Available(w) >= want) return 0;
    if (w.start != 0) {
        PkiMemMove(w.data, w.data + w.start, Available(w));
        w.end -= w.start;
        w.start = 0;
    }
    while (w.end < want && !w.ended) {
        uint32_t count = 0, room = static_cast<uint32_t>(kWindowSize - w.end);
        int rc = w.stream->readBytes(w.data + w.end, &count, room, w.stream->stream);
        // An end-of-input code and a successful read of nothing both mean the end. Other codes
        // from the callback go back to the caller.
        if (rc == kPkiErrEndOfInput || (rc == 0 && count == 0)) {
            w.ended = true;
            break;
        }
        if (rc != 0) return rc;
        if (count > room) return kPkiBadData; // a callback that claims more than it was given room for
        w.end += count;
        if (count < room) w.ended = true; // a short read marks the end
    }
    return w.end >= want ? 0 : kBerInputShort;
}

// Moves start and offset together; level ends are compared with offset, so nothing else should
// advance the window.
void Consume(Window &w, size_t n) {
    w.start += n;
    w.offset += n;
}

// Reads the header at the window's start (contents may lie beyond the window).
int32_t StreamHead(Window &w, Head *h) {
    for (;;) {
        int32_t rc = Available(w) > 0 ? ParseHead(w.data + w.start, Available(w), h, true) : kBerInputShort;
        // No header of ours is anywhere near 64 bytes long.
        if (rc != kBerInputShort || Available(w) >= 64) return rc;
        // Asks for one byte more than there is, but Fill reads as much as the window has room for,
        // so few rounds are needed.
        if (int32_t frc = Fill(w, Available(w) + 1)) return frc;
    }
}

// A level's end: a stream position, or an end-of-contents marker.
struct Bound {
    bool indefinite;
    uint64_t end;
};

// Recognises the end without consuming the marker. That is left to the caller, which may have to
// hand the marker on as raw contents.
int32_t AtLevelEnd(Window &w, const Bound &b, bool *end) {
    if (!b.indefinite) {
        *end = w.offset >= b.end;
        return 0;
    }
    if (int32_t rc = Fill(w, 2)) return rc;
    *end = w.data[w.start] == 0 && w.data[w.start + 1] == 0;
    return 0;
}

// Keeps a member from reaching past its definite parent. An indefinite parent sets no limit that
// could be checked here.
int32_t WithinBound(const Window &w, const Bound &b, uint64_t bytes) {
    return !b.indefinite && bytes > b.end - w.offset ? kPkiBadData : 0;
}

struct Streamer {
    Decoder d;
    Window w;
};

// Hands `length` bytes from the stream to the hook, a window at a time.
int32_t StreamBytes(Streamer &s, BerDecodeHook hook, void *slot, uint8_t id, uint64_t length, uint32_t *piece,
                    bool last) {
    // Runs at least once, so an empty string still reaches the hook. The bytes are valid during
    // the call alone, as the next Fill may move them; piece is shared between calls so that the
    // first mark is given once.
    do {
        if (int32_t rc = Fill(s.w, length == 0 ? 0 : 1)) return rc;
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, Available(s.w)));
        if (last && n == length) *piece |= kBerLastPiece;
        BerValue v{id, s.w.data + s.w.start, n, nullptr, 0, *piece};
        if (int32_t rc = hook(slot, &v)) return rc;
        *piece &= ~kBerFirstPiece;
        Consume(s.w, n);
        length -= n;
    } while (length > 0);
    return 0;
}

// The contents of a constructed element, as they come: the primitive pieces
// of a string, or (raw) every byte of the contents.
int32_t StreamContents(Streamer &s, const Head &h, BerDecodeHook hook, void *slot, uint8_t id, bool raw, bool nested,
                       uint32_t *piece) {
    DepthGuard guard(s.d);
    if (!guard.ok) return kPkiBadData;
    // Must be taken after the header has been consumed, as the end is counted from the start of
    // the contents.
    Bound b{h.indefinite, s.w.offset + h.length};
    for (;;) {
        bool end;
        if (int32_t rc = AtLevelEnd(s.w, b, &end)) return rc;
        if (end) break;
        Head child;
        if (int32_t rc = StreamHead(s.w, &child)) return rc;
        if (int32_t rc = WithinBound(s.w, b, child.headLength + child.length)) return rc;
        if (raw) {
            // In raw form the headers of the members are contents too; for a string they are mere
            // framing and are skipped.
            if (int32_t rc = StreamBytes(s, hook, slot, id, child.headLength, piece, false)) return rc;
        } else {
            Consume(s.w, child.headLength);
        }
        if (!Constructed(child.id)) {
            if (int32_t rc = StreamBytes(s, hook, slot, id, child.length, piece, false)) return rc;
        } else {
            // No call from here marks a last piece, because the end is seen only after the final
            // piece has gone out. StreamElement closes the run instead.
            if (int32_t rc = StreamContents(s, child, hook, slot, id, raw, true, piece)) return rc;
        }
    }
    // A nested element's end-of-contents octets belong to the raw contents.
    if (b.indefinite) {
        if (raw && nested) return StreamBytes(s, hook, slot, id, 2, piece, false);
        Consume(s.w, 2);
    }
    return 0;
}

int32_t StreamLevel(Streamer &s, const BerRow *&row, const Bound &b);

int32_t StreamElement(Streamer &s, const BerRow *row, const Head &h, const Bound &outer) {
    uint32_t tf = row->tagFlags;
    void *slot = row->slot != 0 ? s.d.slots[row->slot] : nullptr;
    // An indefinite element has length 0 here, so just its header is tested now; the rest is
    // tested as it is read.
    if (int32_t rc = WithinBound(s.w, outer, h.headLength + h.length)) return rc;
    if (Opens(*row)) {
        DepthGuard guard(s.d);
        if (!guard.ok) return kPkiBadData;
        Consume(s.w, h.headLength);
        const BerRow *child = row + 1;
        if (int32_t rc = StreamLevel(s, child, Bound{h.indefinite, s.w.offset + h.length})) return rc;
        // StreamLevel stops in front of the end-of-contents octets, unlike DecodeLevel, which
        // counts them as used.
        if (h.indefinite) Consume(s.w, 2);
        return 0;
    }
    // Rows with these flags go to their hook bit by bit and may exceed the window; kBerHooked asks
    // for raw contents, kBerStreaming for the string's pieces.
    bool pieces = (tf & (kBerHooked | kBerStreaming)) != 0 && row->decode != nullptr && slot != kBerAbsent;
    if (pieces) {
        uint32_t piece = kBerFirstPiece;
        Consume(s.w, h.headLength);
        if (!Constructed(h.id)) return StreamBytes(s, row->decode, slot, h.id, h.length, &piece, true);
        bool raw = (tf & kBerHooked) != 0;
        if (int32_t rc = StreamContents(s, h, row->decode, slot, h.id, raw, false, &piece)) return rc;
        // An empty piece carries the last mark. If nothing was sent before, it carries the first
        // mark as well.
        BerValue last{h.id, s.w.data + s.w.start, 0, nullptr, 0, piece | kBerLastPiece};
        return row->decode(slot, &last);
    }
    // Everything else is decoded whole from the window.
    size_t total = h.headLength + h.length;
    if (h.indefinite) {
        for (;;) {
            Decoder probe{nullptr, nullptr, false, true, s.d.depth};
            // Walks from the start again after each read until the end is in the window. A fault
            // other than short input is final, as is a full window or a stream that has ended.
            int32_t rc = Walk(probe, s.w.data + s.w.start, Available(s.w), h, 0, &total);
            if (rc == 0) break;
            if (rc != kBerInputShort || s.w.ended || Available(s.w) >= kWindowSize) return AsEncodingFault(rc);
            if (int32_t frc = Fill(s.w, std::min(kWindowSize, Available(s.w) + 4096));
                frc != 0 && frc != kBerInputShort)
                return frc;
        }
    } else if (total > kWindowSize) {
        return kPkiBadData;
    } else if (int32_t rc = Fill(s.w, total)) {
        return rc;
    }
    if (int32_t rc = WithinBound(s.w, outer, total)) return rc;
    size_t used;
    // Views stored from here point into the window, which later reads shift and BerDecodeStream
    // frees at the end. A hook must copy what the caller wants to keep.
    if (int32_t rc = DecodeElement(s.d, row, s.w.data + s.w.start, total, h, true, &used)) return rc;
    Consume(s.w, used);
    return 0;
}

int32_t StreamLevel(Streamer &s, const BerRow *&row, const Bound &b) {
    while (RowTag(*row) != kBerTagEnd) {
        const BerRow *next = NextRow(row);
        void *slot = row->slot != 0 ? s.d.slots[row->slot] : nullptr;
        bool repeated = (row->tagFlags & kBerRepeated) != 0;
        bool optional = (row->tagFlags & kBerOptional) != 0 || slot == kBerAbsent || repeated;
        // Follows the same rules as DecodeLevel, but reads each header from the window. A required
        // row must match on the first round; later rounds look for more members of a repeated row,
        // and not finding one is no error.
        for (bool first = true;; first = false) {
            bool end;
            if (int32_t rc = AtLevelEnd(s.w, b, &end)) return rc;
            Head h;
            bool match = false;
            if (!end) {
                if (int32_t rc = StreamHead(s.w, &h)) return rc;
                match = Matches(*row, h);
            }
            if (!match) {
                if (first && !optional) return kPkiBadData;
                break;
            }
            if (int32_t rc = StreamElement(s, row, h, b)) return rc;
            if (!repeated) break;
        }
        row = next;
    }
    bool end;
    if (int32_t rc = AtLevelEnd(s.w, b, &end)) return rc;
    // An element left over after the last row is refused, and a definite level must end exactly
    // where its length said.
    if (!end || (!b.indefinite && s.w.offset != b.end)) return kPkiBadData;
    ++row;
    return 0;
}

} // namespace

int32_t BerDecodeStream(const BerRow *rows, void *const *slots, const FileStreamCallbacks *stream) {
    if (stream == nullptr || stream->readBytes == nullptr) return kPkiBadData;
    Streamer s{{slots, nullptr, false, true, 0}, {stream, nullptr, 0, 0, 0, false}};
    s.w.data = static_cast<uint8_t *>(PkiAlloc(kWindowSize));
    if (s.w.data == nullptr) return kPkiNoMemory;
    Head h;
    int32_t rc = StreamHead(s.w, &h);
    if (rc == 0 && !Matches(rows[0], h)) rc = kPkiBadData;
    // The outer element has no parent, so its bound is the largest offset and its size goes
    // unchecked.
    const Bound whole{false, UINT64_MAX};
    if (rc == 0) rc = StreamElement(s, rows, h, whole);
    // The input is one element: nothing may follow it.
    if (rc == 0 && Fill(s.w, 1) == 0) rc = kPkiBadData;
    // The window held message data, so it is wiped on success and failure alike.
    PkiFreeZeroed(s.w.data);
    return AsEncodingFault(rc);
}
