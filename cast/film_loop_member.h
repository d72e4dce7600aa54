// Film-loop and linked-movie members. A film loop carries a small score of
// its own (the SCQV chunk, in the score chunk format) that a sprite plays
// inside the stage; a linked movie names another movie file that is opened
// with its own MovieRecord and ScorePlayer when the member is loaded. Both
// share one type record and one set of sprite-facing properties; the linked
// movie handler hands the property operations it does not answer to the
// film-loop handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cast/members.h"

enum : uint32_t {
    kTagSCQV = 0x53435156, // 'SCQV'
    kFilmLoopClipFormat = 1003,
    kFilmLoopNewFlags = 14,
    kFilmLoopRecordBytes = 14,

    // The shared flag word.
    kNestedFlagCentre = 0x01,  // property 70
    kNestedFlagScale = 0x02,   // property 71, read as its inverse (crop)
    kNestedFlagOption = 0x04,  // the nested player's second option word
    kNestedFlagSound = 0x08,   // property 72
    kNestedFlagScripts = 0x10, // property 74 (linked movies)
    kNestedFlagNoLoop = 0x20,  // property 45, read as its inverse
};

enum : int32_t {
    kNestedPropRect = 5,
    kMemberPropLoop = 45,
    kMemberPropCentre = 58,
    kMemberPropCentreFlag = 70,
    kMemberPropCrop = 71,
    kMemberPropSound = 72,
    kMemberPropScoreData = 73,
    kMemberPropScriptsEnabled = 74,

    kMovieFileKind = 21,
    kErrLinkedFileMissing = -428,  // "Linked castmember file "%s" could not be found."
    kErrLinkedMovieTooDeep = -427, // a linked movie that links itself, past the nesting limit
    kNestingLimit = 20,
    kNestedUnknownChannels = 1000, // channelCount until the score is read
};

// Type data of both types (the movie fields are the linked movie's only).
struct NestedTypeData {
    KvlHandle score; // the film loop's score list; null while not loaded
    int32_t rect[4]; // left, top, right, bottom
    uint32_t flags;
    uint16_t storedWord;
    uint32_t channelCount; // sprite channels the score uses (kNestedUnknownChannels until computed)
    KvlHandle movieHandle; // the linked movie's own MovieRecord; null while closed
    MovieRecord *movie;    // the locked record while open
};
NestedTypeData *NestedDataOf(CastMember *member);
// Sets the nested member's rect to the movie's stage size: left and top 0,
// right and bottom the stage's width and height.
void SetNestedRectToStage(NestedTypeData *d, const MovieRecord *record);

int32_t FilmLoopMemberProc(MemberMessage *message);
int32_t MovieMemberProc(MemberMessage *message);

// The 14-byte type record: top, left, bottom, right (signed), flags, the word.
bool ReadNestedRecord(const uint8_t *data, size_t size, NestedTypeData *d);
void WriteNestedRecord(const NestedTypeData &d, uint8_t out[kFilmLoopRecordBytes]);

// Reads score bytes (a score chunk body, file order) as the member's score,
// through the score reader's checks. Its member references are read with
// the member's movie cast entry; with `remap`, a member whose cast the movie
// does not list takes the movie's first cast. 1/0 (the member keeps its old score on
// failure, and -121 is recorded for a member that is no film loop).
int32_t TakeFilmLoopScore(ScorePlayer *context, CastMember *member, const uint8_t *bytes, size_t size, int32_t remap);

// The linked movie's open record, or null (not loaded, or still arriving).
MovieRecord *LinkedMovieRecord(CastMember *member);
// How deep the record stands in a chain of linked movies (0 a top movie).
int32_t LinkedMovieDepth(const MovieRecord *record);
