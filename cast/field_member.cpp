/*
 * Implements the behaviour of the two text members, fields and buttons, behind one message handler
 * that dispatches on the operation code. A member's type record gives geometry, colours and
 * options, and its STXT chunk is then parsed into a layout with parameters derived from that
 * record, so the record has to be read first. The layout is the master copy of the text; the
 * scaled layout and the selection rectangles are caches built from it and must be dropped when it
 * changes. A null layout stands for text that is not loaded. Edits end by reporting change flags
 * through MemberChanged.
 */
#include "cast/field_member.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cast/font_lookup.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/picture_data.h"
#include "cast/text_clipboard.h"
#include "cast/text_edit.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/colour_record.h"
#include "core/base/player_record.h"
#include "core/base/session_errors.h"

#include "platform/clipboard.h"
#include "platform/resources.h"
#include "platform/stream.h"

namespace {

// Property numbers arrive in arg[0] of the get and set messages and are case labels in GetProperty
// and SetProperty. The last entries are of other kinds: the media kinds Export and Import accept,
// a string resource number, two change flags and a size limit.
enum : int32_t {
    kPropRect = 5,
    kPropPicture = 15,
    kPropText = 47,
    kPropScrollTop = 48,
    kPropTextHeight = 49,
    kPropImage = 57,
    kPropAlignment = 94,
    kPropOption1 = 95,
    kPropBackColour = 96,
    kPropBorder = 97,
    kPropBoxShadow = 98,
    kPropFrameKind = 99,
    kPropButtonKind = 100,
    kPropTextShadow = 101,
    kPropOption0 = 102,
    kPropFontName = 103,
    kPropFontSize = 104,
    kPropFace = 105,
    kPropColour = 106,
    kPropLineCount = 107,
    kPropLineHeight = 108,
    kPropMargin = 109,
    kPropLayout = 110,
    kPropWordWrap = 111,
    kPropStyledText = 112,
    kPropInsets = 113,
    kPropLocToChar = 114,
    kPropLocVToLine = 115,
    kPropCharToLoc = 116,
    kPropLineToLocV = 117,
    kPropHilite = 118,
    kPropHilite2 = 122,
    kExportTextKind = 6,
    kExportStylesKind = 7,
    kScriptFontPlatformString = 5400, // the platform name fonts from scripts are mapped from
    kChangeSelection = 1,
    kChangeScroll = 0x10,
    // This is 15 below INT32_MAX, so a length accepted against it survives the casts to int32_t,
    // and the NUL that ParseStyledText adds still fits.
    kMaxStxtText = 0x7FFFFFF0,
};

// Laid over the block that arg[0] of an export or import message points to. The data word carries
// a KvlHandle cast to an integer: Export stores a new one there and Import reads it. The last two
// words are neither read nor written here.
struct MediaRequest {
    intptr_t kind, format, data, word4, word5;
};

// Holds input as well as output words, as with the character offset of a font query. The result
// may be null, so the property functions test it before use.
SnvMemberValue *ValueOf(MemberMessage *m) { return reinterpret_cast<SnvMemberValue *>(m->arg[1]); }

// Stored numbers have their high byte first: 01 2C gives 300. The result is unsigned; callers cast
// it to int16_t where a field is signed, so that FF FF becomes -1.
uint16_t GetU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The first byte is widened before its shift because a promoted int would overflow for values from
// 0x80 up.
uint32_t GetU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
// The bits above 16 are dropped, so a negative number goes out in two's complement: -1 becomes FF
// FF.
void PutU16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// Growing the vector can throw std::bad_alloc, so the writers that call this do so inside a try
// block.
void AppendU16(std::vector<uint8_t> *out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}
void AppendU32(std::vector<uint8_t> *out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

// The stage side fills these in through SetTextMemberSpriteHooks. They start out null, and each
// use here tests the pointer first.
TextMemberSpriteHooks g_spriteHooks{};
// While this is null, fonts are numbered by the table of the member's own cast library.
MemberFontTableLookup g_fontLookup = nullptr;

FontNumberTable *DefaultFontLookup(CastMember *member) { return CastLibFontTable(CastLibOfMember(member)); }

TextStyle DefaultTextStyle() { return TextStyleDefault(); }

void ReportError(CastMember *member, int32_t code) {
    if (member != nullptr) ReportMemberError(member, code);
}

// Width and background must agree with the rectangle and colour NewTextMember puts in the type
// data, since later loads derive the parameters from there through TextMemberLayoutParams.
TextLayoutParams NewMemberParams() {
    TextLayoutParams p{};
    p.width = 200;
    p.alignment = kTextAlignLeft;
    p.multiLine = 1;
    p.wordBreak = 1;
    p.wrap = 1;
    p.clipToHeight = 0;
    p.transparent = 1;
    p.fixedLineHeight = 0;
    p.background = 0xFFFFFF;
    return p;
}

// Packs the first three bytes as 0xRRGGBB, so 255, 128, 0 gives 0xFF8000. The fourth byte is a
// form marker and stays out.
int32_t BackgroundWord(const TextMemberData &d) {
    return static_cast<int32_t>(d.background[0]) << 16 | static_cast<int32_t>(d.background[1]) << 8 | d.background[2];
}

// The rectangle is held as left, top, right, bottom, unlike the stored record, which has top
// before left.
int32_t RectWidth(const TextMemberData &d) { return d.rect[2] - d.rect[0]; }
int32_t RectHeight(const TextMemberData &d) { return d.rect[3] - d.rect[1]; }

void FreeHighlights(TextMemberData *d) {
    delete d->highlights;
    d->highlights = nullptr;
}

// Only the text and its caches go; the numbers from the type record stay, so an unloaded member
// can be loaded again with them. The pointers are cleared because LoadText takes a null layout as
// the sign that it has to read the chunk.
void FreeTextData(TextMemberData *d) {
    TextLayoutDispose(d->scaled);
    d->scaled = nullptr;
    TextLayoutDispose(d->layout);
    d->layout = nullptr;
    FreeHighlights(d);
}

void Changed(ScorePlayer *player, CastMember *member, uint32_t flags) { MemberChanged(player, member, flags); }

// ---- STXT ---------------------------------------------------------------------------------------

int32_t StyleOfRun(const FontNumberTable *table, const uint8_t *runBytes, TextStyle *style, char *text, size_t length) {
    // The text is handed over as a writable buffer, so a caller that wants whatever the lookup
    // leaves in it must append the characters after this call, as ParseStyledText does. With no
    // characters to offer, null and 0 are passed.
    StoredStyleRun run;
    StyleRunFromBytes(runBytes, &run);
    return LookupFontMap(table, run, style, text, length) ? 0 : kErrFontInfoMissing;
}

} // namespace

// ---- type data ----------------------------------------------------------------------------------

TextMemberData *TextMemberDataOf(CastMember *member) { return reinterpret_cast<TextMemberData *>(member->typeData); }

// Decodes the record by fixed byte offsets. It fills only the numbers: the layout, the scaled copy
// and the highlight pointers in d are left alone, so they must already be valid or null. False
// means a null argument or too few bytes, and then d is unchanged.
bool ReadTextMemberRecord(const uint8_t *p, size_t size, int32_t type, TextMemberData *d) {
    size_t need = type == kMemberTypeButton ? kTextRecordButtonBytes : kTextRecordFieldBytes;
    if (p == nullptr || d == nullptr || size < need) return false;
    d->border = p[0];
    d->margin = p[1];
    d->boxShadow = p[2];
    d->frameKind = p[3];
    d->alignment = static_cast<int16_t>(GetU16(p + 4));
    // Colour components are stored as 16 bits each, so bytes 6, 8 and 10 are their high bytes and
    // the low ones are skipped.
    d->background[0] = p[6];
    d->background[1] = p[8];
    d->background[2] = p[10];
    // A fourth byte of 1 marks a plain RGB colour, the same mark that ColourOfValue tests for and
    // ColourWord writes.
    d->background[3] = 1;
    d->scrollTop = static_cast<int16_t>(GetU16(p + 12));
    // The four edges are moved so that the corner lies at 0, 0 and only the size is kept. Top 10,
    // left 20, bottom 60, right 220 becomes 0, 0, 200, 50.
    int32_t top = static_cast<int16_t>(GetU16(p + 14)), left = static_cast<int16_t>(GetU16(p + 16));
    int32_t bottom = static_cast<int16_t>(GetU16(p + 18)), right = static_cast<int16_t>(GetU16(p + 20));
    d->rect[0] = 0;
    d->rect[1] = 0;
    d->rect[2] = right - left;
    d->rect[3] = bottom - top;
    d->textHeight = static_cast<int16_t>(GetU16(p + 22));
    d->textShadow = p[24];
    d->options = p[25];
    // Kept as read, so that WriteTextMemberRecord can put the same value back and Compare can take
    // it into account.
    d->storedWord2 = GetU16(p + 26);
    // Bytes 28..31 of a field's record are kept by no field of ours: the
    // stored record ends with the button kind only for buttons.
    d->buttonKind = type == kMemberTypeButton ? GetU16(p + 32) : 0;
    // Selection and caret are not part of the record, so they start again at the beginning of the
    // text.
    d->selStart = d->selEnd = 0;
    d->insertPoint = 0;
    return true;
}

// Mirrors ReadTextMemberRecord and must use the same offsets. The buffer has to have the button
// size even for a field, because all of it is cleared first; that also makes bytes 28 to 31 zero.
// The result is the number of bytes that belong to the record of this type.
size_t WriteTextMemberRecord(const TextMemberData &d, int32_t type, uint8_t out[kTextRecordButtonBytes]) {
    std::memset(out, 0, kTextRecordButtonBytes);
    out[0] = d.border;
    out[1] = d.margin;
    out[2] = d.boxShadow;
    out[3] = d.frameKind;
    PutU16(out + 4, static_cast<uint16_t>(d.alignment));
    // Multiplying by 257 repeats the byte in both halves, spreading 0..255 over 0..65535: 0x80
    // becomes 0x8080. The reader takes the high byte and gets the same value back.
    for (int i = 0; i < 3; ++i) PutU16(out + 6 + 2 * i, static_cast<uint32_t>(d.background[i]) * 257u);
    PutU16(out + 12, static_cast<uint16_t>(d.scrollTop));
    PutU16(out + 14, static_cast<uint16_t>(d.rect[1]));
    PutU16(out + 16, static_cast<uint16_t>(d.rect[0]));
    PutU16(out + 18, static_cast<uint16_t>(d.rect[3]));
    PutU16(out + 20, static_cast<uint16_t>(d.rect[2]));
    PutU16(out + 22, static_cast<uint16_t>(d.textHeight));
    out[24] = d.textShadow;
    out[25] = d.options;
    PutU16(out + 26, d.storedWord2);
    // Only a button's record reaches as far as the kind at offset 32.
    if (type == kMemberTypeButton) {
        PutU16(out + 32, d.buttonKind);
        return kTextRecordButtonBytes;
    }
    return kTextRecordFieldBytes;
}

// Derives the layout's parameters from the record alone. The text height does not enter: clipping
// is off, so the text is laid out in full and a frame shows part of it by scrolling.
TextLayoutParams TextMemberLayoutParams(const TextMemberData &d) {
    TextLayoutParams p{};
    p.width = RectWidth(d);
    // The record counts alignment as -1, 0, 1 while the layout has its own numbers, with 2 for the
    // record's 1. Values outside that range fall to left. GetProperty maps the other way and has
    // to stay in step.
    p.alignment = d.alignment == -1 ? kTextAlignRight : d.alignment == 1 ? 2 : kTextAlignLeft;
    p.multiLine = 1;
    p.wordBreak = p.wrap = (d.options & kTextOptionNoWrap) ? 0 : 1;
    p.clipToHeight = 0;
    p.transparent = 1;
    p.fixedLineHeight = 0;
    p.background = BackgroundWord(d);
    return p;
}

// The input is a 12-byte header (header size, text length t, style length s), then t characters,
// then a 16-bit run count and runs of 20 bytes. Five characters with one run make s = 22 and 39
// bytes in all. On success the caller owns the layout in *out; on an error code *out is null.
int32_t ParseStyledText(const uint8_t *data, size_t size, const TextLayoutParams &params, const FontNumberTable *table,
                        TextLayout **out) {
    *out = nullptr;
    if (data == nullptr || size < 12) return kErrCorrupted;
    uint32_t header = GetU32(data), t = GetU32(data + 4), s = GetU32(data + 8);
    // Twelve zero bytes are a legal empty text, although the header size field is then 0. LoadText
    // passes exactly this when a member has no chunk.
    bool empty = header == 0 && t == 0 && s == 0;
    // The sum is made in 64 bits because two 32-bit lengths could wrap. Demanding an exact match
    // is what keeps the later reads at data + 12 + t within the buffer.
    if (!empty && (header != kStxtHeaderSize || uint64_t{12} + t + s != size)) return kErrCorrupted;
    if (empty && size != 12) return kErrCorrupted;
    if (t > kMaxStxtText) return kErrOutOfMemoryLoading;
    std::vector<char> text;
    try {
        text.assign(reinterpret_cast<const char *>(data + 12), reinterpret_cast<const char *>(data + 12 + t));
        // The extra NUL is not counted in t; it ends the character buffer and keeps it non-empty
        // when t is 0.
        text.push_back(0);
    } catch (const std::bad_alloc &) {
        return kErrOutOfMemoryLoading;
    }
    const uint8_t *style = data + 12 + t;
    int32_t count = 0;
    // Without style bytes the count stays 0 and the default style is used. Otherwise the count and
    // its runs must fit, so 3 runs need 62 bytes; bytes beyond the last run are ignored.
    if (s > 0) {
        if (s < 2) return kErrCorrupted;
        // The count is read as signed, so a set top bit gives a negative number and is refused; at
        // most 32767 runs pass.
        count = static_cast<int16_t>(GetU16(style));
        if (count < 0) return kErrCorrupted;
        // The run table must fit the style data.
        if (uint64_t{2} + uint64_t{20} * static_cast<uint64_t>(count) > s) return kErrCorrupted;
    }
    // An empty text can still carry one run, which has no characters to cover and gives the style
    // that the empty layout starts with. More than one run makes no sense here.
    if (t == 0) {
        if (count != 0 && count != 1) return kErrCorrupted;
        TextStyle st = DefaultTextStyle();
        if (count == 1) {
            int32_t code = StyleOfRun(table, style + 2, &st, nullptr, 0);
            if (code != 0) return code;
        }
        TextLayout *layout = TextLayoutNew(nullptr, 0, &st, &params);
        if (layout == nullptr) return kErrOutOfMemoryLoading;
        *out = layout;
        return 0;
    }
    TextStyle def = DefaultTextStyle();
    TextLayout *layout = TextLayoutNew(nullptr, 0, &def, &params);
    if (layout == nullptr) return kErrOutOfMemoryLoading;
    // After this point an error has to release the half-built layout; *out has not been set yet,
    // so the caller sees null.
    auto fail = [&](int32_t code) {
        TextLayoutDispose(layout);
        return code;
    };
    // Text without runs is accepted and takes the default style throughout.
    if (count == 0) {
        if (!TextAppendStyled(layout, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(t), &def))
            return fail(kErrOutOfMemoryLoading);
        *out = layout;
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *run = style + 2 + 20 * i;
        // Text before the first run's start belongs to the first run.
        uint32_t start = i == 0 ? 0 : GetU32(run);
        // A run has no length of its own: it ends where the next one starts, and the last ends at
        // t. With t = 10 and starts 0 and 4 the lengths are 4 and 6.
        uint32_t next = i + 1 < count ? GetU32(run + 20) : t;
        // This refuses empty runs, runs out of order and runs past the text, so n lies in 1..t. As
        // each start equals the previous end, the appended runs cover the text without a gap.
        if (next > t || start >= next) return fail(kErrCorrupted);
        TextStyle st;
        size_t n = next - start;
        // The style must be resolved before the append below, since the lookup gets the very
        // characters that are then copied into the layout.
        int32_t code = StyleOfRun(table, run, &st, text.data() + start, n);
        if (code != 0) return fail(code);
        if (!TextAppendStyled(layout, reinterpret_cast<const uint8_t *>(text.data() + start), static_cast<int32_t>(n),
                              &st))
            return fail(kErrOutOfMemoryLoading);
    }
    *out = layout;
    return 0;
}

namespace {

// Shared by the STXT writer and the style export. Appends one 20-byte record per run and returns
// how many, or -1 when a style cannot be converted. It does not write the count itself, so callers
// reserve two bytes and patch them.
int32_t AppendRunTable(const TextLayout *layout, FontNumberTable *table, std::vector<uint8_t> *out) {
    uint8_t bytes[kStyleRunBytes];
    auto put = [&](const TextStyle &style, uint32_t start) {
        StoredStyleRun run;
        // The conversion fills in the font and style fields; the start belongs to the run and is
        // set afterwards.
        if (!TextStyleToRunRecord(table, style, &run)) return false;
        run.start = start;
        StyleRunToBytes(run, bytes);
        out->insert(out->end(), bytes, bytes + kStyleRunBytes);
        return true;
    };
    // An empty text still writes one run at offset 0, so that its style survives saving.
    // ParseStyledText reads it back in its branch for t = 0.
    if (layout->length <= 0 || layout->runs.empty()) {
        const TextStyle *st = TextStyleById(layout, 0);
        return put(st != nullptr ? *st : layout->defaultStyle, 0) ? 1 : -1;
    }
    int32_t count = 0;
    for (const LayoutRun &r : layout->runs) {
        const TextStyle *st = TextStyleById(layout, r.styleId);
        if (!put(st != nullptr ? *st : layout->defaultStyle, static_cast<uint32_t>(r.start))) return -1;
        ++count;
    }
    return count;
}

} // namespace

// Writes the form that ParseStyledText reads. The style length and the run count are known only
// after the runs are out, so both go in as zeros and are patched. On failure the vector is left
// empty.
int32_t WriteStyledText(const TextLayout *layout, FontNumberTable *table, std::vector<uint8_t> *out) {
    out->clear();
    if (layout == nullptr) return kErrOutOfMemory;
    try {
        uint32_t t = static_cast<uint32_t>(std::max(layout->length, 0));
        AppendU32(out, kStxtHeaderSize);
        AppendU32(out, t);
        AppendU32(out, 0);
        out->insert(out->end(), layout->text.begin(), layout->text.begin() + t);
        // An index is kept, not a pointer, because appending the runs may move the vector's
        // storage.
        size_t countAt = out->size();
        AppendU16(out, 0);
        int32_t count = AppendRunTable(layout, table, out);
        if (count < 0) {
            out->clear();
            return kErrOutOfMemory;
        }
        PutU16(out->data() + countAt, static_cast<uint32_t>(count));
        // Two runs give 42, so five characters with two runs make 12 + 5 + 42 = 59 bytes, the sum
        // the parser checks against the chunk size.
        PutU32(out->data() + 8, static_cast<uint32_t>(20 * count + 2));
    } catch (const std::bad_alloc &) {
        out->clear();
        return kErrOutOfMemory;
    }
    return 0;
}

// Produces only the run count and the run table, without header or text, which is the form
// ImportStyles takes. After a failure the vector may hold part of a table, so its contents count
// only when 0 is returned.
int32_t ExportStyledText(const TextLayout *layout, FontNumberTable *table, std::vector<uint8_t> *out) {
    out->clear();
    if (layout == nullptr) return kErrOutOfMemory;
    try {
        AppendU16(out, 0);
        int32_t count = AppendRunTable(layout, table, out);
        if (count < 0) return kErrOutOfMemory;
        PutU16(out->data(), static_cast<uint32_t>(count));
    } catch (const std::bad_alloc &) {
        return kErrOutOfMemory;
    }
    return 0;
}

namespace {

// Unlike AppendU32 this keeps the byte order of the machine. The internal record built from such
// words is therefore only good for a reader with the same byte order.
void AppendWord(std::vector<uint8_t> *out, int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out->insert(out->end(), b, b + 4);
}
// Copying the bytes allows any address; the words after the text fall wherever the text length
// puts them.
int32_t ReadWord(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The index of each value is part of the internal record's format, so ParamsFromWords must follow
// the same order. The change codes counted from kStyleChangeWidth in SetProperty run along the
// same numbers.
void ParamsToWords(const TextLayoutParams &p, int32_t w[9]) {
    w[0] = p.width;
    w[1] = p.alignment;
    w[2] = p.multiLine;
    w[3] = p.wordBreak;
    w[4] = p.wrap;
    w[5] = p.clipToHeight;
    w[6] = p.transparent;
    w[7] = p.fixedLineHeight;
    w[8] = p.background;
}
TextLayoutParams ParamsFromWords(const int32_t w[9]) {
    TextLayoutParams p{};
    p.width = w[0];
    p.alignment = w[1];
    p.multiLine = w[2];
    p.wordBreak = w[3];
    p.wrap = w[4];
    p.clipToHeight = w[5];
    p.transparent = w[6];
    p.fixedLineHeight = w[7];
    p.background = w[8];
    return p;
}

} // namespace

// The internal form of a text: its length, the characters, nine parameter words, then for each run
// its length and its full style bytes. It needs no font table because whole styles are written
// rather than font numbers. Returns 1, or 0 with an empty vector.
int32_t WriteTextLayoutRecord(const TextLayout *layout, std::vector<uint8_t> *out) {
    out->clear();
    if (layout == nullptr) return 0;
    try {
        int32_t t = std::max(layout->length, 0);
        AppendWord(out, t);
        out->insert(out->end(), layout->text.begin(), layout->text.begin() + t);
        int32_t w[9];
        ParamsToWords(layout->params, w);
        for (int32_t v : w) AppendWord(out, v);
        // An empty text ends after the parameters, so the shortest record has 4 + 36 = 40 bytes.
        if (t > 0) {
            uint8_t style[kTextStyleBytes];
            for (const LayoutRun &r : layout->runs) {
                const TextStyle *st = TextStyleById(layout, r.styleId);
                // Lengths are stored instead of starts; the reader adds them up until they cover
                // the text.
                AppendWord(out, r.length);
                TextStyleToBytes(st != nullptr ? *st : layout->defaultStyle, style);
                out->insert(out->end(), style, style + kTextStyleBytes);
            }
        }
    } catch (const std::bad_alloc &) {
        out->clear();
        return 0;
    }
    return 1;
}

// Reads what WriteTextLayoutRecord wrote. Bytes after the record are allowed, and *used tells how
// many were consumed, or 0 on failure. The caller owns the returned layout.
TextLayout *ReadTextLayoutRecord(const uint8_t *data, size_t size, size_t *used) {
    if (used != nullptr) *used = 0;
    if (data == nullptr || size < 4) return nullptr;
    int32_t t = ReadWord(data);
    // The 40 is the length word plus nine parameter words. The sum is made in 64 bits, and once it
    // passes, the text and the parameters can be read without further tests.
    if (t < 0 || static_cast<uint64_t>(t) + 40 > size) return nullptr;
    const uint8_t *text = data + 4;
    int32_t w[9];
    for (int i = 0; i < 9; ++i) w[i] = ReadWord(data + 4 + t + 4 * i);
    TextLayoutParams params = ParamsFromWords(w);
    TextStyle def = DefaultTextStyle();
    TextLayout *layout = TextLayoutNew(nullptr, 0, &def, &params);
    if (layout == nullptr) return nullptr;
    // Never above size after the test above, which keeps the subtraction size - at in the loop
    // from wrapping.
    size_t at = 40 + static_cast<size_t>(t);
    int32_t covered = 0;
    while (covered < t) {
        if (size - at < 4 + kTextStyleBytes) {
            TextLayoutDispose(layout);
            return nullptr;
        }
        int32_t n = ReadWord(data + at);
        // A length of 0 or less would keep the loop from advancing, and one beyond the rest would
        // read past the text. With t = 10 and 6 covered, n may be 1 to 4, so the loop ends exactly
        // at t.
        if (n <= 0 || n > t - covered) {
            TextLayoutDispose(layout);
            return nullptr;
        }
        TextStyle st;
        TextStyleFromBytes(data + at + 4, &st);
        if (!TextAppendStyled(layout, text + covered, n, &st)) {
            TextLayoutDispose(layout);
            return nullptr;
        }
        covered += n;
        at += 4 + kTextStyleBytes;
    }
    if (used != nullptr) *used = at;
    return layout;
}

// ---- font tables ---------------------------------------------------------------------------------

void SetMemberFontTableLookup(MemberFontTableLookup lookup) { g_fontLookup = lookup; }

// The table is lent, not given: by default it is the one cached on the cast library. Null comes
// back for a null member and when no table can be built.
FontNumberTable *MemberFontTable(CastMember *member) {
    if (member == nullptr) return nullptr;
    return g_fontLookup != nullptr ? g_fontLookup(member) : DefaultFontLookup(member);
}

// Drops the cached table, and pointers handed out earlier die with it. The next CastLibFontTable
// call builds a new one from the stored data.
void DisposeCastTextFonts(CastLib *cast) {
    if (cast == nullptr) return;
    delete cast->textFonts;
    cast->textFonts = nullptr;
}

// The cast's stored font table as the load kept it in its font-table
// handle, else as its Fmap chunk holds it; the table is kept beside the
// handle, which stays what the loader and the saver read.
FontNumberTable *CastLibFontTable(CastLib *cast) {
    if (cast == nullptr) return nullptr;
    // Built on first use and then shared by all callers, so font numbers stay consistent between
    // members of one cast. The cast keeps ownership.
    if (cast->textFonts != nullptr) return cast->textFonts;
    FmapData data;
    if (!CastLibFmapData(cast->fontTable, &data)) {
        ChunkFile *file = CastLibChunkFile(cast);
        // The version of the program that wrote the file is preferred; the file version stands in
        // when that is 0.
        int32_t version = cast->config.writerVersion != 0 ? cast->config.writerVersion : cast->config.fileVersion;
        // Only a chunk that cannot be read ends the attempt. A cast without a file goes on with
        // the data as initialised and still gets a table.
        if (file != nullptr && !ReadFmapChunk(cast->session, file, cast->ownerId, version, &data)) return nullptr;
    }
    auto *table = new (std::nothrow) FontNumberTable();
    if (table == nullptr) return nullptr;
    // Nothing is cached on failure, so a later call tries again.
    if (BuildCastFontTable(table, data, nullptr, DefaultSessionFontMap()) != 0) {
        delete table;
        return nullptr;
    }
    cast->textFonts = table;
    return table;
}

// Walks the members whose media changed and which have text loaded, and runs the styles they use
// through the given table. Unchanged or unloaded members are passed over.
void AddChangedTextMemberFonts(CastLib *cast, FontNumberTable *table) {
    if (cast == nullptr || table == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *member = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        // The type test has to come first: the type data of other members is not a TextMemberData.
        if (!IsTextMemberType(member->type) || (member->changeFlags & kChangeMedia) == 0) continue;
        const TextLayout *layout = TextMemberDataOf(member)->layout;
        if (layout == nullptr) continue;
        for (const TextStyle &st : layout->styles) {
            // A style with no uses is left in the list by earlier edits and belongs to no run, so
            // its font is not wanted.
            if (st.useCount <= 0) continue;
            StoredStyleRun run;
            // The resulting record is thrown away; the call is made for what it does to the table.
            TextStyleToRunRecord(table, st, &run);
        }
    }
}

// ---- insets, layouts and the scaled cache -------------------------------------------------------------

KvlImage *TextMemberImage(ScorePlayer *player, CastMember *member) {
    // Drawing is left to the hook, so without one there is no image. A returned image belongs to
    // the caller, as TextMemberPicture shows by disposing of it.
    if (member == nullptr || !IsTextMemberType(member->type) || g_spriteHooks.renderImage == nullptr) return nullptr;
    return g_spriteHooks.renderImage(player, member);
}

// Renders the text, converts the image to picture data and hands the bytes over in a new handle.
// Null means no image, a failed conversion or no memory.
KvlHandle TextMemberPicture(ScorePlayer *player, CastMember *member) {
    KvlImage *image = TextMemberImage(player, member);
    if (image == nullptr) return nullptr;
    std::vector<uint8_t> bytes;
    // A colour table only goes along for images of up to 8 bits, whose pixels are indexes.
    const int32_t written = WritePictureData(image, image->depth <= 8 ? image->colorTable : nullptr, &bytes);
    // Disposed before the result is tested, so that the failing path releases it too.
    KvlImageDispose(image);
    if (written != 0) return nullptr;
    KvlHandle h = KvlNewHandle(bytes.size());
    if (h != nullptr && !bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    return h;
}

// The structure is copied, so the caller's need not live on. Null puts all hooks back to unset.
void SetTextMemberSpriteHooks(const TextMemberSpriteHooks *hooks) {
    g_spriteHooks = hooks ? *hooks : TextMemberSpriteHooks{};
}

// Text is measured without a port, and the measuring calls here pass null in the same way.
KvlPort *TextMeasurePort(void) { return nullptr; }

// Gives the space between the member's edge and its text on the four sides. Other member types and
// null give zeros.
void GetTextMemberInsets(CastMember *member, int32_t insets[4]) {
    insets[0] = insets[1] = insets[2] = insets[3] = 0;
    if (member == nullptr || !IsTextMemberType(member->type)) return;
    TextMemberData *d = TextMemberDataOf(member);
    if (member->type == kMemberTypeField) {
        // Sideways the full margin counts, up and down half of it, rounded down; the box shadow
        // adds only on the far sides. Border 1, margin 4 and shadow 2 give 5, 3, 7, 5.
        insets[0] = d->border + d->margin;
        insets[1] = d->border + d->margin / 2;
        insets[2] = d->border + d->margin + d->boxShadow;
        insets[3] = d->border + d->margin / 2 + d->boxShadow;
    } else if (d->buttonKind == kButtonKindPush) {
        insets[0] = insets[1] = insets[2] = insets[3] = 2;
    } else if (d->buttonKind == kButtonKindCheckBox || d->buttonKind == kButtonKindRadio) {
        // The wide first inset keeps the text clear of the box or circle drawn in front of it.
        insets[0] = 16;
        insets[1] = 1;
    }
}

// Call this after anything that alters the layout, its parameters or its scroll position,
// otherwise TextMemberScaledLayout goes on returning the old copy as long as the view keeps its
// scale.
void DropScaledTextLayout(CastMember *member) {
    if (member == nullptr || !IsTextMemberType(member->type)) return;
    TextMemberData *d = TextMemberDataOf(member);
    TextLayoutDispose(d->scaled);
    d->scaled = nullptr;
    d->scaleX = d->scaleY = 0;
}

// Takes ownership of the layout and disposes of the one before, so callers must copy what they
// still need from the old one first. Null is accepted and leaves the member without text. It sends
// no change notice; callers do that.
void SetTextMemberLayout(CastMember *member, TextLayout *layout) {
    TextMemberData *d = TextMemberDataOf(member);
    // Handing in the layout already held must not free it.
    if (d->layout != layout) TextLayoutDispose(d->layout);
    d->layout = layout;
    // Only a framed field scrolls its text; without a frame the layout is held at 0 whatever
    // scrollTop says.
    if (layout != nullptr) SetTextLayoutTag(layout, d->frameKind != 0 ? d->scrollTop : 0);
    DropScaledTextLayout(member);
}

// Makes an independent copy whose fonts, line heights and width suit the size on the stage; the
// caller owns it. Widths follow the horizontal ratio, sizes and heights the vertical one. From a
// 320 by 240 view shown at 640 by 480, a width of 200 becomes 400 and size 12 becomes 24.
TextLayout *BuildScaledTextLayout(const TextLayout *layout, int32_t destWidth, int32_t sourceWidth, int32_t destHeight,
                                  int32_t sourceHeight) {
    if (layout == nullptr) return nullptr;
    // A view without extent would otherwise divide by zero.
    sourceWidth = std::max(sourceWidth, 1);
    sourceHeight = std::max(sourceHeight, 1);
    TextLayout *copy = TextLayoutCopy(layout, 0, layout->length);
    if (copy == nullptr) return nullptr;
    // Multiplies in 64 bits before dividing, and the division cuts off the fraction. With
    // atLeastOne a positive value does not vanish: a line height of 3 at a quarter is 0 and
    // becomes 1, while a true 0 stays 0.
    auto scaleV = [&](int32_t v, bool atLeastOne) {
        int64_t r = static_cast<int64_t>(v) * destHeight / sourceHeight;
        if (atLeastOne && v > 0 && r < 1) r = 1;
        return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
    };
    TextLayoutParams p = copy->params;
    p.width = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(p.width) * destWidth / sourceWidth, 0, INT32_MAX));
    p.fixedLineHeight = scaleV(p.fixedLineHeight, true);
    for (TextStyle &st : copy->styles) {
        st.size = scaleV(st.size, false);
        st.lineHeight = scaleV(st.lineHeight, true);
        st.ascent = scaleV(st.ascent, true);
        // The resolved font belongs to the old size, so it has to be looked up again once the size
        // has changed.
        TextStyleResolveFont(&st);
    }
    // The default style is scaled as well because it stands in when a run's style cannot be found.
    copy->defaultStyle.size = scaleV(copy->defaultStyle.size, false);
    TextStyleResolveFont(&copy->defaultStyle);
    SetTextLayoutParams(copy, &p);
    // Line breaks copied from the original were made for the old width and fonts and must be
    // worked out anew.
    TextClearLines(copy);
    // The scroll position is in pixels, so it scales like a height.
    copy->scroll = scaleV(layout->scroll, false);
    return copy;
}

// Returns a layout fitting the player's view, from the cache if the scale is unchanged. The member
// owns the result, so callers must not dispose of it or keep it across a change. The unscaled
// layout is returned when there is no view or no memory; null only when there is no text.
TextLayout *TextMemberScaledLayout(CastMember *member, ScorePlayer *player) {
    if (member == nullptr || !IsTextMemberType(member->type)) return nullptr;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) return nullptr;
    StageRect source{}, dest{};
    if (player == nullptr || !MemberChanges()->viewRects(player, &source, &dest)) return d->layout;
    int32_t sw = std::max(source.right - source.left, 1), sh = std::max(source.bottom - source.top, 1);
    int32_t dw = std::max(dest.right - dest.left, 1), dh = std::max(dest.bottom - dest.top, 1);
    // Scale factors in 16.16 fixed point serve as the cache key: 640 over 320 gives 131072, and
    // equal sizes give 65536.
    int32_t fx = static_cast<int32_t>((static_cast<int64_t>(dw) << 16) / sw);
    int32_t fy = static_cast<int32_t>((static_cast<int64_t>(dh) << 16) / sh);
    if (d->scaled != nullptr && d->scaleX == fx && d->scaleY == fy) return d->scaled;
    DropScaledTextLayout(member);
    // Built from the view sizes themselves, not from the rounded factors, so the fixed-point
    // rounding does not reach the text.
    d->scaled = BuildScaledTextLayout(d->layout, dw, sw, dh, sh);
    if (d->scaled == nullptr) return d->layout;
    d->scaleX = fx;
    d->scaleY = fy;
    return d->scaled;
}

// A button whose kind is none of the known ones counts as a push button. The member must not be
// null.
int32_t TextMemberSpriteType(CastMember *member) {
    if (member->type == kMemberTypeField) return kFieldSpriteType;
    switch (TextMemberDataOf(member)->buttonKind) {
    case kButtonKindCheckBox: return kCheckBoxSpriteType;
    case kButtonKindRadio: return kRadioButtonSpriteType;
    default: return kPushButtonSpriteType;
    }
}

// ---- text and selection --------------------------------------------------------------------------

void CacheFieldTextHeight(ScorePlayer *, CastMember *member) {
    if (member == nullptr || !IsTextMemberType(member->type)) return;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) return;
    // A framed field keeps the height it was given, because scrolling compares that height with
    // the full text. Without a frame the height follows the text.
    if (member->type == kMemberTypeField && d->frameKind != 0) return;
    d->textHeight = TextLinesHeight(nullptr, d->layout, 0, -1);
}

// Removes only the rectangles; the selection offsets stay, so a later SetTextMemberSelection can
// bring the highlight back. With nothing highlighted the stage is not told.
void DropFieldHighlight(ScorePlayer *player, CastMember *member) {
    if (member == nullptr || !IsTextMemberType(member->type)) return;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->highlights == nullptr) return;
    FreeHighlights(d);
    if (player != nullptr && g_spriteHooks.membersChanged != nullptr)
        g_spriteHooks.membersChanged(MemberChanges()->stageOwner(player), member, 0x01 | 0x02);
}

namespace {

// Derives the highlight rectangles from the stored selection, replacing the old ones first. An
// empty selection, missing text or lack of memory simply leaves no highlight.
void RebuildHighlights(CastMember *member) {
    TextMemberData *d = TextMemberDataOf(member);
    FreeHighlights(d);
    if (d->layout == nullptr || d->selStart == d->selEnd) return;
    auto *rects = new (std::nothrow) std::vector<KvlRect>();
    if (rects == nullptr) return;
    TextLineRectsOfRange(nullptr, d->layout, d->selStart, d->selEnd - d->selStart, rects, 1);
    // When the selection reaches the end of the text, its last rectangle is widened to the full
    // layout width, so with left 0 and width 200 its right edge is 200.
    if (d->selEnd >= d->layout->length && !rects->empty())
        rects->back().right = rects->back().left + d->layout->params.width;
    // An empty list is not kept, so a non-null pointer means at least one rectangle.
    if (rects->empty()) {
        delete rects;
        return;
    }
    d->highlights = rects;
}

} // namespace

// Brings the range into the text before storing it. For a text of 5 characters, 3 to 99 becomes 3
// to 5, and 8 to 9 becomes the empty range 5 to 5. Without a layout the length counts as 0 and the
// selection is 0 to 0.
int32_t SetTextMemberSelection(ScorePlayer *player, CastMember *member, int32_t start, int32_t end) {
    if (member == nullptr || !IsTextMemberType(member->type)) return 0;
    TextMemberData *d = TextMemberDataOf(member);
    int32_t length = d->layout != nullptr ? d->layout->length : 0;
    if (start < 0) start = 0;
    if (end < start) end = start;
    if (end >= length) {
        end = length;
        if (start > end) start = end;
    }
    d->selStart = start;
    d->selEnd = end;
    // Has to follow the new offsets and precede the notice, so that a listener which redraws finds
    // rectangles that match.
    RebuildHighlights(member);
    Changed(player, member, kChangeSelection);
    return 1;
}

// The caret is kept apart from the selection and this leaves the selection as it is. Offsets are
// held to 0 through the text length, where the length itself means behind the last character.
int32_t SetTextMemberInsertPoint(ScorePlayer *player, CastMember *member, int32_t offset) {
    if (member == nullptr || !IsTextMemberType(member->type)) return 0;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) return 0;
    if (offset >= d->layout->length) offset = d->layout->length;
    if (offset < 0) offset = 0;
    d->insertPoint = offset;
    Changed(player, member, kChangeSelection);
    return 1;
}

// -1 tells missing text apart from a caret at the start.
int32_t GetTextMemberInsertPoint(CastMember *member) {
    if (member == nullptr || !IsTextMemberType(member->type)) return -1;
    TextMemberData *d = TextMemberDataOf(member);
    return d->layout != nullptr ? d->insertPoint : -1;
}

// Edits the layout in place, so the characters around the range keep their styles. It deletes
// first and then inserts at start: replacing 1 to 3 of "hello" by "XY" gives "hlo", then "hXYlo",
// with the caret at 3. Null text or a length of 0 makes it a plain deletion.
int32_t ReplaceTextMemberRange(ScorePlayer *player, CastMember *member, const uint8_t *text, int32_t length,
                               int32_t start, int32_t end) {
    if (member == nullptr || !IsTextMemberType(member->type)) return 0;
    TextMemberData *d = TextMemberDataOf(member);
    TextLayout *layout = d->layout;
    if (layout == nullptr) return 0;
    int32_t n = layout->length;
    start = std::clamp(start, 0, n);
    // Uses the start already clamped, so the end cannot fall before it.
    end = std::clamp(end, start, n);
    if (end > start && !TextDelete(layout, start, end - start)) return 0;
    if (text != nullptr && length > 0) {
        // After deleting everything there is no neighbouring character to take a style from, so
        // the new text is appended with the first style, or with the default when there is none.
        int32_t ok = layout->length == 0
                         ? TextAppendStyled(layout, text, length,
                                            TextStyleById(layout, 0) ? TextStyleById(layout, 0) : &layout->defaultStyle)
                         : TextInsert(layout, text, length, start);
        if (!ok) return 0;
    }
    int32_t caret = start + (text != nullptr ? std::max(length, 0) : 0);
    d->insertPoint = std::min(caret, layout->length);
    // A scrolling field is moved only as far as needed to show the caret; other members go back to
    // the top. This comes after the caret is set because the scroll works from it.
    if (member->type == kMemberTypeField && d->frameKind == kFrameKindScrolling)
        TextMemberScroll(player, member, 4, 0, d->insertPoint);
    else SetTextMemberScrollTop(player, member, 0);
    // Both caches describe the text before the edit.
    DropScaledTextLayout(member);
    FreeHighlights(d);
    CacheFieldTextHeight(player, member);
    Changed(player, member, kChangeMedia);
    return 1;
}

// Replaces the whole text in one style, unlike ReplaceTextMemberRange. The new layout is complete
// before the old one goes, so running out of memory leaves the member as it was. 0 also means that
// the text was already the same.
int32_t SetFieldMemberText(ScorePlayer *player, CastMember *member, const char *text, size_t length) {
    if (member == nullptr || !IsTextMemberType(member->type)) return 0;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) return 0;
    if (text == nullptr) length = 0;
    while (length > 0 && text[length - 1] == 0) --length; // a terminator is not text
    if (length > static_cast<size_t>(kMaxStxtText)) return 0;
    TextLayout *old = d->layout;
    // Equal text is left alone, which keeps its styles and avoids a needless change notice. The
    // length test spares memcmp a null pointer.
    if (static_cast<size_t>(old->length) == length && (length == 0 || std::memcmp(old->text.data(), text, length) == 0))
        return 0;
    const TextStyle *first = old->runs.empty() ? TextStyleById(old, 0) : TextStyleById(old, old->runs.front().styleId);
    // Taken by value, because the style lives in the old layout, which is disposed of before this
    // function ends.
    TextStyle style = first != nullptr ? *first : old->defaultStyle;
    TextLayout *layout = TextLayoutNew(nullptr, 0, &style, &old->params);
    if (layout == nullptr) return 0;
    if (length > 0 &&
        !TextAppendStyled(layout, reinterpret_cast<const uint8_t *>(text), static_cast<int32_t>(length), &style)) {
        TextLayoutDispose(layout);
        return 0;
    }
    layout->scroll = old->scroll;
    SetTextMemberLayout(member, layout);
    if (member->type == kMemberTypeField && d->frameKind != 0) {
        int32_t total = TextLinesHeight(nullptr, layout, 0, -1);
        // If the new text is shorter than the frame or ends above the scroll position, the field
        // returns to the top. With scrollTop 150 and a new height of 120 nothing would be visible.
        if (total < d->textHeight || total < d->scrollTop) SetTextMemberScrollTop(player, member, 0);
    }
    d->insertPoint = std::min(d->insertPoint, layout->length);
    // Passing the stored selection through the setter again clamps it to the new length and
    // rebuilds the highlight from the new lines.
    SetTextMemberSelection(player, member, d->selStart, d->selEnd);
    CacheFieldTextHeight(player, member);
    Changed(player, member, kChangeMedia);
    return 1;
}

// The length is the layout's own character count and is filled in only together with a handle;
// otherwise it stays 0. Unloaded text gives null and is not loaded by this call.
KvlHandle TextMemberTextCopy(CastMember *member, int32_t *length) {
    if (length != nullptr) *length = 0;
    if (member == nullptr || !IsTextMemberType(member->type)) return nullptr;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) return nullptr;
    KvlHandle h = TextGetCopy(d->layout, 1);
    if (h != nullptr && length != nullptr) *length = d->layout->length;
    return h;
}

// ---- scrolling ------------------------------------------------------------------------------------

int32_t SetTextMemberScrollTop(ScorePlayer *player, CastMember *member, int32_t top) {
    TextMemberData *d = TextMemberDataOf(member);
    // An unchanged position counts as success but sends no notice.
    if (top == d->scrollTop) return 1;
    // Scroll positions come from scripts: the distance between two far ones
    // does not fit 32 bits, and neither may a highlight moved by it.
    const int64_t delta = int64_t{top} - d->scrollTop;
    // Highlights move against the scroll: going from 10 to 30 takes a rectangle's top from 50 to
    // 30. The result is held within 32 bits.
    auto moved = [delta](int32_t v) {
        const int64_t r = int64_t{v} - delta;
        return static_cast<int32_t>(r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : r);
    };
    d->scrollTop = top;
    // Without a frame the number is remembered but nothing on screen moves; it takes effect if the
    // field gets a frame and its layout is set again.
    if (d->frameKind != 0) {
        if (d->layout != nullptr) SetTextLayoutTag(d->layout, top);
        if (d->highlights != nullptr)
            for (KvlRect &r : *d->highlights) {
                r.top = moved(r.top);
                r.bottom = moved(r.bottom);
            }
        // The scaled copy carries its own scroll position, so it is stale now.
        DropScaledTextLayout(member);
    }
    Changed(player, member, kChangeScroll);
    return 1;
}

// Works in lines, not pixels: it finds the line now at the top, picks a new one according to kind,
// limits it, and hands that line's pixel position to SetTextMemberScrollTop. The field therefore
// comes to rest on a line boundary. Buttons are refused.
int32_t TextMemberScroll(ScorePlayer *player, CastMember *member, int32_t kind, int32_t direction, int32_t amount) {
    if (member == nullptr || member->type != kMemberTypeField) return 0;
    TextMemberData *d = TextMemberDataOf(member);
    TextLayout *layout = d->layout;
    if (layout == nullptr) return 0;
    KvlPort *port = nullptr;
    int32_t total = TextLinesHeight(port, layout, 0, -1);
    int32_t box = RectHeight(*d);
    int32_t lastTop = d->textHeight < total ? TextLinesInHeight(port, layout, 0, 1, total - d->textHeight) + 1 : 0;
    int32_t line = 0;
    // The hit test works relative to the layout's scroll, but scrollTop is already measured from
    // the start of the text. The scroll is set to 0 for the test and must be put back afterwards.
    int32_t saved = layout->scroll;
    layout->scroll = 0;
    int32_t top = 0;
    if (TextHitTestCore(port, layout, 0, d->scrollTop, &line, 0, 0, 0) >= 0) top = line;
    layout->scroll = saved;
    if (top < 0) top = 0;
    // Counts only lines that fit in full, starting at the present top line.
    int32_t visible = TextFullLinesInHeight(port, layout, top, 1, box);
    bool up = direction == 1;
    int32_t newTop = top;
    // Kind 1 moves by pages, 2 to either end, 3 to a given line, 4 until a character offset is in
    // view; other values outside the listed ones move by single lines. Direction 1 means up.
    switch (kind) {
    case 1:
        if (up) {
            newTop = top - TextFullLinesInHeight(port, layout, top, 0, box) * amount;
            if (newTop < -1) newTop += 1;
        } else {
            newTop = top + TextFullLinesInHeight(port, layout, top, 1, box) * amount;
            if (newTop > 1) newTop -= 1;
        }
        break;
    // For text that fits, the end gives -1, which the final test lifts to 0.
    case 2: newTop = up ? 0 : lastTop - 1; break;
    case 3: newTop = amount; break;
    case 4: {
        if (amount <= 0) {
            newTop = 0;
            break;
        }
        int32_t at = TextLineOfOffset(port, layout, std::min(amount, layout->length));
        if (at < top || at >= top + visible - 1) {
            // The height of the caret's own line is taken off first; counting back from it through
            // the remaining height then brings the line in near the lower edge.
            int32_t own = TextLinesHeight(port, layout, at, 1);
            newTop = at - TextFullLinesInHeight(port, layout, at, 0, box - own) + 1;
        }
        break;
    }
    case 5: {
        int32_t l = 0;
        layout->scroll = 0;
        TextHitTestCore(port, layout, 0, amount - d->scrollTop, &l, 0, 0, 0);
        layout->scroll = saved;
        newTop = l;
        break;
    }
    default: newTop = up ? top - amount : top + amount; break;
    }
    // Only downward moves are held at the last page. If the text fits, lastTop is 0 and this
    // yields -1, hence the test that follows.
    if (newTop >= lastTop && newTop > top) newTop = lastTop - 1;
    if (newTop < 0) newTop = 0;
    int32_t pixel = 0;
    TextLineTop(port, layout, newTop, &pixel);
    return SetTextMemberScrollTop(player, member, pixel);
}

// ---- the handler ----------------------------------------------------------------------------------

namespace {

void NewTextMember(MemberMessage *m) {
    CastMember *member = m->member;
    TextMemberData *d = TextMemberDataOf(member);
    // Clears whatever was there without freeing it, so this may only run on the data of a member
    // just created. It also sets layout, caches, selection and caret to null or 0.
    std::memset(d, 0, sizeof *d);
    d->rect[2] = 200;
    d->rect[3] = 20;
    d->background[0] = d->background[1] = d->background[2] = 0xFF;
    d->background[3] = 1;
    d->alignment = 0; // left, as the new layout is made
    d->buttonKind = member->type == kMemberTypeButton ? kButtonKindPush : 0;
    TextLayoutParams p = NewMemberParams();
    TextStyle st = DefaultTextStyle();
    // The create message may bring the initial text in a handle; NULs at its end are trimmed below
    // and do not become characters.
    auto text = reinterpret_cast<KvlHandle>(m->arg[1]);
    size_t n = KvlGetHandleSize(text);
    const char *bytes = text != nullptr ? static_cast<const char *>(KvlHandleData(text)) : nullptr;
    while (n > 0 && bytes[n - 1] == 0) --n;
    // If the layout cannot be made, the member is left without one and so looks like a member
    // whose text is not loaded.
    TextLayout *layout = TextLayoutNew(nullptr, 0, &st, &p);
    if (layout != nullptr && n > 0 &&
        !TextAppendStyled(layout, reinterpret_cast<const uint8_t *>(bytes), static_cast<int32_t>(n), &st)) {
        TextLayoutDispose(layout);
        layout = nullptr;
    }
    d->layout = layout;
    CacheFieldTextHeight(m->context, member);
}

// Common end of loading and of taking a chunk. It builds the new layout completely before
// replacing the old, so bad data is reported and leaves the present text in place.
int32_t TakeStyledText(MemberMessage *m, const uint8_t *bytes, size_t n) {
    CastMember *member = m->member;
    TextMemberData *d = TextMemberDataOf(member);
    TextLayout *layout = nullptr;
    // The internal form brings its own layout parameters and styles. The stored form has neither,
    // so it draws on the type record and the cast's font table, which must both be right by now.
    if (m->arg[0] == kTextMediaInternalForm) {
        layout = ReadTextLayoutRecord(bytes, n, nullptr);
        if (layout == nullptr) {
            ReportError(member, kErrCorrupted);
            return 0;
        }
    } else {
        int32_t code = ParseStyledText(bytes, n, TextMemberLayoutParams(*d), MemberFontTable(member), &layout);
        if (code != 0) {
            ReportError(member, code);
            return 0;
        }
    }
    SetTextMemberLayout(member, layout);
    CacheFieldTextHeight(m->context, member);
    return 1;
}

int32_t TakeChunk(MemberMessage *m) {
    CastMember *member = m->member;
    // The error is reported and the & 0 turns whatever the report returns into the 0 that signals
    // failure. The same idiom recurs in the functions below.
    if (!IsTextMemberType(member->type)) return ReportMemberError(member, kErrIllegalMember) & 0;
    if (static_cast<uint32_t>(m->arg[2]) != kTagSTXT) return DefaultMemberProc(m);
    auto *s = reinterpret_cast<KvlStream *>(m->arg[1]);
    intptr_t count = m->arg[3];
    if (s == nullptr || count < 0) return ReportMemberError(member, kErrCorrupted) & 0;
    uint64_t size = KvlStreamSize(s), at = KvlStreamTell(s);
    // The position is checked first and the rest compared by subtraction, so no sum can overflow.
    // At position 30 of 100 bytes, up to 70 may be asked for.
    if (at > size || static_cast<uint64_t>(count) > size - at) return ReportMemberError(member, kErrCorrupted) & 0;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
    }
    if (count > 0 && KvlStreamRead(s, bytes.data(), bytes.size()) != 0)
        return ReportMemberError(member, kErrCorrupted) & 0;
    return TakeStyledText(m, bytes.data(), bytes.size());
}

// The counterpart of TakeChunk: writes the text to the stream in arg[1] and its size to arg[3].
// With a null stream nothing is written and the size alone is reported, so a caller can measure
// first.
int32_t ProduceChunk(MemberMessage *m) {
    CastMember *member = m->member;
    if (static_cast<uint32_t>(m->arg[2]) != kTagSTXT) return DefaultMemberProc(m);
    auto *s = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[3]);
    if (outCount != nullptr) *outCount = 0;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) {
        // Unloaded: the stored chunk goes out as it is.
        uint32_t n = 0;
        KvlHandle h = nullptr;
        int32_t r = ReadMemberChunk(member, kTagSTXT, &n, nullptr, &h);
        if (r == 1) {
            if (outCount != nullptr) *outCount = static_cast<int32_t>(KvlGetHandleSize(h));
            int32_t ok = s == nullptr || KvlGetHandleSize(h) == 0 ||
                         KvlStreamWrite(s, KvlHandleData(h), KvlGetHandleSize(h)) == 0;
            KvlDisposeHandle(h);
            if (!ok) return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
            return 1;
        }
        KvlDisposeHandle(h);
        return 1;
    }
    std::vector<uint8_t> bytes;
    // The same value of arg[0] that TakeStyledText tests, so text produced in one form must be
    // taken back in that form.
    if (m->arg[0] == kTextMediaInternalForm) {
        if (!WriteTextLayoutRecord(d->layout, &bytes)) return ReportMemberError(member, kErrOutOfMemory) & 0;
    } else {
        int32_t code = WriteStyledText(d->layout, MemberFontTable(member), &bytes);
        if (code != 0) return ReportMemberError(member, code) & 0;
    }
    if (outCount != nullptr) *outCount = static_cast<int32_t>(bytes.size());
    if (s != nullptr && KvlStreamWrite(s, bytes.data(), bytes.size()) != 0) {
        // The size was given out before the write, so it is withdrawn when the write fails.
        if (outCount != nullptr) *outCount = 0;
        return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
    }
    return 1;
}

// Reads the stored chunk and turns it into a layout. Text that is already there is not read again;
// the member is only marked as loaded.
int32_t LoadText(MemberMessage *m) {
    CastMember *member = m->member;
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) {
        uint32_t n = 0;
        KvlHandle h = nullptr;
        int32_t r = ReadMemberChunk(member, kTagSTXT, &n, nullptr, &h);
        // The data has not arrived yet, which is no error: the member is flagged and nothing is
        // reported, so the load can be asked for again.
        if (r == 2) {
            member->flags |= kMemberNotReady;
            return 0;
        }
        if (r == 0) {
            KvlDisposeHandle(h);
            return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
        }
        int32_t ok;
        if (h == nullptr) {
            // No chunk: an empty text.
            static const uint8_t kEmpty[12] = {};
            ok = TakeStyledText(m, kEmpty, sizeof kEmpty);
        } else {
            ok = TakeStyledText(m, static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h));
        }
        // The parser has copied what it needs, so the handle goes before the result is looked at
        // and no path leaks it.
        KvlDisposeHandle(h);
        if (!ok) return 0;
    }
    member->flags |= kMemberLoaded;
    return 1;
}

// The data arrives here as a copy of the source member's, with pointers that still belong to the
// source. They are therefore overwritten, not freed. The text gets a copy of its own; if that
// fails the layout is null, so the two members never share one.
int32_t Duplicate(CastMember *member) {
    TextMemberData *d = TextMemberDataOf(member);
    d->scaled = nullptr;
    d->scaleX = d->scaleY = 0;
    d->highlights = nullptr;
    if (d->layout == nullptr) return 1;
    d->layout = TextLayoutCopy(d->layout, 0, d->layout->length);
    return d->layout != nullptr ? 1 : 0;
}

// The text as 'TEXT' and its style runs as 'styl'. Called by the member
// clipboard with the clipboard open, the formats are added to what it has
// put there; called on its own, it opens and empties the clipboard first.
int32_t CopyToClipboard(CastMember *member) {
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr) return 0;
    const bool opened = !KvlClipboardIsOpen();
    // Opening may succeed and emptying fail, so the clipboard is closed again only if it is really
    // open.
    if (opened && (!KvlClipboardOpen() || !KvlClipboardEmpty())) {
        if (KvlClipboardIsOpen()) KvlClipboardClose();
        return 0;
    }
    const int32_t n = std::max(d->layout->length, 0);
    bool ok = KvlClipboardPut(kKvlClipText, d->layout->text.data(), static_cast<size_t>(n));
    std::vector<uint8_t> styles;
    // Styles are an addition: if they cannot be built, the text alone still counts as a success.
    // Only a failed put turns the result to 0.
    if (ok && n > 0 && WriteClipboardStyles(d->layout, 0, n, &styles))
        ok = KvlClipboardPut(kKvlClipStyles, styles.data(), styles.size());
    if (opened) KvlClipboardClose();
    return ok ? 1 : 0;
}

// Returns 1 for success and explains a refusal in rc: 2 for a media kind that is not offered, 3
// for a known kind in the wrong format. Text goes with format 0 and styles with format 1.
int32_t Export(MemberMessage *m, int32_t *rc) {
    auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
    CastMember *member = m->member;
    TextMemberData *d = TextMemberDataOf(member);
    if (req == nullptr) return 0;
    if (req->kind != kExportTextKind && req->kind != kExportStylesKind) return *rc = 2, 0;
    if ((req->kind == kExportTextKind && req->format != 0) || (req->kind == kExportStylesKind && req->format != 1))
        return *rc = 3, 0;
    if (req->kind == kExportTextKind) {
        // Text that is not loaded is exported as an empty handle, while the style export further
        // down treats it as an error.
        KvlHandle h = d->layout != nullptr ? TextGetCopy(d->layout, 0) : KvlNewHandle(0);
        if (h == nullptr) return ReportMemberError(member, kErrOutOfMemory) & 0;
        req->data = reinterpret_cast<intptr_t>(h);
        return *rc = 0, 1;
    }
    std::vector<uint8_t> bytes;
    if (d->layout == nullptr || ExportStyledText(d->layout, MemberFontTable(member), &bytes) != 0)
        return ReportMemberError(member, kErrOutOfMemory) & 0;
    KvlHandle h = KvlNewHandle(bytes.size());
    if (h == nullptr) return ReportMemberError(member, kErrOutOfMemory) & 0;
    std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    req->data = reinterpret_cast<intptr_t>(h);
    return *rc = 0, 1;
}

// Restyles the member's text by a run table of the export form.
int32_t ImportStyles(CastMember *member, const uint8_t *p, size_t n) {
    // Keeps the characters and rebuilds the layout around new runs. The result replaces the old
    // layout only if the runs cover exactly the old length, so a faulty table cannot shorten the
    // text.
    TextMemberData *d = TextMemberDataOf(member);
    if (d->layout == nullptr || n < 2) return 0;
    int32_t count = GetU16(p);
    if (uint64_t{2} + uint64_t{20} * static_cast<uint64_t>(count) > n) return 0;
    const TextLayout *old = d->layout;
    TextLayout *layout = TextLayoutNew(nullptr, 0, &old->defaultStyle, &old->params);
    if (layout == nullptr) return 0;
    const FontNumberTable *table = MemberFontTable(member);
    int32_t t = old->length;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t start = i == 0 ? 0 : GetU32(p + 2 + 20 * i);
        uint32_t next = i + 1 < count ? GetU32(p + 2 + 20 * (i + 1)) : static_cast<uint32_t>(t);
        // An unusable run is skipped here and not reported at once; the length test after the loop
        // then refuses the whole import. With t = 10 and starts 0 and 12 both runs are skipped and
        // the length stays 0.
        if (start >= static_cast<uint32_t>(t) || next > static_cast<uint32_t>(t) || next <= start) continue;
        TextStyle st;
        StyleOfRun(table, p + 2 + 20 * i, &st, nullptr, 0);
        if (!TextAppendStyled(layout, old->text.data() + start, static_cast<int32_t>(next - start), &st)) {
            TextLayoutDispose(layout);
            return 0;
        }
    }
    if (layout->length != t) {
        TextLayoutDispose(layout);
        return 0;
    }
    // Must be copied before the next call, which frees the old layout.
    layout->scroll = old->scroll;
    SetTextMemberLayout(member, layout);
    return 1;
}

int32_t Import(MemberMessage *m, int32_t *rc) {
    auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
    if (req == nullptr) return 0;
    if (req->kind != kExportTextKind && req->kind != kExportStylesKind) return *rc = 2, 0;
    if ((req->kind == kExportTextKind && req->format != 0) || (req->kind == kExportStylesKind && req->format != 1))
        return *rc = 3, 0;
    auto h = reinterpret_cast<KvlHandle>(req->data);
    const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(h));
    size_t n = KvlGetHandleSize(h);
    *rc = 0;
    if (req->kind == kExportTextKind) {
        // The result is ignored on purpose of the return value: it is 0 for text that was already
        // the same, and that still counts as a successful import.
        SetFieldMemberText(m->context, m->member, reinterpret_cast<const char *>(bytes), n);
        return 1;
    }
    return ImportStyles(m->member, bytes, n);
}

// Applies a list of changes to a range of the loaded text, in place. The range is clamped, so 3 to
// 99 in a text of 10 means 3 to 10. The caches and the notice are dealt with here, whatever the
// change itself returns.
int32_t StyleChange(MemberMessage *m, int32_t start, int32_t end, const TextStyleChange *changes, int32_t count) {
    TextMemberData *d = TextMemberDataOf(m->member);
    if (d->layout == nullptr) return 0;
    int32_t n = d->layout->length;
    start = std::clamp(start, 0, n);
    end = std::clamp(end, start, n);
    int32_t ok = TextApplyStyleChange(d->layout, start, end - start, changes, count);
    DropScaledTextLayout(m->member);
    Changed(m->context, m->member, kChangeMedia);
    return ok ? 1 : 0;
}

int32_t WholeStyleChange(MemberMessage *m, const TextStyleChange *changes, int32_t count) {
    TextMemberData *d = TextMemberDataOf(m->member);
    return d->layout != nullptr ? StyleChange(m, 0, d->layout->length, changes, count) : 0;
}

// Translates the face byte of a style to the bits scripts use. The order is not the same: bits 3
// and 4 change places and the last two move far up, so 0x09 gives 1 + 16 = 17. SetProperty holds
// the same table for the way back, and the two must match.
uint32_t FaceBitsOfStyle(uint8_t face) {
    static const uint32_t kMap[8] = {1, 2, 4, 16, 8, 32, 0x8000, 0x4000};
    uint32_t bits = 0;
    for (int i = 0; i < 8; ++i)
        if (face & (1u << i)) bits |= kMap[i];
    return bits;
}

// Accepts a colour word as scripts pass it, with its bytes in memory order, and gives three
// components. ColourWord builds the same form.
void ColourOfValue(MemberMessage *m, SnvWord word, uint8_t rgb[3]) {
    ColourRecord c{};
    uint32_t w = static_cast<uint32_t>(word);
    std::memcpy(c.bytes, &w, 4);
    if (c.bytes[3] == 1) {
        std::memcpy(rgb, c.bytes, 3);
        return;
    }
    // Without the mark the first byte is a colour index, resolved through the movie that is
    // playing. If that is not possible it is read as a grey that runs backwards: index 0 gives 255
    // and index 255 gives 0.
    EngineMovie *movie = ScorePlayerRecord(m->context) != nullptr ? ScorePlayerRecord(m->context)->movie : nullptr;
    if (movie == nullptr || !IndexToRgb(movie, &c, rgb))
        rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(255 - c.bytes[0]);
}

SnvWord ColourWord(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t bytes[4] = {r, g, b, 1};
    uint32_t w;
    std::memcpy(&w, bytes, 4);
    return w;
}

// The value block serves both ways: queries take their offsets or buffers from it and overwrite
// word 0 onwards with the answer. 0 means that the property does not apply to this type or that
// the text is not loaded.
int32_t GetProperty(MemberMessage *m) {
    CastMember *member = m->member;
    TextMemberData *d = TextMemberDataOf(member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    bool field = member->type == kMemberTypeField;
    TextLayout *layout = d->layout;
    auto needText = [&]() { return layout != nullptr; };
    // Clamps the offset to an existing character, so in a text of 5 an offset of 9 reads character
    // 4. An empty text answers with its first style or the default. Null comes only from text that
    // is not loaded.
    auto styleAt = [&](SnvWord offset) -> const TextStyle * {
        if (layout == nullptr) return nullptr;
        int32_t at = static_cast<int32_t>(static_cast<intptr_t>(offset));
        if (layout->length <= 0) return TextStyleById(layout, 0) ? TextStyleById(layout, 0) : &layout->defaultStyle;
        return TextStyleAt(layout, std::clamp(at, 0, layout->length - 1));
    };
    switch (m->arg[0]) {
    case kPropRect:
        v->word[0] = v->word[1] = 0;
        v->word[2] = static_cast<SnvWord>(RectWidth(*d));
        // The height is that of the laid-out text when it is loaded, so it can differ from the
        // stored rectangle, which is only the fallback.
        v->word[3] = static_cast<SnvWord>(layout != nullptr ? TextLinesHeight(nullptr, layout, 0, -1) : RectHeight(*d));
        return 1;
    case kPropText: {
        if (!needText()) return 0;
        KvlHandle h = TextGetCopy(layout, m->arg[2] != 0 ? 1 : 0);
        if (h == nullptr) return ReportMemberError(member, kErrOutOfMemory) & 0;
        v->word[0] = reinterpret_cast<SnvWord>(h);
        v->word[1] = static_cast<SnvWord>(layout->length);
        return 1;
    }
    case kPropScrollTop: v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(d->scrollTop)); return 1;
    case kPropTextHeight: v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(d->textHeight)); return 1;
    case kPropAlignment: {
        // Read from the layout, not from the record, and turned back into -1, 0 or 1.
        int32_t a = layout != nullptr ? layout->params.alignment : kTextAlignLeft;
        v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(a == 2 ? 1 : a == kTextAlignRight ? -1 : 0));
        return 1;
    }
    case kPropOption1:
        if (!field) return 0;
        v->word[0] = (d->options >> 1) & 1;
        return 1;
    case kPropOption0:
        if (!field) return 0;
        v->word[0] = d->options & 1;
        return 1;
    case kPropBackColour: v->word[0] = ColourWord(d->background[0], d->background[1], d->background[2]); return 1;
    case kPropBorder:
        if (!field) return 0;
        v->word[0] = d->border;
        return 1;
    case kPropBoxShadow:
        if (!field) return 0;
        v->word[0] = d->boxShadow;
        return 1;
    case kPropMargin:
        if (!field) return 0;
        v->word[0] = d->margin;
        return 1;
    case kPropFrameKind:
        if (!field) return 0;
        v->word[0] = d->frameKind;
        return 1;
    case kPropButtonKind:
        if (field) return 0;
        v->word[0] = d->buttonKind;
        return 1;
    case kPropTextShadow:
        if (!field) return 0;
        v->word[0] = d->textShadow;
        return 1;
    case kPropFontName: {
        // Here the offset sits in word 2, since words 0 and 1 hold the caller's buffer and its
        // size. The other style queries take it from word 1.
        const TextStyle *st = styleAt(v->word[2]);
        auto *buffer = reinterpret_cast<char *>(v->word[0]);
        size_t size = static_cast<size_t>(v->word[1]);
        if (st == nullptr || buffer == nullptr || size == 0) return 0;
        // The placeholder name is not shown to scripts; they get the system's font name instead.
        const char *name = std::strcmp(st->fontName, "_DEFAULT_") == 0 ? SystemDefaultFontName() : st->fontName;
        // A long name is cut to leave room for the NUL: a buffer of 5 receives "Cour" for
        // "Courier".
        size_t n = std::min(std::strlen(name), size - 1);
        std::memcpy(buffer, name, n);
        buffer[n] = 0;
        return 1;
    }
    case kPropFontSize: {
        const TextStyle *st = styleAt(v->word[1]);
        if (st == nullptr) return 0;
        v->word[0] = static_cast<SnvWord>(st->size);
        return 1;
    }
    case kPropFace: {
        const TextStyle *st = styleAt(v->word[1]);
        if (st == nullptr) return 0;
        v->word[0] = FaceBitsOfStyle(st->face);
        return 1;
    }
    case kPropColour: {
        const TextStyle *st = styleAt(v->word[1]);
        if (st == nullptr) return 0;
        v->word[0] = ColourWord(st->red, st->green, st->blue);
        return 1;
    }
    case kPropLineCount:
        if (!field || !needText()) return 0;
        v->word[0] = static_cast<SnvWord>(TextLineCount(nullptr, layout));
        return 1;
    case kPropLineHeight: {
        if (!needText()) return 0;
        // The offset may equal the length here, unlike in styleAt, because a line can be asked for
        // at the caret behind the last character.
        int32_t line = TextLineOfOffset(
            nullptr, layout, std::clamp(static_cast<int32_t>(static_cast<intptr_t>(v->word[1])), 0, layout->length));
        v->word[0] = static_cast<SnvWord>(TextLinesHeight(nullptr, layout, line, 1));
        return 1;
    }
    case kPropLayout:
        if (!needText()) return 0;
        // Both pointers are lent. They stay the member's and become invalid with the next change
        // to its text or scale.
        v->word[0] = reinterpret_cast<SnvWord>(layout);
        v->word[1] = reinterpret_cast<SnvWord>(TextMemberScaledLayout(member, m->context));
        return 1;
    case kPropWordWrap: v->word[0] = (d->options & kTextOptionNoWrap) ? 0 : 1; return 1;
    case kPropStyledText: {
        if (!needText()) return 0;
        std::vector<uint8_t> bytes;
        int32_t code = WriteStyledText(layout, MemberFontTable(member), &bytes);
        if (code != 0) return ReportMemberError(member, code) & 0;
        KvlHandle h = KvlNewHandle(bytes.size());
        if (h == nullptr) return ReportMemberError(member, kErrOutOfMemory) & 0;
        std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
        v->word[0] = reinterpret_cast<SnvWord>(h);
        return 1;
    }
    case kPropInsets: {
        int32_t in[4];
        GetTextMemberInsets(member, in);
        for (int i = 0; i < 4; ++i) v->word[i] = static_cast<SnvWord>(static_cast<intptr_t>(in[i]));
        return 1;
    }
    case kPropLocToChar:
    case kPropLocVToLine:
    case kPropCharToLoc:
    case kPropLineToLocV: {
        // These four turn stage positions into characters and lines or back. That only has a
        // meaning where the field is shown, so without a sprite rectangle from the hook they
        // answer 0.
        if (!field || !needText()) return 0;
        KvlRect rect{};
        if (g_spriteHooks.spriteTextRect == nullptr || !g_spriteHooks.spriteTextRect(m->context, member, &rect))
            return 0;
        // Stage coordinates call for the layout at stage scale, not the member's own.
        TextLayout *l = TextMemberScaledLayout(member, m->context);
        auto a = static_cast<int32_t>(static_cast<intptr_t>(v->word[0]));
        auto b = static_cast<int32_t>(static_cast<intptr_t>(v->word[1]));
        int32_t line = 0, offset = 0;
        TextPoint pt{};
        switch (m->arg[0]) {
        case kPropLocToChar: {
            // Positions are counted from 1 for scripts and from 0 in the layout, so a hit on the
            // first character answers 1.
            int32_t index = TextHitTest(nullptr, l, a - rect.left, b - rect.top, &offset, &line);
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(index + 1));
            return 1;
        }
        case kPropLocVToLine:
            TextHitTest(nullptr, l, 0, a - rect.top, &offset, &line);
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(line + 1));
            return 1;
        case kPropCharToLoc:
            // The way back to counting from 0; values below 1 are taken as the first character.
            TextPointOfCharIndex(nullptr, l, std::max(a - 1, 0), &pt);
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(pt.h + rect.left));
            v->word[1] = static_cast<SnvWord>(static_cast<intptr_t>(pt.v + rect.top));
            return 1;
        default: {
            int32_t top = 0;
            TextLineTop(nullptr, l, std::max(a - 1, 0), &top);
            // From layout to stage: the scroll comes off and the sprite's top goes on. A line at
            // 60, scrolled by 20, in a sprite at 100 answers 140.
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(top - l->scroll + rect.top));
            return 1;
        }
        }
    }
    // The highlight is a flag on the member, not text data, so it can be read without the text
    // being loaded.
    case kPropHilite:
    case kPropHilite2: v->word[0] = (member->flags & kMemberHilite) ? 1 : 0; return 1;
    case kPropPicture:
    case kPropImage: {
        if (!needText()) return 0;
        if (m->arg[0] == kPropImage) {
            KvlImage *image = TextMemberImage(m->context, member);
            v->word[0] = reinterpret_cast<SnvWord>(image);
            return image != nullptr ? 1 : 0;
        }
        KvlHandle picture = TextMemberPicture(m->context, member);
        v->word[0] = reinterpret_cast<SnvWord>(picture);
        return picture != nullptr ? 1 : 0;
    }
    default: return DefaultMemberProc(m);
    }
}

// A font named by a script is mapped from the scripts' own platform name,
// through the font map of the movie playing, then the session's defaults.
const char *ScriptFontPlatform() {
    const char *name = KvlStringResource(kScriptFontPlatformString);
    return name != nullptr && name[0] != 0 ? name : "parlo";
}
const FontMap *ScriptFontMapOf(const MemberMessage *m) {
    // Null when no movie is playing; the mapping is then left to the session's defaults, which the
    // caller passes as well.
    return ScorePlayerRecord(m->context) != nullptr ? ScorePlayerRecord(m->context)->fontMap : nullptr;
}

// Properties kept in the type record are written there, and those the layout also knows are passed
// on to it, so both have to be updated together. Otherwise the next load, which derives its
// parameters from the record, would undo the change.
int32_t SetProperty(MemberMessage *m) {
    CastMember *member = m->member;
    TextMemberData *d = TextMemberDataOf(member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    bool field = member->type == kMemberTypeField;
    auto word = [&](int i) { return static_cast<int32_t>(static_cast<intptr_t>(v->word[i])); };
    // The common ending: drop the scaled copy, then tell the listeners. Settings that went through
    // StyleChange have been reported once already, so listeners may hear of them twice.
    auto done = [&](uint32_t flags) {
        DropScaledTextLayout(member);
        Changed(m->context, member, flags);
        return 1;
    };
    switch (m->arg[0]) {
    case kPropRect: {
        // Any integers may come: a size or an edge that does not fit is refused.
        const int64_t w = int64_t{word(2)} - word(0), h = int64_t{word(3)} - word(1);
        // Only the size of the given rectangle is used; the stored corner stays. 10, 10, 210, 60
        // means 200 by 50. Working in 64 bits lets the test below see values that would have
        // wrapped.
        const int64_t right = int64_t{d->rect[0]} + w, bottom = int64_t{d->rect[1]} + h;
        if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX || right > INT32_MAX || bottom > INT32_MAX) return 0;
        d->rect[2] = static_cast<int32_t>(right);
        d->rect[3] = static_cast<int32_t>(bottom);
        d->textHeight = static_cast<int32_t>(h);
        if (d->layout != nullptr) {
            // The new width has to reach the layout too, because that is where lines are broken.
            TextStyleChange c{kStyleChangeWidth, static_cast<uintptr_t>(w)};
            WholeStyleChange(m, &c, 1);
        }
        return done(kChangeMedia);
    }
    case kPropText: {
        auto h = reinterpret_cast<KvlHandle>(v->word[0]);
        size_t n = KvlGetHandleSize(h);
        // Word 1 may shorten the text but not lengthen it, and 0 stands for the whole handle: 5
        // with a handle of 8 bytes takes 5, and so does a handle of 5 with 20.
        if (v->word[1] != 0 && static_cast<size_t>(v->word[1]) < n) n = static_cast<size_t>(v->word[1]);
        if (d->layout == nullptr) return 0;
        SetFieldMemberText(m->context, member, static_cast<const char *>(KvlHandleData(h)), n);
        return done(kChangeMedia);
    }
    case kPropScrollTop:
        // This reports its own change with the scroll flag, so the common ending with its media
        // flag is not used.
        SetTextMemberScrollTop(m->context, member, word(0));
        DropScaledTextLayout(member);
        return 1;
    case kPropAlignment: {
        int32_t a = word(0);
        if (a < -1 || a > 1) return 0;
        d->alignment = static_cast<int16_t>(a);
        // Change codes for the layout's parameters count up from kStyleChangeWidth in the order of
        // ParamsToWords: 1 is the alignment, 3 and 4 the two wrapping switches, 7 the fixed line
        // height.
        TextStyleChange c{kStyleChangeWidth + 1, static_cast<uintptr_t>(a == -1  ? kTextAlignRight
                                                                        : a == 1 ? 2
                                                                                 : kTextAlignLeft)};
        if (d->layout != nullptr) WholeStyleChange(m, &c, 1);
        return done(kChangeMedia);
    }
    case kPropOption1:
    case kPropOption0: {
        if (!field) return 0;
        // Option1 is bit 1 and Option0 is bit 0, matching the shifts in GetProperty. The other
        // bits are preserved.
        uint8_t bit = m->arg[0] == kPropOption1 ? 2 : 1;
        d->options = static_cast<uint8_t>(word(0) ? (d->options | bit) : (d->options & ~bit));
        return done(kChangeMedia);
    }
    case kPropBackColour: {
        uint8_t rgb[3];
        ColourOfValue(m, v->word[0], rgb);
        std::memcpy(d->background, rgb, 3);
        d->background[3] = 1;
        uint8_t colour[3] = {rgb[0], rgb[1], rgb[2]};
        TextStyleChange c{kStyleChangeBackground, reinterpret_cast<uintptr_t>(colour)};
        if (d->layout != nullptr) WholeStyleChange(m, &c, 1);
        return done(kChangeMedia);
    }
    case kPropBorder:
        if (!field) return 0;
        d->border = static_cast<uint8_t>(word(0));
        return done(kChangeMedia);
    case kPropBoxShadow:
        if (!field) return 0;
        d->boxShadow = static_cast<uint8_t>(word(0));
        return done(kChangeMedia);
    case kPropMargin:
        if (!field) return 0;
        d->margin = static_cast<uint8_t>(word(0));
        return done(kChangeMedia);
    case kPropFrameKind:
        // A frame kind outside 0 to 3 is refused, not clamped, and leaves the field as it is.
        if (!field || word(0) < 0 || word(0) > 3) return 0;
        d->frameKind = static_cast<uint8_t>(word(0));
        return done(kChangeMedia);
    case kPropButtonKind:
        if (field) return 0;
        d->buttonKind = static_cast<uint16_t>(word(0));
        return done(kChangeMedia);
    case kPropTextShadow:
        if (!field) return 0;
        d->textShadow = static_cast<uint8_t>(word(0));
        return done(kChangeMedia);
    case kPropFontName: {
        auto *name = reinterpret_cast<const char *>(v->word[0]);
        if (name == nullptr) return 0;
        char mapped[kTextStyleFontName] = {};
        // The buffer starts out zeroed and at most its size less one is copied, so the name is cut
        // if need be but stays terminated.
        std::memcpy(mapped, name, strnlen(name, kTextStyleFontName - 1));
        MapFontName(ScriptFontMapOf(m), SessionDefaultFontMap(member->session), ScriptFontPlatform(), mapped,
                    sizeof mapped, nullptr, nullptr);
        TextStyleChange c{kStyleChangeFont, reinterpret_cast<uintptr_t>(mapped)};
        StyleChange(m, word(1), word(2), &c, 1);
        return done(kChangeMedia);
    }
    case kPropFontSize: {
        TextStyleChange c{kStyleChangeSize, static_cast<uintptr_t>(std::max(word(0), 1))};
        StyleChange(m, word(1), word(2), &c, 1);
        return done(kChangeMedia);
    }
    case kPropFace: {
        uint32_t bits = static_cast<uint32_t>(v->word[0]);
        // No bits at all means plain text, which needs a change of its own. Otherwise one change
        // is sent for each bit given, and nothing is sent for the others: 17 sends changes 0 and
        // 3.
        if (bits == 0) {
            TextStyleChange c{kStyleChangePlain, 1}; // a plain change with 0 would keep the face
            StyleChange(m, word(1), word(2), &c, 1);
        } else {
            static const uint32_t kMap[8] = {1, 2, 4, 16, 8, 32, 0x8000, 0x4000};
            TextStyleChange changes[8];
            int32_t n = 0;
            for (int i = 0; i < 8; ++i)
                if (bits & kMap[i]) changes[n++] = TextStyleChange{kStyleChangeFaceFirst + i, 1};
            if (n > 0) StyleChange(m, word(1), word(2), changes, n);
        }
        return done(kChangeMedia);
    }
    case kPropColour: {
        // Negative offsets are refused for the colour, whereas the font, size and face settings
        // let StyleChange clamp them.
        if (word(1) < 0 || word(2) < 0) return 0;
        uint8_t rgb[3];
        ColourOfValue(m, v->word[0], rgb);
        TextStyleChange c{kStyleChangeColour, reinterpret_cast<uintptr_t>(rgb)};
        StyleChange(m, word(1), word(2), &c, 1);
        return done(kChangeMedia);
    }
    case kPropLineHeight: {
        TextStyleChange c{kStyleChangeWidth + 7, static_cast<uintptr_t>(std::max(word(0), 0))};
        WholeStyleChange(m, &c, 1);
        return done(kChangeMedia);
    }
    case kPropWordWrap: {
        bool wrap = word(0) != 0;
        // The option bit says the opposite of the property, so it is cleared to turn wrapping on.
        // The layout gets the matching values in both of its switches.
        d->options = static_cast<uint8_t>(wrap ? (d->options & ~kTextOptionNoWrap) : (d->options | kTextOptionNoWrap));
        TextStyleChange c[2] = {{kStyleChangeWidth + 3, wrap ? 1u : 0u}, {kStyleChangeWidth + 4, wrap ? 1u : 0u}};
        if (d->layout != nullptr) WholeStyleChange(m, c, 2);
        return done(kChangeMedia);
    }
    case kPropStyledText: {
        auto h = reinterpret_cast<KvlHandle>(v->word[0]);
        TextLayout *layout = nullptr;
        // Parsed in full before the present layout is replaced, so faulty data leaves the member
        // unchanged.
        int32_t code = ParseStyledText(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h),
                                       TextMemberLayoutParams(*d), MemberFontTable(member), &layout);
        if (code != 0) return ReportMemberError(member, code) & 0;
        SetTextMemberLayout(member, layout);
        CacheFieldTextHeight(m->context, member);
        return done(kChangeMedia);
    }
    case kPropHilite:
    case kPropHilite2:
        if (word(0)) member->flags |= kMemberHilite;
        else member->flags &= ~kMemberHilite;
        // Reported as a change of attributes, since the text and its look in the file are not
        // touched.
        return done(kChangeAttributes);
    default: return DefaultMemberProc(m);
    }
}

// The answer goes to the int behind arg[1], and the return value only says that a comparison took
// place. Selection, caret and highlight are not compared, as they are not part of the media.
int32_t Compare(MemberMessage *m) {
    auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
    auto *out = reinterpret_cast<int32_t *>(m->arg[1]);
    if (other == nullptr || out == nullptr) return 0;
    if (other->type != m->member->type) {
        *out = 0;
        return 1;
    }
    TextMemberData *a = TextMemberDataOf(m->member), *b = TextMemberDataOf(other);
    bool same = a->border == b->border && a->margin == b->margin && a->boxShadow == b->boxShadow &&
                a->frameKind == b->frameKind && a->alignment == b->alignment &&
                std::memcmp(a->background, b->background, 3) == 0 && a->scrollTop == b->scrollTop &&
                std::memcmp(a->rect, b->rect, sizeof a->rect) == 0 && a->textHeight == b->textHeight &&
                a->textShadow == b->textShadow && a->options == b->options && a->storedWord2 == b->storedWord2 &&
                (m->member->type != kMemberTypeButton || a->buttonKind == b->buttonKind);
    if (same) {
        if (a->layout == nullptr || b->layout == nullptr) {
            // With text missing on either side, the two are equal only if it is missing on both;
            // nothing is loaded for the comparison.
            same = a->layout == b->layout;
        } else {
            // Equal texts are laid out alike; compare them laid out.
            TextEnsureLayout(nullptr, a->layout);
            TextEnsureLayout(nullptr, b->layout);
            same = TextLayoutsEqual(a->layout, b->layout) != 0;
        }
    }
    *out = same ? 1 : 0;
    return 1;
}

// Reads the type record from a stream, tolerating records shorter or longer than the known form.
// Loaded text is kept.
int32_t ReadRecord(MemberMessage *m) {
    CastMember *member = m->member;
    auto *s = reinterpret_cast<KvlStream *>(m->arg[0]);
    int64_t count = TypeRecordLength(s, m->arg[2], member->type);
    if (count < 0) return 0;
    const uint64_t at = KvlStreamTell(s);
    size_t need = member->type == kMemberTypeButton ? kTextRecordButtonBytes : kTextRecordFieldBytes;
    // A shorter record gives what it holds and zeros for the rest; it is
    // written back at its own length, so that nothing is added to it.
    size_t have = std::min(static_cast<size_t>(count), need);
    // Zeroed in advance, so that fields a short record does not reach read as 0.
    uint8_t bytes[kTextRecordButtonBytes] = {};
    if (have > 0 && KvlStreamRead(s, bytes, have) != 0) return 0;
    // A longer record is skipped to its end, counted from where it began, so that the stream
    // stands at whatever follows.
    if (static_cast<size_t>(count) > have) KvlStreamSeek(s, at + static_cast<uint64_t>(count));
    TextMemberData *d = TextMemberDataOf(member);
    TextLayout *keep = d->layout;
    if (!ReadTextMemberRecord(bytes, need, member->type, d)) return 0;
    d->layout = keep;
    // 0 means full length. Only a short record leaves its length here, for WriteRecord to repeat.
    d->storedLength = have < need ? static_cast<int32_t>(have) : 0;
    return 1;
}

int32_t WriteRecord(MemberMessage *m) {
    CastMember *member = m->member;
    auto *s = reinterpret_cast<KvlStream *>(m->arg[0]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[1]);
    uint8_t bytes[kTextRecordButtonBytes];
    const TextMemberData *d = TextMemberDataOf(member);
    size_t n = WriteTextMemberRecord(*d, member->type, bytes);
    // A shorter stored record is written back at its length into a file;
    // a member stream holds the whole record, whose length it implies.
    if (m->arg[2] != 1 && d->storedLength > 0 && static_cast<size_t>(d->storedLength) < n)
        n = static_cast<size_t>(d->storedLength);
    // Set before the stream is looked at, so a null stream asks for the length alone.
    if (outCount != nullptr) *outCount = static_cast<int32_t>(n);
    if (s == nullptr) return 1;
    return KvlStreamWrite(s, bytes, n) == 0 ? 1 : 0;
}

} // namespace

// Single entry for both member types. Operations that are not special to text go to
// DefaultMemberProc, and some cases do their part and then pass the message on as well.
int32_t TextMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    if (member == nullptr) return 0;
    TextMemberData *d = TextMemberDataOf(member);
    switch (m->op) {
    // The type data must be set up first, as the default handling may already look at the member.
    case kMemberOpCreate: NewTextMember(m); return DefaultMemberProc(m);
    case kMemberOpErase: FreeTextData(d); return 1;
    case kMemberOpDuplicate: return Duplicate(member);
    case kMemberOpLoad: return LoadText(m);
    case kMemberOpTakeChunk: return TakeChunk(m);
    case kMemberOpProduceChunk: return ProduceChunk(m);
    // Releases the text but not the settings, and clears the loaded flag so that the next load
    // reads the chunk again. The erase case frees the same things without touching the flag.
    case kMemberOpUnload:
        FreeTextData(d);
        member->flags &= ~kMemberLoaded;
        return 1;
    case kMemberOpMemoryNow: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        // Adds to the caller's running total, which is therefore not reset here.
        if (total != nullptr && d->layout != nullptr) *total += TextLayoutMemorySize(d->layout);
        return DefaultMemberProc(m);
    }
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        // Estimates the memory a load would take from the size of the stored chunk, without
        // reading it. Members without a file or a valid owner number add nothing.
        if (total != nullptr) {
            ChunkFile *file = MemberChunkFile(member);
            if (file != nullptr && member->ownerId >= 1) *total += ChunkSizeByTag(file, kTagSTXT, member->ownerId);
        }
        return 1;
    }
    case kMemberOpCopyToClipboard: return CopyToClipboard(member);
    case kMemberOpPasteFromClipboard: return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = TextMemberSpriteType(member);
        return 1;
    case kMemberOpReadTypeRecord: return ReadRecord(m);
    case kMemberOpWriteTypeRecord: return WriteRecord(m);
    case kMemberOpCountMediaTags:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 1;
        return 1;
    case kMemberOpListMediaTags: {
        auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
        auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
        // The member's own tag goes in first, and the default handling then gets the same list.
        if (!AppendMediaTag(tags, count, kTagSTXT)) return 0;
        return DefaultMemberProc(m);
    }
    case kMemberOpExportMedia: {
        // Two results go back: the return value tells success, and rc tells why a request was
        // refused. The caller may leave out the second by passing 0.
        int32_t rc = 0;
        int32_t ok = Export(m, &rc);
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = rc;
        return ok;
    }
    case kMemberOpImportMedia: {
        int32_t rc = 0;
        int32_t ok = Import(m, &rc);
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = rc;
        return ok;
    }
    case kMemberOpGetProperty: return GetProperty(m);
    case kMemberOpSetProperty: return SetProperty(m);
    case kMemberOpScroll:
        return TextMemberScroll(m->context, member, static_cast<int32_t>(m->arg[0]), static_cast<int32_t>(m->arg[1]),
                                static_cast<int32_t>(m->arg[2]));
    case kMemberOpCompareMedia: return Compare(m);
    default: return DefaultMemberProc(m);
    }
}
