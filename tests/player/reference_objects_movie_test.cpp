// The reference objects in a movie of their own: through snvplay's message
// window they print the movie's own member, cast library and stage; and
// setting a cast library's or a window's file name goes through the gates
// that opening a movie or a cast from a script goes through.
#include <gtest/gtest.h>
#include <string>

#include "support/snvplay_run.h"
#include "tests/player/player_fixture.h"

namespace {

// A movie whose own values differ from every default: its cast library's
// name, its first member's name and its stage's size.
std::string OwnValuesMovie() {
    static std::string path;
    if (path.empty()) {
        path = PlayerTestFolder() + "/own-values.dir";
        FixtureMovie movie;
        movie.castName = "Props";
        movie.stageBottom = 90;
        movie.stageRight = 150;
        movie.members = {{1, 1, "Wheel", FixtureBytes(23, 0)}, {2, 3, "Caption", {0, 0, 0, 0}}};
        movie.sprites = {{1, 1, 1 << 30, 1, 1, 40, 20, 32, 32, 2}};
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    }
    return path;
}

TEST(ReferenceObjectsMovie, SnvplayPrintsTheMoviesOwnValues) {
    int status = -1;
    const std::string out = SnvplayOutput("'" + OwnValuesMovie() +
                                              "' --eval 'put sprite(1).member' --eval 'put member(1).name'"
                                              " --eval 'put castLib(1).name' --eval 'put (the stage).rect'"
                                              " --eval 'put member(\"Caption\")'",
                                          &status, true);
    EXPECT_EQ(out, "-- (member 1 of castLib 1)\n-- \"Wheel\"\n-- \"Props\"\n-- rect(0, 0, 150, 90)\n"
                   "-- (member 2 of castLib 1)\n");
    EXPECT_EQ(status, 0);
}

// A movie in a window has an image of its own stage, beside the main stage's.
TEST(ReferenceObjectsMovie, AWindowsImageIsItsOwnMoviesStage) {
    const std::string small = PlayerTestFolder() + "/small-stage.dir";
    FixtureMovie movie;
    movie.stageBottom = 40;
    movie.stageRight = 60;
    movie.members = {{1, 1, "Dot", FixtureBytes(23, 0)}};
    ASSERT_TRUE(WriteFixtureFile(small, FixtureMovieBytes(movie)));
    int status = -1;
    const std::string out = SnvplayOutput("'" + OwnValuesMovie() + "' --eval 'window(\"w\").fileName = \"" + small +
                                              "\"'" + " --eval 'open window(\"w\")'" +
                                              " --eval 'put window(\"w\").image.width && window(\"w\").image.height'" +
                                              " --eval 'put (the stage).image.width && (the stage).image.height'",
                                          &status, true);
    EXPECT_EQ(out, "-- \"60 40\"\n-- \"150 90\"\n");
    EXPECT_EQ(status, 0);
}

// Each row in a normal, a safe-player and a restricted session: the lines
// and the error of each.
struct GateRow {
    const char *name;
    const char *text;
    const char *output[3];
    int32_t error[3];
};

const GateRow kGateRows[] = {
    {"CastLibFileNameSet",
     "set the fileName of castLib 1 to \"elsewhere.cst\"\nput 1",
     {"-- 1\n", "", ""},
     {-1, 102, 113}},
    {"CastLibFileNameSetByDot", "castLib(1).fileName = \"elsewhere.cst\"\nput 1", {"-- 1\n", "", ""}, {-1, 102, 113}},
    {"WindowFileNameSet",
     "w = window(\"Tools\")\nw.fileName = \"elsewhere.dir\"\nput 1",
     {nullptr, "", ""},
     {-1, 102, 113}},
    {"CastLibNameSetIsNoFile",
     "castLib(1).name = \"Kept\"\nput castLib(1).name",
     {"-- \"Kept\"\n", "-- \"Kept\"\n", "-- \"Kept\"\n"},
     {-1, -1, -1}},
    {"CastLibSaveInSafePlayer",
     "put castLib(1).save(\"/nonexistent-folder/x.cst\")",
     {nullptr, "", nullptr},
     {-1, 102, -1}},
    {"WindowRectWhenRestricted",
     "w = window(\"Tools\")\nw.rect = rect(0, 0, 10, 10)\nput 1",
     {nullptr, nullptr, ""},
     {-1, -1, 113}},
    {"WindowWhenRestricted",
     "put window(\"Tools\")",
     {"-- (window \"Tools\")\n", "-- (window \"Tools\")\n", ""},
     {-1, -1, 113}},
    {"WindowListWhenRestricted", "put the windowList", {"-- []\n", "-- []\n", ""}, {-1, -1, 113}},
};

TEST(ReferenceObjectsMovie, FileNameGates) {
    for (const GateRow &row : kGateRows) {
        for (size_t k = 0; k < 3; ++k) {
            const SessionKind &kind = kSessions[k];
            PlayerMovie m;
            ASSERT_TRUE(m.Open(OwnValuesMovie(), kind.flags)) << kind.label;
            m.session.word[PS_RESTRICTED] = kind.restricted;
            m.Clear();
            m.Run(row.text);
            if (row.output[k] != nullptr) {
                EXPECT_EQ(m.Output(), row.output[k]) << kind.label << ": " << row.name;
            }
            if (row.error[k] < 0) {
                EXPECT_TRUE(m.errors.empty())
                    << kind.label << ": " << row.name << " raised " << (m.errors.empty() ? 0 : m.errors.front());
            } else {
                ASSERT_EQ(m.errors.size(), 1u) << kind.label << ": " << row.name;
                EXPECT_EQ(m.errors.front(), row.error[k]) << kind.label << ": " << row.name;
            }
            m.Close();
        }
    }
}

// A safe-player movie learns no file name but its own movie's.
TEST(ReferenceObjectsMovie, SafePlayerFileNamesAreTheMoviesPath) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(OwnValuesMovie(), 0x20));
    m.Clear();
    m.Run("put castLib(1).fileName\nw = window(\"Tools\")\nput w.fileName");
    const std::string path = "-- \"" + OwnValuesMovie() + "\"\n";
    EXPECT_EQ(m.Output(), path + path);
    EXPECT_TRUE(m.errors.empty());
    m.Close();
}

} // namespace
