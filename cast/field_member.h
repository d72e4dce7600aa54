// Field and button members: styled text in a TextLayout with the frame that
// goes around it (rect, border, margin, shadow, background, button kind).
// One handler, TextMemberProc, serves both types. Their text is stored in the
// "STXT" chunk, whose style runs name fonts by number in the cast's font
// table (cast/font_lookup.h).
//
// The text and selection accessors below are what the field sprites and the
// editable fields use; they all work on the member's own layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cast/font_maps.h"
#include "cast/members.h"
#include "cast/text_layout.h"

#include "platform/region.h"

struct KvlImage;
struct KvlPort;

enum : uint32_t { kTagSTXT = 0x53545854 }; // 'STXT'

enum : int32_t {
    kFieldSpriteType = 7,
    kPushButtonSpriteType = 8,
    kCheckBoxSpriteType = 9,
    kRadioButtonSpriteType = 10,
    kButtonKindPush = 1,
    kButtonKindCheckBox = 2,
    kButtonKindRadio = 3,
    kFrameKindScrolling = 1,
    kFrameKindLimited = 3,
    kTextOptionNoWrap = 0x04,
    kTextRecordFieldBytes = 32,  // a field's stored type record
    kTextRecordButtonBytes = 34, // a button's: the button kind follows
    // op 6 / op 7 first argument asking for the internal record in place of STXT
    kTextMediaInternalForm = 2,
    kStxtHeaderSize = 12,
};

// Type data of a field or button member (the member's typeData slot).
struct TextMemberData {
    TextLayout *layout; // null while not loaded
    uint8_t border, margin, boxShadow, frameKind;
    int16_t alignment;     // -1 right, 0 left, 1 centre
    uint8_t background[4]; // red, green, blue, set byte 1
    uint16_t storedWord2;
    uint16_t buttonKind; // buttons: 1 push, 2 check box, 3 radio
    uint8_t textShadow, options;
    int32_t scrollTop;
    int32_t rect[4]; // left, top, right, bottom, at the origin
    int32_t textHeight;
    int32_t selStart, selEnd;
    int32_t insertPoint;              // -1 without text
    int32_t storedLength;             // a stored record shorter than the type's: its length, else 0
    std::vector<KvlRect> *highlights; // one rect per line of the selection, null none
    TextLayout *scaled;               // the layout scaled for a view, null none
    int32_t scaleX, scaleY;           // 16.16 factors it was made for
};
static_assert(sizeof(TextMemberData) <= kMemberTypeDataBytes, "text member data fits the slot");

TextMemberData *TextMemberDataOf(CastMember *member);
inline bool IsTextMemberType(int32_t type) { return type == kMemberTypeField || type == kMemberTypeButton; }

int32_t TextMemberProc(MemberMessage *message);

// ---- the stored forms --------------------------------------------------------------------------
// The type record: 32 bytes for a field, 34 for a button.
bool ReadTextMemberRecord(const uint8_t *data, size_t size, int32_t type, TextMemberData *d);
size_t WriteTextMemberRecord(const TextMemberData &d, int32_t type, uint8_t out[kTextRecordButtonBytes]);

// The layout words a field or button of this data gets when its text is read.
TextLayoutParams TextMemberLayoutParams(const TextMemberData &d);

// STXT bytes to a new layout with `params`. 0 ok, else the error code
// (-117 damaged, -119 a font the table cannot supply, -123 no memory).
int32_t ParseStyledText(const uint8_t *data, size_t size, const TextLayoutParams &params, const FontNumberTable *table,
                        TextLayout **out);
// The layout as STXT bytes; fonts the table lacks are added to it. 0 ok or -122.
int32_t WriteStyledText(const TextLayout *layout, FontNumberTable *table, std::vector<uint8_t> *out);
// The run table of the text: u16 count, then one 20-byte stored run per run.
int32_t ExportStyledText(const TextLayout *layout, FontNumberTable *table, std::vector<uint8_t> *out);
// The internal record of a layout (media streams), machine byte order.
int32_t WriteTextLayoutRecord(const TextLayout *layout, std::vector<uint8_t> *out);
// Reads one from the bytes; null for a short or bad record.
TextLayout *ReadTextLayoutRecord(const uint8_t *data, size_t size, size_t *used);

// ---- the cast's font table ---------------------------------------------------------------------
// The table the member's style runs go through. By default each cast library
// builds its own from its "Fmap" chunk on first use and keeps it with the
// library; a loader that builds the tables itself installs a lookup.
using MemberFontTableLookup = FontNumberTable *(*)(CastMember *member);
void SetMemberFontTableLookup(MemberFontTableLookup lookup); // null: the default
FontNumberTable *MemberFontTable(CastMember *member);
// Frees the table the default made for a cast library (nothing when none).
void DisposeCastTextFonts(CastLib *cast);
// The cast's table as the default lookup keeps it (built on first use), null on failure.
FontNumberTable *CastLibFontTable(CastLib *cast);
// Adds the fonts of the changed field and button members of the cast to the table.
void AddChangedTextMemberFonts(CastLib *cast, FontNumberTable *table);

// ---- text, selection and the caret -------------------------------------------------------------
void GetTextMemberInsets(CastMember *member, int32_t insets[4]); // left, top, right, bottom
// Installs a new layout (taking it over; the old one is freed).
void SetTextMemberLayout(CastMember *member, TextLayout *layout);
// The layout for a sprite of the player: scaled when the root player has a
// view, else the member's own. Null without text.
TextLayout *TextMemberScaledLayout(CastMember *member, ScorePlayer *player);
TextLayout *BuildScaledTextLayout(const TextLayout *layout, int32_t destWidth, int32_t sourceWidth, int32_t destHeight,
                                  int32_t sourceHeight);
void DropScaledTextLayout(CastMember *member);
// Replaces the text, keeping the style of the first run; 1 when it changed.
int32_t SetFieldMemberText(ScorePlayer *player, CastMember *member, const char *text, size_t length);
void CacheFieldTextHeight(ScorePlayer *player, CastMember *member);
void DropFieldHighlight(ScorePlayer *player, CastMember *member);
int32_t SetTextMemberSelection(ScorePlayer *player, CastMember *member, int32_t start, int32_t end);
int32_t SetTextMemberInsertPoint(ScorePlayer *player, CastMember *member, int32_t offset);
int32_t GetTextMemberInsertPoint(CastMember *member);
// Replaces start..end with the bytes (null/0 deletes); caret after them.
int32_t ReplaceTextMemberRange(ScorePlayer *player, CastMember *member, const uint8_t *text, int32_t length,
                               int32_t start, int32_t end);
// Scrolls (op 27): kind 0 lines, 1 pages, 2 ends, 3 to a line, 4 to show a
// character, 5 to a pixel; direction 1 up.
int32_t TextMemberScroll(ScorePlayer *player, CastMember *member, int32_t kind, int32_t direction, int32_t amount);
// Sets the scroll top as property 48 does.
int32_t SetTextMemberScrollTop(ScorePlayer *player, CastMember *member, int32_t top);
// The text as a NUL-terminated copy (a new handle) and its length; null without text.
KvlHandle TextMemberTextCopy(CastMember *member, int32_t *length);
// The sprite type op 15 gives.
int32_t TextMemberSpriteType(CastMember *member);
// Measures with the layout's own fonts; a port is not needed for that.
KvlPort *TextMeasurePort(void);

// The rendered text: the member drawn as its sprite would draw it, as a new
// image the caller disposes (property 57) or as picture data in a new
// handle (property 15). Null without the sprite hooks or on failure.
KvlImage *TextMemberImage(ScorePlayer *player, CastMember *member);
KvlHandle TextMemberPicture(ScorePlayer *player, CastMember *member);

// What the member needs of the sprites that show it: the channel rect of a
// sprite of the player showing the member (for the hit tests of properties
// 114-117 and the highlight rects); the sprite unit installs it.
struct TextMemberSpriteHooks {
    int32_t (*spriteTextRect)(ScorePlayer *player, CastMember *member, KvlRect *rect);
    void (*membersChanged)(ScorePlayer *player, CastMember *member, uint32_t bits);
    // The member drawn as a sprite into a new image (properties 15 and 57);
    // null when it cannot be drawn.
    KvlImage *(*renderImage)(ScorePlayer *player, CastMember *member);
};
void SetTextMemberSpriteHooks(const TextMemberSpriteHooks *hooks);
