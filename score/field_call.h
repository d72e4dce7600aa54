// The focused field as one handler call sees it: the stage, the sprite, the
// member, its own layout L and the layout W the sprite shows. When the stage
// is scaled W is a working copy made for the call and freed after it, and
// every edit goes to both; otherwise W is L itself and an edit is made once.
// Shared by the focus and the event handlers of the editable fields.
#pragma once

#include "score/field_editing.h"

struct FieldCall {
    StageContext *stage;
    FieldEditState *state;
    const FieldMemberOps *ops;
    ScorePlayer *player;
    int32_t channel; // 1-based
    SpriteChannel *sprite;
    CastMember *member;
    TextLayout *L, *W;
    bool ownW;
    StageRect rect; // where the text is drawn, stage coordinates
};

// Sets up the call for the stage's focused field (mode 2 and a member that
// is a field or button whose layout is there); false otherwise.
bool FieldCallBegin(StageContext *stage, FieldCall *call);
// The same for a given sprite, used while the focus is being given.
bool FieldCallFor(StageContext *stage, ScorePlayer *player, int32_t channel, FieldCall *call);
void FieldCallEnd(FieldCall *call);

int32_t FieldLength(const FieldCall &c);
int32_t FieldCaret(const FieldCall &c);
void FieldSelection(const FieldCall &c, int32_t *start, int32_t *end);
void FieldSetSelection(FieldCall &c, int32_t start, int32_t end);
void FieldSetInsertPoint(FieldCall &c, int32_t offset);
// The caret record visible at the offset (which becomes the insertion
// point) and the window's caret at its rect in the sprite.
void FieldShowCaret(FieldCall &c, int32_t offset);
// Whether the offset's caret rect, moved to the sprite, shows inside it.
bool FieldCaretInSprite(FieldCall &c, int32_t offset);
// The caret record hidden (and the window's caret with it).
void FieldHideCaret(FieldCall &c);
void FieldRedraw(FieldCall &c);
// Only for scrolling fields: scrolls until the offset's caret is inside the sprite.
int32_t FieldScrollCaretIntoView(FieldCall &c, int32_t offset);
// The member's scroll message, then W brought to the member's new first line.
void FieldScroll(FieldCall &c, int32_t kind, int32_t direction, int32_t amount);
// The caret rect of an offset in W, in layout coordinates; false when none.
bool FieldCaretRect(FieldCall &c, int32_t offset, KvlRect *out);
// The strict hit of a stage point in W; -1 when none.
int32_t FieldHitAt(FieldCall &c, int32_t h, int32_t v);

// Edits of L and W together.
bool FieldInsertBytes(FieldCall &c, const uint8_t *bytes, int32_t n, int32_t offset);
bool FieldDeleteBytes(FieldCall &c, int32_t offset, int32_t n);
void FieldSetStyle(FieldCall &c, const TextStyle &style, int32_t offset, int32_t n);
// Appends to an empty text in a style.
bool FieldAppendStyled(FieldCall &c, const uint8_t *bytes, int32_t n, const TextStyle &style);
// True when n more bytes fit the member's stored form.
bool FieldHasRoomFor(const FieldCall &c, int64_t added);

// Sets the caret record of the player's movie (and the insertion point when
// visible); the movie-context operation without the context frame.
int32_t SetFieldCaretOf(ScorePlayer *player, int32_t channel, int32_t offset, int32_t visible);
