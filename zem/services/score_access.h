// Score access for Annexes: the edit an access object keeps open on a score
// (a new empty one, or score media that an owner hands over as a packed
// film loop), recording, moving through frames, inserting, clearing and
// deleting them, packing the result back into media, and the properties of
// the current frame's frame, sound and sprite channels by symbol.
//
// An edit is a counted record: the access object holds one reference and
// every channel object made from it one more, so a channel object that
// outlives the edit (closed, or replaced by a newer one) still reaches a
// live record, finds it closed and answers SNV_E_NO_SCORE_EDIT.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct EngineSession;
struct MovieRecord;
struct ScoreFrameBuffer;

struct ScoreEdit {
    int32_t refs;
    ScoreFrameBuffer *frames; // null once the edit is closed
    int32_t recording;
    EngineSession *session;
};

ScoreEdit *NewScoreEdit(EngineSession *session); // one reference; null when out of memory
void RetainScoreEdit(ScoreEdit *edit);
void ReleaseScoreEdit(ScoreEdit *edit); // the last release closes and frees it
inline bool ScoreEditOpen(const ScoreEdit *edit) { return edit != nullptr && edit->frames != nullptr; }

enum : int32_t { kScoreEditSpriteChannels = 1000, kScoreEditSoundChannels = 2 };

// The symbols of score media.
SymbolId ScoreMediaTypeSymbol(void);  // `score`
SymbolId CompositeMediaSymbol(void);  // `composite`
SymbolId ZemHandleFormatSymbol(void); // `zemHandle`
void InitScoreMediaDescriptor(SnvMediaDescriptor *media);

// Opens the edit (it must be closed) on the media's packed film loop, or on
// a new empty score when the media has no data. With a movie the edit
// starts on the frame the movie shows.
SnvResult OpenScoreEdit(ScoreEdit *edit, MovieRecord *movie, const SnvMediaDescriptor *media);
SnvResult OpenEmptyScoreEdit(ScoreEdit *edit, MovieRecord *movie);
// The edit's score as a packed film loop in media (the caller owns the
// data); the loop's rect is the owner's `defaultStageRect`, else its `rect`.
SnvResult PackScoreEdit(void *mediaOwner, ScoreEdit *edit, MovieRecord *movie, SnvMediaDescriptor *media);
SnvResult CloseScoreEdit(ScoreEdit *edit);

SnvResult BeginEditRecording(ScoreEdit *edit);
SnvResult EndEditRecording(ScoreEdit *edit);
SnvResult GoToEditFrame(ScoreEdit *edit, int32_t frame);
SnvResult EditCurrentFrame(ScoreEdit *edit, int32_t *frame);
SnvResult EditFrameCount(ScoreEdit *edit, int32_t *count);
SnvResult UpdateEditFrame(ScoreEdit *edit);
SnvResult InsertEditFrame(ScoreEdit *edit);
SnvResult ClearEditFrame(ScoreEdit *edit);
SnvResult DeleteEditFrame(ScoreEdit *edit);

// Channel properties of the current frame. A get overwrites value (it is
// not released first); a set reads it and needs recording. A refused
// symbol or value stays as the context's error value.
SnvResult GetScoreFrameProp(ScoreEdit *edit, SymbolId symbol, ScriptValue *value);
SnvResult SetScoreFrameProp(ScoreEdit *edit, SymbolId symbol, const ScriptValue *value);
SnvResult GetScoreSoundProp(ScoreEdit *edit, int32_t channel, SymbolId symbol, ScriptValue *value);
SnvResult SetScoreSoundProp(ScoreEdit *edit, int32_t channel, SymbolId symbol, const ScriptValue *value);
SnvResult GetScoreSpriteProp(ScoreEdit *edit, int32_t channel, SymbolId symbol, ScriptValue *value);
SnvResult SetScoreSpriteProp(ScoreEdit *edit, int32_t channel, SymbolId symbol, const ScriptValue *value);
