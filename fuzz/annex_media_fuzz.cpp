// Annex media members from arbitrary bytes: a movie whose member of type 15
// has the input as its stored type record and media chunk is loaded in a
// session that knows the sample media Annex's type, played for two frames
// (each drawn through the sprite's actor, or the outline when the member
// has no asset) and disposed. With bit 0 of the first byte the record names
// the sample's type, with the rest of the input as the asset's data, so that
// the asset's own reading is reached too. Nothing may crash, read or write
// out of bounds, or leave an interface object alive.
//
// With bit 3 the media's first bytes are the member's type attribute fields
// instead (see below).
//
// Input: a flags byte, a byte that splits the rest into record and media,
// then the bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/movie.h"
#include "zem/annex/draw_surface.h"
#include "zem/component/zem_objects.h"

#include "fuzz_check.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, SNV_ANNEX_DIR) ? 1 : 0;
}

// The player and its one session, which every input's movie shares.
struct World {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    bool ok = false;
    World() {
        host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
        ok = InitPlayer(&player, nullptr, host.word) == 1 && OpenSession(&session, &player, 0) == 1;
        KvlTestClockOn(0);
    }
};

World &TheWorld() {
    static World w;
    return w;
}

void PutBe32(FixtureBytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    World &w = TheWorld();
    if (!w.ok) return 0;
    const uint8_t flags = data[0];
    const size_t split = 2 + (size - 2) * data[1] / 255;
    FixtureBytes record(data + 2, data + split), media(data + split, data + size);
    if (flags & 1) {
        static const std::string kType = "SampleMedia";
        FixtureBytes named;
        PutBe32(named, static_cast<uint32_t>(kType.size()));
        for (char ch : kType) named.push_back(static_cast<uint8_t>(ch));
        PutBe32(named, static_cast<uint32_t>(record.size()));
        for (uint8_t byte : record) named.push_back(byte);
        record = named;
    }
    FixtureMovie m;
    m.frames = 2;
    m.channels = 2;
    m.stageBottom = 24;
    m.stageRight = 32;
    m.depth = (flags & 2) ? 8 : 32;
    FixtureMember member{1, 15, "Fuzzed", record};
    if ((flags & 8) && media.size() >= 3) {
        // The type's class id, its display name and the default rect as the
        // member's attribute fields 9, 10 and 12, of lengths the input gives
        // (16, any and 8 bytes are their exact forms), cut off the media.
        const size_t lengths[3] = {media[0] % 24u, media[1] % 40u, media[2] % 12u};
        size_t at = 3;
        const int32_t numbers[3] = {9, 10, 12};
        for (int i = 0; i < 3; ++i) {
            const size_t n = std::min(lengths[i], media.size() - at);
            member.fields.push_back({numbers[i], FixtureBytes(media.begin() + at, media.begin() + at + n)});
            at += n;
        }
        media.erase(media.begin(), media.begin() + at);
    }
    if (!(flags & 4)) member.media.push_back({FixtureTag('A', 'M', 'E', 'D'), media});
    m.members = {member};
    FixtureSprite s{1, 1, 2, 1, 1, static_cast<int16_t>(static_cast<int8_t>(flags) / 8), 3, 10, 10, 4};
    s.type = 21;
    m.sprites = {s};
    const std::string path = "/tmp/snv-annex-media-fuzz-" + std::to_string(getpid()) + ".dir";
    if (!WriteFixtureFile(path, FixtureMovieBytes(m))) return 0;
    // The session's draw surface, kept from draw to draw, is the session's.
    const int32_t liveBefore = LiveInterfaceCount() - KeptDrawSurfaceCount();
    MovieInstance instance{};
    Check(MovieInstanceCreate(&instance, &w.session, 0, 0, nullptr, nullptr, 0) == 1);
    FileSpec spec{};
    SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str());
    int32_t code = 0;
    char text[256];
    if (MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0) == 1) {
        MovieInstancePlay(&instance);
        for (int i = 0; i < 3; ++i) {
            uint32_t wait = 0;
            MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text);
            KvlTestClockAdvance(wait > 200 ? 200 : wait);
        }
    }
    MovieInstanceDispose(&instance, 0);
    unlink(path.c_str());
    // Every asset, actor, stream and surface the movie made is gone with it.
    Check(LiveInterfaceCount() - KeptDrawSurfaceCount() == liveBefore);
    return 0;
}
