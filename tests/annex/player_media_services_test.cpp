// The player object's font maps, built-in palettes, colour conversions and
// sound channels, reached as an Annex reaches them: through the player
// class's interfaces, with movie objects for the movie.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "cast/palette_data.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/score_player.h"
#include "score/transitions.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_sound_channels.h"
#include "zem/component/engine_classes.h"
#include "zem/services/player_media_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/fonts.h"
#include "platform/image.h"
#include "platform/sound.h"
#include "platform/ui.h"
#include "tests/annex/annex_fixture.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// Reads the method table from the object's first word. The type is the caller's word and is not
// checked, so T has to match the interface that was asked for.
template <typename T> const T *Table(void *object) { return *static_cast<const T *const *>(object); }
// Takes null, so it can be used on an object that was not made. It relies on the interface's table
// starting with the methods of SnvUnknown.
void Drop(void *object) {
    if (object != nullptr) Table<SnvUnknownMethods>(object)->release(object);
}

// Adds to the engine movie what an Annex would hold: a movie object to name the movie by, and a
// way to ask the player class for its interfaces. The number of sound channels and the cue
// callback are process-wide settings, so they are changed in SetUp and put back in TearDown.
class PlayerMedia : public EngineMovieTest {
protected:
    void SetUp() override {
        EngineMovieTest::SetUp();
        // A fatal failure in the base only leaves the base's SetUp, so it has to be asked for here
        // before movie is used.
        if (HasFatalFailure()) return;
        player = ScorePlayerOfMovie(movie);
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(NewMovieObject(player, &movieObject), SNV_OK);
        // Four channels fix the range for the tests: 1 to 4 are valid, 0 and 5 are not.
        KvlSoundSetChannelCount(4);
        // Saved because one test puts its own function in its place.
        cueCallback = KvlGetCuePointCallback();
    }
    void TearDown() override {
        // The platform counts channels from 0, so these are channels 1 to 4 of the interface. They
        // are stopped while the count is still 4 and the movie still exists.
        for (int32_t c = 0; c < 4; ++c) KvlSoundStop(c);
        KvlSoundSetChannelCount(8);
        KvlSetCuePointCallback(cueCallback);
        // The object names the movie, so it goes before the base takes the movie down.
        Drop(movieObject);
        EngineMovieTest::TearDown();
    }
    // Makes a new object of the player class for each call and returns it through the interface
    // asked for. The caller owns the reference and gives it back with Drop.
    void *Interface(const SnvGuid &iid) {
        const SnvGuid playerClass = SNV_CLASS_PLAYER;
        void *out = nullptr;
        // Checked with EXPECT because ASSERT cannot leave a function that returns a value. On
        // failure out stays null, which the tests check for before they use it.
        EXPECT_EQ(ZemCreateInstance(AsZemGuid(&playerClass), AsZemGuid(&iid), &out), 0u);
        return out;
    }
    ScorePlayer *player = nullptr;
    void *movieObject = nullptr;
    KvlCuePointProc cueCallback = nullptr;
};

TEST_F(PlayerMedia, OnlyAMovieObjectNamesAMovie) {
    EXPECT_EQ(ScorePlayerOfMovieObject(movieObject), player);
    EXPECT_EQ(ScorePlayerOfMovieObject(nullptr), nullptr);
    // A real engine object with a method table of its own, so the null answer shows that the kind
    // of object is checked and not merely the pointer.
    void *palettes = Interface(SNV_IID_BUILTIN_PALETTES);
    ASSERT_NE(palettes, nullptr);
    EXPECT_EQ(ScorePlayerOfMovieObject(palettes), nullptr) << "another engine object";
    Drop(palettes);
}

// ---- font maps ----------------------------------------------------------------------------------

TEST_F(PlayerMedia, FontNamesAndNumbersGoThroughTheCastsTable) {
    // Two interfaces on the same font table: a number got through the first is looked up through
    // the second further down.
    void *fm = Interface(SNV_IID_FONT_MAP);
    void *cfm = Interface(SNV_IID_CAST_FONT_MAP);
    ASSERT_NE(fm, nullptr);
    ASSERT_NE(cfm, nullptr);
    const auto *f = Table<SnvFontMapMethods>(fm);
    const auto *c = Table<SnvCastFontMapMethods>(cfm);
    int32_t number = -1;
    // No cast yet: no table to look in.
    EXPECT_EQ(f->nameToNumber(fm, movieObject, "Arial", &number, 1), SNV_E_OUT_OF_MEMORY);
    EXPECT_EQ(c->fontNumber(cfm, movieObject, 1, "Arial", &number, nullptr, 0), SNV_E_OUT_OF_MEMORY);
    // The font table comes with the cast, so the same call that failed above succeeds from here
    // on.
    ASSERT_EQ(AddMovieCast(player->record, "internal"), 1);

    ASSERT_EQ(f->nameToNumber(fm, movieObject, "Arial", &number, 1), SNV_OK);
    int32_t again = -1, other = -1;
    ASSERT_EQ(f->nameToNumber(fm, movieObject, "Arial", &again, 1), SNV_OK);
    EXPECT_EQ(again, number) << "a name is added once";
    ASSERT_EQ(f->nameToNumber(fm, movieObject, "Tahoma", &other, 1), SNV_OK);
    EXPECT_NE(other, number);
    char name[64];
    ASSERT_EQ(f->numberToName(fm, movieObject, number, name, sizeof name, 1), SNV_OK);
    EXPECT_STREQ(name, "Arial");
    // Room for three letters and the closing zero, so "Tahoma" comes back as "Tah" and the call
    // still answers SNV_OK.
    char small[4];
    ASSERT_EQ(f->numberToName(fm, movieObject, other, small, sizeof small, 1), SNV_OK);
    EXPECT_STREQ(small, "Tah") << "cut to the buffer, and ended";
    // The last argument picks the cast, counted from 1. There is only one, so 2 finds no table and
    // gets the same answer as a movie without casts.
    EXPECT_EQ(f->numberToName(fm, movieObject, number, name, sizeof name, 2), SNV_E_OUT_OF_MEMORY);
    EXPECT_EQ(f->nameToNumber(fm, nullptr, "Arial", &again, 1), SNV_E_OUT_OF_MEMORY) << "no movie";

    // The cast form falls back to the first entry, and names what the table
    // lacks by the platform's default font.
    int32_t viaCast = -1;
    // There is no cast 7 either, yet this form answers with Tahoma's number where the plain form
    // refuses.
    ASSERT_EQ(c->fontNumber(cfm, movieObject, 7, "Tahoma", &viaCast, nullptr, 0), SNV_OK);
    EXPECT_EQ(viaCast, other);
    int32_t size = 12;
    ASSERT_EQ(c->fontName(cfm, movieObject, 1, number, &size, name, sizeof name, nullptr, 0), SNV_OK);
    EXPECT_STREQ(name, "Arial");
    EXPECT_EQ(size, 12);
    // An unknown number is no error here: the answer is SNV_OK with the default font's name. The
    // size may be null.
    ASSERT_EQ(c->fontName(cfm, movieObject, 1, 999, nullptr, name, sizeof name, nullptr, 0), SNV_OK);
    EXPECT_STREQ(name, kKvlDefaultFontName);
    Drop(fm);
    Drop(cfm);
}

// ---- palettes -------------------------------------------------------------------------------------

TEST_F(PlayerMedia, TheElevenBuiltinPalettesInTheirOrder) {
    void *bp = Interface(SNV_IID_BUILTIN_PALETTES);
    ASSERT_NE(bp, nullptr);
    const auto *t = Table<SnvBuiltinPalettesMethods>(bp);
    EXPECT_EQ(t->count(bp), 11);
    // The position in the list is not the id: -102 and -101 come first, then -1 down to -9. Index
    // 3 therefore stands for id -2.
    const int32_t ids[] = {-102, -101, -1, -2, -3, -4, -5, -6, -7, -8, -9};
    for (int32_t i = 0; i < 11; ++i) {
        SnvSymbol symbol = 0;
        ASSERT_EQ(t->symbolAt(bp, i, &symbol), SNV_OK) << i;
        EXPECT_EQ(BuiltinPaletteIdOfSymbol(static_cast<SymbolId>(symbol)), ids[i]) << i;
    }
    // One past the last index and one before the first. The symbol starts at 77, so the 0 expected
    // below proves that a refusal clears it.
    for (int32_t index : {11, -1}) {
        SnvSymbol symbol = 77;
        EXPECT_EQ(t->symbolAt(bp, index, &symbol), SNV_E_BAD_ARGUMENT) << index;
        EXPECT_EQ(symbol, 0) << index;
    }

    // The colours of rainbow, as the movie's depth gives them, in a handle.
    SnvSymbol rainbow = 0;
    ASSERT_EQ(t->symbolAt(bp, 3, &rainbow), SNV_OK);
    void *palette = nullptr;
    ASSERT_EQ(t->colors(bp, movieObject, rainbow, &palette), SNV_OK);
    ASSERT_NE(palette, nullptr);
    auto h = static_cast<KvlHandle>(palette);
    // The handle has 256 entries of 4 bytes, which is 1024 bytes, whatever number of colours the
    // palette has.
    ASSERT_EQ(KvlGetHandleSize(h), 1024u);
    PaletteColors want;
    // The upper half, 0xFFFE, is -2 as a signed 16-bit number: the id that the list above gives
    // for index 3.
    ASSERT_EQ(GetPaletteColorsForDepth(player, 0xFFFEFFFFu, &want), 1);
    const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(h));
    // The engine's colours have 16 bits for each part and the handle keeps the upper 8, so 0xFFFF
    // becomes 0xFF. The fourth byte of an entry is 0.
    for (int32_t i = 0; i < want.count; ++i) {
        EXPECT_EQ(bytes[4 * i], want.entries[i].red >> 8) << i;
        EXPECT_EQ(bytes[4 * i + 1], want.entries[i].green >> 8) << i;
        EXPECT_EQ(bytes[4 * i + 2], want.entries[i].blue >> 8) << i;
        EXPECT_EQ(bytes[4 * i + 3], 0) << i;
    }
    // The service hands the handle over, so the caller has to dispose of it.
    KvlDisposeHandle(h);
    // Any non-null value would do here; it lets the check below prove that the refusal clears the
    // out. The symbol "tempo" exists but names no palette.
    palette = &palette;
    EXPECT_EQ(t->colors(bp, movieObject, InternCName("tempo"), &palette), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(palette, nullptr);
    Drop(bp);
}

TEST_F(PlayerMedia, ColoursAndIndexesOfTheStageTable) {
    // The test has to look at the table the conversions use: the stage offscreen's if there is
    // one, otherwise the movie's.
    const KvlColorTable *table = player->stage != nullptr && player->stage->offscreen != nullptr
                                     ? player->stage->offscreen->colorTable
                                     : GetMovieColorTable(movie);
    ASSERT_NE(table, nullptr);
    for (int32_t i : {0, 1, table->count / 2, table->count - 1}) {
        uint32_t rgb = 0xFFFFFFFFu;
        ASSERT_EQ(PaletteIndexToRGB(player, i, &rgb), SNV_OK);
        const KvlColour &e = table->entries[i];
        // The colour is packed as red, green, blue from the top, 8 bits each: parts of 0xFFFF,
        // 0x8000 and 0 give 0xFF8000.
        EXPECT_EQ(rgb, (uint32_t{e.red} >> 8) << 16 | (uint32_t{e.green} >> 8) << 8 | (uint32_t{e.blue} >> 8)) << i;
        int32_t index = -1;
        ASSERT_EQ(RGBToPaletteIndex(player, rgb, &index), SNV_OK);
        // Checked before the index is used on the table, since a negative one would read in front
        // of it.
        ASSERT_GE(index, 0);
        // Colours are compared and not indexes. A table may hold the same colour twice, and the
        // search may then answer with the other entry.
        const KvlColour &back = table->entries[index];
        EXPECT_EQ(back.red >> 8, e.red >> 8) << i;
        EXPECT_EQ(back.green >> 8, e.green >> 8) << i;
        EXPECT_EQ(back.blue >> 8, e.blue >> 8) << i;
    }
    // An index the table does not hold leaves the colour as it was.
    for (int32_t i : {-1, table->count, 100000}) {
        uint32_t rgb = 0x123456u;
        // The answer is SNV_OK although nothing was written, so a caller can only notice a bad
        // index by setting the colour beforehand.
        EXPECT_EQ(PaletteIndexToRGB(player, i, &rgb), SNV_OK);
        EXPECT_EQ(rgb, 0x123456u) << i;
    }
}

// ---- sound channels ------------------------------------------------------------------------------

// A WAV file of 16-bit mono samples at 22050 frames a second.
std::vector<uint8_t> Wav(uint32_t frames) {
    std::vector<uint8_t> b;
    // Lowest byte first, as WAV files store their numbers: 36 is written as 24 00 00 00 in
    // hexadecimal.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char *t) { b.insert(b.end(), t, t + 4); };
    const uint32_t data = frames * 2;
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's head make 36. With 2205 frames the data is 4410 bytes and the size
    // 4446.
    put32(36 + data);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(22050);
    // Bytes a second: 22050 frames of 2 bytes. It has to agree with the 2 bytes a frame and the 16
    // bits a sample that follow.
    put32(44100);
    put16(2);
    put16(16);
    tag("data");
    put32(data);
    // A rising ramp that starts again every 50 frames. Its highest value is 49 times 300, or
    // 14700, which fits a signed 16-bit sample.
    for (uint32_t i = 0; i < frames; ++i) put16(static_cast<uint16_t>((i % 50) * 300));
    return b;
}

// The stream is handed out already open, as the play calls expect it. The bytes are passed by
// address, and the tests keep the vector until they have dropped the stream.
void *ReadStream(const std::vector<uint8_t> &bytes) {
    void *s = NewMemoryReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(Table<SnvStreamMethods>(s)->open(s, SNV_STREAM_READ, 0), SNV_OK);
    return s;
}

TEST_F(PlayerMedia, ASoundFileStreamPlaysOnTheChannel) {
    void *sc = Interface(SNV_IID_SOUND_CHANNELS);
    ASSERT_NE(sc, nullptr);
    const auto *t = Table<SnvSoundChannelsMethods>(sc);
    int32_t count = 0;
    ASSERT_EQ(t->count(sc, &count), SNV_OK);
    EXPECT_EQ(count, 4);

    // The free channel found becomes the movie's.
    int32_t channel = 0;
    // All four channels are free and the answer is 4, so the search does not start at the lowest.
    ASSERT_EQ(t->findFree(sc, movieObject, &channel), SNV_OK);
    EXPECT_EQ(channel, 4);
    // The owners are kept from index 0, so channel 4 is entry 3.
    EXPECT_EQ(player->session->hooks->soundOwners[3], &instance);

    const std::vector<uint8_t> wav = Wav(2205);
    void *s = ReadStream(wav);
    ASSERT_EQ(t->playStream(sc, movieObject, 2, s, "WAVE", nullptr), SNV_OK);
    // The test gives up its reference while the sound is still playing, so the channel must not
    // depend on it.
    Drop(s);
    EXPECT_EQ(t->isFree(sc, movieObject, 2), 0u);
    int32_t status = 0;
    ASSERT_EQ(t->status(sc, movieObject, 2, &status), SNV_OK);
    EXPECT_EQ(status, 1);
    // Channel 2 of the interface is channel 1 of the platform, which counts from 0.
    EXPECT_EQ(KvlSoundIsPaused(1), 0) << "started";
    ASSERT_EQ(t->stop(sc, movieObject, 2), SNV_OK);
    EXPECT_EQ(t->isFree(sc, movieObject, 2), 1u);

    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t channel;
        SnvResult answer;
    } rows[] = {
        {"not a sound file", std::vector<uint8_t>(300, 0x41), 1, SNV_E_REFUSED},
        {"empty", {}, 1, SNV_E_REFUSED},
        {"cut short", std::vector<uint8_t>(wav.begin(), wav.begin() + 30), 1, SNV_E_REFUSED},
        {"channel 0", wav, 0, SNV_E_CHANNEL_RANGE},
        {"channel 5", wav, 5, SNV_E_CHANNEL_RANGE},
    };
    // Thirty bytes of the file end inside the format chunk: 12 for the head and 8 for the chunk's
    // head leave 10 of its 16. Channel 1 is looked at in each case, also for channels 0 and 5, so
    // a refused number must not start a sound there.
    for (const Row &row : rows) {
        void *in = ReadStream(row.bytes);
        EXPECT_EQ(t->playStream(sc, movieObject, row.channel, in, "WAVE", nullptr), row.answer) << row.name;
        Drop(in);
        EXPECT_EQ(t->isFree(sc, movieObject, 1), 1u) << row.name << ": nothing plays";
    }
    EXPECT_EQ(t->playStream(sc, movieObject, 1, nullptr, "WAVE", nullptr), SNV_E_REFUSED);
    Drop(sc);
}

int32_t gNoticeChannel = 0;
int32_t gNotices = 0;
// The callback is a plain function that gets only the notice, so what it hears is left in the two
// globals above.
int32_t Heard(const CuePointNotice *n) {
    gNoticeChannel = n->channel;
    ++gNotices;
    return 1;
}

// A notify target names the channel the sound's cue notices carry: a
// sprite's number, or minus a sound channel's; another value is refused
// with its conversion's error and nothing plays.
TEST_F(PlayerMedia, ANotifyTargetNamesTheCueNoticesChannel) {
    void *sc = Interface(SNV_IID_SOUND_CHANNELS2);
    ASSERT_NE(sc, nullptr);
    const auto *t = Table<SnvSoundChannelsMethods>(sc);
    ValueContext *ctx = AnnexServiceContext();
    ASSERT_NE(ctx, nullptr);
    // The sprite and sound values are filled in below and released at the end through the same
    // context. The integer needs no release.
    ScriptValue sprite{}, sound{}, number = IntegerValue(3);
    ASSERT_EQ(ServiceSpriteChannelToValue(ctx, 6, &sprite), SNV_OK);
    ASSERT_EQ(ServiceSoundChannelToValue(ctx, 3, &sound), SNV_OK);

    std::vector<uint8_t> header(kAnnexRawSoundHeaderBytes, 0);
    // Stores one 4-byte word of the header by its index. It copies bytes because a byte vector is
    // not an array of words.
    auto put = [&](int32_t word, uint32_t v) { std::memcpy(header.data() + 4 * word, &v, 4); };
    // 2000 frames of 2 bytes are the 4000 bytes of samples below; the two have to agree.
    put(kSndWordFrames, 2000);
    put(kSndWordFrameBytes, 2);
    put(kSndWordRate, 22050);
    put(kSndWordSampleBits, 16);
    put(kSndWordChannels, 1);
    const std::vector<uint8_t> samples(4000, 0x10);
    // Early enough to be reached within the single mix of 1000 frames below.
    const SnvCuePoint cue = {100, "mark"};
    KvlSetCuePointCallback(Heard);
    struct Row {
        const char *name;
        ScriptValue *target;
        SnvResult answer;
        int32_t reported;
    } rows[] = {
        {"sprite", &sprite, SNV_OK, 6},
        {"sound channel", &sound, SNV_OK, -3},
        {"none", nullptr, SNV_OK, -1},
        {"an integer", &number, 0x80040BCDu, 0},
    };
    // Sprite 6 is reported as 6 and sound channel 3 as -3. Without a target the notice carries
    // minus the channel played on, so channel 1 gives -1. The refused integer leaves the 0 set
    // here.
    for (const Row &row : rows) {
        gNotices = 0;
        gNoticeChannel = 0;
        void *in = ReadStream(samples);
        EXPECT_EQ(
            t->playRaw(sc, movieObject, 1, in, header.data(), &cue, 1, reinterpret_cast<const SnvValue *>(row.target)),
            row.answer)
            << row.name;
        Drop(in);
        // Two samples for each of the 1000 frames, one for the left side and one for the right.
        std::vector<int16_t> out(2 * 1000);
        // Mixing is what moves the sound forward. The cue is met during this call, so the counts
        // can be read as soon as it returns.
        KvlSoundMix(out.data(), 1000);
        EXPECT_EQ(gNotices, row.answer == SNV_OK ? 1 : 0) << row.name;
        EXPECT_EQ(gNoticeChannel, row.reported) << row.name;
        // Frees channel 1, so the next row starts from the same state.
        t->stop(sc, movieObject, 1);
    }
    ASSERT_EQ(t->pause(sc, movieObject, 9, 1), SNV_E_CHANNEL_RANGE);
    ReleaseAndClearValue(ctx, &sprite);
    ReleaseAndClearValue(ctx, &sound);
    Drop(sc);
}

} // namespace
