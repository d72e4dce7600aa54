// What members ask of the sprites and stages that show them. A member that
// changes, moves or goes must reach the channels of every score player
// showing it, and a few member operations read a player's stage (its palette,
// its view scale, the sprite at a point) or draw with the sprites' blitter;
// the member walks read a score's frames, and film loops keep a score of
// their own. The sprites and the score live above the members,
// so the sprite unit fills this table at start-up (InstallMemberChangeHooks).
// Until it does, every entry answers as a session with no sprites would.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct CastLib;
struct CastMember;
struct ColourRecord;
struct KvlImage;
struct KvlRect;
struct PaletteColors;
struct ScoreFrameBuffer;

// As cast/member_walks.h declares it.
typedef int32_t (*MemberWalkProc)(MovieRecord *movie, CastMember *member, void *arg);

// The answer of memberAtPoint where no sprite's member is: cast 0, member 0xFFFF.
constexpr uint32_t kNoMemberAtPoint = 0xFFFF0000u;

struct MemberChangeHooks {
    // Every channel of every movie of the session looks its member up again
    // (the members of a cast moved in memory). 1/0.
    int32_t (*relinkSprites)(EngineSession *session);
    // Every channel showing a member of the library is set up from scratch
    // (the library was swapped for another).
    void (*resetCastSprites)(ScorePlayer *player, int32_t castLib);
    // The sprites showing the member, in every movie of its session, hear of
    // the change (member change bits: 1 attributes, 2 media, 0x10 redraw only).
    void (*memberChanged)(ScorePlayer *player, CastMember *member, uint32_t changeBits);
    // The sprites of the session showing the member let go of it and their
    // area is drawn again, without a new set-up (the member is going).
    void (*memberGoing)(EngineSession *session, uint32_t memberRef);
    // The sprites of the player showing the member let go of it and are
    // drawn again, their old area too (its linked file changed).
    void (*memberRelinked)(ScorePlayer *player, uint32_t memberRef);
    // The player has a score and a stage and may be asked of its sprites.
    bool (*playerReady)(const ScorePlayer *player);
    // The player carries its ready mark, whether or not its frames are there yet.
    bool (*playerMarkedReady)(const ScorePlayer *player);
    // The member reference of the topmost sprite at a point counted from
    // the stage's top-left corner, its channel (1-based) in *channel;
    // kNoMemberAtPoint where none is.
    uint32_t (*memberAtPoint)(ScorePlayer *player, int32_t h, int32_t v, int32_t *channel);
    // A sprite of the player shows the member. 1/0.
    int32_t (*memberOnStage)(ScorePlayer *player, uint32_t memberRef);
    // The movie reference names a transition the engine draws itself.
    bool (*isEngineTransition)(MovieRecord *movie, uint32_t movieRef);
    // A palette member changed: a stage showing it, or holding it for its
    // offscreen, takes its new colours at once.
    void (*paletteChanged)(ScorePlayer *player, CastMember *member);
    // The colours of a palette as the player's stage shows them at its depth. 1/0.
    int32_t (*paletteColours)(ScorePlayer *player, uint32_t ref, PaletteColors *out);
    // The source and destination rects of the view the player's stage is
    // shown through (text is laid out again at its scale). 1/0.
    int32_t (*viewRects)(ScorePlayer *player, StageRect *source, StageRect *dest);
    // The player that owns the stage the given player draws on.
    ScorePlayer *(*stageOwner)(ScorePlayer *player);
    // The player plays inside a sprite of another (a nested one).
    bool (*nestedPlayer)(const ScorePlayer *player);
    // The colour drawn into the image's area through a coverage mask (a
    // rich text member's rendered text). 1/0.
    int32_t (*drawCoverage)(KvlImage *image, const KvlRect &area, KvlHandle coverage, const ColourRecord &colour);
    // The session the player plays in (without the sprite unit: its movie's).
    EngineSession *(*playerSession)(ScorePlayer *player);
    // The member walks (cast/member_walks.h) of a range of the frames'
    // score, at the depth the movie stands at: the last frame walked
    // completely (without the sprite unit: none).
    int32_t (*walkFrames)(MovieRecord *movie, ScoreFrameBuffer *frames, int32_t recurse, int32_t first, int32_t last,
                          MemberWalkProc proc, void *arg);
    // ...and of a stored score, whose handle is freed and cleared: 1 when
    // every frame was walked.
    int32_t (*walkScore)(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse, MemberWalkProc proc,
                         void *arg);

    // What film-loop and linked-movie members (cast/film_loop_member.h) ask
    // of the score: a score read from a score chunk body (file order, every
    // length and offset checked; with `remap` its stored casts go through
    // the movie's cast table), null when damaged or out of memory ...
    KvlHandle (*readScore)(EngineSession *session, KvlHandle body, bool remap);
    // ... a score's chunk body as a new handle, as it stands ...
    KvlHandle (*scoreBody)(KvlHandle score);
    // ... and as a save writes it (the frames no span reaches left out, the
    // references as the cast's movie entry names them); null on failure.
    KvlHandle (*writeScore)(EngineSession *session, KvlHandle score, MovieRecord *movie, int32_t castLib);
    // An empty score of the current layout, the caller's.
    KvlHandle (*newScore)(void);
    // The sprite channels a score uses (kNestedUnknownChannels when none can be read).
    uint32_t (*scoreChannels)(KvlHandle score);
    // Each cast the score names is entered in the cast's link list.
    void (*enterScoreCasts)(KvlHandle score, CastLib *cast);
    // The references earlier builds stored with the own-cast link index
    // 0xFFFF name the movie cast index given; 0xFFFE names nothing. 1/0.
    int32_t (*mapOwnCast)(KvlHandle score, uint16_t ownIndex);
    // Every sprite in the player's tree whose nested player plays the record
    // is released: a sprite never outlives the movie it shows.
    void (*releaseSpritesPlaying)(ScorePlayer *player, const MovieRecord *record);
    // Every sprite of the player is released (its movie goes).
    void (*releasePlayerSprites)(ScorePlayer *player);
    // The player plays a linked movie inside another's sprite.
    void (*markChildPlayer)(ScorePlayer *player);
    // The rect of the player's stage (all zero without one).
    void (*stageRect)(ScorePlayer *player, StageRect *rect);
};

// Copied; null restores the answers of a session without sprites.
void SetMemberChangeHooks(const MemberChangeHooks *hooks);
// The hooks in force: never null, every entry set.
const MemberChangeHooks *MemberChanges(void);
