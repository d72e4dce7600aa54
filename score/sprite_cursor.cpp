// Sprite and stage cursors.
#include "score/sprite_cursor.h"

#include <cstring>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "score/frame_messages.h"
#include "score/score_player.h"

#include "platform/image.h"
#include "platform/memory.h"
#include "platform/ui.h"

namespace {

constexpr int32_t kKindBuiltIn = 1, kKindCustom = 2, kKindResource = 3;
constexpr int32_t kCursorSide = 16;

// An Annex cursor object as the cursor slots hold it: a component interface
// whose third method is its release.
struct AnnexCursorMethods {
    void *queryInterface;
    void *addRef;
    uint32_t (*release)(void *self);
};
struct AnnexCursorObject {
    const AnnexCursorMethods *methods;
};

MovieRecord *RecordOf(StageContext *stage) { return stage->movie != nullptr ? stage->movie->record : nullptr; }

int32_t ChannelCount(StageContext *stage) {
    const int32_t last = stage->lastChannel > 0 ? stage->lastChannel : kStageChannels - 1;
    return last < kStageChannels - 1 ? last : kStageChannels - 1;
}

// The member that a cursor's cast library and member words name. They are
// the engine's numbers (the sprite's cursor property reads them back as
// such), not the movie's cast indexes; library 0 is the movie's first cast.
CastMember *SpecMember(StageContext *stage, uint16_t castLib, uint16_t member) {
    MovieRecord *record = RecordOf(stage);
    if (record == nullptr || stage->movie->session == nullptr || member == 0 || member > 32767) return nullptr;
    if (castLib == 0) return GetMemberByMovieRef(record, static_cast<uint32_t>(member) << 16 | 1u);
    return GetMemberByRef(stage->movie->session, static_cast<uint32_t>(member) << 16 | castLib);
}

// The 1-bit image of a bitmap member that can be a cursor, null otherwise.
KvlImage *CursorImage(StageContext *stage, CastMember *member) {
    if (member == nullptr || (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle)) return nullptr;
    if (BitmapDataOf(member)->depth != 1) return nullptr;
    MovieRecord *record = RecordOf(stage);
    KvlImage *image = BitmapMemberImage(record != nullptr ? record->player : nullptr, member);
    return image != nullptr && image->depth == 1 ? image : nullptr;
}

// 16 rows of 16 pixels of a 1-bit image, from its top left corner.
void PutBits(KvlImage *image, uint8_t *out) {
    KvlPixels p{};
    if (!KvlImageBeginPixels(image, &p)) return;
    for (int32_t y = 0; y < kCursorSide && y < image->height; ++y) {
        uint32_t row = 0;
        for (int32_t x = 0; x < kCursorSide && x < image->width; ++x)
            if (KvlPixelGet(p, x, y) & 1) row |= 0x8000u >> x;
        out[2 * y] = static_cast<uint8_t>(row >> 8);
        out[2 * y + 1] = static_cast<uint8_t>(row);
    }
    KvlImageEndPixels(image);
}

// A cursor record made from the cursor's member (and mask); null when the
// member cannot be a cursor. The hot spot is the member's registration
// point, or the middle when that lies outside the cursor.
KvlHandle MakeMemberCursor(StageContext *stage, const CursorSpec &spec) {
    CastMember *member = SpecMember(stage, spec.castLib, spec.member);
    KvlImage *image = CursorImage(stage, member);
    if (image == nullptr) return nullptr;
    KvlImage *mask =
        spec.maskMember != 0 ? CursorImage(stage, SpecMember(stage, spec.maskCastLib, spec.maskMember)) : nullptr;
    KvlHandle h = KvlNewHandle(kKvlCursorRecordBytes);
    if (h == nullptr) return nullptr;
    auto *record = static_cast<uint8_t *>(KvlHandleData(h));
    std::memset(record, 0, kKvlCursorRecordBytes);
    PutBits(image, record);
    PutBits(mask != nullptr ? mask : image, record + 32);
    const BitmapTypeData *d = BitmapDataOf(member);
    int32_t h0 = d->regX, v0 = d->regY;
    if (h0 > kCursorSide || v0 > kCursorSide) h0 = v0 = 8;
    record[64] = static_cast<uint8_t>(v0 >> 8);
    record[65] = static_cast<uint8_t>(v0);
    record[66] = static_cast<uint8_t>(h0 >> 8);
    record[67] = static_cast<uint8_t>(h0);
    return h;
}

bool SameMember(const CursorRecord &r, const CursorSpec &spec) {
    return r.kind == kKindCustom && r.words[0] == spec.castLib && r.words[1] == spec.member &&
           r.words[2] == spec.maskCastLib && r.words[3] == spec.maskMember;
}

// Script numbers 1-4 and 200 name built-in cursors.
int32_t BuiltInOf(int32_t number) {
    switch (number) {
    case -1:
    case 0: return kKvlCursorArrow;
    case 1: return kKvlCursorText;
    case 2: return kKvlCursorCross;
    case 3: return kKvlCursorThickCross;
    case 4: return kKvlCursorBusy;
    case 200: return kKvlCursorNone;
    default: return 0;
    }
}

} // namespace

void SetSpriteCursor(StageContext *stage, int32_t channel, const CursorSpec *spec) {
    if (stage == nullptr || spec == nullptr || channel < 0 || channel > ChannelCount(stage)) return;
    ReleaseStageAnnexCursor(stage);
    CursorRecord &slot = stage->slots[channel].cursor;
    // What the slot owned is let go once the new cursor is shown.
    CursorRecord aside{};
    CursorSpec s = *spec;
    if (s.member < 1) {
        aside = slot;
        slot = CursorRecord{};
        slot.number = s.number;
    } else if (!SameMember(slot, s)) {
        aside = slot;
        slot = CursorRecord{};
        KvlHandle made = MakeMemberCursor(stage, s);
        // Annex members would make their cursor through their own
        // interface; there is no Annex layer to ask here.
        if (made != nullptr) {
            slot.kind = kKindCustom;
            slot.data = reinterpret_cast<intptr_t>(made);
            slot.number = kCursorSpecMember;
        } else {
            s.member = s.maskCastLib = s.maskMember = s.castLib = 0;
            slot.number = kCursorSpecDefault;
        }
    }
    slot.words[0] = s.castLib;
    slot.words[1] = s.member;
    slot.words[2] = s.maskCastLib;
    slot.words[3] = s.maskMember;
    if (slot.kind != kKindCustom) {
        const int32_t builtIn = BuiltInOf(slot.number);
        if (builtIn != 0) {
            slot.kind = kKindBuiltIn;
            slot.data = builtIn;
        } else {
            slot.kind = kKindResource;
            slot.data = slot.number;
        }
    }
    if (channel > 0) {
        const bool empty = slot.kind == kKindBuiltIn && (slot.number == -1 || slot.number == 0);
        stage->ownCursor[channel] = empty ? 0 : 1;
        int32_t some = 0;
        const int32_t count = ChannelCount(stage);
        for (int32_t i = 1; i <= count && !some; ++i) some = stage->ownCursor[i] != 0;
        stage->cursorWords[0] = some;
    }
    UpdateCursorForMouse(stage);
    if (aside.kind == kKindCustom || aside.kind == 4) {
        // The cursor shown must not keep naming what is let go.
        if (stage->stageCursor.kind == aside.kind && stage->stageCursor.data == aside.data)
            stage->stageCursor = CursorRecord{};
        ReleaseCursorRecord(&aside);
    }
}

void ReleaseCursorRecord(CursorRecord *cursor) {
    if (cursor->kind == 2 && cursor->data != 0) {
        KvlDisposeHandle(reinterpret_cast<KvlHandle>(cursor->data));
    } else if (cursor->kind == 4 && cursor->data != 0) {
        auto *object = reinterpret_cast<AnnexCursorObject *>(cursor->data);
        if (object->methods != nullptr && object->methods->release != nullptr) object->methods->release(object);
    }
    *cursor = CursorRecord{};
}

void ReleaseStageAnnexCursor(StageContext *stage) {
    if (stage != nullptr && stage->stageCursor.kind == 4) ReleaseCursorRecord(&stage->stageCursor);
}
