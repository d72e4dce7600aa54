// The component services' platform side for Annexes: surfaces on the
// stage image and the (headless) stage window, descriptors handed in from
// outside, dialogs and the host's notices around them, the module and
// window handles, the Annex-file helpers, and the two exports that make an
// image-access object and a movie object.
#include <cstring>
#include <gtest/gtest.h>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "zem/services/platform_callbacks.h"

#include "platform/image.h"
#include "platform/screen.h"
#include "snvapi.h"
#include "tests/annex/annex_fixture.h"

// Declared by hand with C linkage, so the test links to the exports by their plain names. The
// linker does not compare parameter types, so these lines must be kept in step with the
// definitions.
extern "C" uint32_t ApiNewImageAccess(const void *surface, void **out);
extern "C" uint32_t ApiGetMovieObject(MovieInstance *instance, void **out);

namespace {

// Minus 1 stands for a hook that was not called; the tests pass 7 and 9, so a call shows. TearDown
// puts both globals back, because they outlive the fixture object.
intptr_t g_opened = -1;
intptr_t g_closedSeen = -1;
void Opened(intptr_t argument) { g_opened = argument; }
// This hook gets the address of the argument where Opened gets the argument itself. A null address
// is recorded as -2, to tell it from no call at all.
void Closed(intptr_t *argument) { g_closedSeen = argument != nullptr ? *argument : -2; }
// Made-up addresses that the tests only compare, so nothing has to exist behind them.
void *const kHostModule = reinterpret_cast<void *>(0x1234);
void *const kHostWindow = reinterpret_cast<void *>(0x5678);
void Handles(void **module, void **window) {
    *module = kHostModule;
    *window = kHostWindow;
}

// Holds one player, session and movie instance per test. Each test calls Open itself, since the
// choice of host hooks differs between them, and TearDown undoes whatever part of it was reached.
class PlatformCallbacks : public ::testing::Test {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    KvlImage *image = nullptr;
    KvlImage *own = nullptr; // the movie's own offscreen, put back at the end
    // Made by the tests that need one, and disposed of by TearDown.
    KvlWindow *window = nullptr;

    void Open(bool hostHooks) {
        HostRecord host{};
        // The host record starts as zeros, so without this branch the hook words stay 0 and the
        // services have to manage with no host functions.
        if (hostHooks) {
            host.word[HR_MODAL_OPEN] = reinterpret_cast<SnvWord>(&Opened);
            host.word[HR_MODAL_CLOSED] = reinterpret_cast<SnvWord>(&Closed);
            host.word[HR_WINDOW_HANDLE_SERVICE] = reinterpret_cast<SnvWord>(&Handles);
        }
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, 0), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ASSERT_NE(movie, nullptr);
        // A stage of its own, so the test knows its size.
        image = KvlImageNew(20, 10, 32);
        ASSERT_NE(image, nullptr);
        own = movie->stage.offscreen;
        // The movie draws on the test's 20 by 10 image from here on; its own offscreen waits in
        // own.
        movie->stage.offscreen = image;
    }
    void TearDown() override {
        if (movie != nullptr) {
            // The movie gets its own offscreen back before the instance is disposed of, so the
            // test's image is out of the movie by then and is disposed of once, further down.
            movie->stage.offscreen = own;
            // The stage keeps the window as a word. It is cleared only while it still names the
            // test's window, and before that window is disposed of.
            if (window != nullptr && movie->stage.window == reinterpret_cast<SnvWord>(window)) movie->stage.window = 0;
            MovieInstanceDispose(&instance, 0);
        }
        // The session may not have been opened if an assertion in Open stopped early.
        if (session.word[PS_OPEN] != 0) CloseSession(&session);
        PlayerShutdown(&player);
        KvlImageDispose(image);
        KvlWindowDispose(window);
        g_opened = g_closedSeen = -1;
    }
};

TEST_F(PlatformCallbacks, StageImageAccessDescribesTheOffscreen) {
    Open(false);
    SurfaceRecord access;
    // Filled with a pattern so that a field the call forgets to write shows up as rubbish instead
    // of passing as zero.
    std::memset(&access, 0x5A, sizeof access);
    ASSERT_EQ(BeginStageImageAccess(movie, &access), SNV_OK);
    EXPECT_EQ(access.accessKind, kAccessStageImage);
    EXPECT_EQ(access.descriptor.kind, SNV_GRAPHIC_BITMAP);
    // The addresses are compared, not the contents: the descriptor points at the offscreen's own
    // pixels, so there is no copy in between.
    EXPECT_EQ(access.descriptor.word1, KvlHandleData(image->pixels));
    SnvRectRecord bounds{};
    ASSERT_EQ(GetGraphicBounds(&access.descriptor, &bounds), SNV_OK);
    EXPECT_EQ(bounds.bottom, 10);
    EXPECT_EQ(bounds.right, 20);
    int32_t depth = 0;
    ASSERT_EQ(GetGraphicDepth(&access.descriptor, &depth), SNV_OK);
    EXPECT_EQ(depth, 32);
    // The same through the export's surface object.
    void *surface = nullptr;
    ASSERT_EQ(ApiNewImageAccess(&access, &surface), SNV_OK);
    ASSERT_NE(surface, nullptr);
    // The object's first word points to its method table, and each method takes the object again
    // as its first argument.
    const auto *m = *static_cast<const SnvSurfaceMethods *const *>(surface);
    SnvRectRecord seen{};
    ASSERT_EQ(m->bounds(surface, &seen), SNV_OK);
    EXPECT_EQ(seen.bottom, 10);
    EXPECT_EQ(seen.right, 20);
    ASSERT_EQ(m->depth(surface, &depth), SNV_OK);
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(m->drawFrom(surface, nullptr, 0, nullptr, nullptr, 0), SNV_E_BAD_ARGUMENT); // no source
    // The surface object was made from the access record, so it is let go before the record is
    // ended and its descriptor cleared.
    m->release(surface);
    ASSERT_EQ(EndStageAccess(&access), SNV_OK);
    // Ending sets the kind back to 0, and the second call then finds nothing to end.
    EXPECT_EQ(access.descriptor.kind, 0);
    // A record already ended is not ended again.
    EXPECT_EQ(EndStageAccess(&access), SNV_E_REFUSED);
}

TEST_F(PlatformCallbacks, StageWindowAccessNeedsALiveWindow) {
    Open(false);
    SurfaceRecord access;
    // The stage has no live window until the test makes one, so this first attempt is refused.
    EXPECT_EQ(BeginStageWindowAccess(movie, &access), SNV_E_REFUSED);
    // The window stands at 0, 0, so its size can be read straight from the bounds: 16 comes back
    // as right and 12 as bottom.
    window = KvlWindowNew(0, 0, 16, 12);
    ASSERT_NE(window, nullptr);
    movie->stage.window = reinterpret_cast<SnvWord>(window);
    ASSERT_EQ(BeginStageWindowAccess(movie, &access), SNV_OK);
    EXPECT_EQ(access.accessKind, kAccessStageWindow);
    SnvRectRecord bounds{};
    ASSERT_EQ(GetGraphicBounds(&access.descriptor, &bounds), SNV_OK);
    EXPECT_EQ(bounds.bottom, 12);
    EXPECT_EQ(bounds.right, 16);
    EXPECT_EQ(EndStageAccess(&access), SNV_OK);
}

struct KindCase {
    intptr_t kind;
    SnvResult init;
};

// The kinds taken are 1, 2, 3 and 7. They are not one range: 4 is refused although it lies between
// 3 and 7, and so are 0 and 16.
const KindCase kKinds[] = {
    {0, kGraphicKindRefused}, {1, SNV_OK}, {2, SNV_OK}, {3, SNV_OK}, {4, kGraphicKindRefused}, {7, SNV_OK},
    {16, kGraphicKindRefused}};

TEST(GraphicDescriptors, KindsFromOutside) {
    for (const KindCase &row : kKinds) {
        SnvGraphicDescriptor d{};
        d.kind = row.kind;
        SurfaceRecord access{};
        // Only the kind is filled in and the data words are zero, yet the four kinds are taken.
        // Acceptance here says nothing about the data; that is found out later, when the bounds
        // are asked for.
        EXPECT_EQ(InitGraphicAccess(&d, &access), row.init) << row.kind;
        if (row.init == SNV_OK) {
            EXPECT_EQ(access.accessKind, kAccessFromOutside) << row.kind;
            EXPECT_EQ(access.descriptor.kind, row.kind) << row.kind;
            // Ending a record from outside gives nothing back.
            EXPECT_EQ(EndStageAccess(&access), SNV_OK) << row.kind;
        }
    }
    // Only a record from outside is refilled.
    SurfaceRecord stage{};
    // The record is marked by hand as a stage image. Kind 7 would be acceptable in itself, so the
    // refusal is due to the record and not to the descriptor.
    stage.accessKind = kAccessStageImage;
    SnvGraphicDescriptor d{};
    d.kind = 7;
    EXPECT_EQ(RefillGraphicAccess(&stage, &d), kGraphicNotOwnRecord);
    SurfaceRecord outside{};
    // The record starts as kind 2 and is refilled as kind 7 below, so a refill may change the
    // kind.
    d.kind = 2;
    ASSERT_EQ(InitGraphicAccess(&d, &outside), SNV_OK);
    KvlImage *image = KvlImageNew(3, 5, 8);
    ASSERT_NE(image, nullptr);
    SnvGraphicDescriptor seven{};
    seven.kind = 7;
    // Kind 7 carries its image in word1, while the bitmaps of kind 2 below carry their header in
    // handle.
    seven.word1 = image;
    ASSERT_EQ(RefillGraphicAccess(&outside, &seven), SNV_OK);
    SnvRectRecord bounds{};
    ASSERT_EQ(GetGraphicBounds(&outside.descriptor, &bounds), SNV_OK);
    EXPECT_EQ(bounds.bottom, 5);
    EXPECT_EQ(bounds.right, 3);
    int32_t depth = 0;
    ASSERT_EQ(GetGraphicDepth(&outside.descriptor, &depth), SNV_OK);
    EXPECT_EQ(depth, 8);
    // A bitmap descriptor without its header has no bounds.
    SnvGraphicDescriptor empty{};
    empty.kind = 2;
    EXPECT_EQ(GetGraphicBounds(&empty, &bounds), SNV_E_REFUSED);
    // A bitmap in memory stored top down has its height negated.
    struct HeightCase {
        int32_t height;
        SnvResult result;
        int32_t bottom;
    } heights[] = {{6, SNV_OK, 6}, {-6, SNV_OK, 6}, {0, SNV_OK, 0}, {INT32_MIN, SNV_E_REFUSED, 0}};
    // A height of -6 gives a bottom of 6. INT32_MIN has no positive counterpart in 32 bits, as
    // 2147483648 is one more than the largest value, so it is refused instead of being negated.
    for (const HeightCase &row : heights) {
        SnvBitmapHeader header{sizeof(SnvBitmapHeader), 4, row.height, 8, 4, 0};
        SnvGraphicDescriptor bitmap{};
        bitmap.kind = 2;
        bitmap.handle = &header;
        // Set to ones first, so the zeros expected after a refusal prove that the bounds were
        // cleared and not just left alone.
        bounds = {1, 1, 1, 1};
        EXPECT_EQ(GetGraphicBounds(&bitmap, &bounds), row.result) << row.height;
        EXPECT_EQ(bounds.bottom, row.bottom) << row.height;
        EXPECT_EQ(bounds.right, row.result == SNV_OK ? 4 : 0) << row.height;
    }
    // The descriptor only pointed at the image, so the test that made it disposes of it after the
    // last use.
    KvlImageDispose(image);
}

TEST_F(PlatformCallbacks, DialogsAndHandlesWithTheHostsHooks) {
    Open(true);
    EXPECT_EQ(RunModalDialog(movie, nullptr, "dlg", nullptr, 0), -1);
    // The notices are called directly, with different numbers, so a mix-up of the two hooks would
    // show.
    EXPECT_EQ(CallHostPrepareDialog(&player, 7), SNV_OK);
    EXPECT_EQ(g_opened, 7);
    EXPECT_EQ(CallHostUnprepareDialog(&player, 9), SNV_OK);
    // The service was given 9 by value and the hook read it through a pointer, so the service
    // passes on the address of a variable holding it.
    EXPECT_EQ(g_closedSeen, 9);
    void *module = nullptr, *win = nullptr;
    ASSERT_EQ(GetHostWindowHandles(movie, &module, &win), SNV_OK);
    EXPECT_EQ(module, kHostModule);
    EXPECT_EQ(win, kHostWindow);
}

TEST_F(PlatformCallbacks, HandlesWithoutTheHostsService) {
    Open(false);
    // With no hook the notice still answers SNV_OK, and g_opened keeps its -1.
    EXPECT_EQ(CallHostPrepareDialog(&player, 7), SNV_OK);
    EXPECT_EQ(g_opened, -1);
    window = KvlWindowNew(0, 0, 4, 4);
    movie->stage.window = reinterpret_cast<SnvWord>(window);
    // Starts as a junk value, so the comparison below proves that the module was written.
    void *module = reinterpret_cast<void *>(1), *win = nullptr;
    ASSERT_EQ(GetHostWindowHandles(movie, &module, &win), SNV_OK);
    EXPECT_EQ(module, EngineModuleHandle());
    // The stage window stands in for the host's handle only when the movie has a record; otherwise
    // the window is null.
    EXPECT_EQ(win, movie->record != nullptr ? static_cast<void *>(window) : nullptr);
    // Without a movie the call still succeeds, but there is no window to give.
    ASSERT_EQ(GetHostWindowHandles(nullptr, &module, &win), SNV_OK);
    EXPECT_EQ(win, nullptr);
}

TEST_F(PlatformCallbacks, MovieObjectOfAnInstance) {
    Open(false);
    // Counted before the object is made and compared after its release, so a reference left behind
    // would show.
    const int32_t live = LiveInterfaceCount();
    // Starts non-null, to show that the refused call below clears it.
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(ApiGetMovieObject(nullptr, &object), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(ApiGetMovieObject(&instance, &object), SNV_OK);
    ASSERT_NE(object, nullptr);
    uintptr_t word = 0;
    // The data of the object's owner begins with the address of the movie's score player. That
    // word ties the object to its movie.
    std::memcpy(&word, SNV_INSTANCE_DATA(static_cast<SnvInterfaceObject *>(object)->owner), sizeof word);
    EXPECT_EQ(word, reinterpret_cast<uintptr_t>(ScorePlayerOfMovie(movie)));
    static_cast<SnvUnknown *>(object)->methods->release(object);
    EXPECT_EQ(LiveInterfaceCount(), live);
}

struct NameCase {
    const char *name;
    int32_t annex;
};

// The ending is compared without regard to case, and something must stand before it: "x.So" passes
// and ".so" alone does not. "sample.so.1" fails because the extension is not at the end.
const NameCase kNames[] = {{"sample.so", 1}, {"SAMPLE.SO", 1},  {"x.So", 1},        {".so", 0},
                           {"so", 0},        {"sample.a32", 0}, {"sample.so.1", 0}, {"", 0}};

TEST(AnnexFileHelpers, NamesFoldersAndVersions) {
    for (const NameCase &row : kNames) EXPECT_EQ(IsAnnexFileName(row.name), row.annex) << row.name;
    EXPECT_EQ(IsAnnexFileName(nullptr), 0);
    EXPECT_EQ(MaxFolderNameLength(), 30);
    EXPECT_STREQ(AnnexFileExtension(), ".so");
    EXPECT_EQ(GetPlatformCode(), 5);
    // Holds old text, so the empty string below proves that a call without a file writes the
    // buffer.
    char version[16] = "stale";
    EXPECT_EQ(GetFileVersionString(nullptr, version, sizeof version), SNV_OK);
    EXPECT_STREQ(version, "");
    // A buffer of size 0 has no room even for the closing zero, so it is refused.
    EXPECT_EQ(GetFileVersionString(nullptr, version, 0), SNV_E_BAD_ARGUMENT);
}

} // namespace
