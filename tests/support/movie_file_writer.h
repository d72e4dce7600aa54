// A writer of small movie and cast files for tests, laid out byte by byte
// without the engine: the container header, its chunks, the memory map and
// the key table; the configuration record; the cast list; one internal cast
// with its member table, member records and their media chunks; the score
// with its frames, tempo channel and sound channels, and the sprite spans
// that carry behaviours. Script members keep their text (they are compiled
// after the load: no compiled-script chunk is written). Built only on the
// standard library, so that every test program (those through libsnvapi.so
// too) can use it.
//
//   FixtureMovie movie;             // 10 frames at tempo 30, 3 members
//   movie.frames = 256;
//   WriteFixtureFile(path, FixtureMovieBytes(movie));
//
// The chunk list (FixtureMovieChunks) is given as well, for tests that lay
// the same chunks out in another container kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using FixtureBytes = std::vector<uint8_t>;

// A media chunk a member owns (its tag and body).
struct FixtureMedia {
    uint32_t tag;
    std::vector<uint8_t> body;
};

struct FixtureMember {
    uint16_t number; // member number in the cast
    uint32_t type;   // member type (1 bitmap, 3 field, 4 palette, ...)
    std::string name;
    FixtureBytes typeRecord;              // the type's own stored record, as its handler reads it
    uint32_t attrFlags = 0;               // the attribute flags (1 linked, 0x10 a sound that does not loop, ...)
    std::vector<FixtureMedia> media = {}; // written after every member record
    std::string linkedPath = {};          // a linked member's file: its folder and name as attribute fields 2 and 3
    std::string text = {};                // attribute field 0: a script member's source text
    std::vector<std::pair<int32_t, FixtureBytes>> fields = {}; // further attribute fields (4..21), as stored
};

// A behaviour attached to a span: a script member and its parameter text
// (a property list as script text; empty: none).
struct FixtureBehaviour {
    uint16_t castIndex;
    uint16_t member;
    std::string parameters = {};
};

// A tempo channel setting from a frame on: code -10 frames per second with
// the value, -9 wait value seconds, -8 wait for a click, 0 none.
struct FixtureTempo {
    int32_t frame;
    int8_t code;
    uint16_t value;
};

// One sprite channel showing one member over a range of frames; its
// horizontal place moves by `stepH` per frame so that frames differ.
struct FixtureSprite {
    int32_t channel;    // 1..
    int32_t firstFrame; // 1..
    int32_t lastFrame;
    uint16_t castIndex; // movie cast index of the member
    uint16_t member;
    int16_t locV, locH;
    int16_t height, width;
    int16_t stepH;
    int16_t stepV = 0;
    // The rest of the record (defaults: a bitmap sprite, copy ink, colours
    // 255 and 0 by index).
    uint8_t type = 1;
    uint8_t ink = 0;     // byte 1: ink, trails 0x40, stretch 0x80
    uint8_t fore = 0xFF; // index or red
    uint8_t back = 0;
    uint8_t flags = 0; // byte 20: 0x10 fore is RGB, 0x20 back is RGB
    uint8_t blend = 0; // byte 21, stored inverted (0 opaque)
    uint8_t line = 0;  // byte 22: line size + 1, 0x10 blend active
    uint8_t foreGreen = 0, backGreen = 0, foreBlue = 0, backBlue = 0;
    // Behaviours of the sprite's span (the span covers firstFrame..lastFrame).
    std::vector<FixtureBehaviour> behaviours = {};
};

// A span of the frame-script channel with its behaviours (the first is the
// frame script the channel names).
struct FixtureFrameScript {
    int32_t firstFrame;
    int32_t lastFrame;
    std::vector<FixtureBehaviour> behaviours;
};

// A sound in score sound channel 1 or 2 over a range of frames.
struct FixtureSound {
    int32_t channel; // 1 or 2
    int32_t firstFrame;
    int32_t lastFrame;
    uint16_t castIndex;
    uint16_t member;
};

// An external cast named in the movie's cast list.
struct FixtureExternalCast {
    std::string name;
    std::string path; // as stored in the cast list
    uint16_t preloadMode = 0;
};

struct FixtureKeyedChunk {
    uint32_t tag;
    int32_t owner;
    std::vector<uint8_t> body;
};

// A transition member named in the frame's transition channel from a frame
// on (member 0: none from there).
struct FixtureTransition {
    int32_t frame;
    uint16_t castIndex;
    uint16_t member;
};

struct FixtureMovie {
    uint16_t fileVersion = 1850; // configuration bytes 2 and 36 (0x850 release level)
    uint16_t writerVersion = 1850;
    int16_t stageTop = 0, stageLeft = 0, stageBottom = 240, stageRight = 320;
    uint8_t stageColor[4] = {0, 0, 0, 0}; // index or red, green, blue, RGB flag
    uint16_t depth = 8;
    uint16_t tempo = 30;        // the record's default tempo
    uint8_t streamingMode = 0;  // configuration byte 80
    uint16_t preloadFrames = 0; // configuration bytes 82-83
    bool bigEndian = false;     // byte order of the container's own headers
    bool mapFirst = false;      // the memory map right after the header (a file that can play while it arrives)

    std::string castName = "Internal";
    int32_t castOwner = 1025; // owner id of the internal cast's chunks
    uint16_t firstMember = 1;
    std::vector<FixtureMember> members = {
        {1, 1, "Ball", FixtureBytes(23, 0)}, // a bitmap type record: depth 1, built-in palette -1
        {2, 3, "Title", {0, 0, 0, 0}},
        {3, 4, "Colours", {}},
    };
    std::vector<FixtureExternalCast> externalCasts;
    // Bytes of a media chunk ('BITD') of the first member, written after
    // everything a load reads: a file that arrives over time has been loaded
    // before this has arrived.
    uint32_t mediaBytes = 0;
    bool mediaForEveryMember = false; // every member gets a media chunk of mediaBytes, not only the first

    int32_t frames = 10;
    int32_t channels = 4; // sprite channels of the score
    std::vector<FixtureTempo> tempos = {{1, -10, 30}};
    std::vector<FixtureSprite> sprites = {{1, 1, 1 << 30, 1, 1, 40, 20, 32, 32, 2}};
    std::vector<FixtureSound> sounds;
    std::vector<FixtureFrameScript> frameScripts;
    std::vector<FixtureTransition> transitions;
    // More chunks, written last: the movie's own (owner 0 here: the movie's
    // owner id 1024) or the internal cast's (owner -1: the cast's owner id).
    std::vector<FixtureKeyedChunk> extraChunks;
};

struct FixtureChunkData {
    int32_t index; // map index, 3 on (the key table is 3)
    uint32_t tag;
    FixtureBytes body;
};

constexpr uint32_t FixtureTag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// The chunks of the movie: KEY* at 3, then SNCF, TCsL, QVSC, the cast's CAS*,
// its CASt records and the media chunk, in that order. Key table entries in the container's
// byte order, every body big-endian.
std::vector<FixtureChunkData> FixtureMovieChunks(const FixtureMovie &movie);
// An external cast file of the same members: KEY*, SNCF, CAS* (owner 1024), CASt.
std::vector<FixtureChunkData> FixtureCastChunks(const FixtureMovie &cast);

// A plain container of the chunks (indexes consecutive from 3), its map
// after the header or after the chunks.
FixtureBytes FixtureContainerBytes(const std::vector<FixtureChunkData> &chunks, bool bigEndian, bool mapFirst = false,
                                   uint32_t form = FixtureTag('T', 'Q', '9', '3'));
FixtureBytes FixtureMovieBytes(const FixtureMovie &movie);
FixtureBytes FixtureCastBytes(const FixtureMovie &cast);

// Pieces of the bodies, for tests that build their own.
FixtureBytes FixtureConfigBody(const FixtureMovie &movie, uint16_t firstMember, uint16_t lastMember);
FixtureBytes FixtureScoreBody(const FixtureMovie &movie);

// A field member's stored type record: 160 wide and 20 high, white, with
// no border, margin or shadow.
FixtureBytes FixtureFieldRecord();
// A shape sprite (type 2) drawn in the RGB colour r, g, b (flags 0x30),
// moving stepH pixels right each frame.
FixtureSprite FixtureShapeSprite(int32_t channel, int32_t first, int32_t last, uint16_t castIndex, int16_t left,
                                 int16_t top, int16_t w, int16_t h, int16_t stepH, uint8_t r, uint8_t g, uint8_t b);

// An 'STXT' body holding the text and no style runs.
FixtureBytes FixtureStxt(const std::string &text);

// Writes the bytes to the file (created or replaced); false on failure.
bool WriteFixtureFile(const std::string &path, const FixtureBytes &bytes);
