// The movie and stage calls beside the exports (the import through import
// filters with a stand-in filter layer among them), and exports 215 (the Annex
// cursor and the cursor call) and 392 (media-type capabilities), on a
// fixture movie loaded as a host loads one.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "cast/members.h"
#include "cast/shape_member.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "core/movie_api_calls.h"
#include "score/score_player.h"
#include "zem/annex/media_types.h"

#include "api/host_movie.h"
#include "platform/filespec.h"
#include "platform/gfx.h"
#include "platform/image.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

// Looks up an export by number and casts it to the function type the caller names. The cast is
// unchecked, so the ordinal and the type must belong together; the tests take the type with
// decltype from the declared function. A missing export only records a failure, and the null
// pointer is still returned.
template <typename T> T Export(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << "export " << ordinal;
    return reinterpret_cast<T>(p);
}

// Writes a movie file and loads it anew for each test, so a test may change the movie, its session
// or its stage without the next one seeing it.
struct MovieCalls : ::testing::Test {
    TestHost host;
    HostMovie m;
    std::string folder, path;
    void SetUp() override {
        ASSERT_TRUE(m.Open(host.record.word));
        // The process id keeps test programs that run at the same time out of each other's folder.
        folder = ::testing::TempDir() + "movie_calls_" + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        path = folder + "/movie.dir";
        // Movie() is virtual and called from here, not from a constructor, so a derived fixture's
        // override decides what is written.
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(Movie())));
        // Load answers an error text, and the empty string means it succeeded.
        ASSERT_EQ(m.Load(path), "");
    }
    // The movie is closed before its file is removed. rmdir takes only an empty folder, so a test
    // that writes further files must delete them itself.
    void TearDown() override {
        m.Close();
        unlink(path.c_str());
        rmdir(folder.c_str());
        // Both procs outlive a single test. Left set, they would break the checks that expect no
        // proc at the start of a later test.
        SetMediaTypeCapsProc(nullptr);
        SetImportFileWithFiltersProc(nullptr);
    }
    virtual FixtureMovie Movie() { return FixtureMovie{}; }
    static FileSpec Spec(const std::string &p) {
        FileSpec s{};
        KvlFileSpecSet(&s, SNV_LOCATION_LOCAL, p.c_str());
        return s;
    }
    // The switch is a word of the session, so it stays as last set until the next call; the loops
    // below set it for each row.
    void Safe(bool on) { m.session.word[PS_SAFE_PLAYER] = on ? 1 : 0; }
};

TEST_F(MovieCalls, PathsAScriptMaySeeAndTake) {
    struct Row {
        bool safe;
        std::string path;
        size_t room;
        int32_t result;
        std::string text;
    };
    const Row rows[] = {
        {false, folder + "/art/ball.png", 300, 1, folder + "/art/ball.png"},
        {false, "/etc/hosts", 300, 1, "/etc/hosts"},
        {true, folder + "/art/ball.png", 300, 1, "art/ball.png"},
        {true, "/etc/hosts", 300, 0, ""},           // outside the movie's folder
        {true, folder + "x/ball.png", 300, 0, ""},  // a folder whose name only starts alike
        {true, folder + "/art/ball.png", 8, 0, ""}, // no room
        {false, folder + "/art/ball.png", 8, 0, ""},
    };
    // The buffer is filled with 'x' and kind starts at -1, so the comparisons show that the call
    // wrote both: a terminated text, empty on refusal, and a kind of 2 on refusal. In the
    // short-room rows, "art/ball.png" alone needs 13 bytes with its terminator and only 8 are
    // offered.
    for (const Row &row : rows) {
        Safe(row.safe);
        FileSpec spec = Spec(row.path);
        char buffer[300];
        std::memset(buffer, 'x', sizeof buffer);
        int32_t kind = -1;
        EXPECT_EQ(MovieRelativePathText(m.movie, &spec, buffer, row.room, &kind), row.result) << row.path;
        EXPECT_EQ(std::string(buffer), row.text) << row.path;
        EXPECT_EQ(kind, row.result ? int32_t{SNV_LOCATION_LOCAL} : 2) << row.path;
    }

    // Here one buffer is both input and output: the script's path goes in, and the full path or an
    // empty text comes out. In the last row "ball.png" itself fits in 12 bytes, but the movie's
    // folder put before it does not.
    struct Take {
        bool safe;
        std::string path;
        size_t room;
        int32_t result;
        std::string after;
    };
    const Take takes[] = {
        {false, "../../etc/hosts", 300, 1, "../../etc/hosts"}, // not a safe player: as it was
        {true, "art/ball.png", 300, 1, folder + "/art/ball.png"},
        {true, "art//ball.png", 300, 1, folder + "/art/ball.png"},
        {true, "../secret", 300, 0, ""},
        {true, "art/./ball.png", 300, 0, ""},
        {true, "/etc/hosts", 300, 0, ""},
        {true, "", 300, 0, ""},
        {true, "ball.png", 12, 0, ""}, // the whole path does not fit
    };
    for (const Take &t : takes) {
        Safe(t.safe);
        char buffer[300] = {0};
        // Copying at most size minus one into a zeroed buffer keeps the text terminated, which
        // strncpy alone does not promise.
        std::strncpy(buffer, t.path.c_str(), sizeof buffer - 1);
        EXPECT_EQ(GetMovieFilePath(m.movie, buffer, t.room), t.result) << t.path;
        EXPECT_EQ(std::string(buffer), t.after) << t.path;
    }
    Safe(false);
    // Starts non-empty, so a zero first byte afterwards shows that a refusal for a null movie
    // clears the text too.
    char buffer[8] = "abc";
    EXPECT_EQ(GetMovieFilePath(nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 0);
    int32_t kind = 0;
    EXPECT_EQ(MovieRelativePathText(m.movie, nullptr, buffer, sizeof buffer, &kind), 0);
    EXPECT_EQ(kind, 2);
}

TEST_F(MovieCalls, LinkedFilesTextsAndImports) {
    // The movie's own file serves as the linked file, since SetUp has just written it and it
    // surely exists.
    FileSpec here = Spec(path);
    EXPECT_EQ(MovieFindLinkedFile(m.movie, nullptr, &here, 0, 0), 1);
    FileSpec missing = Spec(folder + "/gone/nothing.wav");
    EXPECT_EQ(MovieFindLinkedFile(m.movie, nullptr, &missing, 0, 0), 0);
    EXPECT_EQ(MovieFindLinkedFile(nullptr, nullptr, &here, 0, 0), 0);

    // A writable array, because the conversion works in place on the caller's text.
    char text[] = "plain text";
    ASSERT_EQ(ApiConvertTextCharset(m.movie, nullptr, text, std::strlen(text), 1), 1);
    EXPECT_STREQ(text, "plain text") << "the characters both sets share";
    EXPECT_EQ(ApiConvertTextCharset(nullptr, nullptr, text, std::strlen(text), 1), 0);

    // The reference packs the cast number into the low 16 bits and the member number into the high
    // 16: 1 | 9 << 16 is 0x90001, member 9 of cast 1. This call names a file that exists, so the
    // missing movie is what gets refused; the next one turns that round.
    EXPECT_EQ(ImportMediaIntoMember(nullptr, nullptr, 1 | 9u << 16, path.c_str(), 0, 0), 0);
    EXPECT_EQ(ImportMediaIntoMember(m.movie, nullptr, 1 | 9u << 16, (folder + "/none.png").c_str(), 0, 0), 0)
        << "no such file";
}

// The proc is a plain function pointer with no user data, so what it saw is kept in static
// members. These last beyond a test, which is why the count is set to zero before use.
struct StandInFilters {
    static inline ScorePlayer *player = nullptr;
    static inline intptr_t args[3] = {0, 0, 0};
    static inline int32_t calls = 0;
    static int32_t Import(ScorePlayer *p, intptr_t a1, intptr_t a2, intptr_t a3) {
        ++calls;
        player = p;
        args[0] = a1;
        args[1] = a2;
        args[2] = a3;
        // The answer depends on the first argument, so the test can tell the layer's result passed
        // through from a fixed success.
        return a1 == 7 ? 1 : 0;
    }
};

TEST_F(MovieCalls, ImportThroughImportFilters) {
    ScorePlayer *own = ScorePlayerOfMovie(m.movie);
    ASSERT_TRUE(PlayerReady(own));
    StandInFilters::calls = 0;
    // Made before the proc is set, so this call is not counted: the total of 2 below comes from
    // the two calls after it.
    EXPECT_EQ(ApiImportFileWithFilters(m.movie, nullptr, 7, 8, 9), 0) << "no filter layer";
    SetImportFileWithFiltersProc(StandInFilters::Import);
    EXPECT_EQ(ApiImportFileWithFilters(m.movie, nullptr, 7, 8, 9), 1);
    EXPECT_EQ(StandInFilters::player, own) << "the movie's own player";
    EXPECT_EQ(StandInFilters::args[0], 7);
    EXPECT_EQ(StandInFilters::args[1], 8);
    EXPECT_EQ(StandInFilters::args[2], 9);
    EXPECT_EQ(ApiImportFileWithFilters(m.movie, own, 6, 0, 0), 0) << "the layer's own answer";
    EXPECT_EQ(StandInFilters::calls, 2);
    // A player that is not ready and a movie that is not there never reach it.
    const uint32_t flags = own->flags;
    own->flags &= ~kPlayerReady;
    EXPECT_EQ(ApiImportFileWithFilters(m.movie, own, 7, 8, 9), 0);
    own->flags = flags;
    EXPECT_EQ(ApiImportFileWithFilters(nullptr, nullptr, 7, 8, 9), 0);
    EXPECT_EQ(StandInFilters::calls, 2);
}

TEST_F(MovieCalls, StageWindowImageAndDirtyRects) {
    KvlWindow *window = KvlWindowNew(0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    const SnvWord shown = m.movie->stage.window;
    // The stage keeps its window as an integer word. The former value is put back before the test
    // window is disposed, or the stage would be left with a pointer to a window that is gone.
    m.movie->stage.window = reinterpret_cast<SnvWord>(window);
    const uint16_t flags = m.movie->openFlags;
    m.movie->openFlags = static_cast<uint16_t>(flags & ~kMovieOpenPlayNotices);
    // Starting succeeds with or without the flag; only the notice on the window differs. It stays
    // 0 without the flag, and with it becomes 4 on start and 2 on stop.
    EXPECT_EQ(StartMoviePlayback(m.movie), 1);
    EXPECT_EQ(window->playNotice, 0) << "opened without the play notices";
    m.movie->openFlags = static_cast<uint16_t>(flags | kMovieOpenPlayNotices);
    EXPECT_EQ(StartMoviePlayback(m.movie), 1);
    EXPECT_EQ(window->playNotice, 4);
    EXPECT_EQ(StopMoviePlayback(m.movie), 1);
    EXPECT_EQ(window->playNotice, 2);
    m.movie->openFlags = flags;
    m.movie->stage.window = shown;
    KvlWindowDispose(window);
    EXPECT_EQ(StartMoviePlayback(nullptr), 0);

    KvlImage *image = ApiRetainStageImage(m.movie);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image, m.movie->stage.offscreen) << "the stage's own image, not a copy";
    EXPECT_EQ(image->width, m.movie->stage.offscreen->width);
    // A draw into the stage after the retain is in what the holder has.
    {
        KvlPixels px{};
        // Each begin is matched by an end before the pixels are opened again through the other
        // pointer.
        ASSERT_TRUE(KvlImageBeginPixels(m.movie->stage.offscreen, &px));
        std::memset(px.base, 0x5A, 4);
        KvlImageEndPixels(m.movie->stage.offscreen);
        ASSERT_TRUE(KvlImageBeginPixels(image, &px));
        EXPECT_EQ(px.base[0], 0x5A);
        EXPECT_EQ(px.base[3], 0x5A);
        KvlImageEndPixels(image);
    }
    // The holder's dispose drops its hold only: the stage keeps its image.
    KvlImage *second = ApiRetainStageImage(m.movie);
    EXPECT_EQ(second, image);
    // Two retains need two disposes. The count of 0 afterwards shows that retains numbers the
    // extra holds and not the stage's own.
    KvlImageDispose(second);
    KvlImageDispose(image);
    EXPECT_EQ(m.movie->stage.offscreen, image);
    EXPECT_EQ(image->retains, 0);
    EXPECT_EQ(ApiRetainStageImage(nullptr), nullptr);

    // Compared with a count taken beforehand, because the steps above may already have left dirty
    // rectangles.
    const int32_t before = m.movie->stage.dirty.count;
    const StageRect rect{2, 3, 20, 30};
    EXPECT_EQ(ApiAddStageDirtyRect(m.movie, &rect), 1);
    EXPECT_GT(m.movie->stage.dirty.count, before);
    EXPECT_EQ(ApiAddStageDirtyRect(m.movie, nullptr), 0);
}

// Writes for one symbol and leaves the word alone for others, so a caller must give the word a
// starting value before asking.
void StandInCaps(EngineMovie *, int32_t symbol, int32_t *caps) {
    if (symbol == 4321) *caps = 0x15;
}

TEST_F(MovieCalls, MediaTypeCapsThroughTheExport) {
    auto caps = Export<decltype(&ApiMediaTypeAssetCaps)>(392);
    int32_t word = 77;
    // A result of 1 means the question was accepted, not that the word was filled: without a proc
    // 77 is still there. Only a missing movie or a missing word gives 0.
    EXPECT_EQ(caps(m.movie, 4321, &word), 1);
    EXPECT_EQ(word, 77) << "no Annex types: the word stays";
    SetMediaTypeCapsProc(StandInCaps);
    EXPECT_EQ(caps(m.movie, 4321, &word), 1);
    EXPECT_EQ(word, 0x15);
    word = 77;
    EXPECT_EQ(caps(m.movie, 12, &word), 1);
    EXPECT_EQ(word, 77) << "a built-in or unknown type";
    EXPECT_EQ(caps(m.movie, 4321, nullptr), 0);
    EXPECT_EQ(caps(nullptr, 4321, &word), 0);
}

// An object laid out in the COM manner: a pointer to a table of functions that take the object as
// their first argument. The order of the slots is the contract, since callers reach release and
// activate by position.
struct StandInCursor {
    struct Methods {
        void *queryInterface;
        void *addRef;
        uint32_t (*release)(void *self);
        uint32_t (*activate)(void *self);
    };
    // Must stay the first member, because the table pointer is read from the object's own address.
    const Methods *methods;
    int32_t released = 0, activated = 0;
    static uint32_t Release(void *self) {
        ++static_cast<StandInCursor *>(self)->released;
        return 0;
    }
    static uint32_t Activate(void *self) {
        ++static_cast<StandInCursor *>(self)->activated;
        return 0;
    }
};

TEST_F(MovieCalls, AnnexCursorAndTheCursorCall) {
    auto set = Export<decltype(&ApiSetAnnexCursor)>(215);
    struct Row {
        const void *data;
        intptr_t second;
        int32_t result;
        int32_t cursor;
    };
    static const int32_t custom = 0;
    // The order of the rows matters. Non-null data selects the custom cursor whatever the second
    // argument says; otherwise the second argument names the cursor. The row with 99 is refused
    // and expects the custom cursor left by the row before it.
    for (const Row &row : {Row{nullptr, kKvlCursorBusy, 1, kKvlCursorBusy}, Row{&custom, 0, 1, kKvlCursorCustom},
                           Row{nullptr, 99, 0, kKvlCursorCustom}, Row{nullptr, kKvlCursorArrow, 1, kKvlCursorArrow}}) {
        EXPECT_EQ(set(m.movie, row.data, row.second, 2), row.result) << row.second;
        EXPECT_EQ(KvlGetCursor(), row.cursor) << row.second;
    }

    // The first two slots are null, so the test relies on the cursor call using only release and
    // activate.
    static const StandInCursor::Methods methods = {nullptr, nullptr, StandInCursor::Release, StandInCursor::Activate};
    StandInCursor cursor{&methods};
    StageContext *stage = m.movie->record->stage;
    ASSERT_NE(stage, nullptr);
    stage->stageCursor = CursorRecord{};
    stage->stageCursor.kind = 4;
    // The record holds the address of a local object. The call with 0 below releases it and clears
    // the record before the object goes out of scope.
    stage->stageCursor.data = reinterpret_cast<intptr_t>(&cursor);
    EngineSession *session = m.movie->session;
    // With 1 as last argument the call activates the stage's cursor object and notes this movie in
    // the session as holder. That note makes the repeated call succeed without a second
    // activation; 0 releases the object and clears the note.
    EXPECT_EQ(set(m.movie, nullptr, kKvlCursorArrow, 1), 1);
    EXPECT_EQ(cursor.activated, 1);
    EXPECT_EQ(session->annexCursorHolder, m.movie);
    EXPECT_EQ(set(m.movie, nullptr, kKvlCursorArrow, 1), 1);
    EXPECT_EQ(cursor.activated, 1) << "already held by this movie";
    EXPECT_EQ(set(m.movie, nullptr, kKvlCursorArrow, 0), 1);
    EXPECT_EQ(cursor.released, 1);
    EXPECT_EQ(session->annexCursorHolder, nullptr);
    EXPECT_EQ(stage->stageCursor.kind, 0) << "released and cleared";
    EXPECT_EQ(set(nullptr, nullptr, kKvlCursorArrow, 1), 0);
}

} // namespace

namespace {

// Export 342 draws a shape member of a loaded movie into a port of the
// caller's: a filled rectangle member in its own colour, nothing for a
// member that is not a shape, and refusals for missing arguments.
// The fixture movie with a filled black rectangle as member 4.
struct MovieCallsShape : MovieCalls {
    FixtureMovie Movie() override {
        FixtureMovie movie;
        ShapeTypeData shape{};
        shape.kind = kShapeKindRect;
        shape.pattern = 1;
        shape.lineSize = 1;
        shape.direction = kShapeLineDown;
        shape.right = 10;
        shape.bottom = 10;
        shape.fore = ColourRecord{{0, 0, 0, 1}};
        shape.back = ColourRecord{{255, 255, 255, 1}};
        shape.filled = 1;
        // WriteShapeRecord gets a bare pointer, so the buffer must already have the full record
        // size.
        FixtureBytes record(kShapeRecordBytes, 0);
        WriteShapeRecord(shape, nullptr, record.data());
        movie.members.push_back({4, kMemberTypeShape, "Box", record});
        return movie;
    }
};

TEST_F(MovieCallsShape, ShapeMemberDrawnIntoTheCallersPort) {
    auto toMember = Export<decltype(&ApiMovieRefToMemberRef)>(362);
    // Member in the high half, cast in the low half: 4 << 16 | 1 is 262145. The 4 must match the
    // number given to the box in Movie(). Export 362 turns these into the references the draw call
    // takes.
    uint32_t boxRef = 4u << 16 | 1, titleRef = 2u << 16 | 1; // members 4 and 2 of movie cast 1
    const uint32_t box = toMember(m.movie, nullptr, &boxRef), title = toMember(m.movie, nullptr, &titleRef);
    ASSERT_NE(box, 0u);
    auto draw = Export<decltype(&ApiDrawShapeMember)>(342);
    constexpr int32_t kW = 24, kH = 16;
    KvlImage *image = KvlImageNew(kW, kH, 32);
    KvlPort *port = KvlPortNew(image);
    // Erased to white first, so pixels the draw leaves alone have a known colour to compare with.
    KvlEraseRect(port, {0, 0, kW, kH});
    // Left, top, right, bottom: 10 wide and 7 high. The member itself is 10 by 10, so the check
    // below shows that the shape is fitted to the caller's rectangle.
    const int32_t rect[4] = {3, 2, 13, 9};
    EXPECT_EQ(draw(m.movie, title, port, rect), 0) << "a field is not a shape";
    EXPECT_EQ(draw(m.movie, box, nullptr, rect), 0);
    EXPECT_EQ(draw(m.movie, box, port, nullptr), 0);
    EXPECT_EQ(draw(nullptr, box, port, rect), 0);
    ASSERT_EQ(draw(m.movie, box, port, rect), 1);
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // The right and bottom edges are outside: x runs from 3 to 12 and y from 2 to 8, so 70
            // of the 384 pixels are black. The mask leaves the top byte out of the comparison.
            const bool inside = x >= rect[0] && x < rect[2] && y >= rect[1] && y < rect[3];
            ASSERT_EQ(KvlPixelGet(p, x, y) & 0xFFFFFF, inside ? 0u : 0xFFFFFFu) << x << "," << y;
        }
    KvlImageEndPixels(image);
    // The port draws into the image, so it is disposed first.
    KvlPortDispose(port);
    KvlImageDispose(image);
}

} // namespace
