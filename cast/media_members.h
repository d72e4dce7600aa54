// The handlers of four small member types: rich text (its styled text, plain
// text and rendered text image kept as three chunks), OLE (a bitmap with a
// block of embedded-object data), transitions (a built-in transition with
// its settings, or an Annex transition) and digital video (a linked video
// file and its flags). Each keeps its fields in the member's type data and
// reads and writes its stored type record field by field, big-endian.
//
// The record and chunk checks are free functions too, so that the readers
// can be exercised without a member.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cast/members.h"

#include "platform/image.h"

struct KvlVideo;

int32_t RichTextMemberProc(MemberMessage *message);
int32_t OleMemberProc(MemberMessage *message);
int32_t TransitionMemberProc(MemberMessage *message);
int32_t VideoMemberProc(MemberMessage *message);

enum : uint32_t {
    kTagRTE0 = 0x52544530, // 'RTE0' styled text
    kTagRTE1 = 0x52544531, // 'RTE1' plain text
    kTagRTE2 = 0x52544532, // 'RTE2' the rendered text as a coverage mask
    kTagOLED = 0x4F4C4544, // 'OLED'
};

// ---- rich text ----------------------------------------------------------------------
enum : size_t { kRichTextRecordBytes = 34 };
enum : int32_t { kRichTextBoxAdjust = 0, kRichTextBoxScroll = 1, kRichTextBoxFixed = 2 };

struct RichTextFields {
    int16_t textRect[4];   // left, top, right, bottom
    int16_t secondRect[4]; // left, top, right, bottom
    uint8_t antiAlias;
    uint8_t boxKind;
    uint8_t fore[4]; // red, green, blue, 1
    uint8_t back[4];
    int32_t scrollTop;
    int32_t threshold;
    int32_t boxHeight;
    int32_t imageWidth, imageHeight, imageDepth;
};
struct RichTextTypeData {
    RichTextFields f;
    KvlHandle rte0, rte1, rte2;
};
RichTextTypeData *RichTextDataOf(CastMember *member);
void RichTextDefaults(RichTextFields *f);
// The 34-byte record. Reading needs exactly that many bytes.
bool ReadRichTextRecord(const uint8_t *data, size_t size, RichTextFields *f);
void WriteRichTextRecord(const RichTextFields &f, uint8_t out[kRichTextRecordBytes]);
// An RTE2 chunk: its header's width, height and depth; the width and height
// must not be negative and every one of the `height` rows must end inside
// the chunk. False for anything else (and for fewer than 6 bytes).
bool CheckRichTextImage(const uint8_t *data, size_t size, int32_t *width, int32_t *height, int32_t *depth);
// The rendered text image: an image of the member's image size at `depth`
// filled with the background colour, the mask drawn in the foreground
// colour. Null without a mask or when it cannot be made.
KvlImage *RenderRichTextImage(CastMember *member, int32_t depth);
// Scrolls as op 27 does: mode 0 lines, 1 pages, 2 top or end, 5 to a place.
int32_t ScrollRichText(CastMember *member, int32_t mode, int32_t direction, int32_t amount);

// ---- OLE ----------------------------------------------------------------------------
// The OLE data handle: the bitmap type data's own field, which the bitmap
// handler copies with the member, counts in its memory figure and compares.
KvlHandle *OleDataOf(CastMember *member);

// ---- transitions ----------------------------------------------------------------------
enum : size_t { kTransitionRecordBytes = 6 };
enum : uint8_t { kTransitionWholeStage = 0x01, kTransitionBuiltin = 0x02 };
struct TransitionFields {
    uint8_t reserved;
    uint8_t chunkSize; // 1..128
    uint8_t number;    // the built-in numbering
    uint8_t flags;
    int16_t duration; // ms, 0..32000
};
// The Annex member's fields come first (an Annex transition is handled by
// the Annex media type), these after them.
enum : size_t { kTransitionFieldsOffset = 64 };
TransitionFields *TransitionDataOf(CastMember *member);
bool ReadTransitionRecord(const uint8_t *data, size_t size, TransitionFields *f);
void WriteTransitionRecord(const TransitionFields &f, uint8_t out[kTransitionRecordBytes]);

// ---- digital video -----------------------------------------------------------------------
enum : size_t { kVideoRecordBytes = 12 };
enum : uint32_t {
    kVideoFlagBit0 = 0x1,
    kVideoFlagBit1 = 0x2,
    kVideoFlagSound = 0x8,
    kVideoFlagLoop = 0x10,
    kVideoFlagDirect = 0x20, // drawn straight to the window
    kVideoFlagQuery = 0x400, // opened only to answer a property
    kVideoFlagVolume = 0x800,
    kVideoFlagVolumeToo = 0x2000,
    kVideoFlagsNew = 42,
};
struct VideoTypeData {
    int16_t rect[4]; // left, top, right, bottom
    uint32_t flags;
    int32_t dataSize; // bytes of the file last opened, 0 none
};
VideoTypeData *VideoDataOf(CastMember *member);
bool ReadVideoRecord(const uint8_t *data, size_t size, VideoTypeData *d);
void WriteVideoRecord(const VideoTypeData &d, uint8_t out[kVideoRecordBytes]);

// What the video handler asks of the sprites that show a member. The video
// sprite unit installs them; without them no sprite shows any video.
struct VideoMemberSpriteHooks {
    // The open video of a sprite of the player showing the member (the last
    // found among its active channels), or null.
    KvlVideo *(*spriteVideo)(ScorePlayer *player, CastMember *member);
    // Closes the videos of the sprites that show the member.
    void (*closeSprites)(ScorePlayer *player, CastMember *member);
    // Hands new flags (or, with topByte, only the top byte) to the playing
    // videos of the sprites showing the member; the number of sprites told.
    int32_t (*passFlags)(ScorePlayer *player, CastMember *member, uint32_t flags, int32_t topByte);
};
void SetVideoMemberSpriteHooks(const VideoMemberSpriteHooks *hooks);

// Opens the member's linked file as a video: 0 ok, else the video layer's
// code (1 missing, 2 unsupported). `path` receives the path tried.
int32_t OpenMemberVideoFile(MovieRecord *movie, CastMember *member, KvlVideo **out, char *path, size_t pathSize);
