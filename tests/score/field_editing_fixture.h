// A stage with field sprites for the editing tests and the fuzz target: a
// movie in memory with one cast, sprite channels whose sprites show field
// members, and the members' text kept by a small stand-in of the field
// member (layout, selection, insertion point, scroll) installed as the
// editing's member operations. Text is in the fixed-metric "Cell" font:
// every byte 10 pixels wide, lines 10 high.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cast/field_member.h"
#include "cast/text_edit.h"
#include "core/stage_context.h"
#include "score/field_editing.h"
#include "score/frame_buffer.h"
#include "score/sprite_channels.h"

#include "../cast/member_world.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/text_caret.h"
#include "platform/ui.h"
#include "tests/text/text_fonts.h"

namespace fieldtest {

// What a field member keeps for editing.
struct StandIn {
    TextLayout *layout = nullptr;
    int32_t selStart = 0, selEnd = 0, insertPoint = -1;
    int32_t frameKind = 0;
    int32_t capacity = 32767;
    int32_t visibleHeight = 40;
    ~StandIn() { TextLayoutDispose(layout); }
};

inline std::map<CastMember *, std::unique_ptr<StandIn>> &Members() {
    static std::map<CastMember *, std::unique_ptr<StandIn>> m;
    return m;
}
inline StandIn *Of(CastMember *m) {
    auto it = Members().find(m);
    return it == Members().end() ? nullptr : it->second.get();
}
inline int32_t Len(const StandIn *s) { return s->layout != nullptr ? s->layout->length : 0; }

inline TextLayout *OpLayout(CastMember *m) { return Of(m) ? Of(m)->layout : nullptr; }
inline TextLayout *OpShown(CastMember *m, ScorePlayer *) { return OpLayout(m); }
inline int32_t OpFrameKind(CastMember *m) { return Of(m) ? Of(m)->frameKind : 0; }
inline void OpSelection(CastMember *m, int32_t *s, int32_t *e) {
    *s = Of(m) ? Of(m)->selStart : 0;
    *e = Of(m) ? Of(m)->selEnd : 0;
}
inline int32_t OpSetSelection(ScorePlayer *, CastMember *m, int32_t start, int32_t end) {
    StandIn *d = Of(m);
    if (d == nullptr) return 0;
    const int32_t length = Len(d);
    if (start < 0) start = 0;
    if (end < start) end = start;
    if (end >= length) {
        end = length;
        if (start > end) start = end;
    }
    d->selStart = start;
    d->selEnd = end;
    return 1;
}
inline int32_t OpInsertPoint(CastMember *m) { return Of(m) && Of(m)->layout ? Of(m)->insertPoint : -1; }
inline int32_t OpSetInsertPoint(ScorePlayer *, CastMember *m, int32_t offset) {
    StandIn *d = Of(m);
    if (d == nullptr || d->layout == nullptr) return 0;
    d->insertPoint = std::clamp(offset, 0, Len(d));
    return 1;
}
inline int32_t OpReplace(ScorePlayer *, CastMember *m, const char *text, int32_t start, int32_t end) {
    StandIn *d = Of(m);
    if (d == nullptr || d->layout == nullptr) return 0;
    start = std::clamp(start, 0, Len(d));
    end = std::clamp(end, start, Len(d));
    if (end > start) TextDelete(d->layout, start, end - start);
    const int32_t n = static_cast<int32_t>(std::strlen(text));
    if (n > 0) TextInsert(d->layout, reinterpret_cast<const uint8_t *>(text), n, start);
    d->insertPoint = std::min(start + n, Len(d));
    return 1;
}
// Lines 10 high: kind 0 moves by lines, 2 to an end, 3 to a line.
inline int32_t OpScroll(ScorePlayer *, CastMember *m, int32_t kind, int32_t direction, int32_t amount) {
    StandIn *d = Of(m);
    if (d == nullptr || d->layout == nullptr) return 0;
    const int32_t lines = std::max(1, TextLineCount(nullptr, d->layout));
    const int32_t lastTop = std::max(0, lines - d->visibleHeight / 10);
    int32_t top = d->layout->scroll / 10;
    if (kind == 0) top += direction == 1 ? -amount : amount;
    else if (kind == 1) top += (direction == 1 ? -1 : 1) * (d->visibleHeight / 10) * amount;
    else if (kind == 2) top = direction == 1 ? 0 : lastTop;
    else if (kind == 3) top = amount;
    d->layout->scroll = std::clamp(top, 0, lastTop) * 10;
    return 1;
}
inline void OpInsets(CastMember *, int32_t out[4]) { std::memset(out, 0, 4 * sizeof(int32_t)); }
// The room a test gives the stored form, for both kinds of member.
inline int32_t &Capacity() {
    static int32_t capacity = 32767;
    return capacity;
}
inline int32_t OpCapacity(CastMember *) { return Capacity(); }

inline const FieldMemberOps kStandInOps = {OpLayout,       OpShown,       OpFrameKind,      OpSelection,
                                           OpSetSelection, OpInsertPoint, OpSetInsertPoint, OpReplace,
                                           OpScroll,       OpInsets,      OpCapacity,       nullptr};

enum : int32_t { kLeft = 100, kTop = 50, kWidth = 200, kHeight = 40, kChannels = 3 };

// What a test reads of a field, whichever kind of member keeps it.
struct FieldView {
    TextLayout *layout;
    int32_t selStart, selEnd, insertPoint;
};

struct FieldWorld : MemberWorld {
    StageContext *stage = static_cast<StageContext *>(KvlNewPtrClear(sizeof(StageContext)));
    SpriteChannel channels[kChannels]{};
    bool real; // real field members of the member store, else the stand-in
    FieldMemberOps realOps{};

    explicit FieldWorld(bool realMembers = false) : real(realMembers) {
        SetTextFontResolver(textfonts::Resolve);
        Capacity() = 32767;
        if (real) {
            SetFieldMemberOps(nullptr);
            realOps = *GetFieldMemberOps();
            realOps.textCapacity = OpCapacity;
            SetFieldMemberOps(&realOps);
        } else {
            SetFieldMemberOps(&kStandInOps);
        }
        score.frames = CreateScoreFrameBuffer(&es, 0, &score);
        stage->player = &score;
        stage->stageOwner = &score;
        record.stage = stage;
        score.channels = channels;
        score.channelCount = kChannels;
        score.channelRecords = kChannels;
        // The sprites here are made by hand, with no score behind them that
        // a set-up could rebuild them from: the walks that set up again the
        // sprites of a changed member (channels first..last) pass them by.
        score.firstChannel = 1;
        score.lastChannel = 0;
        record.fileInfo.editShortcutsEnabled = 1;
        KvlClipboardReset();
        KvlSetKeyboardScript(-1);
        KvlSetKeyDown(kKeyShift, 0);
        KvlSetWindowCaret(nullptr, nullptr);
        KvlTestClockOn(100000);
    }
    ~FieldWorld() {
        FreeFieldEditState(stage);
        KvlDisposePtr(stage);
        ReleaseScoreFrameBuffer(score.frames);
        score.frames = nullptr;
        Members().clear();
        SetFieldMemberOps(nullptr);
        KvlTestClockOff();
        KvlClipboardReset();
        KvlSetKeyDown(kKeyShift, 0);
        KvlSetKeyboardScript(-1);
        textfonts::SetDoubleByte(false);
        SetTextFontResolver(nullptr);
    }

    // A field member with the text in Cell shown by the channel's sprite at
    // the stage's text rect.
    void Field(int32_t channel, int32_t member, const std::string &text, int32_t frameKind = 0,
               const char *font = "Cell") {
        EXPECT_EQ(Create(member, kMemberTypeField), 1);
        CastMember *m = Member(member);
        TextLayout *layout = textfonts::Make(text, font, textfonts::Params(kWidth));
        if (real) {
            TextMemberData *d = TextMemberDataOf(m);
            d->rect[2] = kWidth;
            d->rect[3] = kHeight;
            d->textHeight = kHeight;
            d->frameKind = static_cast<uint8_t>(frameKind);
            SetTextMemberLayout(m, layout);
            d->insertPoint = 0;
        } else {
            auto d = std::make_unique<StandIn>();
            d->layout = layout;
            d->insertPoint = 0;
            d->frameKind = frameKind;
            Members()[m] = std::move(d);
        }
        SpriteChannel &c = channels[channel - 1];
        c = SpriteChannel{};
        c.memberRef = MemberRefToMovieRef(&record, m->ref);
        c.member = m;
        c.spriteType = 7;
        c.drawKind = kDrawKindText;
        c.channelIndex = channel - 1;
        c.eventFlags = kSpriteEditableText | kSpriteTakesClicks;
        c.boundingRect = StageRect{kLeft, kTop, kLeft + kWidth, kTop + kHeight};
        c.kindArea[0] = kLeft;
        c.kindArea[1] = kTop;
        c.kindArea[2] = kLeft + kWidth;
        c.kindArea[3] = kTop + kHeight;
    }
    FieldView View(int32_t member) {
        CastMember *m = Member(member);
        if (real) {
            TextMemberData *d = TextMemberDataOf(m);
            return FieldView{d->layout, d->selStart, d->selEnd, d->insertPoint};
        }
        StandIn *d = Of(m);
        return FieldView{d->layout, d->selStart, d->selEnd, d->insertPoint};
    }
    void SetInsertPoint(int32_t member, int32_t offset) {
        CastMember *m = Member(member);
        if (real) TextMemberDataOf(m)->insertPoint = offset;
        else Of(m)->insertPoint = offset;
    }
    TextLayout *Layout(int32_t member) { return View(member).layout; }
    std::string Text(int32_t member) {
        const TextLayout *t = Layout(member);
        return std::string(reinterpret_cast<const char *>(t->text.data()), static_cast<size_t>(t->length));
    }
    FieldEditState *State() { return FieldEditStateOf(stage); }
};

} // namespace fieldtest
