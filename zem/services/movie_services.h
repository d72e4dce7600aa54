// Movie services an Annex reaches through a movie object: the movie's
// tempo and tempo scale, its channel count, and its frame labels by name
// and by frame. Each runs under the movie; a successful set marks the movie
// modified and a failed one changes nothing.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ScorePlayer;

enum : SnvResult { kMovieNoSuchLabel = SNV_E_NO_LABEL };

// The default tempo (30 when none is set); a tempo below 1 is refused with
// SNV_E_RANGE.
int32_t MovieServiceTempo(ScorePlayer *movie);
SnvResult SetMovieServiceTempo(ScorePlayer *movie, int32_t tempo);

// The tempo scale as the factor Annexes see it (1 / (scale / 256); 0 for a
// scale of 0), and set from one: 1 / factor stored in 8.8 fixed point. A
// factor whose scale does not fit 8.8 (above 255.996, or negative) is refused
// with SNV_E_RANGE rather than wrapped.
double MovieServiceTempoScaleFactor(ScorePlayer *movie);
SnvResult SetMovieServiceTempoScaleFactor(ScorePlayer *movie, double factor);

// The sprite channel count of the movie's score buffer; 1000 without one.
int32_t MovieServiceLastChannel(ScorePlayer *movie);

// The frame of the first label with the name; none: frame 0 and kMovieNoSuchLabel.
SnvResult MovieFrameOfLabel(ScorePlayer *movie, const char *name, int32_t *frame);
// The name of the label exactly at the frame, copied bounded by size (with
// its NUL); none: an empty buffer and kMovieNoSuchLabel.
SnvResult MovieLabelOfFrame(ScorePlayer *movie, int32_t frame, char *buffer, uint32_t size);
// A name adds (or renames) the label at the frame; none deletes the labels
// of that frame. SNV_E_REFUSED when the table cannot take it.
SnvResult SetMovieFrameLabel(ScorePlayer *movie, int32_t frame, const char *name);
