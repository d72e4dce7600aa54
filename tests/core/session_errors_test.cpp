// Session error records: formatting from the string table, the three records,
// and what the host is handed.
#include <cstring>
#include <gtest/gtest.h>

#include "core/base/session_errors.h"

#include "platform/ui.h"

namespace {

// Ties a PlaybackSession and an EngineSession together by hand, so the error functions can run
// without an opened player. The tests set codes through the engine session and read back the
// current, last and first records in its errors block. A code picks a string resource, the
// arguments fill it in, and the result is stored as cut text. Taking an error hands out one record
// and clears them all, so the order of set, clear and take matters. The last test leaves the
// records aside and checks the alert shown to the user.
struct Session {
    PlaybackSession ps{};
    EngineSession es{};
    Session() {
        // The links point into this object itself, so a copied Session would still refer to the
        // original's members.
        es.session = &ps;
        ps.word[PS_ENGINE_SESSION] = reinterpret_cast<SnvWord>(&es);
    }
};

TEST(SessionErrors, FormatsTheStringResourceOfTheCode) {
    struct Row {
        int32_t code;
        std::initializer_list<KvlFormatArg> args;
        const char *text;
    };
    // The chunk row shows both kinds of argument: the text goes in as it is, and 0x1F becomes four
    // lower-case hex digits, 001f.
    const Row rows[] = {
        {-122, {}, "Out of memory, even after purging all purgeable castmembers."},
        {-429, {"Fmap", 0x1F}, "Sorry, this movie is damaged.  Could not find chunk: ChunkID='Fmap', ResourceID=001f."},
        {-126, {7}, "Problem reading compiled scripts. (7)"},
        {-114, {"/movies/a.dir"}, "Unable to open file \"/movies/a.dir\"."},
        {-435, {24}, "This movie contains bitmap castmembers of an unsupported bit depth: 24 bits per pixel."},
        // A text where a number is wanted, and a missing argument, never read past the list.
        {-126, {"x"}, "Problem reading compiled scripts. (0)"},
        {-114, {}, "Unable to open file \"\"."},
        // A code without a string resource is recorded with an empty text.
        {-1, {}, ""},
    };
    for (const Row &r : rows) {
        // A fresh session for each row keeps an earlier row's text from satisfying a later check.
        Session s;
        SetSessionError(&s.es, r.code, r.args);
        EXPECT_EQ(GetSessionError(&s.es), r.code);
        EXPECT_STREQ(s.es.errors.current.text, r.text) << r.code;
        EXPECT_STREQ(s.es.errors.last.text, r.text);
        EXPECT_EQ(s.es.errors.last.code, r.code);
    }
}

TEST(SessionErrors, LongTextsAreCutTo255Characters) {
    Session s;
    std::string path(400, 'p');
    SetSessionError(&s.es, -114, {path.c_str()});
    EXPECT_EQ(std::strlen(s.es.errors.current.text), 255u);
    // The opening words and quote take 21 characters, so even the cut path gives 21 + 260 + 2 =
    // 283, still over 255.
    FileSpec spec;
    ASSERT_TRUE(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, std::string(270, 'q').c_str()));
    SetSessionErrorWithPath(&s.es, -114, &spec);
    // The path is cut to 260 characters before formatting, the text to 255.
    EXPECT_EQ(std::strlen(s.es.errors.current.text), 255u);
    EXPECT_EQ(std::strncmp(s.es.errors.current.text, "Unable to open file \"qqq", 24), 0);
}

TEST(SessionErrors, CodeZeroChangesNothing) {
    Session s;
    SetSessionError(&s.es, -116);
    SetSessionError(&s.es, 0, {"ignored"});
    EXPECT_EQ(GetSessionError(&s.es), -116);
    EXPECT_STREQ(s.es.errors.current.text, "There was a disk read error while loading this movie.");
    // SetSessionError has filled current and last but not first, so a first code of 0 shows that
    // this call recorded nothing.
    SetSessionErrorFirst(&s.es, 0);
    EXPECT_EQ(s.es.errors.first.code, 0);
}

TEST(SessionErrors, TakeGivesLastThenFirstAndClearsAll) {
    Session s;
    SetSessionErrorFirst(&s.es, -126, {3});
    char text[256];
    EXPECT_EQ(TakeSessionError(&s.es, text, sizeof text), -126);
    EXPECT_STREQ(text, "Problem reading compiled scripts. (3)");
    // The take before this one emptied the records, so the answer is 0 and the buffer gets an
    // empty string.
    EXPECT_EQ(TakeSessionError(&s.es, text, sizeof text), 0);
    EXPECT_STREQ(text, "");

    // The two records get different codes, so the answer tells which one is preferred: -120 from
    // last, not -126 from first.
    SetSessionErrorFirst(&s.es, -126, {1});
    SetSessionError(&s.es, -120);
    ClearSessionError(&s.es); // the last record survives a clear of the current one
    EXPECT_EQ(GetSessionError(&s.es), 0);
    EXPECT_EQ(TakeSessionError(&s.es, text, sizeof text), -120);
    EXPECT_STREQ(text, "Sorry, this movie is damaged and cannot be loaded.");
    EXPECT_EQ(s.es.errors.first.code, 0);
    EXPECT_EQ(s.es.errors.current.code, 0);
    EXPECT_EQ(s.es.errors.last.code, 0);
}

TEST(SessionErrors, TakeCutsToTheBuffer) {
    struct Row {
        // The size includes the terminating NUL: 6 leaves room for five letters, 1 for the NUL
        // alone.
        int32_t size;
        const char *expected;
    } rows[] = {{6, "Sorry"}, {1, ""}, {0, nullptr}, {-5, nullptr}};
    for (const Row &r : rows) {
        Session s;
        SetSessionError(&s.es, -120);
        char text[16];
        std::memset(text, 'X', sizeof text);
        // The code is returned whatever the buffer size.
        EXPECT_EQ(TakeSessionError(&s.es, text, r.size), -120);
        if (r.expected) {
            EXPECT_STREQ(text, r.expected);
        } else {
            EXPECT_EQ(text[0], 'X') << "a buffer of no size is not written";
        }
    }
    EXPECT_EQ(TakeSessionError(nullptr, nullptr, 10), 0);
}

TEST(SessionErrors, SaveAndRestoreTheBlock) {
    Session s;
    SetSessionErrorFirst(&s.es, -126, {2});
    SetSessionError(&s.es, -116);
    // The value has its top bit set, so it is negative as an int32_t; the check below uses the
    // same cast.
    SetSessionResultCode(&s.es, static_cast<int32_t>(0x80040002u));
    SessionErrorBlock saved;
    SaveSessionErrors(&s.es, &saved);
    // Everything from here to the restore overwrites the live block, so the checks can pass only
    // on the saved values.
    SetSessionError(&s.es, -122);
    ClearSessionMessages(&s.es);
    SetSessionResultCode(&s.es, 0);
    RestoreSessionErrors(&s.es, &saved);
    EXPECT_EQ(s.es.errors.first.code, -126);
    EXPECT_EQ(GetSessionError(&s.es), -116);
    EXPECT_EQ(s.es.errors.last.code, -116);
    EXPECT_EQ(s.es.errors.resultCode, static_cast<int32_t>(0x80040002u));
}

TEST(SessionErrors, PlayerErrorAlertUsesTheTitleAndRestoresTheCursor) {
    KvlResetAlerts();
    // A cursor other than the arrow is set first, so that putting it back can be told from a
    // reset.
    KvlSetCursor(kKvlCursorBusy);
    ShowPlayerErrorTitle("Something failed.");
    EXPECT_EQ(KvlAlertCount(), 1);
    EXPECT_STREQ(KvlLastAlertTitle(), "Scenova Player Error");
    EXPECT_STREQ(KvlLastAlertText(), "Something failed.");
    EXPECT_EQ(KvlGetCursor(), kKvlCursorBusy);
}

} // namespace
