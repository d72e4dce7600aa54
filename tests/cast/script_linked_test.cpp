// Script members with linked text files: linkAs and the save of a changed
// text write the file only through the security callback and never in a
// safe-player session; a linked text is read when the member loads; the
// link's properties.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "cast/member_types.h"
#include "cast/script_linked.h"
#include "parlo/values/symbols.h"

#include "member_world.h"
#include "platform/filespec.h"
#include "platform/stream.h"
#include "platform/ui.h"

namespace {

// Security is installed as a plain function and has no context argument, so its answer and its
// call count live in these two globals. The LinkedWorld constructor resets both, which keeps one
// test's refusals and counts out of the next.
int32_t g_allow = 1;
int32_t g_asked = 0;
// Counts the call before answering, so a refusal is counted too; a count of 0 means the callback
// was never reached.
int32_t Security(const FileSpec *, const FileSpec *) {
    ++g_asked;
    return g_allow;
}
int32_t KeepsScripts(void *, uint32_t) { return 1; }

struct LinkedWorld : MemberWorld {
    // The process id keeps test processes running side by side off each other's file. Tests within
    // one process share the name, so the file is removed at both ends of a world's life.
    std::string path = testing::TempDir() + "snv_linked_script" + std::to_string(getpid()) + ".txt";
    LinkedWorld() {
        HostRecordOf(&player)->word[HR_SCRIPT_LOAD] = reinterpret_cast<SnvWord>(&KeepsScripts);
        KvlSetSecurityCallback(Security);
        g_allow = 1;
        g_asked = 0;
        KvlResetAlerts();
        std::remove(path.c_str());
    }
    // Runs before the base destructor, so the callback is already gone when MemberWorld removes
    // the casts.
    ~LinkedWorld() {
        KvlSetSecurityCallback(nullptr);
        std::remove(path.c_str());
    }
    // Gives 0 if the member can't be created. The text is stored directly as an attribute, with
    // its length and no terminator.
    int32_t Script(int32_t member, const std::string &text) {
        if (Create(member, kMemberTypeScript) != 1) return 0;
        return SetMemberAttr(Member(member), kAttrText, text.data(), text.size());
    }
    // Calls the member's handler by symbol, the 6 being the length of "linkAs", and returns the
    // handler's own answer so that tests can expect refusals.
    int32_t LinkAs(int32_t member, const char *file) {
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpCallHandler);
        m.arg[0] = static_cast<intptr_t>(SymbolIdOfText("linkAs", 6));
        m.arg[1] = reinterpret_cast<intptr_t>(file);
        return CallMemberProc(&m);
    }
    // Needed beside File(), which gives an empty string for a missing file as well as for an empty
    // one.
    bool FileThere() {
        std::ifstream in(path, std::ios::binary);
        return in.good();
    }
    std::string File() {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The value starts zeroed and a failed call is recorded as a test failure, so an expected 0
    // can't pass unnoticed on an error.
    intptr_t Get(int32_t member, int32_t property) {
        SnvMemberValue v{};
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpGetProperty);
        m.arg[0] = property;
        m.arg[1] = reinterpret_cast<intptr_t>(&v);
        EXPECT_EQ(CallMemberProc(&m), 1);
        return static_cast<intptr_t>(v.word[0]);
    }
    int32_t Set(int32_t member, int32_t property, intptr_t value) {
        SnvMemberValue v{};
        v.word[0] = static_cast<SnvWord>(value);
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpSetProperty);
        m.arg[0] = property;
        m.arg[1] = reinterpret_cast<intptr_t>(&v);
        return CallMemberProc(&m);
    }
};

TEST(LinkedScripts, LinkAsWritesTheTextWhereTheSecurityCallbackAllows) {
    LinkedWorld w;
    ASSERT_EQ(w.Script(1, "on go\rbeep\rend"), 1);
    SetMemberAttr(w.Member(1), kAttrStyleRuns, "runs", 4);
    EXPECT_EQ(w.LinkAs(1, w.path.c_str()), 1);
    EXPECT_GT(g_asked, 0) << "the security callback was asked";
    // The member's text separates lines with \r; the file gets \n in its place.
    EXPECT_EQ(w.File(), "on go\nbeep\nend");
    EXPECT_TRUE(IsMemberLinked(w.Member(1)));
    EXPECT_EQ(MemberAttrLength(w.Member(1), kAttrStyleRuns), 0u) << "style runs go with the link";
    EXPECT_EQ(w.Get(1, 56), 1);
    EXPECT_EQ(w.LinkAs(1, w.path.c_str()), 0) << "already linked";
}

TEST(LinkedScripts, NothingIsWrittenWithoutPermission) {
    // Each row takes away one condition and leaves the other three permissive, so a refusal can
    // have only that cause.
    const struct {
        const char *what;
        bool safe, callback, allow, hostKeeps;
    } rows[] = {
        {"safe player", true, true, true, true},
        {"no security callback", false, false, true, true},
        {"the callback refuses", false, true, false, true},
        {"the host keeps no linked scripts", false, true, true, false},
    };
    for (const auto &row : rows) {
        // A new world for each row starts with no file, a zero count and the permissive set-up,
        // which the lines below then narrow.
        LinkedWorld w;
        w.ps.word[PS_SAFE_PLAYER] = row.safe ? 1 : 0;
        KvlSetSecurityCallback(row.callback ? Security : nullptr);
        g_allow = row.allow ? 1 : 0;
        if (!row.hostKeeps) HostRecordOf(&w.player)->word[HR_SCRIPT_LOAD] = 0;
        ASSERT_EQ(w.Script(1, "text"), 1);
        SetMemberAttr(w.Member(1), kAttrStyleRuns, "runs", 4);
        EXPECT_EQ(w.LinkAs(1, w.path.c_str()), 0) << row.what;
        EXPECT_FALSE(w.FileThere()) << row.what;
        EXPECT_FALSE(IsMemberLinked(w.Member(1))) << row.what;
        // The four bytes set above are still there, whereas a successful link leaves 0.
        EXPECT_EQ(MemberAttrLength(w.Member(1), kAttrStyleRuns), 4u) << row.what << ": undone";
        if (row.safe) {
            EXPECT_EQ(g_asked, 0) << "a safe player does not even ask";
        }
    }
}

TEST(LinkedScripts, SavingAChangedLinkedTextWritesItOrAlertsWithError451) {
    LinkedWorld w;
    ASSERT_EQ(w.Script(1, "one"), 1);
    ASSERT_EQ(w.LinkAs(1, w.path.c_str()), 1);
    ASSERT_EQ(SetScriptMemberText(&w.score, w.Member(1), reinterpret_cast<const uint8_t *>("two"), 3), 1);
    // Writes the type record to a throwaway handle; what matters is the answer and the side effect
    // on the linked file.
    auto save = [&]() {
        KvlHandle h = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
        int32_t count = 0;
        int32_t r = SendMemberOp(w.Member(1), &w.score, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(s),
                                 reinterpret_cast<intptr_t>(&count));
        KvlStreamClose(s);
        KvlDisposeHandle(h);
        return r;
    };
    EXPECT_EQ(save(), 1);
    EXPECT_EQ(w.File(), "two");
    SetScriptMemberText(&w.score, w.Member(1), reinterpret_cast<const uint8_t *>("three"), 5);
    // Set only now, because a safe session would have refused the linkAs above. The error is
    // cleared next so that the code checked below comes from this save.
    w.ps.word[PS_SAFE_PLAYER] = 1;
    ClearSessionError(&w.es);
    EXPECT_EQ(save(), 1) << "the record itself is written";
    EXPECT_EQ(w.File(), "two") << "a safe player never writes the file";
    EXPECT_EQ(GetSessionError(&w.es), kErrLinkedScriptWrite);
    // Alerts were reset when the world was built, so a count of 1 also shows that the first save
    // raised none.
    EXPECT_EQ(KvlAlertCount(), 1);
    EXPECT_STREQ(KvlLastAlertTitle(), "Linked script error.");
    EXPECT_STREQ(KvlLastAlertText(),
                 ("Error writing linked script file for member 1 of castlib " + std::to_string(w.cast)).c_str());
}

TEST(LinkedScripts, ALinkedTextIsReadOnLoadAndStampedWithTheFilesTime) {
    LinkedWorld w;
    {
        // The inner scope closes the stream, so the bytes are in the file before the member loads.
        // The two line endings differ on purpose.
        std::ofstream out(w.path, std::ios::binary);
        out << "on a\nend\r\n";
    }
    ASSERT_EQ(w.Script(1, ""), 1);
    FileSpec spec{};
    KvlFileSpecSet(&spec, 1, w.path.c_str());
    // The link is set by hand, since linkAs would write the member's empty text over the file.
    w.Member(1)->attrFlags |= kAttrLinked;
    ASSERT_EQ(SetMemberLinkedFile(w.Member(1), &spec), 1);
    EXPECT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpLoad), 1);
    size_t n = 0;
    const uint8_t *text = MemberAttrBytes(w.Member(1), kAttrText, &n);
    // Both \n and \r\n become a single \r, so the file's 10 bytes load as 9.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text), n), "on a\rend\r");
    EXPECT_EQ(static_cast<uint32_t>(w.Get(1, 55)), KvlFileModified(&spec));
    // Rules out the comparison above passing merely because both times were 0.
    EXPECT_NE(w.Get(1, 55), 0);
    // Unlinking clears the stamp; values other than 0 and 1 are refused.
    EXPECT_EQ(w.Set(1, 56, 2), 0);
    EXPECT_EQ(w.Set(1, 56, 0), 1);
    EXPECT_EQ(w.Get(1, 55), 0);
    EXPECT_FALSE(IsMemberLinked(w.Member(1)));
    EXPECT_EQ(w.Set(1, 54, 7), 1);
    EXPECT_EQ(w.Get(1, 54), 7);
}

} // namespace
