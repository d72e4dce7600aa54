// Film-loop and linked-movie sprites: a sprite of either owns a nested
// ScorePlayer that plays the member's score inside the sprite's rectangle.
// Its sprites are drawn by the draw pass into the parent's stage through the
// nested player's view rects and clip rect; it is stepped after each frame
// of its parent and goes away with the sprite. A linked movie's player runs
// the linked movie's scripts through that movie's own stage context.
//
// Kind area of such a channel: word 0 the nested player (owned), word 2 the
// member reference at creation, word 3 the member use the sprite holds (0/1).
#pragma once

#include <cstdint>

#include "score/score_player.h"

enum : int32_t {
    kNestedPlayerDepthLimit = 20,
    kKindNestedPlayer = 0,
    kKindNestedMemberRef = 2,
    kKindNestedUse = 3,
};

int32_t PrepareFilmLoopSprite(ScorePlayer *player, SpriteChannel *channel, uint32_t changes);
void DisposeFilmLoopSprite(SpriteChannel *channel);
int32_t PrepareMovieSprite(ScorePlayer *player, SpriteChannel *channel, uint32_t changes);
void DisposeMovieSprite(SpriteChannel *channel);
void StepLinkedMovieSprite(ScorePlayer *player, SpriteChannel *channel);
// The nested player's clip (the sprite's bounding rect on the stage) and
// views; 1 when the view changed.
int32_t PlaceNestedPlayer(SpriteChannel *channel, const StageRect *dest, const StageRect *source);
// Steps the nested player of every active, shown film-loop and linked-movie
// sprite of the player, after the player's own frame.
void StepNestedSprites(ScorePlayer *player);

// How a linked movie's messages reach its scripts. Unset members fall back
// to the stage's route hooks (prepareMovie, startMovie, enterFrame,
// exitFrame, stopMovie) and the frame step's prepareFrame hook.
enum : int32_t {
    kNestedMsgPrepareMovie = 0,
    kNestedMsgPrepareFrame = 1,
    kNestedMsgStartMovie = 2,
    kNestedMsgEnterFrame = 3,
    kNestedMsgExitFrame = 4,
    kNestedMsgStopMovie = 5,
};
struct NestedMovieMessageHooks {
    // Sends the message to the linked movie's scripts through its stage
    // context; the answer of exitFrame (0 stops the step) is used, the
    // others are ignored.
    int32_t (*send)(StageContext *stage, ScorePlayer *player, int32_t message);
};
void SetNestedMovieMessageHooks(const NestedMovieMessageHooks *hooks); // copied; null removes them
