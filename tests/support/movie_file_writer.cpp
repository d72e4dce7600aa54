// The movie and cast file writer of the tests: every field written in its
// byte order, one helper per stored form.
#include "movie_file_writer.h"

#include <algorithm>
#include <cstdio>

namespace {

using Bytes = FixtureBytes;

constexpr uint32_t kTagRIFX = FixtureTag('R', 'I', 'F', 'X');
constexpr uint32_t kTagImap = FixtureTag('i', 'm', 'a', 'p');
constexpr uint32_t kTagMmap = FixtureTag('m', 'm', 'a', 'p');
constexpr uint32_t kTagKey = FixtureTag('K', 'E', 'Y', '*');
constexpr uint32_t kTagConfig = FixtureTag('S', 'N', 'C', 'F');
constexpr uint32_t kTagCastList = FixtureTag('T', 'C', 's', 'L');
constexpr uint32_t kTagScore = FixtureTag('Q', 'V', 'S', 'C');
constexpr uint32_t kTagMemberTable = FixtureTag('C', 'A', 'S', '*');
constexpr uint32_t kTagMember = FixtureTag('C', 'A', 'S', 't');
// CastChunks keys an internal cast's member table under the movie's castOwner instead, while
// FixtureCastChunks passes this id for the table of an external cast.
constexpr int32_t kMovieOwner = 1024;

constexpr size_t kTempoField = 52;      // value, code, colour of the tempo slot
constexpr size_t kSound1Field = 192;    // cast index and member of score sound channel 1
constexpr size_t kSound2Field = 144;    // and of sound channel 2
// The buffer is a row of 48-byte slots, six of them before the sprites (6 * 48 = 288). Sprite
// channel c is therefore slot c + 5, the number the spans use, and channel 3 starts at 288 + 48 *
// 2 = 384.
constexpr size_t kFirstSprite = 288;    // sprite channel 1
constexpr size_t kTransitionField = 96; // cast index, then member, of the transition channel
constexpr size_t kSpriteRecord = 48;
constexpr size_t kSpriteFields = 20; // type .. width
// The two parts cover 28 of the 48 bytes of a sprite record. The other 20 are not written and stay
// zero.
constexpr size_t kSpriteLook = 8;    // flags, blend, line byte, green and blue of both colours

// Writes past the end grow the buffer with zeros, so the same helper patches a body of fixed size
// and appends to a growing one. 0x1234 becomes 12 34 when `be` is set and 34 12 otherwise.
void Put16At(Bytes &b, size_t at, uint32_t v, bool be) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at + (be ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    b[at + (be ? 1 : 0)] = static_cast<uint8_t>(v);
}
// Both halves go through Put16At, so 0x11223344 in little-endian order becomes 44 33 22 11. There
// the high half is written first, at `at` + 2, which may grow the buffer before the low half fills
// the gap.
void Put32At(Bytes &b, size_t at, uint32_t v, bool be) {
    Put16At(b, at + (be ? 0 : 2), v >> 16, be);
    Put16At(b, at + (be ? 2 : 0), v & 0xFFFF, be);
}
// Appending is fixed to big-endian order: the bodies built with these helpers do not follow the
// container's byte order.
void Add16(Bytes &b, uint32_t v) { Put16At(b, b.size(), v, true); }
void Add32(Bytes &b, uint32_t v) { Put32At(b, b.size(), v, true); }
void Append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// A counted text: length byte, characters, and a NUL when asked.
Bytes Counted(const std::string &text, bool nul) {
    // The cap keeps the length within its single byte; longer text is cut. The length leaves out
    // the NUL, so "Ab" with a NUL is stored as 02 41 62 00.
    const size_t n = std::min<size_t>(text.size(), 254);
    Bytes out(1 + n + (nul ? 1 : 0), 0);
    out[0] = static_cast<uint8_t>(n);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + 1);
    return out;
}

// A stored indexed list: header size, owner words (16 or 32 bits), a 16-bit
// count, count + 1 offsets from the data start, the items.
Bytes StoredList(const std::vector<uint32_t> &ownerWords, int width, const std::vector<Bytes> &items) {
    Bytes out;
    // The header size counts itself and the owner words, and so gives the position of the item
    // count: four 4-byte words make 20, four 2-byte words make 12.
    Add32(out, static_cast<uint32_t>(4 + ownerWords.size() * static_cast<size_t>(width)));
    for (uint32_t w : ownerWords) {
        if (width == 2) Add16(out, w);
        else Add32(out, w);
    }
    Add16(out, static_cast<uint32_t>(items.size()));
    // Offsets are running sums without padding. Items of 3, 0 and 5 bytes give 0, 3, 3, 8: an
    // empty item repeats its offset, and the last value is the end of the data.
    uint32_t at = 0;
    Add32(out, 0);
    for (const Bytes &item : items) {
        at += static_cast<uint32_t>(item.size());
        Add32(out, at);
    }
    for (const Bytes &item : items) Append(out, item);
    return out;
}

// Builds a 12-byte head of type, info size and type record size, then the two parts themselves.
// The attribute fields are the items of a StoredList, so a field's number is its item index.
Bytes MemberRecord(const FixtureMember &m) {
    // All 22 slots exist even when unset; an unset field is an empty item, which keeps the later
    // field numbers in place.
    std::vector<Bytes> items(22);
    items[0] = Bytes(m.text.begin(), m.text.end());
    items[1] = Counted(m.name, false);
    if (!m.linkedPath.empty()) {
        // Splits at the last '/', and the folder keeps its slash: "media/a/ball.bmp" gives
        // "media/a/" and "ball.bmp". A path without a slash gets an empty folder text, still
        // stored as a length byte and a NUL.
        const size_t slash = m.linkedPath.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : m.linkedPath.substr(0, slash + 1);
        const std::string file = slash == std::string::npos ? m.linkedPath : m.linkedPath.substr(slash + 1);
        items[2] = Counted(folder, true);
        items[3] = Counted(file, true);
    }
    // This runs last, so an entry numbered 0 to 3 replaces the text, name or path set above. The
    // bytes go in as given, with no length byte added, and numbers outside 0 to 21 are ignored.
    for (const auto &[field, bytes] : m.fields)
        if (field >= 0 && static_cast<size_t>(field) < items.size()) items[static_cast<size_t>(field)] = bytes;
    Bytes info = StoredList({0, 0, m.attrFlags, 0}, 4, items);
    Bytes out;
    Add32(out, m.type);
    Add32(out, static_cast<uint32_t>(info.size()));
    Add32(out, static_cast<uint32_t>(m.typeRecord.size()));
    Append(out, info);
    Append(out, m.typeRecord);
    return out;
}

// The member table: one chunk index per member number from the first on, 0 for a gap.
Bytes MemberTable(const FixtureMovie &movie, const std::vector<int32_t> &indexes) {
    // Starting from firstMember gives the table at least one slot, even for a cast without
    // members.
    uint16_t last = movie.firstMember;
    for (const FixtureMember &m : movie.members) last = std::max(last, m.number);
    Bytes out(4u * static_cast<size_t>(last - movie.firstMember + 1), 0);
    for (size_t k = 0; k < movie.members.size(); ++k) {
        // With firstMember 1 and members 1 and 3 the table has 12 bytes, and the middle word stays
        // 0. A member numbered below firstMember gets no slot, and of two with the same number the
        // later one stands.
        int32_t slot = movie.members[k].number - movie.firstMember;
        if (slot >= 0) Put32At(out, 4u * static_cast<size_t>(slot), static_cast<uint32_t>(indexes[k]), true);
    }
    return out;
}

// Returns 0 for a cast without members, so that the default firstMember of 1 gives the empty range
// 1 to 0 in the configuration and the cast list. MemberTable computes its own last number because
// it needs at least one slot.
uint16_t LastMember(const FixtureMovie &movie) {
    uint16_t last = 0;
    for (const FixtureMember &m : movie.members) last = std::max(last, m.number);
    return last;
}

// Ties a chunk to its owner: `child` is the chunk's map index, `owner` is either a movie or cast
// id or the map index of a member's record.
struct Key {
    int32_t child;
    int32_t owner;
    uint32_t tag;
};

// Takes the keys by value, so the sort leaves the caller's list alone. Entries with equal owner
// and tag, such as two media chunks of one kind on one member, have no guaranteed order between
// them.
Bytes KeyTable(std::vector<Key> keys, bool be) {
    // Sorted by owner, then tag, both compared as signed words.
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.owner != b.owner) return a.owner < b.owner;
        return static_cast<int32_t>(a.tag) < static_cast<int32_t>(b.tag);
    });
    // A 12-byte head, then 12 bytes per key. Unlike the other bodies this one follows `be`, which
    // must match the order given to FixtureContainerBytes, since that function copies bodies
    // unchanged.
    Bytes out(12 + 12 * keys.size(), 0);
    Put16At(out, 0, 12, be);
    Put16At(out, 2, 12, be);
    Put32At(out, 4, static_cast<uint32_t>(keys.size()), be);
    Put32At(out, 8, static_cast<uint32_t>(keys.size()), be);
    for (size_t k = 0; k < keys.size(); ++k) {
        Put32At(out, 12 + 12 * k, static_cast<uint32_t>(keys[k].child), be);
        Put32At(out, 16 + 12 * k, static_cast<uint32_t>(keys[k].owner), be);
        Put32At(out, 20 + 12 * k, keys[k].tag, be);
    }
    return out;
}

// Chunks of one cast: its member table under `owner` and one record per
// member, given indexes from `next` on.
void CastChunks(const FixtureMovie &movie, int32_t owner, int32_t &next, std::vector<FixtureChunkData> &chunks,
                std::vector<Key> &keys, std::vector<int32_t> *records = nullptr) {
    // The table is stored before the records but holds their indexes, so all indexes are handed
    // out first. With `next` at 7 and three members the table is 7, the records are 8, 9 and 10,
    // and `next` ends at 11.
    std::vector<int32_t> indexes;
    int32_t tableIndex = next++;
    for (size_t k = 0; k < movie.members.size(); ++k) indexes.push_back(next++);
    chunks.push_back({tableIndex, kTagMemberTable, MemberTable(movie, indexes)});
    // The table alone gets a key. The records are found through the table's slots, so they need no
    // entry here.
    keys.push_back({tableIndex, owner, kTagMemberTable});
    for (size_t k = 0; k < movie.members.size(); ++k)
        chunks.push_back({indexes[k], kTagMember, MemberRecord(movie.members[k])});
    if (records != nullptr) *records = indexes;
}

// The members' own media chunks, each owned by its member's record.
void MemberMediaChunks(const FixtureMovie &movie, const std::vector<int32_t> &records, int32_t &next,
                       std::vector<FixtureChunkData> &chunks, std::vector<Key> &keys) {
    // The key's owner is the map index of the member's record, not the member number, so `records`
    // must run parallel to movie.members, as CastChunks fills it.
    for (size_t k = 0; k < movie.members.size() && k < records.size(); ++k)
        for (const FixtureMedia &media : movie.members[k].media) {
            chunks.push_back({next, media.tag, media.body});
            keys.push_back({next, records[k], media.tag});
            ++next;
        }
}

} // namespace

FixtureBytes FixtureConfigBody(const FixtureMovie &movie, uint16_t firstMember, uint16_t lastMember) {
    // The body starts zeroed at its full size, so bytes without a line below are stored as 0. The
    // first word repeats that size and must change with it.
    Bytes b(84, 0);
    Put16At(b, 0, 84, true);
    Put16At(b, 2, movie.fileVersion, true);
    // The casts keep the bit pattern of negative stage coordinates: -1 is stored as FF FF.
    Put16At(b, 4, static_cast<uint16_t>(movie.stageTop), true);
    Put16At(b, 6, static_cast<uint16_t>(movie.stageLeft), true);
    Put16At(b, 8, static_cast<uint16_t>(movie.stageBottom), true);
    Put16At(b, 10, static_cast<uint16_t>(movie.stageRight), true);
    Put16At(b, 12, firstMember, true);
    Put16At(b, 14, lastMember, true);
    // The colour is not stored in one run: green and blue go to 18 and 19, the RGB flag to 26, and
    // red or the palette index to 27.
    b[18] = movie.stageColor[1];
    b[19] = movie.stageColor[2];
    b[26] = movie.stageColor[3] != 0 ? 1 : 0;
    b[27] = movie.stageColor[0];
    Put16At(b, 28, movie.depth, true);
    Put16At(b, 36, movie.writerVersion, true);
    b[53] = 80;
    Put16At(b, 54, movie.tempo, true);
    Put16At(b, 56, 2, true);
    Put32At(b, 60, 60, true);
    Put16At(b, 76, 0xFFFF, true); // the built-in system palette
    Put16At(b, 78, 0xFFFF, true);
    b[80] = movie.streamingMode;
    Put16At(b, 82, movie.preloadFrames, true);
    return b;
}

namespace {

// The spans of the score list: one per sprite or frame script that has
// behaviours, numbered 3, 6, 9 ... (each owns its record, its behaviour
// entries and an empty item), their parameter texts after them.
struct SpanPlan {
    // `slot` is 0 for a frame script and channel + 5 for a sprite. `behaviours` points into the
    // movie the plan was made from, so that movie must outlive the plan and stay unchanged.
    // `number` is the span's item index in the score list.
    struct Span {
        int32_t slot, first, last;
        const std::vector<FixtureBehaviour> *behaviours;
        uint32_t number;
    };
    std::vector<Span> spans;
    // Both frame bounds are inclusive. Where spans of one slot overlap, the first in sorted order
    // wins; 0 means that no span covers the frame.
    uint32_t SpanOf(int32_t slot, int32_t frame) const {
        for (const Span &sp : spans)
            if (sp.slot == slot && frame >= sp.first && frame <= sp.last) return sp.number;
        return 0;
    }
};

// Gives the rank of slots whose spans start on the same frame. Slots 0 to 5 map one to one onto
// ranks 0 to 5, so the frame script (slot 0) comes after the other low slots and still before the
// sprites, whose slots start at 6.
int32_t ChannelOrder(int32_t slot) {
    switch (slot) {
    case 1: return 0;
    case 5: return 1;
    case 2: return 2;
    case 4: return 3;
    case 3: return 4;
    case 0: return 5;
    default: return slot;
    }
}

// Collects the spans, sorts them and only then numbers them, because a number is a position in the
// sorted list. FixtureScoreBody writes these numbers into the frames while SpanItems lays out the
// items they name, so both must use the same plan.
SpanPlan PlanSpans(const FixtureMovie &movie) {
    SpanPlan plan;
    for (const FixtureFrameScript &f : movie.frameScripts)
        if (!f.behaviours.empty()) plan.spans.push_back({0, f.firstFrame, f.lastFrame, &f.behaviours, 0});
    // Sprites outside the score's channels are left out here, as they are when the frames are
    // written. The last frame is cut to the movie's length because a sprite may run to a huge
    // frame number, as the default one does with 1 << 30.
    for (const FixtureSprite &sp : movie.sprites)
        if (!sp.behaviours.empty() && sp.channel >= 1 && sp.channel <= movie.channels)
            plan.spans.push_back(
                {sp.channel + 5, sp.firstFrame, std::min(sp.lastFrame, movie.frames), &sp.behaviours, 0});
    std::stable_sort(plan.spans.begin(), plan.spans.end(), [](const SpanPlan::Span &a, const SpanPlan::Span &b) {
        return a.first != b.first ? a.first < b.first : ChannelOrder(a.slot) < ChannelOrder(b.slot);
    });
    // Item 0 is the frame data, 1 the index and 2 an empty item, so the first span's record is
    // item 3. The step of 3 matches the three items SpanItems pushes per span.
    for (size_t i = 0; i < plan.spans.size(); ++i) plan.spans[i].number = static_cast<uint32_t>(3 + 3 * i);
    return plan;
}

// Items 1.. of the score list: the index, an empty item, the spans' items
// and the parameter texts.
std::vector<Bytes> SpanItems(const SpanPlan &plan) {
    std::vector<Bytes> items;
    Bytes index;
    Add32(index, static_cast<uint32_t>(plan.spans.size()));
    for (const SpanPlan::Span &sp : plan.spans) Add32(index, sp.number);
    items.push_back(index);
    items.push_back(Bytes{});
    std::vector<Bytes> texts;
    // The texts start after the spans' items: two spans fill items 3 to 8, so the first text is
    // item 9. Numbers are handed out in the order the texts are collected, and that order must be
    // kept when they are appended below.
    uint32_t nextText = static_cast<uint32_t>(3 + 3 * plan.spans.size());
    for (const SpanPlan::Span &sp : plan.spans) {
        // The record is eleven 32-bit words, 44 bytes, in which only the frame range and the slot
        // can be nonzero.
        Bytes record;
        Add32(record, static_cast<uint32_t>(sp.first));
        Add32(record, static_cast<uint32_t>(sp.last));
        Add32(record, 0);
        Add32(record, 0);
        Add32(record, static_cast<uint32_t>(sp.slot));
        for (int w = 0; w < 5; ++w) Add32(record, 0);
        Add32(record, 0); // keyframe 0
        Bytes entries;
        // Eight bytes per behaviour: cast index, member and the item number of its parameter text.
        // 0 can stand for no text because item 0 is the frame data.
        for (const FixtureBehaviour &b : *sp.behaviours) {
            Add16(entries, b.castIndex);
            Add16(entries, b.member);
            if (b.parameters.empty()) {
                Add32(entries, 0);
            } else {
                Add32(entries, nextText++);
                texts.emplace_back(b.parameters.begin(), b.parameters.end());
            }
        }
        items.push_back(record);
        items.push_back(entries);
        items.push_back(Bytes{});
    }
    for (Bytes &t : texts) items.push_back(t);
    return items;
}

} // namespace

// Builds the full channel buffer for each frame and stores only the parts that differ from the
// frame before. The result becomes item 0 of a list whose other items come from SpanItems.
FixtureBytes FixtureScoreBody(const FixtureMovie &movie) {
    const SpanPlan plan = PlanSpans(movie);
    const size_t bufferSize = kFirstSprite + kSpriteRecord * static_cast<size_t>(std::max(movie.channels, 0));
    // `previous` starts as zeros, so the first frame is stored as its difference from an empty
    // buffer.
    Bytes previous(bufferSize, 0), records;
    for (int32_t f = 1; f <= movie.frames; ++f) {
        // Starting from the last frame makes tempo and transition settings carry on until another
        // one replaces them. Sounds, frame scripts and sprites have ranges that end, so their
        // bytes are cleared and filled again for each frame.
        Bytes current = previous;
        for (const FixtureTempo &t : movie.tempos) {
            if (t.frame != f) continue;
            Put16At(current, kTempoField, t.value, true);
            current[kTempoField + 2] = static_cast<uint8_t>(t.code);
        }
        for (int32_t channel = 1; channel <= 2; ++channel) {
            const size_t at = channel == 1 ? kSound1Field : kSound2Field;
            // Clearing first ends a sound once its last frame has passed; without it the copied
            // bytes would keep it in the channel.
            std::fill(current.begin() + static_cast<std::ptrdiff_t>(at),
                      current.begin() + static_cast<std::ptrdiff_t>(at + 4), 0);
            for (const FixtureSound &s : movie.sounds) {
                if (s.channel != channel || f < s.firstFrame || f > s.lastFrame) continue;
                Put16At(current, at, s.castIndex, true);
                Put16At(current, at + 2, s.member, true);
            }
        }
        for (const FixtureTransition &t : movie.transitions) {
            if (t.frame != f) continue;
            Put16At(current, kTransitionField, t.castIndex, true);
            Put16At(current, kTransitionField + 2, t.member, true);
        }
        std::fill(current.begin(), current.begin() + 8, 0);
        for (const FixtureFrameScript &fs : movie.frameScripts) {
            if (f < fs.firstFrame || f > fs.lastFrame || fs.behaviours.empty()) continue;
            // The channel has room for one script and names the first behaviour. The others are
            // reached through the span number in the next four bytes.
            Put16At(current, 0, fs.behaviours[0].castIndex, true);
            Put16At(current, 2, fs.behaviours[0].member, true);
            Put32At(current, 4, plan.SpanOf(0, f), true);
        }
        // Every sprite's channel is cleared first, so that two sprites that
        // follow each other in one channel do not clear each other.
        for (const FixtureSprite &s : movie.sprites) {
            if (s.channel < 1 || s.channel > movie.channels) continue;
            size_t at = kFirstSprite + kSpriteRecord * static_cast<size_t>(s.channel - 1);
            std::fill(current.begin() + static_cast<std::ptrdiff_t>(at),
                      current.begin() + static_cast<std::ptrdiff_t>(at + kSpriteFields + kSpriteLook), 0);
        }
        for (const FixtureSprite &s : movie.sprites) {
            if (s.channel < 1 || s.channel > movie.channels) continue;
            size_t at = kFirstSprite + kSpriteRecord * static_cast<size_t>(s.channel - 1);
            // Both ends of the range are inclusive. Where two sprites overlap in one channel, the
            // later one in the list overwrites the earlier.
            if (f < s.firstFrame || f > s.lastFrame) continue;
            current[at] = s.type;
            current[at + 1] = s.ink;
            current[at + 2] = s.fore;
            current[at + 3] = s.back;
            Put16At(current, at + 4, s.castIndex, true);
            Put16At(current, at + 6, s.member, true);
            Put32At(current, at + 8, plan.SpanOf(s.channel + 5, f), true);
            // Places are computed from the first frame, not added up. The default sprite starts at
            // locH 20 with stepH 2, so on frame 4 it is at 20 + 2 * 3 = 26.
            Put16At(current, at + 12, static_cast<uint16_t>(s.locV + s.stepV * (f - s.firstFrame)), true);
            Put16At(current, at + 14, static_cast<uint16_t>(s.locH + s.stepH * (f - s.firstFrame)), true);
            Put16At(current, at + 16, static_cast<uint16_t>(s.height), true);
            Put16At(current, at + 18, static_cast<uint16_t>(s.width), true);
            current[at + 20] = s.flags;
            current[at + 21] = s.blend;
            current[at + 22] = s.line;
            current[at + 24] = s.foreGreen;
            current[at + 25] = s.backGreen;
            current[at + 26] = s.foreBlue;
            current[at + 27] = s.backBlue;
        }
        // The frame record: the tempo field and each sprite's fields where they changed.
        Bytes body;
        // Appends length, buffer offset and bytes of one part, or nothing if it equals the last
        // frame. One changed byte stores the whole part.
        auto entry = [&](size_t at, size_t n) {
            if (std::equal(current.begin() + static_cast<std::ptrdiff_t>(at),
                           current.begin() + static_cast<std::ptrdiff_t>(at + n),
                           previous.begin() + static_cast<std::ptrdiff_t>(at)))
                return;
            Add16(body, static_cast<uint32_t>(n));
            Add16(body, static_cast<uint32_t>(at));
            body.insert(body.end(), current.begin() + static_cast<std::ptrdiff_t>(at),
                        current.begin() + static_cast<std::ptrdiff_t>(at + n));
        };
        // The calls run in rising buffer offset, which is why sound channel 2 (144) comes before
        // channel 1 (192).
        entry(0, 8);
        entry(kTempoField, 4);
        entry(kTransitionField, 4);
        entry(kSound2Field, 4);
        entry(kSound1Field, 4);
        for (int32_t c = 1; c <= movie.channels; ++c) {
            // The record is compared in two parts, so a sprite that only moves costs 4 + 20 bytes
            // per frame and its look is not repeated.
            entry(kFirstSprite + kSpriteRecord * static_cast<size_t>(c - 1), kSpriteFields);
            entry(kFirstSprite + kSpriteRecord * static_cast<size_t>(c - 1) + kSpriteFields, kSpriteLook);
        }
        // The length counts its own two bytes. In the default movie frame 1 has 8 bytes of tempo
        // and 24 of sprite, so it stores 34; a frame without changes is just the word 2.
        Add16(records, static_cast<uint32_t>(body.size() + 2));
        Append(records, body);
        previous = current;
    }
    Bytes frameData;
    // The 20 covers the fields written here, from this total through the channel count. It is also
    // stored next, as the place where the records begin.
    Add32(frameData, static_cast<uint32_t>(20 + records.size()));
    Add32(frameData, 20);
    Add32(frameData, static_cast<uint32_t>(std::max(movie.frames, 0)));
    Add16(frameData, 13);
    Add16(frameData, kSpriteRecord);
    Add16(frameData, 1006);
    Add16(frameData, static_cast<uint32_t>(std::max(movie.channels, 0)));
    Append(frameData, records);

    // The stored score list: total size, flags -3, table offset 12, count,
    // table capacity, data capacity, offsets, items padded to 4 bytes.
    std::vector<Bytes> items = {frameData};
    // The frame data must stay in front: the numbers from PlanSpans and SpanItems count it as item
    // 0.
    for (Bytes &item : SpanItems(plan)) items.push_back(item);
    Bytes data;
    std::vector<uint32_t> offsets;
    // Each offset is taken before its item is added, and the padding puts the next one on a
    // multiple of 4. The difference of two offsets is thus the padded length: an item of 5 bytes
    // spans 8.
    for (const Bytes &item : items) {
        offsets.push_back(static_cast<uint32_t>(data.size()));
        Append(data, item);
        while (data.size() % 4 != 0) data.push_back(0);
    }
    offsets.push_back(static_cast<uint32_t>(data.size()));
    // These four bytes lie behind the end offset, so they belong to no item, but the data size and
    // the total include them.
    data.insert(data.end(), 4, 0);
    const uint32_t n = static_cast<uint32_t>(items.size());
    Bytes out;
    // 24 bytes of head fields, n + 1 offsets, then the data. A movie without spans still has three
    // items (frame data, an index holding the count 0, an empty item) and so four offsets.
    Add32(out, static_cast<uint32_t>(24 + 4 * (n + 1) + data.size()));
    Add32(out, 0xFFFFFFFDu);
    Add32(out, 12);
    Add32(out, n);
    Add32(out, n + 1);
    Add32(out, static_cast<uint32_t>(data.size()));
    for (uint32_t o : offsets) Add32(out, o);
    Append(out, data);
    return out;
}

// Adds chunks in the order of their map indexes while collecting a key for those that have an
// owner. The key table needs the full list of keys, so it is built last and put in front.
std::vector<FixtureChunkData> FixtureMovieChunks(const FixtureMovie &movie) {
    std::vector<FixtureChunkData> chunks;
    std::vector<Key> keys;
    // Index 3 is kept for the key table.
    int32_t next = 4;
    // Adds a chunk and its key under the same index, owned by the movie.
    auto keyed = [&](uint32_t tag, Bytes body) {
        chunks.push_back({next, tag, std::move(body)});
        keys.push_back({next, kMovieOwner, tag});
        ++next;
    };
    keyed(kTagConfig, FixtureConfigBody(movie, movie.firstMember, LastMember(movie)));

    // The cast list: four items per cast {name, path, preload mode, {first, last, owner}}.
    std::vector<Bytes> items = {Bytes{}};
    auto range = [](uint16_t first, uint16_t last, uint32_t owner) {
        Bytes r;
        Add16(r, first);
        Add16(r, last);
        Add32(r, owner);
        return r;
    };
    items.push_back(Counted(movie.castName, true));
    items.push_back(Bytes{});
    items.push_back(Bytes{0, 0});
    // Holds the same member range as the configuration, and the owner id under which CastChunks
    // keys the member table, so the three must agree.
    items.push_back(range(movie.firstMember, LastMember(movie), static_cast<uint32_t>(movie.castOwner)));
    for (const FixtureExternalCast &e : movie.externalCasts) {
        items.push_back(Counted(e.name, true));
        items.push_back(Counted(e.path, false));
        Bytes mode;
        Add16(mode, e.preloadMode);
        items.push_back(mode);
        // An external cast gets the empty range 1 to 0, as its members are not known here. The
        // owner 1024 matches the id FixtureCastChunks gives the member table in the cast's own
        // file.
        items.push_back(range(1, 0, 1024));
    }
    const uint32_t casts = 1 + static_cast<uint32_t>(movie.externalCasts.size());
    // The second owner word is the number of casts, the internal one included. With four 2-byte
    // words the list's header size is 12.
    keyed(kTagCastList, StoredList({0, casts, 4, 0}, 2, items));
    keyed(kTagScore, FixtureScoreBody(movie));
    std::vector<int32_t> records;
    CastChunks(movie, movie.castOwner, next, chunks, keys, &records);
    if (movie.mediaBytes > 0 && !movie.members.empty()) {
        // Media chunks belong to their member's record chunk.
        const int32_t first = chunks.back().index - static_cast<int32_t>(movie.members.size()) + 1;
        const size_t count = movie.mediaForEveryMember ? movie.members.size() : 1;
        for (size_t m = 0; m < count; ++m) {
            Bytes media(movie.mediaBytes);
            // A repeatable pattern that differs between members: the first one's bytes start 3,
            // 10, 17 and the second one's 4, 11, 18, wrapping at 256.
            for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<uint8_t>(i * 7 + 3 + m);
            chunks.push_back({next, FixtureTag('B', 'I', 'T', 'D'), media});
            keys.push_back({next, first + static_cast<int32_t>(m), FixtureTag('B', 'I', 'T', 'D')});
            ++next;
        }
    }
    MemberMediaChunks(movie, records, next, chunks, keys);
    for (const FixtureKeyedChunk &extra : movie.extraChunks) {
        // Owners 0 and -1 are shorthands for the movie and the internal cast. Other values go in
        // as given, so a member's record index can be used too.
        const int32_t owner = extra.owner == 0 ? kMovieOwner : extra.owner == -1 ? movie.castOwner : extra.owner;
        chunks.push_back({next, extra.tag, extra.body});
        keys.push_back({next, owner, extra.tag});
        ++next;
    }
    // With the key table in front, the chunk at position k has index 3 + k, which
    // FixtureContainerBytes counts on.
    chunks.insert(chunks.begin(), {3, kTagKey, KeyTable(keys, movie.bigEndian)});
    return chunks;
}

// Has no cast list or score, so the configuration is 4, the member table 5 and the records start
// at 6. The mediaBytes and extraChunks settings are not read here; members' own media chunks are
// written.
std::vector<FixtureChunkData> FixtureCastChunks(const FixtureMovie &cast) {
    std::vector<FixtureChunkData> chunks;
    std::vector<Key> keys;
    int32_t next = 4;
    chunks.push_back({next, kTagConfig, FixtureConfigBody(cast, cast.firstMember, LastMember(cast))});
    keys.push_back({next, kMovieOwner, kTagConfig});
    ++next;
    std::vector<int32_t> records;
    CastChunks(cast, kMovieOwner, next, chunks, keys, &records);
    MemberMediaChunks(cast, records, next, chunks, keys);
    chunks.insert(chunks.begin(), {3, kTagKey, KeyTable(keys, cast.bigEndian)});
    return chunks;
}

// Works out all offsets first, then fills a buffer of the final size. Map entries go by position
// and the `index` field is not looked at, so the chunks must already be in index order from 3 on.
FixtureBytes FixtureContainerBytes(const std::vector<FixtureChunkData> &chunks, bool be, bool mapFirst, uint32_t form) {
    // The 3 counts the map's entries for the file header, the imap chunk and the map itself. Two
    // spare entries follow and stay zero, so eight chunks give 11 used, a capacity of 13 and a map
    // length of 24 + 20 * 13 = 284.
    const int32_t used = 3 + static_cast<int32_t>(chunks.size());
    const int32_t capacity = used + 2;
    const uint32_t mapLength = 24 + 20 * static_cast<uint32_t>(capacity);
    // Places first: the map after the header or after the last chunk.
    uint32_t at = 44 + (mapFirst ? 8 + mapLength : 0);
    // Chunks start at 44, after the 12-byte header and the imap chunk of 8 + 24 bytes, or behind
    // the map when it comes first. A body of odd size gets a padding byte that its stored length
    // leaves out: 5 bytes take 8 + 5 + 1 = 14.
    std::vector<uint32_t> offsets;
    for (const FixtureChunkData &ch : chunks) {
        offsets.push_back(at);
        at += 8 + static_cast<uint32_t>(ch.body.size());
        at += at & 1;
    }
    const uint32_t mapOffset = mapFirst ? 44 : at;
    const uint32_t end = mapFirst ? at : mapOffset + 8 + mapLength;

    Bytes b(end, 0);
    Put32At(b, 0, kTagRIFX, be);
    Put32At(b, 4, end - 8, be);
    Put32At(b, 8, form, be);
    Put32At(b, 12, kTagImap, be);
    Put32At(b, 16, 24, be);
    Put32At(b, 20, 1, be);
    // This offset leads a reader to the map wherever it was placed. Like the offsets in the map
    // entries, it points at the chunk's tag, not at its body.
    Put32At(b, 24, mapOffset, be);
    Put32At(b, 28, 1850, be);
    for (size_t k = 0; k < chunks.size(); ++k) {
        Put32At(b, offsets[k], chunks[k].tag, be);
        Put32At(b, offsets[k] + 4, static_cast<uint32_t>(chunks[k].body.size()), be);
        // Bodies are copied as they are; `be` affects the container's own fields only.
        std::copy(chunks[k].body.begin(), chunks[k].body.end(), b.begin() + offsets[k] + 8);
    }
    Put32At(b, mapOffset, kTagMmap, be);
    Put32At(b, mapOffset + 4, mapLength, be);
    const size_t m = mapOffset + 8;
    Put16At(b, m, 24, be);
    Put16At(b, m + 2, 20, be);
    Put32At(b, m + 4, static_cast<uint32_t>(capacity), be);
    Put32At(b, m + 8, static_cast<uint32_t>(used), be);
    Put32At(b, m + 12, 0xFFFFFFFFu, be);
    Put32At(b, m + 16, 0xFFFFFFFFu, be);
    Put32At(b, m + 20, 0xFFFFFFFFu, be);
    // An entry takes 20 bytes, of which the first 12 are set here and the rest stay zero.
    auto entry = [&](int32_t i, uint32_t tag, uint32_t length, uint32_t offset) {
        const size_t e = m + 24 + 20 * static_cast<size_t>(i);
        Put32At(b, e, tag, be);
        Put32At(b, e + 4, length, be);
        Put32At(b, e + 8, offset, be);
    };
    entry(0, kTagRIFX, end - 8, 0);
    entry(1, kTagImap, 24, 12);
    entry(2, kTagMmap, mapLength, mapOffset);
    for (size_t k = 0; k < chunks.size(); ++k)
        entry(3 + static_cast<int32_t>(k), chunks[k].tag, static_cast<uint32_t>(chunks[k].body.size()), offsets[k]);
    return b;
}

FixtureBytes FixtureMovieBytes(const FixtureMovie &movie) {
    return FixtureContainerBytes(FixtureMovieChunks(movie), movie.bigEndian, movie.mapFirst);
}

FixtureBytes FixtureCastBytes(const FixtureMovie &cast) {
    return FixtureContainerBytes(FixtureCastChunks(cast), cast.bigEndian, cast.mapFirst);
}

FixtureSprite FixtureShapeSprite(int32_t channel, int32_t first, int32_t last, uint16_t castIndex, int16_t left,
                                 int16_t top, int16_t w, int16_t h, int16_t stepH, uint8_t r, uint8_t g, uint8_t b) {
    // The initialiser follows the field order of FixtureSprite, vertical before horizontal, so top
    // and left, and h and w, change places against the parameters. The member is fixed at 1.
    FixtureSprite s{channel, first, last, castIndex, 1, top, left, h, w, stepH};
    s.type = 2;
    s.fore = r;
    s.foreGreen = g;
    s.foreBlue = b;
    s.flags = 0x30;
    return s;
}

// The record has 32 bytes: 6 zeros, three FFFF words, six words with the height 20 before the
// width 160, and 8 zeros.
FixtureBytes FixtureFieldRecord() {
    Bytes b(6, 0);
    for (int i = 0; i < 3; ++i) Add16(b, 0xFFFF);
    for (uint32_t v : {0u, 0u, 0u, 20u, 160u, 0u}) Add16(b, v);
    b.insert(b.end(), 8, 0);
    return b;
}

FixtureBytes FixtureStxt(const std::string &text) {
    Bytes b;
    // The 12 is the size of the three words here, so the text begins at offset 12. The second word
    // is its length in bytes.
    Add32(b, 12);
    Add32(b, static_cast<uint32_t>(text.size()));
    Add32(b, 0);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

bool WriteFixtureFile(const std::string &path, const FixtureBytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the condition so that the file is closed even after a failed write.
    // Its result counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}
