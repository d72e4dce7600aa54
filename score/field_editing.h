// Editable text fields on the stage. One sprite of a stage context holds
// the keyboard focus at a time: a field or button sprite whose channel is
// editable (its text is then edited in place) or an Annex sprite that takes
// the keys. This unit keeps the editing state of the stage context, the
// caret record of the movie, and the handlers that take the host's mouse,
// key and text-input events while a field is edited: a caret, a selected
// range, a drag that selects, a drag by words.
//
// The text lives in the field member (its layout, selection and insertion
// point); this unit reaches it only through FieldMemberOps, so that the
// field member unit answers for real members and a test can put a small
// member of its own in their place.
#pragma once

#include <cstdint>
#include <vector>

#include "cast/text_layout.h"
#include "core/base/engine.h"

#include "snvapi.h"

struct CastMember;
struct SpriteChannel;

enum : int32_t {
    kFieldFocusNone = 0,
    kFieldFocusText = 2,  // a field or button sprite is being edited
    kFieldFocusAnnex = 3, // an Annex sprite takes the keys
};

// Which handler takes the next host event.
enum : int32_t {
    kFieldHandlerNone = 0,
    kFieldHandlerCaret = 1,     // FieldEditEvent
    kFieldHandlerSelection = 2, // FieldSelectionEvent
    kFieldHandlerDrag = 3,      // FieldDragSelect
    kFieldHandlerWordDrag = 4,  // FieldWordDrag
};

// Classic key codes the handlers know.
enum : int32_t {
    kKeyTab = 0x30,
    kKeyDelete = 0x33,
    kKeyShift = 0x38,
    kKeyHome = 0x73,
    kKeyPageUp = 0x74,
    kKeyForwardDelete = 0x75,
    kKeyEnd = 0x77,
    kKeyPageDown = 0x79,
    kKeyLeft = 0x7B,
    kKeyRight = 0x7C,
    kKeyDown = 0x7D,
    kKeyUp = 0x7E,
};

enum : uint32_t { kFieldDragDelayMs = 250 };
enum : uint16_t { kFieldNoMember = 0xFFFF };

// The editing state of a stage context. The mode and the focus channel are
// the stage context's own focusState and focusChannel (the event routing
// reads them); the rest is here.
struct FieldEditState {
    ScorePlayer *focusPlayer;
    int32_t handler;           // kFieldHandler*
    int32_t buttonHeld;        // from a mouse-down in the field to its mouse-up
    int32_t anchor[2];         // the word (or whole text) a double-click or select-all chose
    uint32_t mouseDownTime;    // the support layer's milliseconds at the last mouse-down
    uint16_t focusedMember[2]; // movie-relative {cast index, member}; kFieldNoMember when none (fields only)
    int32_t pendingStyleSet;
    TextStyle pendingStyle; // the style of the first character of a selection typed over
    int32_t composing;
    int32_t composition[2]; // start and end of the composition shown in the field
    TextStyle typingStyle;  // of the composition, and of text typed in another script
};

// The stage context's editing state, made on first use (null only when
// memory runs out); freed with the stage context.
FieldEditState *FieldEditStateOf(StageContext *stage);
void FreeFieldEditState(StageContext *stage);

// What the editing asks of a field or button member. Each may be called
// with any member; a member that is not a field or button, or whose text
// cannot be loaded, answers null or 0.
struct FieldMemberOps {
    // The member's own layout, loaded when needed.
    TextLayout *(*layout)(CastMember *member);
    // The layout the sprite shows (scaled for the player's view); the
    // member's own layout when the stage is not scaled.
    TextLayout *(*shownLayout)(CastMember *member, ScorePlayer *player);
    int32_t (*frameKind)(CastMember *member); // 1 scrolls, 3 refuses overflow
    void (*selection)(CastMember *member, int32_t *start, int32_t *end);
    int32_t (*setSelection)(ScorePlayer *player, CastMember *member, int32_t start, int32_t end);
    int32_t (*insertPoint)(CastMember *member); // -1 without text
    int32_t (*setInsertPoint)(ScorePlayer *player, CastMember *member, int32_t offset);
    int32_t (*replaceRange)(ScorePlayer *player, CastMember *member, const char *text, int32_t start, int32_t end);
    // The member's scroll message: kind, direction (1 up), amount.
    int32_t (*scroll)(ScorePlayer *player, CastMember *member, int32_t kind, int32_t direction, int32_t amount);
    // Left, top, right, bottom insets of the text inside the sprite.
    void (*insets)(CastMember *member, int32_t out[4]);
    // The most text bytes the member's stored form holds.
    int32_t (*textCapacity)(CastMember *member);
    // After the editing changed the text: caches made from it are dropped.
    void (*textChanged)(ScorePlayer *player, CastMember *member);
};
void SetFieldMemberOps(const FieldMemberOps *ops); // copied; null puts the built-in ones back
const FieldMemberOps *GetFieldMemberOps(void);

// The rect on the stage where the sprite's text is drawn: what the text
// set-up keeps in the sprite's kind area, less the scroll bar; a sprite not
// set up yet takes its bounding rect less the member's insets.
StageRect FieldSpriteTextRect(SpriteChannel *sprite, CastMember *member);

// ---- focus, caret and selection ------------------------------------------------------

// 1 when the channel's (1-based) sprite took the focus in that mode.
int32_t SetKeyboardFocusSprite(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t selectAll,
                               int32_t mode);
void StartFieldEdit(StageContext *stage, ScorePlayer *player, int32_t channel, CastMember *member, int32_t selectAll);
void FocusAnnexSprite(StageContext *stage, ScorePlayer *player, int32_t channel, CastMember *member);
void EndFieldEdit(StageContext *stage);
void ReleaseTextEditFocus(StageContext *stage);
// 2 when the channel's sprite takes text editing (the flag out receiving
// whether the score record made it editable), 3 an Annex sprite that takes
// the focus, else 0.
int32_t SpriteTakesKeyboard(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t *flagOut);
void MarkFieldChanged(StageContext *stage, CastMember *member);

// Movie-context operations: a null player is the movie's own; nothing
// happens unless the player is ready. References are engine-wide MemberRefs.
int32_t SetFieldCaret(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t offset, int32_t visible);
int32_t RefreshFieldSelection(EngineMovie *movie, ScorePlayer *player, uint32_t member);
int32_t SetFieldSelection(EngineMovie *movie, ScorePlayer *player, uint32_t member, int32_t start, int32_t end);
int32_t GetFieldSelection(EngineMovie *movie, ScorePlayer *player, uint32_t member, int32_t *start, int32_t *end);
int32_t SetFieldInsertPoint(EngineMovie *movie, ScorePlayer *player, uint32_t member, int32_t offset);
int32_t GetFieldInsertPoint(EngineMovie *movie, ScorePlayer *player, uint32_t member);
int32_t SendFieldTextMessage(EngineMovie *movie, ScorePlayer *player, uint32_t member, int32_t kind, int32_t direction,
                             int32_t amount);
int32_t ReplaceFieldCharRange(EngineMovie *movie, ScorePlayer *player, uint32_t member, const char *text, int32_t start,
                              int32_t end);
// The byte offset of the character of a field under the stage point, -1 when
// none; the field's reference (member number 0xFFFF when none) and the
// character index are given out.
int32_t FieldCharAtPoint(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v, uint32_t *member,
                         int32_t *index);

// ---- mouse, keys and text input --------------------------------------------------------

// The text-input record a host hands with an event of type 29 (its address
// in the event's extra word), one pointer-sized word each.
enum : int32_t {
    kTextInputKind = 0,     // 1 composition update, 2 position query
    kTextInputOffset = 1,   // offset inside the composition (kind 2)
    kTextInputSelStart = 2, // the input method's selection inside the composition
    kTextInputSelEnd = 3,
    kTextInputAnswer = 4,    // four words: top, left, bottom and a fourth (kind 2)
    kTextInputCommitted = 8, // committed text, a C string or null
    kTextInputComposed = 9,  // text still being composed, a C string or null
    kTextInputWords = 10,
};

// Offers a host event to the focused field's current handler; 1 when it
// took the event. Each handler may also be called directly.
int32_t OfferFieldEvent(StageContext *stage, HostEvent *event);
int32_t FieldEditEvent(StageContext *stage, HostEvent *event);
int32_t FieldSelectionEvent(StageContext *stage, HostEvent *event);
int32_t FieldDragSelect(StageContext *stage, HostEvent *event);
int32_t FieldWordDrag(StageContext *stage, HostEvent *event);
int32_t FieldTextInputEvent(StageContext *stage, HostEvent *event);
// A key for the field being edited, given to its current handler; 0 when no
// field is being edited. Keys reach it through the event routing's
// double-byte joining (CombineDoubleByteKey), which has already put a lead
// byte and the key after it together into one character of two bytes.
int32_t FieldKeyEvent(StageContext *stage, HostEvent *event);
// Inserts n bytes at the offset of the focused field; 1 when they stay.
int32_t InsertTypedText(StageContext *stage, const uint8_t *bytes, int32_t n, int32_t offset, int32_t moveCaret);

// Text scanning the handlers share.
void WordRangeAtOffset(const TextLayout *layout, int32_t offset, int32_t *start, int32_t *end);
int32_t PrevCharOffset(const TextLayout *layout, int32_t offset);
int32_t NextCharOffset(const TextLayout *layout, int32_t offset);
int32_t BackOverLineEnd(const TextLayout *layout, int32_t offset);

// Puts this unit's handlers into the event routing's hooks.
void InstallFieldEditing(void);
