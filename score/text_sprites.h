// Sprites of field and button members (sprite types 7-10, draw kind 3) and
// of rich-text members (sprite type 20, draw kind 9): the text laid out in
// the sprite's rect, the frame, shadow, button decoration and text drawn,
// button hilites, hit tests, and the scroll bar of scrolling fields and rich
// text.
//
// The scroll bar is a stand-in for a native control: it keeps the values a
// control would be given (placement, range, page, value, shown) and draws
// itself as a track with a thumb in the sprite's drawing.
#pragma once

#include <cstdint>

#include "score/sprite_channels.h"

#include "platform/gfx.h"
#include "snvapi.h"

struct CastMember;
struct ScorePlayer;
struct StageContext;
struct KvlPort;
struct TextLayout;

// Kind-area words of a text or rich-text sprite.
enum : int32_t {
    kTextSpriteRectLeft = 0, // the rect the text is drawn in: 4 words
    kTextSpriteScrollShown = 4,
    kTextSpriteScrollControl = 5,
    kTextSpriteScrollWidth = 6,
    kTextSpriteScrollLength = 7,
    kTextSpriteScrollX = 8,
    kTextSpriteScrollY = 9,
};
enum : int32_t { kScrollbarWidth = 16, kCheckBoxSize = 12 };

// The stand-in scroll-bar control with the values it was given.
struct SpriteScrollbar {
    int32_t x, y, length;
    int32_t maximum, page, value;
    int32_t visible;
    int32_t created; // serial of the creation, for tests
};
SpriteScrollbar *SpriteScrollbarOf(const SpriteChannel *channel);

// What the editing of fields asks of the text sprites; the field editing
// unit installs it. Without it no sprite is ever being edited.
struct TextSpriteEditingHooks {
    // 1 when the movie's text-editing state names this channel and player.
    int32_t (*isEdited)(ScorePlayer *player, SpriteChannel *channel);
    // The set-up of the edited sprite: not editable ends the editing, an
    // editable one keeps it and is redrawn.
    void (*setUp)(ScorePlayer *player, SpriteChannel *channel, int32_t editable);
    // The edited sprite goes: no caret rect, state cleared, the stage's
    // editing ended by force.
    void (*released)(ScorePlayer *player, SpriteChannel *channel);
    // The end of the field's drawing: the caret of the edited field, in the
    // text rect (less the scroll bar), from the layout drawn.
    void (*drawCaret)(ScorePlayer *player, KvlPort *port, SpriteChannel *channel, const KvlRect &textRect,
                      TextLayout *layout);
};
void SetTextSpriteEditingHooks(const TextSpriteEditingHooks *hooks); // copied; null removes them

int32_t PrepareTextSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member, uint32_t changes);
void ReleaseTextSprite(ScorePlayer *player, SpriteChannel *channel);
int32_t DrawTextSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
int32_t DrawButtonHilite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
uint32_t HitTestTextSprite(ScorePlayer *player, SpriteChannel *channel, int32_t x, int32_t y, uint32_t eventMask);
void LayoutTextSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member);
// The text rect of the sprite without its scroll bar.
void FieldTextRectLessScrollbar(const SpriteChannel *channel, KvlRect *out);
void FieldScrollbarUpdate(ScorePlayer *player, SpriteChannel *channel);
int32_t ScaleByStageView(ScorePlayer *player, int32_t value, int32_t vertical);

// The member drawn as a sprite of its own (the sprite type op 15 gives, the
// default ink) into a new image of the sprite's size, filled white first:
// at the depth of the player's stage (24 bits drawn as 32; the main screen's
// without a stage) and with its colour table; a 32-bit image is opaque
// (alpha 255). The caller disposes it; null on failure.
KvlImage *RenderTextMemberImage(ScorePlayer *player, CastMember *member);

int32_t PrepareRichTextSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member, uint32_t changes);
void ReleaseRichTextSprite(ScorePlayer *player, SpriteChannel *channel);
int32_t DrawRichTextSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
void RichTextScrollbarUpdate(ScorePlayer *player, SpriteChannel *channel);

void UpdateSpriteScrollbar(ScorePlayer *player, SpriteChannel *channel);
void DisposeSpriteScrollbar(ScorePlayer *player, SpriteChannel *channel);
// The channel index (from 0) of the first field or rich-text sprite of the
// player (or its nested players) that holds the control; -1 none.
int32_t FindControlSprite(ScorePlayer *player, const SpriteScrollbar *control, ScorePlayer **owner);
// A stage window event about a native control (host event word 32 the
// control, word 24 its part code, word 28 its value): the field or rich-text
// sprite holding the control scrolls its member by the part (1 to the end, 2
// to the top, 3 a line up, 4 a line down, 5 a page up, 6 a page down, 7 to
// the value as a pixel) and its player shows the stage again. Always 1
// (consumed), also for a control no sprite holds.
int32_t RouteControlEvent(StageContext *stage, const HostEvent *event);

// Installs the member's sprite hooks (rects for the hit-test properties and
// sprite notices); called once by the sprite set-up.
void InstallTextMemberSpriteHooks(void);
