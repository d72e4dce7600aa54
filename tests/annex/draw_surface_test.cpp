// The surface Annex sprites draw on: a session keeps one surface object
// from draw to draw, refilled each time; an Annex that keeps the surface
// past its call keeps an object that names no image any more, and the
// next draw gets another. Nothing is left when the session lets it go.
#include <gtest/gtest.h>
#include <vector>

#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/draw_surface.h"
#include "zem/component/zem_objects.h"

#include "platform/image.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

struct Drawer {
    explicit Drawer(const void *table) : methods(table) {}
    const void *methods;
    bool keep = false;
    std::vector<void *> surfaces;
    std::vector<void *> kept;
    std::vector<int32_t> widths; // of the image each draw was given, 0 for none
};
Drawer *D(void *self) { return static_cast<Drawer *>(self); }
const SnvSurfaceMethods *S(void *surface) { return *static_cast<const SnvSurfaceMethods *const *>(surface); }

const SnvSpriteActorMethods kDrawer = {
    nullptr,
    [](void *) -> uint32_t { return 1; },
    [](void *) -> uint32_t { return 1; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void *self, const SnvDrawInfo *, const SnvDrawContext *, void *surface) -> SnvResult {
        D(self)->surfaces.push_back(surface);
        SnvGraphicDescriptor d{};
        S(surface)->descriptor(surface, &d);
        const auto *h = static_cast<const SnvBitmapHeader *>(d.handle);
        D(self)->widths.push_back(h != nullptr ? h->width : 0);
        if (D(self)->keep) {
            S(surface)->addRef(surface);
            D(self)->kept.push_back(surface);
        }
        return SNV_OK;
    },
    nullptr,
};

class DrawSurface : public EngineMovieTest {};

TEST_F(DrawSurface, OneSurfaceServesEveryDrawUntilAnAnnexKeepsIt) {
    ScorePlayer *player = ScorePlayerOfMovie(movie);
    ASSERT_NE(player, nullptr);
    const int32_t live = LiveInterfaceCount();
    KvlImage *a = KvlImageNew(8, 8, 32), *b = KvlImageNew(4, 4, 32);
    Drawer actor{&kDrawer};
    const SnvDrawInfo info{};
    const SnvDrawContext context{0, 1};
    ASSERT_EQ(AnnexSpriteDraw(player, &actor, &info, &context, a), SNV_OK);
    ASSERT_EQ(AnnexSpriteDraw(player, &actor, &info, &context, b), SNV_OK);
    ASSERT_EQ(actor.surfaces.size(), 2u);
    EXPECT_EQ(actor.surfaces[0], actor.surfaces[1]) << "the same object, refilled";
    EXPECT_EQ(actor.widths, (std::vector<int32_t>{8, 4})) << "each draw's own image";

    // Kept past the call: the object names nothing, and the next draw has another.
    actor.keep = true;
    ASSERT_EQ(AnnexSpriteDraw(player, &actor, &info, &context, a), SNV_OK);
    actor.keep = false;
    ASSERT_EQ(AnnexSpriteDraw(player, &actor, &info, &context, a), SNV_OK);
    ASSERT_EQ(actor.surfaces.size(), 4u);
    EXPECT_NE(actor.surfaces[3], actor.surfaces[2]);
    SnvGraphicDescriptor after{};
    S(actor.kept[0])->descriptor(actor.kept[0], &after);
    EXPECT_EQ(after.kind, 0) << "a kept surface names no image that is gone";
    EXPECT_EQ(after.word1, nullptr);
    S(actor.kept[0])->release(actor.kept[0]);

    ReleaseDrawSurface(player->session);
    EXPECT_EQ(LiveInterfaceCount(), live) << "nothing is left";
    KvlImageDispose(a);
    KvlImageDispose(b);
}

} // namespace
