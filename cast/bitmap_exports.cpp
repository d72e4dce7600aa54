// The export that turns a member's picture into its bitmap image.
#include "cast/bitmap_member.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"

#include "snvapi_ordinals.h"

// Turns a member's picture into its bitmap image at the main screen's depth. The registration
// point and the picture are read first through the property calls, then the member is rebuilt from
// the picture, and last the point is written back, because the rebuild moves it to the image's
// centre.
extern "C" int32_t GetMemberProp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t property,
                                 SnvMemberValue *value);
extern "C" int32_t SetMemberProp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t property,
                                 SnvMemberValue *value);

namespace {
constexpr int32_t kPropPicture = 15, kPropRegPoint = 58, kPropCentred = 59;
}

extern "C" int32_t ApiPictureToBitmap(EngineMovie *movie, uint32_t ref) {
    if (movie == nullptr || movie->record == nullptr || movie->session == nullptr) return 0;
    ScorePlayer *player = movie->record->player;
    SnvMemberValue reg{}, picture{};
    GetMemberProp(movie, player, ref, kPropRegPoint, &reg);
    if (GetMemberProp(movie, player, ref, kPropPicture, &picture) != 1) return 0;
    auto h = reinterpret_cast<KvlHandle>(picture.word[0]);
    int32_t result = 0;
    {
        MovieContextScope scope(movie);
        CastMember *m = GetMemberByRef(movie->session, ref);
        int32_t offset[2] = {0, 0};
        result = m != nullptr ? SetMemberPictureData(player, m, h, offset) : 0;
        if (result == 1) {
            SnvMemberValue point{};
            // The point follows the picture's origin: 30 in a picture whose left is 10 becomes 20.
            point.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(reg.word[0]) - offset[0]);
            point.word[1] = static_cast<SnvWord>(static_cast<intptr_t>(reg.word[1]) - offset[1]);
            SetMemberProp(movie, player, ref, kPropRegPoint, &point);
            SnvMemberValue off{};
            SetMemberProp(movie, player, ref, kPropCentred, &off);
            SetMemberMediaFormatName(GetMemberByRef(movie->session, ref), "");
        }
    }
    // The picture handle belongs to this function, so it is freed whether or not the conversion
    // worked.
    KvlDisposeHandle(h);
    return result;
}
