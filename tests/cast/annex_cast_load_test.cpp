// The rules by which a cast's load turns an older video member into a
// member of an Annex video type: which file names keep it a video member,
// and the frame rate its flags word gives the new member.
#include <cstdint>
#include <gtest/gtest.h>

#include "cast/annex_cast_load.h"

namespace {

TEST(AnnexCastLoad, OnlyAnAviFileKeepsAVideoMember) {
    struct Case {
        const char *name;
        bool staysVideo;
    };
    for (const Case &c : {Case{"clip.avi", true}, Case{"CLIP.AVI", true}, Case{"clip.Avi", true},
                          Case{"old.mov.avi", true}, Case{"clip.avix", true}, // the four characters from the last '.'
                          Case{"clip.mov", false}, Case{"clip.av", false}, Case{"avi", false}, Case{"clip", false},
                          Case{"clip.avi.mov", false}, Case{".avi", true}, Case{"", false}}) {
        EXPECT_EQ(VideoFileStaysVideo(c.name), c.staysVideo) << c.name;
    }
    EXPECT_FALSE(VideoFileStaysVideo(nullptr));
}

TEST(AnnexCastLoad, TheFlagsFrameRateIsTheAnnexTypesFrameRate) {
    struct Case {
        uint32_t flags;
        int32_t rate;
    };
    for (const Case &c : {
             Case{0x00000000u, 0},                                     // bit 11 clear: normal
             Case{0x0F001000u, 0},                                     // bits 12 and 13 mean nothing without bit 11
             Case{0x00000800u, -1},                                    // bit 11 alone: as fast as possible
             Case{0x00001800u, -2},                                    // bits 11 and 12
             Case{0x00003800u, -2},                                    // bit 12 decides before bit 13
             Case{0x0F002800u, 15},                                    // bits 11 and 13: the rate in the top byte
             Case{0xFF002800u, 255}, Case{0x1E002FFFu & ~0x1000u, 30}, // the other low bits do not count
         }) {
        EXPECT_EQ(VideoFlagsFrameRate(c.flags), c.rate) << std::hex << c.flags;
    }
}

} // namespace
