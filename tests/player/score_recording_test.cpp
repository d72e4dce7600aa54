// Scripts that record into the score: beginRecording .. endRecording with
// updateFrame, insertFrame, duplicateFrame, deleteFrame and clearFrame, and
// the frame's channels that only a recording may set, in a ten-frame movie
// whose one sprite (channel 1) starts at locH 20 and moves 2 pixels a frame,
// with labels "a" at frame 2, "b" at 5 and "c" at 8.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/engine.h"
#include "core/movie.h"

#include "tests/player/player_fixture.h"

namespace {

std::string RecordedMovie() {
    static std::string path;
    if (path.empty()) {
        path = PlayerTestFolder() + "/recorded.dir";
        FixtureMovie movie;
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    }
    return path;
}

::testing::AssertionResult OpenRecorded(PlayerMovie &m) {
    ::testing::AssertionResult opened = m.Open(RecordedMovie());
    if (!opened) return opened;
    auto add = PlayerMovie::Export<decltype(&AddFrameLabel)>(609);
    auto name = PlayerMovie::Export<decltype(&SetFrameLabelText)>(608);
    const struct {
        int32_t frame;
        const char *text;
    } labels[] = {{2, "a"}, {5, "b"}, {8, "c"}};
    for (const auto &l : labels) {
        int32_t n = add(m.movie, nullptr, l.frame);
        if (n < 1 || name(m.movie, nullptr, n, l.text, 1) != 1)
            return ::testing::AssertionFailure() << "label " << l.text;
    }
    return ::testing::AssertionSuccess();
}

// The lines kShowFrames prints for a score whose frames show the sprite at
// these places (0: the channel is empty in that frame).
std::string Frames(const std::vector<int32_t> &locH) {
    std::string out;
    for (size_t f = 0; f < locH.size(); ++f)
        out += "-- \"" + std::to_string(f + 1) + " " + std::to_string(locH[f]) + (locH[f] != 0 ? " 1" : " 0") + "\"\n";
    return out;
}
const char *const kShowFrames = "repeat with f = 1 to the lastFrame\n"
                                "  go f\n"
                                "  put f && the locH of sprite 1 && the castNum of sprite 1\n"
                                "end repeat";

// The sprite's places in the movie as written: 20 + 2 (f - 1).
std::vector<int32_t> Written() {
    std::vector<int32_t> v;
    for (int32_t f = 1; f <= 10; ++f) v.push_back(20 + 2 * (f - 1));
    return v;
}
std::vector<int32_t> With(std::vector<int32_t> v, int32_t frame, int32_t locH) {
    v[static_cast<size_t>(frame - 1)] = locH;
    return v;
}
std::vector<int32_t> Inserted(std::vector<int32_t> v, int32_t frame, int32_t locH) {
    v.insert(v.begin() + frame - 1, locH);
    return v;
}
std::vector<int32_t> Deleted(std::vector<int32_t> v, int32_t frame) {
    v.erase(v.begin() + frame - 1);
    return v;
}

struct RecordingRow {
    const char *name;
    const char *text;  // run first; then kShowFrames
    const char *lines; // what the text itself prints
    std::vector<int32_t> frames;
    int32_t error;
};

const std::vector<RecordingRow> &Rows() {
    static const std::vector<RecordingRow> rows = {
        {"UpdateFrameRecordsAndMovesOn",
         "go 2\nbeginRecording\nset the locH of sprite 1 to 100\nupdateFrame\nput the frame\n"
         "set the locH of sprite 1 to 110\nupdateFrame\nput the frame\nendRecording\nput the frame && the lastFrame",
         "-- 3\n-- 4\n-- \"4 10\"\n", With(With(Written(), 2, 100), 3, 110), -1},
        {"EndRecordsWhatChangedSinceTheLastUpdate",
         "go 3\nbeginRecording\nset the locH of sprite 1 to 77\nendRecording\nput the frame && the lastFrame",
         "-- \"3 10\"\n", With(Written(), 3, 77), -1},
        // The label of the frame recorded moves on with it, as the score editing does.
        {"InsertFrameCopiesTheFrameAndMovesTheLabels",
         "go 2\nbeginRecording\nset the locH of sprite 1 to 100\ninsertFrame\nendRecording\n"
         "put the lastFrame && label(\"a\") && label(\"b\") && label(\"c\")",
         "-- \"11 3 6 9\"\n", Inserted(With(Written(), 2, 100), 2, 100), -1},
        {"DuplicateFrame", "go 2\nbeginRecording\nduplicateFrame\nendRecording\nput the lastFrame && label(\"b\")",
         "-- \"11 6\"\n", Inserted(Written(), 2, 22), -1},
        {"DeleteFrameDropsTheFrameAndItsLabel",
         "go 2\nbeginRecording\ndeleteFrame\nput the frame\nendRecording\n"
         "put the lastFrame && label(\"a\") && label(\"b\") && label(\"c\")",
         "-- 3\n-- \"9 0 4 7\"\n", Deleted(Written(), 2), -1},
        {"ClearFrameEmptiesEveryChannel", "go 2\nbeginRecording\nclearFrame\nupdateFrame\nendRecording", "",
         With(Written(), 2, 0), -1},
        // The playhead moves past the last frame, and ending there adds no frame.
        {"UpdateFramePastTheLastFrame",
         "go 10\nbeginRecording\nset the locH of sprite 1 to 100\nupdateFrame\nput the frame\nendRecording\n"
         "put the lastFrame",
         "-- 11\n-- 10\n", With(Written(), 10, 100), -1},
        {"CommandsWithoutARecordingDoNothing",
         "go 4\nupdateFrame\ninsertFrame\nduplicateFrame\ndeleteFrame\nclearFrame\nendRecording\n"
         "put the frame && the lastFrame",
         "-- \"4 10\"\n", Written(), -1},
        {"BeginTwiceIsOneRecording",
         "go 5\nbeginRecording\nbeginRecording\nset the locH of sprite 1 to 1\nupdateFrame\nendRecording\nendRecording",
         "", With(Written(), 5, 1), -1},
        {"TheFrameTempoIsRecorded",
         "go 3\nput the frameTempo\nbeginRecording\nset the frameTempo to 20\nput the frameTempo\nupdateFrame\n"
         "endRecording\ngo 3\nput the frameTempo",
         "-- 30\n-- 20\n-- 20\n", Written(), -1},
        {"TheFrameScriptIsRecorded",
         "put the frameScript\nbeginRecording\nset the frameScript to 2\nupdateFrame\nendRecording\ngo 1\n"
         "put the frameScript\ngo 2\nput the frameScript",
         "-- 0\n-- 2\n-- 0\n", Written(), -1},
        {"FrameChannelsNeedARecording", "set the frameTempo to 20", "", {}, 57},
        {"FramePaletteNeedsARecording", "set the framePalette to 3", "", {}, 57},
        {"FrameSoundNeedsARecording", "set the frameSound1 to 3", "", {}, 57},
        {"FrameChannelsReadOutsideARecording",
         "put the frameTransition && the frameSound1 && the frameSound2",
         "-- \"0 0 0\"\n",
         {},
         -1},
        {"AFrameChannelTakesAnInteger", "beginRecording\nset the frameTempo to \"x\"", "", {}, 7},
    };
    return rows;
}

TEST(ScoreRecording, ScriptsRecordIntoTheScore) {
    for (const RecordingRow &row : Rows()) {
        PlayerMovie m;
        ASSERT_TRUE(OpenRecorded(m));
        // A row that fails stops before showing its frames.
        const std::string text =
            row.error < 0 && !row.frames.empty() ? std::string(row.text) + "\n" + kShowFrames : std::string(row.text);
        const std::string expected = row.lines + (row.error < 0 ? Frames(row.frames) : std::string());
        m.Expect({row.name, text.c_str(), expected.c_str(), row.error}, "normal");
        m.Close();
    }
}

TEST(ScoreRecording, TheScoreIsMarkedChanged) {
    PlayerMovie m;
    ASSERT_TRUE(OpenRecorded(m));
    m.movie->record->modified = 0; // the labels the test added marked it
    m.Expect({"Record", "beginRecording\nupdateFrame\nendRecording", "", -1}, "normal");
    EXPECT_EQ(m.movie->record->modified, 1);
    m.Close();
}

} // namespace
