// Cue points passed by sound and video channels become `cuePassed` messages.
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/player/messages.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"
#include "zem/component/registry.h"

namespace {
// Symbol ids 777..784 are `sound1` .. `sound8`: sound channel n arrives as -n.
constexpr SymbolId kSoundSymbolBase = 776;
// Used as the target when the cue comes from a sound channel, which has no sprite to receive the
// message.
constexpr int32_t kFrameAndMovieScriptsChannel = -5;
constexpr int32_t kNotificationCuePoint = 9;
} // namespace

// Answers 1 on every path, including when there is no movie or execution context and nothing is
// sent.
extern "C" int32_t CuePointPassed(const CuePointNotice *notice) {
    if (notice == nullptr || notice->movie == nullptr || notice->movie->record == nullptr) return 1;
    EngineMovie *movie = notice->movie;
    StageContext *stage = movie->record->stage;
    if (stage == nullptr || stage->holder.context == nullptr) return 1;
    MovieContextScope scope(movie);
    ExecContext *context = stage->holder.context;

    ScriptValue args[4];
    args[0] = VoidValue();
    // A positive channel is a sprite number and is passed as an integer. Sound channel 2 arrives
    // as -2, giving 776 + 2 = 778, the symbol `sound2`.
    args[1] = notice->channel > 0 ? IntegerValue(notice->channel) : SymbolValue(kSoundSymbolBase - notice->channel);
    args[2] = IntegerValue(notice->number);
    // A missing name becomes an empty string, and a string that cannot be made becomes void, so
    // the message still has four arguments.
    if (!MakeStringFromCString(&context->values, notice->name ? notice->name : "", &args[3])) args[3] = VoidValue();
    ScriptMessage message{InternCName("cuePassed"), 4, args};
    SendEventToSprites(context, notice->channel > 0 ? notice->channel : kFrameAndMovieScriptsChannel, &message, 0);
    // The message points at args, so the string can be released only after the send.
    ReleaseAndClearValue(&context->values, &args[3]);
    SendNotification(movie, kNotificationCuePoint, notice);
    return 1;
}
