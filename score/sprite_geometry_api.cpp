// The host's geometry of a sprite record (the 104-byte record of the score
// API): the size, rect and quad a record's sprite would have, and the record
// fields that place its member on a quad.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cast/cast_table.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"

#include "snvapi.h"

namespace {

// Byte offsets into the host's record, used by Get and Put. Rotation and skew are 8-byte doubles,
// and the two flips are 4-byte words, so the last field ends at 100 + 4 = 104, the record's size.
enum : int32_t {
    kApiType = 0,
    kApiCast = 4,
    kApiMember = 6,
    kApiLineSize = 12,
    kApiInk = 13,
    kApiStretch = 20,
    kApiLocH = 36,
    kApiLocV = 40,
    kApiWidth = 44,
    kApiHeight = 48,
    kApiRotation = 80,
    kApiSkew = 88,
    kApiFlipH = 96,
    kApiFlipV = 100,
};

// Copies the bytes out instead of casting the pointer, so a record at any alignment can be read.
// Nothing checks the offset: at + sizeof(T) must stay inside the record, and T must match the
// field's stored width.
template <typename T> T Get(const uint8_t *record, int32_t at) {
    T v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}
template <typename T> void Put(uint8_t *record, int32_t at, T v) { std::memcpy(record + at, &v, sizeof v); }

// Turns degrees into whole hundredths, cutting toward zero: 45.5 gives 4550. NaN and infinity give
// 0, and the clamp comes before the cast because converting an out-of-range double to int32_t is
// undefined.
int32_t Hundredths(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    return static_cast<int32_t>(std::clamp(degrees * 100.0, -2147483648.0, 2147483647.0));
}

// A player given by the caller wins over the movie's own. The result can still be null, so both
// entry points test it before going on.
ScorePlayer *PlayerFor(EngineMovie *movie, ScorePlayer *player) {
    if (player != nullptr) return player;
    return movie != nullptr && movie->record != nullptr ? movie->record->player : nullptr;
}

// A channel record built from the host's record, with the member it names.
void ChannelFromRecord(ScorePlayer *player, const uint8_t *r, SpriteChannel *c) {
    *c = SpriteChannel{};
    c->player = player;
    // Only the low byte of the 32-bit type field counts.
    c->spriteType = static_cast<int32_t>(Get<uint32_t>(r, kApiType) & 0xFF);
    // The cast goes in the low half and the member number in the high half: cast 1, member 5
    // becomes 0x00050001.
    c->memberRef = uint32_t{Get<uint16_t>(r, kApiCast)} | (uint32_t{Get<uint16_t>(r, kApiMember)} << 16);
    c->ink = static_cast<uint8_t>((r[kApiInk] & kSpriteInkMask) |
                                  (Get<uint32_t>(r, kApiStretch) ? uint32_t{kSpriteInkStretch} : 0u));
    // Line size and flips share one byte, so the size is masked first to keep stray record bits
    // from reading as flips.
    c->lineByte = static_cast<uint8_t>(r[kApiLineSize] & kSpriteLineSizeMask);
    if (Get<uint32_t>(r, kApiFlipH)) c->lineByte |= kSpriteLineFlipH;
    if (Get<uint32_t>(r, kApiFlipV)) c->lineByte |= kSpriteLineFlipV;
    c->locH = Get<int32_t>(r, kApiLocH);
    c->locV = Get<int32_t>(r, kApiLocV);
    c->width = Get<int32_t>(r, kApiWidth);
    c->height = Get<int32_t>(r, kApiHeight);
    c->rotation = Hundredths(Get<double>(r, kApiRotation));
    c->skew = Hundredths(Get<double>(r, kApiSkew));
}

} // namespace

// The three outputs are optional and are zeroed before any test, so a caller that gets 0 back
// finds zeros and not old values.
extern "C" int32_t SpriteRecordGeometry(EngineMovie *movie, ScorePlayer *player, const void *record, int32_t *size,
                                        int32_t *rect, double *quad, int32_t ignoreViews) {
    if (size != nullptr) size[0] = size[1] = 0;
    if (rect != nullptr) std::memset(rect, 0, 4 * sizeof *rect);
    if (quad != nullptr) std::memset(quad, 0, 8 * sizeof *quad);
    if (movie == nullptr || record == nullptr) return 0;
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    if (player == nullptr) return 0;
    SpriteChannel c;
    ChannelFromRecord(player, static_cast<const uint8_t *>(record), &c);
    CastMember *member = ChannelMember(player, &c);
    const bool shape = DrawKindOfSpriteType(c.spriteType) == kDrawKindShape;
    // A shape can do without a member, since its size comes from the record; other kinds have
    // nothing to measure.
    if (member == nullptr && !shape) return 0;
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    if (member != nullptr) g.mapNested = 1;
    // With ignoreViews set the player argument is null, although c.player still holds the player.
    ComputeSpriteGeometry(&c, member != nullptr ? &g : nullptr, ignoreViews ? nullptr : player);
    if (size != nullptr) {
        size[0] = c.drawnWidth;
        size[1] = c.drawnHeight;
    }
    if (rect != nullptr) {
        rect[0] = c.boundingRect.left;
        rect[1] = c.boundingRect.top;
        rect[2] = c.boundingRect.right;
        rect[3] = c.boundingRect.bottom;
    }
    if (quad != nullptr)
        for (int k = 0; k < 4; ++k) {
            // Corners are stored as x, y pairs in the order of c.quad.p, so corner 3 lands in
            // quad[6] and quad[7].
            quad[2 * k] = c.quad.p[k].x;
            quad[2 * k + 1] = c.quad.p[k].y;
        }
    return 1;
}

// All the tests that answer 0 come before the first Put, so a failed call leaves the record as it
// was.
extern "C" int32_t SpriteRecordFromGeometry(EngineMovie *movie, ScorePlayer *player, void *record, const double *quad) {
    if (movie == nullptr || record == nullptr || quad == nullptr) return 0;
    for (int k = 0; k < 8; ++k)
        if (!std::isfinite(quad[k])) return 0;
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    if (player == nullptr) return 0;
    auto *r = static_cast<uint8_t *>(record);
    SpriteChannel c;
    ChannelFromRecord(player, r, &c);
    CastMember *member = ChannelMember(player, &c);
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    KvlQuad q{};
    for (int k = 0; k < 4; ++k) q.p[k] = KvlPointF{quad[2 * k], quad[2 * k + 1]};
    // Only the quad's bounding rect goes further. Two quads with the same bounds therefore give
    // the same fields for the same record.
    const KvlRect b = KvlQuadBounds(q);
    // Seeded with the record's present values, so a field that GeometryFromRect leaves alone is
    // written back unchanged. Rotation and skew are taken as the raw doubles, not as the channel's
    // rounded hundredths.
    SpriteRectGeometry out{c.locH, c.locV, c.width, c.height, Get<double>(r, kApiRotation), Get<double>(r, kApiSkew)};
    // The flips are read from the record as input and are not written back.
    GeometryFromRect(&g, StageRect{b.left, b.top, b.right, b.bottom}, Get<uint32_t>(r, kApiFlipH) != 0,
                     Get<uint32_t>(r, kApiFlipV) != 0, &out);
    Put<int32_t>(r, kApiLocH, out.locH);
    Put<int32_t>(r, kApiLocV, out.locV);
    Put<int32_t>(r, kApiWidth, out.width);
    Put<int32_t>(r, kApiHeight, out.height);
    Put<double>(r, kApiRotation, out.rotation);
    Put<double>(r, kApiSkew, out.skew);
    return 1;
}
