// The component objects of score access: the score-access object (its edit,
// its edit-open flag, the media it is attached to, its session and movie)
// and the frame, sound and sprite channel objects it hands out, each of
// which holds a reference on the edit it was made from. The class table
// (zem/component/engine_classes.cpp) lists their data sizes, constructors,
// destructors and interface tables from here.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct EngineSession;
struct MovieRecord;
struct ScoreEdit;

struct ScoreAccessData {
    ScoreEdit *edit; // null until the first open
    uintptr_t editOpen;
    SnvMediaRecord media;
    EngineSession *session;
    MovieRecord *movie;
};
struct ScoreChannelData {
    ScoreEdit *edit; // referenced
    intptr_t channel;
};

SnvResult ScoreAccessConstruct(SnvInstance *instance);
void ScoreAccessDestruct(SnvInstance *instance);
SnvResult ScoreChannelConstruct(SnvInstance *instance);
void ScoreChannelDestruct(SnvInstance *instance);

extern const SnvScoreAccessMethods kScoreAccessTable;
extern const SnvScoreChannelMethods kFrameChannelTable;
extern const SnvScoreChannelMethods kSoundChannelTable;
extern const SnvScoreChannelMethods kSpriteChannelTable;
// The channel objects' identity: slot 3 reads {edit, channel}; slot 4 is
// refused, since an edit named by an Annex could not be checked.
struct ChannelIdentityMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*get)(void *self, void *out);
    SnvResult (*set)(void *self, const void *in);
};
extern const ChannelIdentityMethods kChannelIdentityTable;

// A score-access object (its IScoreAccess interface) for the movie (may be
// null) and session; with an owner it is attached to the owner's media,
// and with `open` an edit of that media is opened at once. out is null on
// a failure of the making; when attaching or opening fails the object is
// handed out all the same and that step's result answered.
SnvResult NewScoreAccessObject(MovieRecord *movie, EngineSession *session, void *owner, bool open, void **out);
