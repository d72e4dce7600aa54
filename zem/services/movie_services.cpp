/*
 * Serves a movie's tempo, tempo scale, channel count and frame labels. The player holds the tempo
 * values, while the labels and the modified flag live in its record, which RecordOf fetches. The
 * setters refuse a null movie, enter it through AnnexMovieGuard, make the change and call
 * MarkModified last, so a refused call leaves the flag alone. The tempo and channel readers answer
 * a null movie with a default.
 */
#include "zem/services/movie_services.h"

#include <cmath>
#include <cstring>

#include "chunkfile/movie_record.h"
#include "score/frame_buffer.h"
#include "score/frame_labels.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_wrappers.h"

namespace {

MovieRecord *RecordOf(ScorePlayer *movie) { return movie != nullptr ? movie->record : nullptr; }

void MarkModified(ScorePlayer *movie) {
    if (MovieRecord *r = RecordOf(movie)) r->modified = 1;
}

// A label's name: its text up to a carriage return (a comment may follow).
int32_t NameLength(const char *text, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (text[i] == '\r') return i;
    return length;
}

} // namespace

int32_t MovieServiceTempo(ScorePlayer *movie) {
    AnnexMovieGuard guard(movie);
    return movie != nullptr && movie->tempo > 0 ? movie->tempo : 30;
}

SnvResult SetMovieServiceTempo(ScorePlayer *movie, int32_t tempo) {
    if (movie == nullptr) return SNV_E_NO_MOVIE;
    if (tempo < 1) return SNV_E_RANGE;
    AnnexMovieGuard guard(movie);
    movie->tempo = tempo;
    MarkModified(movie);
    return SNV_OK;
}

double MovieServiceTempoScaleFactor(ScorePlayer *movie) {
    AnnexMovieGuard guard(movie);
    return movie != nullptr ? AnnexTempoScaleFactor(movie->tempoScale) : 0.0;
}

SnvResult SetMovieServiceTempoScaleFactor(ScorePlayer *movie, double factor) {
    if (movie == nullptr) return SNV_E_NO_MOVIE;
    if (!std::isfinite(factor)) return SNV_E_RANGE;
    const double scale = factor != 0.0 ? 1.0 / factor : 0.0;
    // Testing the range first keeps the casts below defined: a tiny factor can make the scale
    // infinite, and 256 does not fit the eight whole bits.
    if (scale < 0.0 || scale >= 256.0) return SNV_E_RANGE;
    const double whole = std::floor(scale);
    // The whole part goes above the low eight bits and the truncated fraction into them: factor
    // 0.4 gives scale 2.5, stored as 2 * 256 + 128 = 640.
    const auto fixed = static_cast<int32_t>(whole) << 8 | static_cast<int32_t>((scale - whole) * 256.0);
    if (fixed == 0 && factor != 0.0) return SNV_E_RANGE; // too fast to be told apart from "none"
    AnnexMovieGuard guard(movie);
    SetPlayerTempoScale(movie, fixed);
    // The sprites get the scale the player holds after the call above, so the two calls keep this
    // order.
    SetAnnexSpritesTempoScale(movie, movie->tempoScale);
    MarkModified(movie);
    return SNV_OK;
}

int32_t MovieServiceLastChannel(ScorePlayer *movie) {
    AnnexMovieGuard guard(movie);
    return movie != nullptr && movie->frames != nullptr ? movie->frames->channelCount : 1000;
}

SnvResult MovieFrameOfLabel(ScorePlayer *movie, const char *name, int32_t *frame) {
    if (frame == nullptr || name == nullptr) return SNV_E_BAD_ARGUMENT;
    *frame = 0;
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return kMovieNoSuchLabel;
    AnnexMovieGuard guard(movie);
    *frame = FindLabelFrame(&r->labels, name);
    return *frame != 0 ? SNV_OK : kMovieNoSuchLabel;
}

SnvResult MovieLabelOfFrame(ScorePlayer *movie, int32_t frame, char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    buffer[0] = 0;
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return kMovieNoSuchLabel;
    AnnexMovieGuard guard(movie);
    const int32_t n = LabelAtFrame(&r->labels, frame);
    if (n == 0) return kMovieNoSuchLabel;
    int32_t length = 0;
    const char *text = LabelText(&r->labels, n, &length);
    length = text != nullptr ? NameLength(text, length) : 0;
    // Size is at least 1 here, so size - 1 cannot wrap. A five-character name with size 4 is cut
    // to three characters and a NUL, still answered with SNV_OK.
    const uint32_t copied = static_cast<uint32_t>(length) < size - 1 ? static_cast<uint32_t>(length) : size - 1;
    if (copied > 0) std::memcpy(buffer, text, copied);
    buffer[copied] = 0;
    return SNV_OK;
}

SnvResult SetMovieFrameLabel(ScorePlayer *movie, int32_t frame, const char *name) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return SNV_E_NO_MOVIE;
    AnnexMovieGuard guard(movie);
    // Only a null name deletes; an empty one goes on to AddLabel.
    if (name == nullptr) {
        DeleteLabels(&r->labels, frame, frame);
        MarkModified(movie);
        return SNV_OK;
    }
    // Looking one byte past the limit tells a name that just fits from one too long, without
    // scanning the rest of a long string.
    const size_t length = strnlen(name, kLabelTextLimit + 1);
    if (length > kLabelTextLimit) return SNV_E_REFUSED;
    const int32_t n = AddLabel(&r->labels, frame);
    if (n <= 0 || !SetLabelText(&r->labels, n, name, static_cast<int32_t>(length))) return SNV_E_REFUSED;
    MarkModified(movie);
    return SNV_OK;
}
