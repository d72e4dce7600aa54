// The sound-channel exports through the ordinal table, on a new movie with
// nothing playing: channels are 1-based, and those outside 1..8 answer 0.
#include <gtest/gtest.h>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/testhost.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

TEST(SoundApi, ChannelsOfAQuietMovie) {
    TestHost host;
    HostMovie m;
    ASSERT_TRUE(m.Open(host.record.word));
    auto stop = Export<decltype(&ApiSoundChannelStop)>(256);
    auto busy = Export<decltype(&ApiSoundChannelIsBusy)>(257);
    auto play = Export<decltype(&ApiPlaySoundChannel)>(376);
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(busy, nullptr);
    ASSERT_NE(play, nullptr);
    struct Row {
        int32_t channel, stopped;
    } rows[] = {{0, 0}, {1, 1}, {2, 1}, {8, 1}, {9, 0}, {-1, 0}};
    for (const Row &r : rows) {
        EXPECT_EQ(stop(m.movie, r.channel), r.stopped) << r.channel;
        EXPECT_EQ(busy(m.movie, nullptr, r.channel), 0) << r.channel;
    }
    EXPECT_EQ(stop(nullptr, 1), 0);
    EXPECT_EQ(busy(nullptr, nullptr, 1), 0);
    EXPECT_EQ(play(nullptr, 0x00010001, 1), 0);
    m.Close();
}

} // namespace
