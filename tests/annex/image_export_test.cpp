// An image an Annex hands the host services to be written as a bitmap file:
// the file's headers, its colour cube and the image scaled into its 64 x 64
// pixels; the paths a movie may not reach (a safe-player session, a movie
// from the network) and surfaces that cannot be drawn write nothing and
// leave an existing file as it was.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "zem/annex/annex_calls.h"
#include "zem/component/zem_objects.h"
#include "zem/services/image_export.h"

#include "platform/filespec.h"
#include "platform/image.h"
#include "snvapi_annex.h"
#include "tests/annex/annex_fixture.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

std::vector<uint8_t> FileBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

void Put(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// A surface of the Annex's own whose descriptor is of a kind nothing draws.
struct OddSurface {
    const SnvSurfaceMethods *methods;
    static SnvResult Query(void *self, const SnvGuid *, void **out) {
        *out = self;
        return SNV_OK;
    }
    static uint32_t Count(void *) { return 1; }
    static SnvResult Bounds(void *, SnvRectRecord *b) {
        *b = {0, 0, 4, 4};
        return SNV_OK;
    }
    static SnvResult Depth(void *, int32_t *d) {
        *d = 32;
        return SNV_OK;
    }
    static SnvResult Descriptor(void *, SnvGraphicDescriptor *out) {
        *out = {5, nullptr, nullptr, 0, 0};
        return SNV_OK;
    }
};
const SnvSurfaceMethods kOddSurface = {OddSurface::Query, OddSurface::Count,      OddSurface::Count, OddSurface::Bounds,
                                       OddSurface::Depth, OddSurface::Descriptor, nullptr,           nullptr};

// An object that is no surface.
struct NotASurface {
    const SnvUnknownMethods *methods;
    static SnvResult Query(void *, const SnvGuid *, void **out) {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    }
    static uint32_t Count(void *) { return 1; }
};
const SnvUnknownMethods kNotASurface = {NotASurface::Query, NotASurface::Count, NotASurface::Count};

class ImageExport : public EngineMovieTest {
protected:
    std::string path;
    KvlImage *image = nullptr;
    void *surface = nullptr;

    void SetUp() override {
        EngineMovieTest::SetUp();
        if (HasFatalFailure()) return;
        path = "/tmp/snv-image-export-" + std::to_string(getpid()) + ".dib";
        // 2 x 2 at 32 bits: red, green / blue, white.
        image = KvlImageNew(2, 2, 32);
        ASSERT_NE(image, nullptr);
        KvlPixels px{};
        ASSERT_TRUE(KvlImageBeginPixels(image, &px));
        const uint32_t rgb[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
        for (int i = 0; i < 4; ++i) KvlPixelSet(px, i % 2, i / 2, KvlRgbToPixel(px, rgb[i]));
        KvlImageEndPixels(image);
        surface = NewHoldingSurfaceObject(image);
        ASSERT_NE(surface, nullptr);
    }
    void TearDown() override {
        ReleaseAnnexObject(surface);
        KvlImageDispose(image);
        unlink(path.c_str());
        EngineMovieTest::TearDown();
    }
};

TEST_F(ImageExport, TheImageIsScaledIntoABitmapFileOverTheColourCube) {
    int32_t written = 0;
    ASSERT_EQ(ExportImageAsDibFile(surface, path.c_str(), &written), SNV_OK);
    EXPECT_EQ(written, 1);
    const std::vector<uint8_t> b = FileBytes(path);
    ASSERT_GE(b.size(), 14u + 40u + 1024u + 64u * 64u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b, 2), b.size());
    EXPECT_EQ(Le32(b, 18), 64u);
    EXPECT_EQ(Le32(b, 22), 64u);
    EXPECT_EQ(Le16(b, 28), 8u);
    // The colour table, {blue, green, red, 0} each: black first, white at
    // the cube's end, then the first grey between its levels.
    const size_t table = 14 + Le32(b, 14);
    EXPECT_EQ(Le32(b, table + 4 * 0), 0x00000000u);
    EXPECT_EQ(Le32(b, table + 4 * 215), 0x00FFFFFFu);
    EXPECT_EQ(Le32(b, table + 4 * 216), 0x00111111u);
    // Each source pixel fills a 32 x 32 quarter; rows are stored bottom up.
    const size_t pixels = Le32(b, 10);
    auto at = [&](int x, int y) { return b[pixels + size_t(63 - y) * 64 + size_t(x)]; };
    struct Quarter {
        int x, y;
        uint8_t index; // red outermost in the cube: index = 36 r + 6 g + b
    } quarters[] = {{5, 5, 180}, {40, 10, 30}, {10, 40, 5}, {60, 60, 215}};
    for (const Quarter &q : quarters) EXPECT_EQ(at(q.x, q.y), q.index) << q.x << "," << q.y;
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    uint32_t type = 0, creator = 0;
    ASSERT_TRUE(KvlFileGetTypeCreator(&spec, &type, &creator));
    EXPECT_EQ(type, kImageExportFileType);
}

TEST_F(ImageExport, WhatMayNotBeWrittenLeavesTheFileAsItWas) {
    Put(path, "kept");
    NotASurface none{&kNotASurface};
    OddSurface odd{&kOddSurface};
    struct Case {
        const char *name;
        void *image;
        const char *path;
        SnvResult answer;
    } cases[] = {
        {"NoImage", nullptr, path.c_str(), SNV_E_BAD_ARGUMENT},
        {"NoPath", surface, nullptr, SNV_E_BAD_ARGUMENT},
        {"NoSurface", &none, path.c_str(), SNV_E_BAD_ARGUMENT},
        {"UndrawableSurface", &odd, path.c_str(), SNV_E_REFUSED},
        {"AFolderForAFile", surface, "/tmp/", SNV_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        int32_t written = 5;
        EXPECT_EQ(ExportImageAsDibFile(c.image, c.path, &written), c.answer) << c.name;
        EXPECT_EQ(written, 0) << c.name;
    }
    // A safe-player session writes no file an Annex names.
    session.word[PS_SAFE_PLAYER] = 1;
    int32_t written = 5;
    EXPECT_EQ(ExportImageAsDibFile(surface, path.c_str(), &written), SNV_E_REFUSED);
    session.word[PS_SAFE_PLAYER] = 0;
    // Nor does a movie that came from the network write a local file.
    const FileSpec own = movie->record->spec;
    ASSERT_TRUE(KvlFileSpecSet(&movie->record->spec, SNV_LOCATION_NETWORK, "http://example.invalid/m.dir"));
    EXPECT_EQ(ExportImageAsDibFile(surface, path.c_str(), &written), SNV_E_REFUSED);
    movie->record->spec = own;
    EXPECT_EQ(written, 0);
    const std::vector<uint8_t> kept = FileBytes(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    // A folder that does not exist: nothing is left behind.
    EXPECT_EQ(ExportImageAsDibFile(surface, "/tmp/snv-no-such-folder/x.dib", &written), SNV_E_REFUSED);
    // And through the host services as an Annex calls them.
    Iface<SnvHostServicesMethods> host;
    ASSERT_EQ(MakePlayerInterface(SNV_IID_HOST_SERVICES, &host), SNV_OK);
    ASSERT_EQ(host.m()->exportImageDib(host.self, surface, path.c_str(), &written), SNV_OK);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(FileBytes(path).size(), 14u + 40u + 1024u + 64u * 64u);
}

} // namespace
