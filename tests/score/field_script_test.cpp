// Scripts on the fields of a playing movie: at the end of the first frame
// the movie script of the file puts text into a field and changes it through
// chunk expressions (delete, put into a char, put after), the test reads it
// back by chunks, and the next frame shows the new text in the field's
// sprite. The script is the text of the movie's script member, compiled
// after the load, and its exitFrame handler is run by the movie's own frame
// messages. The scroll bar of a scrolling field in the same kind of movie
// takes the stage window's control events. Fonts are fixed-metric, so the
// cells of the text can be computed here.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/field_member.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "cast/text_layout.h"
#include "core/movie_fixture.h"
#include "core/stage_context.h"
#include "core/tick_driver.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"
#include "score/stage_buffer.h"
#include "score/stage_window.h"
#include "score/text_sprites.h"

#include "platform/fonts.h"
#include "platform/memory.h"
#include "support/movie_file_writer.h"

namespace {

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

KvlFont *Fixed(const char *, int32_t, int32_t) {
    static KvlFont *font = KvlFontOpenFixed(8, 8, 2, 0);
    return font;
}

std::string Folder() { return TempFolder("snv-fieldscript"); }

void U16(FixtureBytes *b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

// Compiles a movie script into a context slot of the stage and runs its
// first handler, as the frame messages run a movie script's handler.
void RunScript(StageContext *stage, const std::string &text) {
    KvlHandle h = KvlNewHandle(text.size());
    std::memcpy(KvlHandleData(h), text.data(), text.size());
    ExecContext *context = stage->holder.context;
    int32_t slot = AddScriptContextSlot(context);
    ASSERT_NE(slot, 0);
    KvlHandle script = CompileScriptText(context, slot, h, 5, 0);
    KvlDisposeHandle(h);
    ASSERT_NE(script, nullptr) << text;
    ASSERT_EQ(ScriptIsEmpty(context, script), 0);
    RunScriptEventHandler(context, script, 0);
}

std::string Evaluate(StageContext *stage, const std::string &text) {
    KvlHandle h = KvlNewHandle(text.size());
    std::memcpy(KvlHandleData(h), text.data(), text.size());
    KvlHandle result = nullptr;
    EXPECT_EQ(RunStageScriptTextResult(stage, h, &result), 1) << text;
    KvlDisposeHandle(h);
    std::string out(static_cast<const char *>(KvlHandleData(result)), KvlGetHandleSize(result));
    KvlDisposeHandle(result);
    while (!out.empty() && (out.back() == 0 || out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

FixtureBytes CheckBoxRecord() {
    FixtureBytes b = FixtureFieldRecord();
    U16(&b, 2); // button kind: check box
    return b;
}

// A scrolling field (frame kind 1) whose text box is two lines of the fixed
// font high.
FixtureBytes ScrollingFieldRecord() {
    FixtureBytes b = FixtureFieldRecord();
    b[3] = 1;
    b[22] = 0;
    b[23] = 20; // text height
    return b;
}

struct FieldMovie : MovieSession {
    ScorePlayer *score = nullptr;
    // A movie script for member 2 of the file; none when empty. With `lines`
    // the field scrolls and holds that text.
    bool Load(bool checkBox = false, const std::string &movieScript = "", const std::string &lines = "") {
        FixtureMovie m;
        m.frames = 3;
        m.stageBottom = 40;
        m.stageRight = 200;
        m.stageColor[0] = m.stageColor[1] = m.stageColor[2] = 128;
        m.stageColor[3] = 1;
        m.depth = 32;
        m.channels = 2;
        const FixtureMedia stxt{0x53545854, FixtureStxt(checkBox ? "a\rb" : !lines.empty() ? lines : "start")};
        m.members = {
            checkBox ? FixtureMember{1, 7, "Box", CheckBoxRecord(), 0, {stxt}}
                     : FixtureMember{
                           1, 3, "Greeting", lines.empty() ? FixtureFieldRecord() : ScrollingFieldRecord(), 0, {stxt}}};
        if (!movieScript.empty()) {
            FixtureMember script{2, 11, "Movie", FixtureBytes{0, 3}};
            script.text = movieScript;
            m.members.push_back(script);
        }
        FixtureSprite s{1, 1, 3, 1, 1, 10, 20, 20, 160, 0};
        s.type = 16;
        m.sprites = {s};
        const std::string path = Folder() + "/field.dir";
        if (!WriteFixtureFile(path, FixtureMovieBytes(m)) || !Open()) return false;
        KvlTestClockOn(0);
        if (LoadFile(path) != 1) return false;
        score = movie->record->player;
        if (!movieScript.empty()) {
            const uint32_t ref = static_cast<uint32_t>(MovieCastLib(movie->record, 1)->number) | 2u << 16;
            if (Ordinal<decltype(&CompileScriptMember)>(890)(stage, ref) != 1) return false;
        }
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        return true;
    }
    // The text the field's sprite shows: a cell of the fixed font is black
    // at its top-left pixel, a blank is white there.
    std::string Shown(size_t count) const {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += Pixel(20 + 8 * static_cast<int32_t>(i), 10) == 0 ? '#' : '.';
        return out;
    }
};

std::string Cells(const std::string &text) {
    std::string out;
    for (char c : text) out += c == ' ' ? '.' : '#';
    return out;
}

TEST(FieldScripts, AScriptChangesAFieldAndTheNextFrameShowsIt) {
    SetTextFontResolver(Fixed);
    SetStageRouteHooks(nullptr);
    // The handler changes the field once, at the end of the first frame.
    const std::string script = "global gChanged\r"
                               "on exitFrame\r"
                               "  if gChanged <> 1 then\r"
                               "    put \"hello big world\" into field 1\r"
                               "    delete word 2 of field 1\r"
                               "    put \"J\" into char 1 of field 1\r"
                               "    put \" end\" after field \"Greeting\"\r"
                               "    put 1 into gChanged\r"
                               "  end if\r"
                               "end\r";
    {
        FieldMovie m;
        ASSERT_TRUE(m.Load(false, script));
        m.Tick();
        EXPECT_EQ(m.Shown(12), Cells("start") + ".......") << "frame 1 shows the stored text";
        m.NextFrame();
        EXPECT_EQ(Evaluate(m.stage, "field 1"), "\"Jello world end\"");
        EXPECT_EQ(Evaluate(m.stage, "word 2 of field 1"), "\"world\"");
        EXPECT_EQ(Evaluate(m.stage, "char 1 to 4 of field \"Greeting\""), "\"Jell\"");
        EXPECT_EQ(Evaluate(m.stage, "the number of words in field 1"), "3");
        EXPECT_EQ(m.Shown(17), Cells("Jello world end") + "..") << "the next frame shows the new text";
        m.NextFrame();
        EXPECT_EQ(Evaluate(m.stage, "field 1"), "\"Jello world end\"") << "changed once";
        // A member that is not a field is refused, and the text stays.
        RunScript(m.stage, "on missing\r  put \"x\" into field 9\rend\r");
        EXPECT_EQ(Evaluate(m.stage, "field 1"), "\"Jello world end\"");
        // Stopped while the test clock still runs, so that the sound clock
        // does not catch up with the machine's when the fixture goes.
        Ordinal<decltype(&MovieInstanceStop)>(98)(&m.instance, 0);
    }
    SetTextFontResolver(nullptr);
}

// A hilited check box shows the mark of the movie's check-box style: an X,
// a box inset by 2, a filled box, or (any other style) nothing.
TEST(FieldScripts, HilitedCheckBoxesShowTheMovieStyle) {
    SetTextFontResolver(Fixed);
    SetStageRouteHooks(nullptr);
    struct Row {
        uint8_t style;
        uint32_t corner, inset, centre;
    };
    const Row rows[] = {
        {0, 0x000000, 0xFFFFFF, 0x000000}, // the two diagonals cross the corner and the centre
        {1, 0xFFFFFF, 0x000000, 0x000000},
        {2, 0x000000, 0x000000, 0x000000},
        {3, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF},
    };
    for (const Row &r : rows) {
        FieldMovie m;
        ASSERT_TRUE(m.Load(true));
        m.Tick();
        // The box at (left, top + 2), 12 by 12, white inside its frame.
        EXPECT_EQ(m.Pixel(20, 12), 0x000000u) << "frame";
        EXPECT_EQ(m.Pixel(26, 18), 0xFFFFFFu) << "unhilited";
        m.movie->record->checkBoxType = r.style;
        CastMember *member = m.score->channels[0].member;
        ASSERT_NE(member, nullptr);
        SnvMemberValue on{};
        on.word[0] = 1;
        ASSERT_EQ(SendMemberOp(member, m.score, kMemberOpSetProperty, 118, reinterpret_cast<intptr_t>(&on)), 1);
        RedrawSpritesUsingMember(m.score, member->ref, uint32_t{kRedrawOnlyArea} | kChangeMember);
        m.NextFrame();
        EXPECT_EQ(m.Pixel(21, 13), r.corner) << "style " << int{r.style} << " inside the corner";
        EXPECT_EQ(m.Pixel(23, 15) == 0 ? 0u : 0xFFFFFFu, r.style == 0 ? 0u : r.inset) << "style " << int{r.style};
        EXPECT_EQ(m.Pixel(26, 18), r.centre) << "style " << int{r.style} << " centre";
        Ordinal<decltype(&MovieInstanceStop)>(98)(&m.instance, 0);
    }
    SetTextFontResolver(nullptr);
}

// The scroll bar of a scrolling field is a control of the stage window: the
// window's control events name it and a part of it, and the field scrolls
// by lines, pages, to its ends or to a pixel; the stage shows the scrolled
// text at once. A control no sprite holds, or a part without a meaning,
// changes nothing; every such event is taken.
TEST(FieldScripts, TheScrollBarsControlEventsScrollTheField) {
    SetTextFontResolver(Fixed);
    SetStageRouteHooks(nullptr);
    FieldMovie m;
    ASSERT_TRUE(m.Load(false, "", "a\rbb\rccc\rdddd\reeeee"));
    m.Tick();
    SpriteChannel *c = &m.score->channels[0];
    SpriteScrollbar *bar = SpriteScrollbarOf(c);
    ASSERT_NE(bar, nullptr) << "a scrolling field's sprite has a scroll bar";
    // The lines' height counts to the last pixel of the last line: 49.
    EXPECT_EQ(bar->maximum, 49 - 20 + 10) << "five lines of 10 in a box of 20";
    CastMember *member = c->member;
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(m.Shown(6), "#.....");
    auto control = [&](const void *which, int32_t part, int32_t value = 0) {
        HostEvent e{};
        e.word[HE_TYPE] = kStageEventControl;
        e.word[HE_WINDOW] = m.movie->stage.window;
        e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(which);
        e.word[HE_KEY_CODE] = static_cast<SnvWord>(part);
        e.word[HE_CHARACTER] = static_cast<SnvWord>(value);
        int32_t handled = 0;
        EXPECT_EQ(StageWindowEvent(m.stage, &e, &handled), 1);
        EXPECT_EQ(handled, 1);
    };
    struct Row {
        const char *what;
        int32_t part, value;
        int32_t scrollTop;
        const char *shown; // the first line the stage shows
    };
    const Row rows[] = {
        {"a line down", 4, 0, 10, "##...."},
        {"a line down again", 4, 0, 20, "###..."},
        {"a line up", 3, 0, 10, "##...."},
        {"to the end: the last two lines show", 1, 0, 30, "####.."},
        {"to the top", 2, 0, 0, "#....."},
        {"a page down keeps a line of the page before", 6, 0, 10, "##...."},
        {"a page up", 5, 0, 0, "#....."},
        {"to the line at pixel 20", 7, 20, 20, "###..."},
        {"a part without a meaning", 9, 0, 20, "###..."},
        {"a control event without a part code", 0, 0, 20, "###..."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        control(bar, r.part, r.value);
        EXPECT_EQ(TextMemberDataOf(member)->scrollTop, r.scrollTop);
        EXPECT_EQ(m.Shown(6), r.shown);
    }
    // Controls that no sprite holds: taken, nothing scrolls.
    SpriteScrollbar stranger{};
    control(&stranger, 3);
    control(nullptr, 3);
    EXPECT_EQ(TextMemberDataOf(member)->scrollTop, 20);
    Ordinal<decltype(&MovieInstanceStop)>(98)(&m.instance, 0);
    SetTextFontResolver(nullptr);
}

} // namespace
