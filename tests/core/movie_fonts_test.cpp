// A movie's fonts as a load gives them and a save keeps them: the movie's
// font map from its file, the recoding of its texts through that map, each
// cast entry's font table built from the cast's stored font table through
// the movie's map, fonts added to a table saved with the cast, and nothing
// of them left once the movie is unloaded.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/font_lookup.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/session_errors.h"
#include "core/movie_api.h"

#include "play_fixture.h"
#include "support/movie_file_writer.h"

namespace {

std::string TempPath(const char *name) { return "/tmp/snv_fonts_" + std::to_string(getpid()) + "_" + name; }

int32_t OnlyVerdana(const char *name) { return std::strcmp(name, "Verdana") == 0 ? 1 : 0; }

const char kMovieMap[] = "Mac:Geneva => Win:Verdana\r"
                         "Mac: => Win: 165=>150\r";

FmapData StoredFonts() { return {{5, "Mac", "Geneva"}, {9, "Win", "Tahoma"}}; }

FixtureMovie MovieWithFonts(bool withMap) {
    FixtureMovie movie;
    movie.castName = "Cast\xA5";
    std::vector<uint8_t> fmap;
    EXPECT_EQ(WriteFmapBytes(StoredFonts(), &fmap), 0);
    movie.extraChunks.push_back({FixtureTag('F', 'm', 'a', 'p'), -1, fmap});
    if (withMap)
        movie.extraChunks.push_back(
            {FixtureTag('F', 'X', 'm', 'p'), 0, std::vector<uint8_t>(kMovieMap, kMovieMap + sizeof kMovieMap - 1)});
    return movie;
}

struct FontMovie : PlayingMovie {
    std::string path;
    ~FontMovie() {
        if (!path.empty()) unlink(path.c_str());
        SetFontAvailableHook(nullptr);
    }
    bool Start(const FixtureMovie &fixture, const char *name) {
        SetFontAvailableHook(&OnlyVerdana);
        path = TempPath(name);
        return WriteFixtureFile(path, FixtureMovieBytes(fixture)) && Open() && LoadFile(path) == 1;
    }
    MovieCastEntry *Entry() { return GetMovieCastEntry(&record->castTable, 1); }
    FontNumberTable *Table() { return CastFontTableOf(Entry()); }
    std::string Name(int32_t number) {
        const CastFontRecord *r = Table() != nullptr ? FindFontByNumber(Table(), number) : nullptr;
        return r != nullptr ? r->name : "(none)";
    }
};

TEST(MovieFonts, ALoadReadsTheMovieFontMapAndBuildsTheCastFontTablesThroughIt) {
    struct Row {
        bool withMap;
        const char *font5; // the stored "Geneva" of the Mac
        uint8_t nameByte;  // the cast name's stored 0xA5
    } rows[] = {
        {true, "Verdana", 150}, // the movie's own map and recoding
        {false, "Geneva", 149}, // the defaults: no mapping of Geneva, the standard recoding
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.withMap ? "with the movie's map" : "with the defaults");
        FontMovie m;
        ASSERT_TRUE(m.Start(MovieWithFonts(row.withMap), "fonts.dir"));
        ASSERT_NE(m.record->fontMap, nullptr);
        std::vector<uint8_t> text = FontMapText(m.record->fontMap);
        EXPECT_EQ(std::string(text.begin(), text.end()), row.withMap ? std::string(kMovieMap) : std::string());
        ASSERT_NE(m.Table(), nullptr) << "the entry's table is built at the load";
        EXPECT_EQ(m.Name(5), row.font5);
        EXPECT_EQ(m.Name(9), "Tahoma") << "a font of this platform is not mapped";
        const char *name = static_cast<const char *>(KvlHandleData(m.Entry()->name));
        ASSERT_EQ(std::strlen(name), 5u);
        EXPECT_EQ(static_cast<uint8_t>(name[4]), row.nameByte);
        EXPECT_EQ(MovieCastFontTable(m.record, m.Entry()->castLib), m.Table());

        // The library keeps the stored table as Fmap data.
        FmapData kept;
        ASSERT_TRUE(CastLibFmapData(GetCastLib(m.Engine(), m.Entry()->castLib)->fontTable, &kept));
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0].name, "Geneva") << "the stored names stay as the file gave them";
        EXPECT_EQ(kept[1].platform, "Win");

        KvlListDispose(UnloadMovie(m.record, 0, 0));
        EXPECT_EQ(m.record->fontMap, nullptr);
        EXPECT_EQ(m.record->charMap, nullptr);
    }
}

TEST(MovieFonts, FontsAddedToACastTableAreSavedWithItsStoredOnes) {
    FontMovie m;
    ASSERT_TRUE(m.Start(MovieWithFonts(true), "save.dir"));
    TextStyle style = TextStyleDefault();
    std::strcpy(style.fontName, "Courier");
    StoredStyleRun run{};
    ASSERT_EQ(TextStyleToRunRecord(m.Table(), style, &run), 1);
    const int32_t added = static_cast<int16_t>(run.fontNumber);
    EXPECT_EQ(added, 10) << "one past the highest number of the table";

    const std::string out = TempPath("saved.dir");
    FileSpec target = LocalFileSpec(out);
    ASSERT_EQ(SaveMovieAndCasts(m.record, &target, 1, 0), 1) << m.Engine()->errors.current.text;

    FontMovie back;
    SetFontAvailableHook(&OnlyVerdana);
    ASSERT_TRUE(back.Open());
    ASSERT_EQ(back.LoadFile(out), 1) << back.loadText;
    back.path = out;
    EXPECT_EQ(back.Name(5), "Verdana");
    EXPECT_EQ(back.Name(added), "Courier");
    std::vector<uint8_t> text = FontMapText(back.record->fontMap);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string(kMovieMap)) << "the movie's map is saved as it was";
    // The stored table holds the old entries and the new one, byte for byte
    // as the stored form of those entries.
    FmapData expected = StoredFonts();
    expected.push_back({static_cast<int16_t>(added), "Win", "Courier"});
    std::vector<uint8_t> bytes;
    ASSERT_EQ(WriteFmapBytes(expected, &bytes), 0);
    ChunkFile *file = GetMovieChunkFile(back.movie);
    const int32_t owner = GetCastLib(back.Engine(), back.Entry()->castLib)->ownerId;
    KvlHandle chunk = ReadChunkByTag(file, FixtureTag('F', 'm', 'a', 'p'), owner);
    ASSERT_NE(chunk, nullptr);
    const auto *data = static_cast<const uint8_t *>(KvlHandleData(chunk));
    EXPECT_EQ(std::vector<uint8_t>(data, data + KvlGetHandleSize(chunk)), bytes);
    KvlDisposeHandle(chunk);
}

TEST(MovieFonts, ADamagedStoredFontTableFailsTheLoad) {
    FixtureMovie movie = MovieWithFonts(false);
    movie.extraChunks[0].body.push_back(0); // one byte more than its sizes say
    FontMovie m;
    m.path = TempPath("damaged.dir");
    ASSERT_TRUE(WriteFixtureFile(m.path, FixtureMovieBytes(movie)));
    ASSERT_TRUE(m.Open());
    EXPECT_EQ(m.LoadFile(m.path), 0);
    EXPECT_EQ(m.loadCode, kErrDamaged) << m.loadText;
}

} // namespace
