// The movie cast table exports through the ordinal table, on a new movie that
// has no casts: references to libraries it has no entry for take the 16384 + n
// form and convert back, and index lookups answer their "none" values.
#include <gtest/gtest.h>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/testhost.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

TEST(CastTableApi, AnswersOnAMovieWithoutCasts) {
    TestHost host;
    HostMovie m;
    ASSERT_TRUE(m.Open(host.record.word));
    auto toMovie = Export<decltype(&ApiMemberRefToMovieRef)>(363);
    auto toMember = Export<decltype(&ApiMovieRefToMemberRef)>(362);
    struct Row {
        uint32_t memberRef, movieRef;
    } rows[] = {{0x00070005, 0x00074005}, {0, 0}, {0xFFFEFFFF, 0xFFFEFFFF}};
    for (const Row &r : rows) {
        EXPECT_EQ(toMovie(m.movie, nullptr, r.memberRef), r.movieRef) << std::hex << r.memberRef;
        uint32_t v = r.movieRef;
        EXPECT_EQ(toMember(m.movie, nullptr, &v), r.memberRef) << std::hex << r.movieRef;
    }
    uint32_t unlisted = 0x00078001;
    EXPECT_EQ(toMember(m.movie, nullptr, &unlisted), 0u);
    EXPECT_EQ(Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 1), 0);
    EXPECT_EQ(Export<decltype(&ApiFindMovieCastIndex)>(365)(m.movie, nullptr, 0, 1), 0xFFFF);
    int32_t index = 0;
    EXPECT_EQ(Export<decltype(&NextCastLibIndex)>(355)(m.movie, nullptr, &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Export<decltype(&ApiCastLibLinksTo)>(357)(&m.session, 1, 2), 0);
    m.Close();
}

} // namespace
