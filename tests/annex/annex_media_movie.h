// A movie with one member of the sample media Annex's type and its sprite
// moving across the stage, and the stages its frames must show when the
// Annex draws it.
#pragma once

#include <string>

#include "api/snvplay_frames.h"
#include "support/movie_file_writer.h"

namespace annex_media {

const Rgb kStage{30, 60, 90};
const Rgb kMemberColour{200, 40, 10};
const Rgb kMediaColour{20, 210, 60};
constexpr int kStageW = 64, kStageH = 48, kFrames = 3;
constexpr int kLeft = 6, kTop = 8, kWidth = 24, kHeight = 16, kStep = 5;

inline void PutBe32(FixtureBytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// The type record: the type's name, then the asset's props (size, colour).
inline FixtureBytes TypeRecord(const std::string &type, const FixtureBytes &props) {
    FixtureBytes b;
    PutBe32(b, static_cast<uint32_t>(type.size()));
    for (char ch : type) b.push_back(static_cast<uint8_t>(ch));
    PutBe32(b, static_cast<uint32_t>(props.size()));
    for (uint8_t byte : props) b.push_back(byte);
    return b;
}

inline FixtureBytes Props(int w, int h, Rgb c) {
    return {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w),   static_cast<uint8_t>(h >> 8),
            static_cast<uint8_t>(h),      static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
            static_cast<uint8_t>(c.b)};
}

inline FixtureMovie AnnexMovie(bool withMedia, const std::string &type = "SampleMedia") {
    FixtureMovie m = RgbStageMovie(kFrames, kStageW, kStageH, kStage, 2);
    FixtureMember member{1, 15, "Swatch", TypeRecord(type, Props(kWidth, kHeight, kMemberColour))};
    if (withMedia)
        member.media.push_back({FixtureTag('A', 'M', 'E', 'D'),
                                {static_cast<uint8_t>(kMediaColour.r), static_cast<uint8_t>(kMediaColour.g),
                                 static_cast<uint8_t>(kMediaColour.b)}});
    m.members = {member};
    FixtureSprite s{1, 1, kFrames, 1, 1, kTop, kLeft, kHeight, kWidth, kStep};
    s.type = 21;
    m.sprites = {s};
    return m;
}

// The same movie with a member of the sample's transition type, shown on
// frame 2 (over the whole stage, in `ms` milliseconds): its stored record
// is the transition's 6 bytes, then the Annex type record.
inline FixtureMovie WipeMovie(int ms, const std::string &type = "SampleWipe") {
    FixtureMovie m = AnnexMovie(false);
    FixtureBytes record = {0, 1, 0, 0x01, static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms)};
    const FixtureBytes annex = TypeRecord(type, Props(1, 1, Rgb{0, 0, 0}));
    record.insert(record.end(), annex.begin(), annex.end());
    m.members.push_back(FixtureMember{2, 14, "Wipe", record});
    m.transitions = {{2, 1, 2}, {3, 0, 0}};
    return m;
}

// The stage of frame n: the member's colour over the sprite's rect, the
// media's square in its middle.
inline Image Expected(int frame, bool withMedia) {
    Image img;
    img.width = kStageW;
    img.height = kStageH;
    img.pixels.assign(static_cast<size_t>(kStageW * kStageH), kStage);
    const int left = kLeft + kStep * (frame - 1);
    for (int y = kTop; y < kTop + kHeight; ++y)
        for (int x = left; x < left + kWidth && x < kStageW; ++x) img.at(x, y) = kMemberColour;
    if (withMedia) {
        const int l = left + kWidth / 4, t = kTop + kHeight / 4;
        for (int y = t; y < t + kHeight / 2; ++y)
            for (int x = l; x < l + kWidth / 2 && x < kStageW; ++x) img.at(x, y) = kMediaColour;
    }
    return img;
}

inline int Differing(Image &got, Image want) {
    if (got.width != want.width || got.height != want.height) return -1;
    int wrong = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) wrong += got.at(x, y) == want.at(x, y) ? 0 : 1;
    return wrong;
}

} // namespace annex_media
