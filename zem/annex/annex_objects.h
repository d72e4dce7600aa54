// The engine objects an Annex sprite actor and asset are handed besides the
// streams: the masked drawing interface of a surface, redraw requests bound
// to a sprite channel, and the sprite callback object (redraw, media
// changed, messages to the member's asset, events to the sprite, text).
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ScorePlayer;
struct SpriteChannel;

// Interface tables of the engine's classes (zem/component/engine_classes.cpp lists them).
extern const SnvSurfaceMaskedMethods kSurfaceMaskedTable;
extern const SnvRedrawRequestMethods kRedrawRequestTable;
extern const SnvSpriteCallbackMethods kSpriteCallbackTable;
extern const SnvSpriteContextMethods kSpriteContextTable;
extern const SnvSpriteTextMethods kSpriteTextTable;

// The rect {left, top, right, bottom} goes on the update list of the stage
// the channel draws on: 1. 0 for an empty rect or no channel; 1 without
// adding anything for a channel whose redraws are suppressed or hidden.
int32_t InvalidateSpriteRect(const SnvRect *rect, SpriteChannel *channel);

// The channel (1-based) of the movie, null past its channel count.
SpriteChannel *AnnexChannelOf(ScorePlayer *movie, int32_t channel);

// A redraw request object bound to the channel (1-based), handed out as its
// IRedrawRequest interface; whether a redraw was asked through it.
void *NewRedrawRequest(ScorePlayer *movie, int32_t channel);
// The request is released and unbound (a reference the Annex kept asks for nothing).
bool RedrawRequested(void *request);
void ReleaseRedrawRequest(void *request);

// Flags of an Annex sprite's callback word (in the channel's kind area).
enum : uint32_t { kAnnexRedrawPostponed = 0x10, kAnnexMediaChanged = 0x20 };
uint32_t AnnexCallbackFlags(const SpriteChannel *channel);
// Redraws that a sprite asked for while its frame was being stepped go on
// the update list now; the flags are cleared.
void FlushPostponedAnnexRedraws(ScorePlayer *movie);
