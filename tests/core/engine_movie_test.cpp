// Engine movies and movie records: what a new movie holds, the configuration
// accessors, the purge client, the deferred-release list and the per-tick
// service, a preloaded record taking over, the copy of the movie file and
// network paths.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/container.h"
#include "chunkfile/spec_stream.h"
#include "core/base/context.h"
#include "core/base/grow_array.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_fixture.h"
#include "core/stage_context.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"
#include "score/stage_buffer.h"
#include "zem/component/file_stream.h"

#include "platform/filespec.h"
#include "platform/image.h"

namespace {

// The process id keeps parallel runs apart, and the name keeps the tests of one run apart. The
// folder is emptied first because an earlier process may have had the same id. The path goes into
// a shell command between single quotes, so the name must not contain one. It comes back without a
// trailing slash, and callers add "/file" themselves.
std::string TempDir(const char *name) {
    std::string dir = std::string("/tmp/snv-engine-movie-") + std::to_string(getpid()) + "-" + name;
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    // An EXPECT, because the fatal ASSERT macros return from the function without a value and do
    // not compile in one that returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

// A folder that cannot be opened gives an empty list. Names starting with a dot, "." and ".."
// among them, are left out. The result is sorted because readdir promises no order and callers
// compare it with a literal list.
std::vector<std::string> FolderNames(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The character is held in an int so that the byte 0xFF stays distinct from EOF. A missing file
// reads as empty, which differs from the non-empty contents the callers expect.
std::vector<uint8_t> ReadAll(const std::string &path) {
    std::vector<uint8_t> bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

// This returns void so that ASSERT can be used. A failed ASSERT leaves only this helper; the
// calling test carries on with the failure recorded.
void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Gives a zeroed spec holding the path. The same path can be given as a network location by
// passing the kind, which the last test of the file does.
FileSpec Spec(const std::string &path, uint32_t kind = SNV_LOCATION_LOCAL) {
    FileSpec spec{};
    EXPECT_TRUE(KvlFileSpecSet(&spec, kind, path.c_str()));
    return spec;
}

// ---- what a new movie holds ---------------------------------------------------------------

TEST(EngineMovie, NewMovieOwnsItsImagesAndRecord) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    EngineMovie *m = s.movie;
    EXPECT_EQ(m->openResult, 1);
    EXPECT_EQ(m->openWord, 1);
    ASSERT_NE(GetMoviePalette(m), nullptr);
    ASSERT_NE(GetMovieColorTable(m), nullptr);
    EXPECT_EQ(GetMoviePalette(m)->count, 256);
    EXPECT_EQ(GetMovieColorTable(m)->count, 256);
    // The three offscreens are separate images that point at one palette and one colour table,
    // those of the movie. Each pixel handle is exactly rowBytes times height long, so a change to
    // the row padding must change the allocation with it.
    KvlImage *images[] = {GetMovieOffscreen1(m), GetMovieOffscreen2(m), GetMovieOffscreen3(m)};
    for (KvlImage *image : images) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->palette, GetMoviePalette(m));
        EXPECT_EQ(image->colorTable, GetMovieColorTable(m));
        EXPECT_GE(image->width, 1);
        EXPECT_EQ(KvlGetHandleSize(image->pixels), static_cast<size_t>(image->rowBytes * image->height));
    }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);
    // The stage offscreen starts at 1 x 1 with the movie's colours.
    ASSERT_NE(m->stage.offscreen, nullptr);
    EXPECT_EQ(m->stage.offscreen->width, 1);
    EXPECT_EQ(m->stage.offscreen->colorTable, GetMovieColorTable(m));
    EXPECT_EQ(m->stage.owner, m);

    MovieRecord *r = s.record;
    EXPECT_EQ(r->movie, m);
    ASSERT_NE(r->player, nullptr);
    EXPECT_EQ(r->player->record, r);
    EXPECT_EQ(r->player->opened, 1);
    EXPECT_EQ(r->player->stage, &m->stage);
    EXPECT_EQ(r->player->stepState, 1);
    ASSERT_NE(r->stage, nullptr);
    EXPECT_EQ(r->stage->player, r->player);
    EXPECT_EQ(r->configLead, 1);
    EXPECT_EQ(r->config.fileVersion, 1850);
    EXPECT_EQ(r->config.writerVersion, 1850);
    EXPECT_EQ(r->releaseLevel, 0x850);
    EXPECT_EQ(r->spec.path[0], 0);
    EXPECT_EQ(r->fileOpen, 0);
    EXPECT_EQ(r->purge.record, r);
    EXPECT_EQ(r->purge.kind, 2);
    EXPECT_EQ(r->purge.proc, s.Engine()->hooks->moviePurge);
}

TEST(EngineMovie, GreyRampsRunFromWhiteToBlack) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    ASSERT_NE(s.record->grey2, nullptr);
    ASSERT_NE(s.record->grey4, nullptr);
    const uint16_t two[] = {65535, 0};
    // Equal steps of 65535 / 3 = 21845, so the entries are 3, 2, 1 and 0 times 21845. White comes
    // first and black last, as in the two-entry table.
    const uint16_t four[] = {65535, 43690, 21845, 0};
    ASSERT_EQ(s.record->grey2->count, 2);
    ASSERT_EQ(s.record->grey4->count, 4);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(s.record->grey2->entries[k].green, two[k]) << k;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.record->grey4->entries[k].red, four[k]) << k;
        EXPECT_EQ(s.record->grey4->entries[k].blue, four[k]) << k;
    }
}

// Every allocation of a movie's creation is made to fail in turn: nothing
// stays allocated and no purge client is left naming a freed record.
TEST(EngineMovie, FailedCreationLeavesNothingBehind) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    {
        // One creation and disposal happens before the counts are taken, so that blocks a first
        // creation makes and keeps are part of the baseline and do not look like leaks.
        MovieInstance warm{};
        ASSERT_EQ(MovieInstanceCreate(&warm, &s.session, 0, 0, nullptr, nullptr, 0), 1);
        MovieInstanceDispose(&warm, 0);
    }
    size_t blocks = KvlBlocksInUse();
    size_t clients = KvlPurgeClientCount();
    bool made = false;
    int failures = 0, offscreenFailures = 0;
    // n is the number of the allocation made to fail. It rises until a creation succeeds, which
    // means that n lies past the last allocation. If creation made 20 allocations, n = 1 to 20
    // would fail and n = 21 would end the loop. The limit of 600 only stops a creation that keeps
    // failing.
    for (uint64_t n = 1; n < 600 && !made; ++n) {
        MovieInstance m{};
        int32_t code = 0;
        char text[256] = "";
        KvlSetAllocFailAt(n);
        made = MovieInstanceCreate(&m, &s.session, 0, 0, &code, text, sizeof text) == 1;
        // Switched off before the checks and the disposal, so that a failure not yet used up
        // cannot strike an allocation outside the creation.
        KvlSetAllocFailAt(0);
        if (made) {
            EXPECT_EQ(KvlPurgeClientCount(), clients + 1);
            MovieInstanceDispose(&m, 0);
        } else {
            ++failures;
            // Two codes are possible: -413 with its own text when the stage offscreen cannot be
            // made, and -122 for the other allocations. They are told apart here so that each kind
            // can be counted.
            if (code == -413) {
                ++offscreenFailures;
                EXPECT_STREQ(text, "Out of memory.  Unable to create the offscreen buffer.");
            } else {
                EXPECT_EQ(code, -122) << "allocation " << n;
            }
        }
        // Checked after every round, whether the creation failed or the movie was made and
        // disposed of, so a leak is reported with the number of the allocation that caused it.
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "allocation " << n;
        EXPECT_EQ(KvlPurgeClientCount(), clients) << "allocation " << n;
    }
    EXPECT_TRUE(made);
    // The loop stops at the first success, so a creation that ignored one failed allocation would
    // end it early. The lower bound on the failures catches that.
    EXPECT_GT(failures, 12) << "the images, tables, player and stage context each failed once";
    EXPECT_EQ(offscreenFailures, 4) << "the stage offscreen's record, its pixels, its port and the update-rect array";
}

TEST(EngineMovie, OffscreenFailureRecordsItsOwnMessage) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    // A bare movie with nothing but its session set is enough here, since opening the stage buffer
    // reports its error through that session.
    EngineMovie m{};
    m.session = s.Engine();
    ClearSessionError(m.session);
    StageBuffer stage{};
    // 1: the image record, 2: its pixels.
    for (uint64_t n : {1u, 2u}) {
        // The count starts anew with each call, so 1 means the next allocation from here on. The
        // error is cleared at the end of each round, so the second round cannot pass on the first
        // one's message.
        KvlSetAllocFailAt(n);
        EXPECT_EQ(OpenStageBuffer(&m, &stage, 0), 0);
        KvlSetAllocFailAt(0);
        EXPECT_EQ(GetSessionError(m.session), -413);
        EXPECT_STREQ(m.session->errors.current.text, "Out of memory.  Unable to create the offscreen buffer.");
        EXPECT_EQ(stage.offscreen, nullptr);
        ClearSessionError(m.session);
    }
    // Taken after the failing rounds. Two opens followed by one close must come back to this
    // number, which they could not do if the second open dropped the first offscreen without
    // freeing it.
    size_t blocks = KvlBlocksInUse();
    ASSERT_EQ(OpenStageBuffer(&m, &stage, 0), 1);
    ASSERT_EQ(OpenStageBuffer(&m, &stage, 0), 1) << "a buffer without a window is opened again";
    EXPECT_NE(stage.offscreen, nullptr);
    CloseStageBuffer(&stage);
    EXPECT_EQ(KvlBlocksInUse(), blocks) << "the first offscreen was not lost";
    EXPECT_EQ(stage.offscreen, nullptr);
}

// ---- configuration accessors ----------------------------------------------------------

TEST(MovieRecord, NewMovieConfigurationBytes) {
    MovieRecord r{};
    InitMovieConfigDefaults(&r);
    // The whole record is compared in its stored byte form, so a field that moves to another
    // offset fails as surely as one with a wrong value. Bytes not set in the expected array must
    // be 0.
    uint8_t bytes[kConfigRecordSize];
    ConfigToBytes(&r.config, bytes);
    uint8_t expected[kConfigRecordSize] = {};
    // Words are stored high byte first: 1850 is 0x073A, so bytes 2 and 3 hold 07 and 3A whatever
    // the byte order of the machine.
    auto put16 = [&](int at, uint16_t v) {
        expected[at] = static_cast<uint8_t>(v >> 8);
        expected[at + 1] = static_cast<uint8_t>(v);
    };
    put16(0, 84);
    put16(2, 1850);
    put16(12, 1);
    put16(14, 0);
    put16(28, 32);       // the headless screen's depth
    expected[30] = 0xFD; // -3
    put16(36, 1850);
    expected[53] = 80;
    put16(54, 30);
    put16(76, 0xFFFF);
    // A built-in palette's member number is stored one higher, so -102 is written as -101. The
    // checks below read it back as -102.
    put16(78, static_cast<uint16_t>(-102 + 1));
    expected[80] = 1;
    put16(82, 1);
    for (int i = 0; i < kConfigRecordSize; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    EXPECT_EQ(r.releaseLevel, 0x850);
    EXPECT_EQ(GetMovieDefaultPalette(&r), MakeMemberRef(0xFFFF, -102));
    EXPECT_EQ(MovieCurrentPaletteRef(&r), MakeMemberRef(0xFFFF, -102));
    EXPECT_EQ(MovieConfigTempo(&r), 30);
    EXPECT_EQ(MovieColorDepth(&r), 32);
}

TEST(MovieRecord, DefaultPaletteStoredOneHigherForBuiltIns) {
    // The first two rows show the shift for the built-in cast: -1 is stored as 0 and -102 as -101,
    // and reading takes the one off again. Positive members are stored and read unchanged, as 7
    // and 5 are here.
    const struct {
        int32_t cast, member;
        uint16_t storedMember;
        int32_t readCast, readMember;
    } rows[] = {
        {0xFFFF, -1, 0, 0xFFFF, -1},
        {0xFFFF, -102, static_cast<uint16_t>(-101), 0xFFFF, -102},
        {2, 7, 7, 2, 7},
        {0, 5, 5, 0xFFFF, 5}, // a cast half below 1 reads as the built-in cast
    };
    for (const auto &row : rows) {
        MovieRecord r{};
        SetMovieDefaultPalette(&r, MakeMemberRef(row.cast, row.member));
        EXPECT_EQ(r.config.paletteMember, row.storedMember) << row.member;
        uint32_t ref = GetMovieDefaultPalette(&r);
        EXPECT_EQ(static_cast<int32_t>(ref & 0xFFFF), row.readCast) << row.member;
        // A reference packs the cast into its low 16 bits and the member into its high 16 bits.
        // The cast to int16_t restores the sign: a high half of 0xFFFF is member -1, not 65535.
        EXPECT_EQ(static_cast<int16_t>(ref >> 16), row.readMember) << row.member;
    }
}

TEST(MovieRecord, CurrentPaletteInTheMoviesOwnNumbering) {
    MovieRecord r{};
    ASSERT_EQ(MovieCastTableNew(&r.castTable), 1);
    MovieCastEntry entry{};
    // The movie's first cast entry names library 5, so a reference into library 5 becomes one into
    // movie cast 1 with the member number unchanged.
    entry.castLib = 5;
    ASSERT_EQ(AppendMovieCastEntry(&r.castTable, &entry), 1);
    const struct {
        uint32_t in, out;
    } rows[] = {
        {MakeMemberRef(5, 12), MakeMemberRef(1, 12)},         // named by movie cast 1
        {MakeMemberRef(9, 12), MakeMemberRef(16384 + 9, 12)}, // a library the movie does not name
        {MakeMemberRef(0xFFFF, -3), MakeMemberRef(0xFFFF, -3)},
        {0, 0},
    };
    for (const auto &row : rows) EXPECT_EQ(MemberRefToMovieRef(&r, row.in), row.out) << std::hex << row.in;
    SetMovieDefaultPalette(&r, MakeMemberRef(5, 12));
    EXPECT_EQ(MovieCurrentPaletteRef(&r), MakeMemberRef(1, 12));
    SetMovieDefaultPalette(&r, 0);
    EXPECT_EQ(MovieCurrentPaletteRef(&r), MakeMemberRef(0xFFFF, -102)) << "no default: the system palette";
    // The record is a plain local that was never opened as a movie, so the table made above has to
    // be freed by hand.
    MovieCastTableFree(&r.castTable, nullptr);
}

TEST(MovieRecord, StageRectIsStoredTopLeftBottomRight) {
    MovieRecord r{};
    StageRect in{10, 20, 650, 500};
    SetMovieStageRect(&r, &in);
    uint8_t bytes[kConfigRecordSize];
    ConfigToBytes(&r.config, bytes);
    // Four words, high byte first, in the order top 20, left 10, bottom 500 = 0x01F4, right 650 =
    // 0x028A. The rectangle in memory runs left, top, right, bottom, so the accessors have to swap
    // each pair both ways.
    const uint8_t stored[] = {0, 20, 0, 10, 0x01, 0xF4, 0x02, 0x8A};
    EXPECT_EQ(std::memcmp(bytes + 4, stored, sizeof stored), 0);
    StageRect out{};
    GetMovieStageRect(&r, &out);
    EXPECT_EQ(out.left, 10);
    EXPECT_EQ(out.top, 20);
    EXPECT_EQ(out.right, 650);
    EXPECT_EQ(out.bottom, 500);
}

TEST(MovieRecord, StageColourChangeMarksTheMovie) {
    MovieRecord r{};
    const uint8_t colour[4] = {200, 10, 20, 1};
    SetMovieStageColor(&r, colour);
    EXPECT_EQ(r.modified, 1);
    uint8_t back[4];
    GetMovieStageColor(&r, back);
    EXPECT_EQ(std::memcmp(back, colour, 4), 0);
    // The mark is cleared by hand so that the second store, with all four bytes equal, can be seen
    // to leave it alone.
    r.modified = 0;
    SetMovieStageColor(&r, colour);
    EXPECT_EQ(r.modified, 0) << "storing the same colour changes nothing";
}

TEST(MovieRecord, TempoNavigationAndTextOption) {
    ScorePlayer player{};
    MovieRecord r{};
    r.player = &player;
    EXPECT_EQ(GetMovieTempo(&r), 30) << "a score whose tempo is 0";
    // Setting raises values below 1 to 1, so -5 and 0 both read back as 1. The 30 read before any
    // set is a separate rule for a score that still holds 0, which the setter does not store.
    const struct { int32_t set, read; } tempos[] = {{-5, 1}, {0, 1}, {1, 1}, {24, 24}};
    for (const auto &t : tempos) {
        SetMovieTempo(&r, t.set);
        EXPECT_EQ(GetMovieTempo(&r), t.read) << t.set;
    }
    SetMovieNavPending(&r, 1);
    EXPECT_EQ(MovieNavPending(&r), 0) << "the byte is kept only while the flag is set";
    SetMovieNavFlag(&r, 1);
    SetMovieNavPending(&r, 1);
    EXPECT_EQ(MovieNavPending(&r), 1);
    player.flags |= kPlayerPaused;
    EXPECT_EQ(MovieNavPending(&r), 0) << "a paused player has no navigation pending";
    player.flags = 0;
    // Clearing the flag also clears the pending byte that was set while the flag was on. The field
    // itself is read here, because the accessor would also answer 0 on account of the flag.
    SetMovieNavFlag(&r, 0);
    EXPECT_EQ(r.navPending, 0);
    EXPECT_EQ(GetMovieNavFlag(&r), 0);
    r.checkBoxType = 2;
    EXPECT_EQ(MovieTextOptionByte(&r), 2);
}

TEST(MovieRecord, InfoWord4IsOneUnlessTwoBytes) {
    MovieRecord r{};
    EXPECT_EQ(MovieInfoWord4(&r), 1);
    r.fileInfo.list = IndexedListNew(20);
    ASSERT_NE(r.fileInfo.list, nullptr);
    EXPECT_EQ(MovieInfoWord4(&r), 1);
    // Item 4 counts only when it is exactly two bytes long, and is then read high byte first, so
    // 12 34 gives 0x1234. No list, no item 4, or an item of three bytes gives 1.
    const uint8_t word[] = {0x12, 0x34};
    ASSERT_EQ(IndexedListSetItem(&r.fileInfo.list, 4, word, 2), 1);
    EXPECT_EQ(MovieInfoWord4(&r), 0x1234);
    const uint8_t three[] = {1, 2, 3};
    ASSERT_EQ(IndexedListSetItem(&r.fileInfo.list, 4, three, 3), 1);
    EXPECT_EQ(MovieInfoWord4(&r), 1);
    IndexedListDispose(&r.fileInfo.list);
}

TEST(MovieRecord, ScreenDepthSwitchIsRecordedNotApplied) {
    EngineMovie m{};
    MovieRecord r{};
    r.movie = &m;
    r.config.monitorDepth = 16;
    MovieSetMonitorDepth(&r);
    EXPECT_EQ(r.requestedScreenDepth, 0) << "no stage window, nothing to ask";
    // Any non-zero window is enough for the request to be recorded, so no real window has to be
    // made.
    m.stage.window = 1;
    MovieSetMonitorDepth(&r);
    EXPECT_EQ(r.requestedScreenDepth, 16);
    EXPECT_EQ(KvlMainScreenDepth(), 32) << "the display keeps its depth";
}

// ---- purge client ---------------------------------------------------------------------

TEST(MovieRecord, PurgeOfAClosedFileFreesNothing) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(MoviePurgeAllowed(s.record), 0);
    EXPECT_EQ(PurgeMemberForMovie(4096, s.record), 0);
    EXPECT_EQ(MoviePurgeClientProc(s.record, 4096), 0u);
    // Under a budget the support library asks the movie, which gives nothing back.
    size_t budget = KvlBytesInUse() + 64;
    KvlSetMemoryBudget(budget);
    void *block = KvlNewPtr(4096);
    // The budget is lifted before the check, so that later allocations and the closing of the
    // session do not run under it.
    KvlSetMemoryBudget(0);
    EXPECT_EQ(block, nullptr);
}

// ---- deferred release and the tick ---------------------------------------------------------

// A second stage context of the movie with one script-context slot of its own.
StageContext *ExtraStageWithSlot(MovieSession &s, int32_t *slot) {
    // The slot is 0 when either the context or its slot could not be made, so callers check both
    // results. The caller owns the context until it queues or disposes of it.
    StageContext *extra = StageContextCreate(SessionScript(&s.session), &s.instance, nullptr);
    *slot = extra != nullptr ? AddStageScriptContext(extra) : 0;
    return extra;
}

TEST(DeferredRelease, TickFreesQueuedStageContextsAndSlots) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    EngineSession *es = s.Engine();
    // Counted before the extra context and the release list exist, so the comparison at the end
    // covers the context, its slot and the list.
    size_t blocks = KvlBlocksInUse();
    int32_t slot = 0;
    StageContext *extra = ExtraStageWithSlot(s, &slot);
    ASSERT_NE(extra, nullptr);
    ASSERT_GT(slot, 0);
    void *holder = &extra->holder;
    void *stage = extra;
    // The slot number selects the kind of item: with a slot, the pointer is a holder whose slot is
    // to be removed; with 0, it is a whole stage context. The holder is a member of that context,
    // so its slot removal is queued while the context is still alive. Both calls set the caller's
    // pointer to null, and it must not be used to reach the object afterwards.
    ASSERT_EQ(QueueMovieDeferredItem(es, &holder, slot), 1);
    ASSERT_EQ(QueueMovieDeferredItem(es, &stage, 0), 1);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(stage, nullptr);
    ASSERT_NE(es->deferredRelease, nullptr);
    EXPECT_EQ(KvlListCount(es->deferredRelease), 2);
    EngineServiceTick(s.movie);
    EXPECT_EQ(es->deferredRelease, nullptr);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
    void *none = nullptr;
    EXPECT_EQ(QueueMovieDeferredItem(nullptr, &none, 0), 0);
}

// A slot removal queued on a context that is freed before the tick is
// carried out with it, so the tick never reaches a freed holder.
TEST(DeferredRelease, FreedStageContextTakesItsSlotRemovalsAlong) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    EngineSession *es = s.Engine();
    size_t blocks = KvlBlocksInUse();
    int32_t slot = 0;
    StageContext *extra = ExtraStageWithSlot(s, &slot);
    ASSERT_NE(extra, nullptr);
    void *holder = &extra->holder;
    ASSERT_EQ(QueueMovieDeferredItem(es, &holder, slot), 1);
    StageContextDispose(&extra);
    // The list is still checked by count here, not for null: disposing of the context takes its
    // entry out, and the block count after the tick shows that the list is gone too.
    EXPECT_EQ(KvlListCount(es->deferredRelease), 0);
    EngineServiceTick(s.movie);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

TEST(DeferredRelease, QueueFailureClearsTheHandle) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    EngineSession *es = s.Engine();
    // With no list yet, the queue has to allocate before it can take the item, so failing the very
    // next allocation reaches the error path.
    ASSERT_EQ(es->deferredRelease, nullptr);
    StageContext *extra = StageContextCreate(SessionScript(&s.session), &s.instance, nullptr);
    ASSERT_NE(extra, nullptr);
    // The queue sets its argument to null even when it fails, and does not free the context. The
    // second pointer, extra, is what lets the test dispose of it below.
    void *handle = extra;
    KvlSetAllocFailAt(1);
    EXPECT_EQ(QueueMovieDeferredItem(es, &handle, 0), 0);
    KvlSetAllocFailAt(0);
    EXPECT_EQ(handle, nullptr);
    StageContextDispose(&extra);
}

// ---- take-over ----------------------------------------------------------------------------

TEST(MovieTakeOver, PreloadedRecordMovesInAndOldStageWaitsForTheTick) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    EngineSession *es = s.Engine();
    MovieRecord *target = s.record;
    StageContext *oldStage = target->stage;
    StageRect source{0, 0, 100, 100}, dest{10, 20, 110, 120};
    // These rectangles belong to the player that is about to be replaced. They are read back from
    // the new player after the take-over.
    ASSERT_EQ(SetPlayerViewRects(target->player, &source, &dest), 1);
    // A play-return entry of the old movie: it must come across without its script position.
    ExecContext *oldContext = oldStage->holder.context;
    PlayEntry entry{123, KvlNewHandle(4), 7};
    ASSERT_GE(GrowArrayAppend(oldContext->playRing, &entry), 0);
    // The index moves past the entry just added, and must come across together with the ring.
    oldContext->playNext = 1;

    size_t clients = KvlPurgeClientCount();
    // The preloaded record lives in a cleared handle that the take-over consumes: the test does
    // not free it, and the block count of the next test would show one left behind.
    KvlHandle handle = KvlNewHandleClear(sizeof(MovieRecord));
    ASSERT_NE(handle, nullptr);
    auto *pre = static_cast<MovieRecord *>(KvlHandleData(handle));
    ASSERT_EQ(MovieOpen(s.movie, pre, 0), 1);
    // A cast entry naming the preloaded record comes to name the target.
    ASSERT_EQ(MovieCastTableNew(&pre->castTable), 1);
    MovieCastEntry castEntry{};
    castEntry.movie = pre;
    ASSERT_EQ(AppendMovieCastEntry(&pre->castTable, &castEntry), 1);
    // These pointers are saved first because pre points into the handle's memory and must not be
    // read once the take-over has run.
    ScorePlayer *newPlayer = pre->player;
    StageContext *newStage = pre->stage;
    ScriptMemberStore *newMembers = pre->scriptMembers;
    EXPECT_EQ(KvlPurgeClientCount(), clients + 1);

    MovieTakeOver(target, handle);
    EXPECT_EQ(target->player, newPlayer);
    EXPECT_EQ(newPlayer->record, target);
    EXPECT_EQ(target->stage, newStage);
    EXPECT_EQ(target->scriptMembers, newMembers);
    EXPECT_EQ(target->purge.record, target) << "the library keeps the target's address";
    EXPECT_EQ(KvlPurgeClientCount(), clients) << "the preloaded record's client went with it";
    ASSERT_NE(GetMovieCastEntry(&target->castTable, 1), nullptr);
    EXPECT_EQ(GetMovieCastEntry(&target->castTable, 1)->movie, target);
    StageRect s1{}, d1{};
    ASSERT_EQ(GetPlayerViewRects(target->player, &s1, &d1), 1);
    EXPECT_EQ(d1.left, 10);
    EXPECT_EQ(d1.bottom, 120);

    ASSERT_NE(es->deferredRelease, nullptr);
    // The one item is the old stage context, which is why oldContext can still be read below. That
    // holds only until the tick.
    ASSERT_EQ(KvlListCount(es->deferredRelease), 1);
    ExecContext *newContext = newStage->holder.context;
    ASSERT_EQ(GrowArrayCount(newContext->playRing), 1u);
    auto *moved = static_cast<PlayEntry *>(GrowArrayAt(newContext->playRing, 0));
    EXPECT_EQ(moved->savedFrame, -1);
    EXPECT_EQ(moved->frame, 7);
    EXPECT_EQ(newContext->playNext, 1);
    EXPECT_EQ(GrowArrayCount(oldContext->playRing), 0u) << "moved, not shared";

    EngineServiceTick(s.movie);
    EXPECT_EQ(es->deferredRelease, nullptr);
    EXPECT_EQ(MovieStageContextFast(s.movie), newStage);
}

TEST(MovieTakeOver, LeavesNothingBehindOnceDisposed) {
    size_t blocks = 0;
    {
        // A whole session is opened and closed before counting, so that blocks which outlast the
        // first session are already in the baseline.
        MovieSession warm;
        ASSERT_TRUE(warm.Open());
    }
    blocks = KvlBlocksInUse();
    {
        MovieSession s;
        ASSERT_TRUE(s.Open());
        KvlHandle handle = KvlNewHandleClear(sizeof(MovieRecord));
        ASSERT_EQ(MovieOpen(s.movie, static_cast<MovieRecord *>(KvlHandleData(handle)), 0), 1);
        MovieTakeOver(s.record, handle);
        // No tick, and the instance goes before the session: the replaced
        // stage context outlives its movie and the session's close frees it.
    }
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

TEST(StageContext, ForgetPlayerFallsBackToTheMoviesOwn) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    StageContext *stage = s.record->stage;
    ScorePlayer nested{};
    nested.record = s.record;
    // The three pointers name a player on the test's stack. Forgetting it gives the stage the
    // movie's own player back but sets the other two to null, so nothing still names it when it
    // goes out of scope.
    stage->player = &nested;
    stage->stageOwner = &nested;
    stage->mousePlayer = &nested;
    ForgetStagePlayer(stage, &nested);
    EXPECT_EQ(stage->player, s.record->player);
    EXPECT_EQ(stage->stageOwner, nullptr);
    EXPECT_EQ(stage->mousePlayer, nullptr);
    // The stage is given the movie's player as owner again before the session closes with it.
    stage->stageOwner = s.record->player;
}

// ---- the movie file and network paths ---------------------------------------------------

// A read that fails once `left` bytes have been read, for a copy that breaks part-way.
struct FailingRead {
    // The wrapper owns the inner stream; closing the wrapper closes it.
    KvlStream *inner;
    size_t left;
};
// The factory copies this into each stream it makes, so it must be set before the file is opened.
// A later change does not affect a stream already made.
size_t g_failAfter = 0;

int32_t FRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    auto *f = static_cast<FailingRead *>(s->impl);
    // A read larger than what is left fails as a whole: it delivers no bytes and leaves the count
    // unchanged, so a smaller read after it could still succeed.
    if (n > f->left) {
        *got = 0;
        return kKvlIoErr;
    }
    f->left -= n;
    return f->inner->procs->read(f->inner, buffer, n, got);
}
int32_t FWrite(KvlStream *s, const void *b, size_t n) {
    return KvlStreamWrite(static_cast<FailingRead *>(s->impl)->inner, b, n);
}
int32_t FSeek(KvlStream *s, uint64_t p) { return KvlStreamSeek(static_cast<FailingRead *>(s->impl)->inner, p); }
uint64_t FTell(KvlStream *s) { return KvlStreamTell(static_cast<FailingRead *>(s->impl)->inner); }
uint64_t FSize(KvlStream *s) { return KvlStreamSize(static_cast<FailingRead *>(s->impl)->inner); }
int32_t FClose(KvlStream *s) {
    auto *f = static_cast<FailingRead *>(s->impl);
    // The inner stream is closed first, since its pointer lives in the wrapper's block, and its
    // result is kept as the answer.
    int32_t r = KvlStreamClose(f->inner);
    KvlDisposePtr(f);
    return r;
}
// Filled by position, so the order has to follow the fields of KvlStreamProcs.
const KvlStreamProcs kFailingProcs = {FRead, FWrite, FSeek, FTell, FSize, FClose};

KvlStream *FailingFactory(const FileSpec *spec, int32_t mode, int32_t *error, void *) {
    KvlStream *inner = KvlStreamOnFile(spec, mode, error);
    // When the real file cannot be opened there is nothing to wrap, and the inner stream's error
    // goes back to the caller through the same pointer.
    if (inner == nullptr) return nullptr;
    auto *f = static_cast<FailingRead *>(KvlNewPtrClear(sizeof(FailingRead)));
    f->inner = inner;
    f->left = g_failAfter;
    return KvlStreamNew(&kFailingProcs, f, mode);
}

class MovieFileCopy : public ::testing::Test {
protected:
    MovieSession s;
    std::string dir;
    std::string moviePath, targetPath;
    std::vector<uint8_t> movieBytes;
    SpecStream *stream = nullptr;
    ChunkFile file{};

    void SetUp() override {
        ASSERT_TRUE(s.Open());
        dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        moviePath = dir + "/movie.dir";
        targetPath = dir + "/copy.dir";
        // Over two copy blocks, and not a multiple of the block size.
        movieBytes.resize(150001);
        // i * 7 alone would repeat every 256 bytes. The second term adds 1 for each 512 bytes, so
        // byte 0 is 0 and byte 512 is 1, and a copy that repeats or skips a block of that size
        // differs from the original.
        for (size_t i = 0; i < movieBytes.size(); ++i) movieBytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        WriteAll(moviePath, movieBytes);
        WriteAll(targetPath, {'o', 'l', 'd'});
    }
    // Kept apart from SetUp so that a test can first try a movie without an open file, or install
    // the failing factory before the stream is made.
    void OpenMovieFile() {
        FileSpec spec = Spec(moviePath);
        ASSERT_EQ(SpecStreamCreate(&spec, &stream), 0);
        ASSERT_EQ(SpecStreamOpen(stream), 0);
        file.stream = stream;
        s.record->fileRef.file = &file;
        s.record->fileOpen = 1;
    }
    void TearDown() override {
        // The container record is the test's own: the movie must not close it.
        s.record->fileRef.file = nullptr;
        s.record->fileOpen = 0;
        if (stream != nullptr) {
            SpecStreamClose(stream);
            SpecStreamDispose(stream);
        }
        // The factory is set for the whole process, so it is taken out again after every test;
        // otherwise later tests would read through failing streams.
        ZemSetLocalStreamFactory(nullptr, nullptr);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
};

TEST_F(MovieFileCopy, ReplacesTheTargetAndLeavesNoTemporary) {
    FileSpec target = Spec(targetPath);
    EXPECT_EQ(ApiCopyMovieFile(s.movie, &target), 0) << "no open file yet";
    OpenMovieFile();
    // A position other than 0 tests two things: the copy has to start from the beginning of the
    // file all the same, and has to put the position back afterwards.
    ASSERT_EQ(SpecStreamSeek(stream, 1234), 0);
    EXPECT_EQ(ApiCopyMovieFile(s.movie, &target), 1);
    EXPECT_EQ(ReadAll(targetPath), movieBytes);
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"copy.dir", "movie.dir"}));
    EXPECT_EQ(SpecStreamTell(stream), 1234) << "the stream position is restored";
    // A target that does not exist yet is made.
    std::string fresh = dir + "/fresh.dir";
    FileSpec freshSpec = Spec(fresh);
    EXPECT_EQ(ApiCopyMovieFile(s.movie, &freshSpec), 1);
    EXPECT_EQ(ReadAll(fresh), movieBytes);
}

TEST_F(MovieFileCopy, FailurePartWayKeepsTheOldTarget) {
    g_failAfter = 70000; // the second block's read fails
    ZemSetLocalStreamFactory(FailingFactory, nullptr);
    OpenMovieFile();
    FileSpec target = Spec(targetPath);
    EXPECT_EQ(ApiCopyMovieFile(s.movie, &target), 0);
    // The old three bytes are still there after a failed copy, so the target is replaced only once
    // the data has been read. The folder list shows that the partial copy was removed as well.
    EXPECT_EQ(ReadAll(targetPath), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"copy.dir", "movie.dir"}));
}

TEST_F(MovieFileCopy, TargetInAMissingFolderFails) {
    OpenMovieFile();
    FileSpec target = Spec(dir + "/no/such/folder/copy.dir");
    EXPECT_EQ(ApiCopyMovieFile(s.movie, &target), 0);
    EXPECT_EQ(ReadAll(targetPath), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST_F(MovieFileCopy, NetPathOpensAndWaits) {
    int32_t objects = ZemFileStreamObjectsAlive();
    FileSpec local = Spec(moviePath);
    // Starts as a non-null value that must not be followed, so the null found after the local case
    // was written by the call itself.
    ZemStream *out = reinterpret_cast<ZemStream *>(1);
    EXPECT_EQ(OpenPathWaiting(s.movie, &local, &out), 1) << "a local file is there at once";
    EXPECT_EQ(out, nullptr);

    FileSpec net = Spec(moviePath, SNV_LOCATION_NETWORK);
    ASSERT_EQ(OpenPathWaiting(s.movie, &net, &out), 1);
    ASSERT_NE(out, nullptr);
    uint32_t size = 0;
    EXPECT_EQ(out->methods->size(out, &size), kZemOk);
    EXPECT_EQ(size, movieBytes.size());
    ReleaseStreamObject(&out);
    EXPECT_EQ(out, nullptr);
    // The caller may pass no place for the stream. The object count at the end of the test shows
    // that the one opened here was released.
    EXPECT_EQ(OpenPathWaiting(s.movie, &net, nullptr), 1);

    // Still arriving, and no net service to wait on: the wait fails and says why.
    ZemNetSimulate(moviePath.c_str(), 100, 0);
    EXPECT_EQ(OpenPathWaiting(s.movie, &net, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(s.Engine()->errors.resultCode, static_cast<int32_t>(0x80041090u));
    // The simulated arrival is ended before the count is compared, so it does not carry over into
    // later tests.
    ZemNetSimulateClear();
    EXPECT_EQ(ZemFileStreamObjectsAlive(), objects);
}

} // namespace
