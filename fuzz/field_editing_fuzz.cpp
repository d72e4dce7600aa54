// A field member on a stage takes the keyboard focus and then a sequence of
// host events read from the input: clicks, double-clicks, drags, waits,
// keys with and without Shift and Command, the clipboard's shortcuts and
// input-method records. After every event the text must still be covered by
// its runs, the selection, the insertion point and a shown composition lie
// inside the text, and the layout the sprite shows holds the same text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cast/field_member.h"
#include "cast/member_edit.h"
#include "cast/text_edit.h"
#include "core/movie.h"
#include "parlo/engine/engine_state.h"
#include "score/double_byte_key.h"
#include "score/field_editing.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"

#include "cast_world.h"
#include "fuzz_check.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/fonts.h"
#include "platform/text_caret.h"
#include "platform/text_chars.h"
#include "platform/ui.h"

namespace {

// Both sprites cover x 40 to 160 and y 30 to 66 on the stage.
constexpr int32_t kLeft = 40, kTop = 30, kWidth = 120, kHeight = 36, kChannels = 2;

// Picks one of three fixed fonts by the first letter of the name and ignores the size: "A" (65 % 3
// = 2) gives the third, "B" (66 % 3 = 0) the first. The fonts are opened once and shared. The
// unsigned cast keeps a byte above 127 from giving a negative index.
KvlFont *Resolve(const char *name, int32_t, int32_t) {
    static KvlFont *fonts[3] = {KvlFontOpenFixed(7, 8, 2, 0), KvlFontOpenFixed(1, 1, 0, 0),
                                KvlFontOpenFixed(13, 10, 3, 1)};
    return fonts[static_cast<uint8_t>(name[0]) % 3];
}

// A cast with a field and a button, each shown by a channel of its own, with score, stage and
// movie record pointing at one another. It lives as long as the process, so whatever an input can
// change has to be set back at the start of the next one.
struct World {
    FuzzCastWorld cast{2};
    ScorePlayer score{};
    StageContext *stage = static_cast<StageContext *>(KvlNewPtrClear(sizeof(StageContext)));
    SpriteChannel channels[kChannels]{};
    World() {
        SetTextFontResolver(Resolve);
        InstallFieldEditing();
        cast.record.player = &score;
        cast.record.stage = stage;
        score.record = &cast.record;
        score.session = &cast.es;
        score.flags = kPlayerReady;
        score.frames = CreateScoreFrameBuffer(&cast.es, 0, &score);
        score.channels = channels;
        score.channelCount = kChannels;
        score.channelRecords = kChannels;
        stage->player = &score;
        stage->stageOwner = &score;
        // Member 1 is the field in channels[0], member 2 the button in channels[1].
        for (int32_t n = 1; n <= 2; ++n) {
            const uint32_t ref = MakeMemberRef(cast.cast, n);
            Check(CreateMember(&score, &cast.es, ref, n == 1 ? kMemberTypeField : kMemberTypeButton, nullptr, nullptr,
                               0, 0, 0, nullptr) == 1);
            SpriteChannel &c = channels[n - 1];
            c.member = GetMemberByRef(&cast.es, ref);
            c.memberRef = MemberRefToMovieRef(&cast.record, ref);
            c.spriteType = n == 1 ? 7 : 8;
            c.drawKind = kDrawKindText;
            c.channelIndex = n - 1;
            c.eventFlags = kSpriteEditableText | kSpriteTakesClicks;
            // The two sprites lie exactly over each other, so a click inside the box falls on
            // both.
            c.boundingRect = StageRect{kLeft, kTop, kLeft + kWidth, kTop + kHeight};
        }
        // Time stands still unless an input step advances it, which makes waits and double-clicks
        // repeatable.
        KvlTestClockOn(1000);
    }
};

// Made on first use and never destroyed, so no destructor runs at exit; the static pointer keeps
// it reachable.
World &TheWorld() {
    static World *w = new World();
    return *w;
}

// Takes the input from the front; `n` is what remains. Reading past the end gives zeros and empty
// strings, not a failure.
struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // A length byte, then the text, cut first to `max` and then to what is left: with a maximum of
    // 40, a length byte of 200 and 12 bytes left, the text has 12. It may contain zero bytes.
    std::string Text(size_t max) {
        size_t len = std::min<size_t>(Byte(), max);
        len = std::min(len, n);
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

// The runs must follow one another without gap or overlap and end at the text's length. Runs of 5
// and 3 cover a text of 8; an empty text must have no runs, since a run of length zero is refused.
void CheckCovered(const TextLayout *l) {
    int32_t at = 0;
    for (const LayoutRun &r : l->runs) {
        Check(r.start == at && r.length > 0);
        at += r.length;
    }
    Check(at == l->length);
}

// Holds for a member with or without the focus, so it is called for both after an event.
void CheckField(World &w, CastMember *m) {
    TextMemberData *d = TextMemberDataOf(m);
    Check(d->layout != nullptr);
    const int32_t length = d->layout->length;
    CheckCovered(d->layout);
    Check(0 <= d->selStart && d->selStart <= d->selEnd && d->selEnd <= length);
    // -1 is accepted besides the positions 0 to the text's length.
    Check(d->insertPoint >= -1 && d->insertPoint <= length);
    FieldEditState *st = FieldEditStateOf(w.stage);
    // Focus channels count from 1, hence the test for at least 1 before the index is lowered.
    const bool focused = w.stage->focusState == kFieldFocusText && w.stage->focusChannel >= 1 &&
                         w.channels[w.stage->focusChannel - 1].member == m;
    // The composition belongs to the stage's edit state, not to a member. Measured against the
    // field without the focus, it would be compared with the wrong text's length.
    if (st->composing && focused)
        Check(0 <= st->composition[0] && st->composition[0] <= st->composition[1] && st->composition[1] <= length);
    TextLayout *shown = TextMemberScaledLayout(m, &w.score);
    // The lengths must be known equal before the bytes are compared, or the comparison could run
    // past the shorter text.
    Check(shown != nullptr && shown->length == length);
    Check(std::memcmp(shown->text.data(), d->layout->text.data(), static_cast<size_t>(length)) == 0);
}

// Called for each input with on or off, so the setting of one input doesn't carry over to the
// next.
void SetDoubleByte(bool on) {
    int32_t info[3] = {on ? 1 : 0, 0, kKvlScriptJapanese};
    KvlSetDoubleByteInfo(info);
    InitDoubleByteFlags(nullptr);
}

} // namespace

// Puts the shared world back to a known state, gives both members fresh text, focuses the chosen
// one and plays up to 64 steps from the remaining bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Reader in{data, size};
    // Each bit picks a setting: 0x80 the button instead of the field, 0x40 double-byte text, 0x20
    // the Korean keyboard, 0x10 edit shortcuts off, 0x08 the view, 0x04 the font and also a focus
    // argument, 0x03 the frame kind. So 0xC4 is the button with double-byte text in font "B".
    const uint8_t options = in.Byte();
    const int32_t channel = (options & 0x80) ? 2 : 1;
    CastMember *m = w.channels[channel - 1].member;

    // The field as the input sets it up.
    // Every input starts from the same state, so that a finding replays alone.
    EndFieldEdit(w.stage);
    FreeFieldEditState(w.stage);
    KvlTestClockOn(1000);
    KvlClipboardFailOpens(false);
    KvlClipboardReset();
    KvlSetKeyDown(kKeyShift, 0);
    const bool doubleByte = (options & 0x40) != 0;
    SetDoubleByte(doubleByte);
    KvlSetKeyboardScript((options & 0x20) ? kKvlScriptKorean : -1);
    w.cast.record.fileInfo.editShortcutsEnabled = (options & 0x10) ? 0 : 1;
    w.score.viewOn = (options & 0x08) != 0;
    // The view stretches 100 x 100 to 150 x 130, by different factors across and down.
    w.score.viewSource = StageRect{0, 0, 100, 100};
    w.score.viewDest = StageRect{0, 0, 150, 130};
    TextStyle style = TextStyleDefault();
    // The letter only matters through Resolve, which picks the font by it.
    std::strncpy(style.fontName, (options & 0x04) ? "B" : "A", sizeof style.fontName - 1);
    style.script = doubleByte ? kKvlScriptJapanese : kKvlScriptRoman;
    std::string text = in.Text(200);
    for (int32_t n = 1; n <= kChannels; ++n) {
        CastMember *each = w.channels[n - 1].member;
        TextMemberData *ed = TextMemberDataOf(each);
        TextLayoutParams params = TextMemberLayoutParams(*ed);
        params.width = kWidth;
        // The member that isn't chosen gets a fixed text of nine bytes.
        const std::string t = each == m ? text : std::string("other one");
        TextLayout *layout = TextLayoutNew(t.data(), static_cast<int32_t>(t.size()), &style, &params);
        Check(layout != nullptr);
        SetTextMemberLayout(each, layout);
        // Set back together with the layout: a selection left at 150 by an earlier input would lie
        // outside a text of nine bytes.
        ed->selStart = ed->selEnd = 0;
        ed->insertPoint = 0;
        ed->rect[2] = kWidth;
        ed->rect[3] = kHeight;
        ed->textHeight = kHeight;
        ed->scrollTop = 0;
        if (each->type == kMemberTypeField) ed->frameKind = options & 0x03;
    }
    // Comes after both members have their new layouts, so editing starts on this input's text.
    SetKeyboardFocusSprite(w.stage, &w.score, channel, (options >> 2) & 1, kFieldFocusText);

    std::vector<std::string> strings; // kept alive while an input record points at them
    strings.reserve(64);
    for (int32_t step = 0; step < 64 && in.n > 0; ++step) {
        const uint8_t op = in.Byte();
        HostEvent e{};
        std::vector<SnvWord> record(kTextInputWords);
        // Steps 0 to 3 only change the surroundings (clock, Shift, clipboard) and skip the field
        // checks with `continue`. Steps 7 to 15 all send a mouse or key event, making that the
        // commonest step.
        switch (op % 16) {
        case 0: KvlTestClockAdvance(in.Byte() * 4u); continue;
        case 1: KvlSetKeyDown(kKeyShift, in.Byte() & 1); continue;
        case 2: {
            std::string clip = in.Text(40);
            // Odd lengths bring style runs made of the next bytes.
            std::string styl = clip.size() % 2 ? in.Text(70) : std::string();
            // Step 3 can make opening fail. The clipboard then keeps its content, but the bytes
            // for it have been used up all the same.
            if (KvlClipboardOpen()) {
                KvlClipboardEmpty();
                KvlClipboardPut(kKvlClipText, clip.data(), clip.size());
                if (!styl.empty()) KvlClipboardPut(kKvlClipStyles, styl.data(), styl.size());
                KvlClipboardClose();
            }
            continue;
        }
        case 3: KvlClipboardFailOpens(in.Byte() & 1); continue;
        // Both ends run from -20 to 235 and may be reversed; the check after the step still
        // demands an ordered selection inside the text.
        case 4: SetFieldSelection(&w.cast.movie, &w.score, m->ref, in.Byte() - 20, in.Byte() - 20); break;
        case 5: {
            e.word[HE_TYPE] = 29;
            record[kTextInputKind] = 1 + (in.Byte() % 3);
            // Offsets run from -8 to 247: a byte of 3 gives -5. They are not fitted to the text,
            // so many lie outside it.
            record[kTextInputOffset] = static_cast<SnvWord>(static_cast<intptr_t>(in.Byte()) - 8);
            record[kTextInputSelStart] = static_cast<SnvWord>(static_cast<intptr_t>(in.Byte()) - 8);
            record[kTextInputSelEnd] = static_cast<SnvWord>(static_cast<intptr_t>(in.Byte()) - 8);
            const uint8_t which = in.Byte();
            // Two separate bits, so a record may carry committed text, composed text, both or
            // neither.
            if (which & 1) {
                strings.push_back(in.Text(12));
                record[kTextInputCommitted] = reinterpret_cast<SnvWord>(strings.back().c_str());
            }
            if (which & 2) {
                strings.push_back(in.Text(12));
                record[kTextInputComposed] = reinterpret_cast<SnvWord>(strings.back().c_str());
            }
            e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(record.data());
            // The record goes either straight to the text input handler or through the general
            // event path.
            if (which & 4) FieldTextInputEvent(w.stage, &e);
            else OfferFieldEvent(w.stage, &e);
            break;
        }
        // Moves the focus to channel 1 or 2, so editing can change members halfway through an
        // input.
        case 6: SetKeyboardFocusSprite(w.stage, &w.score, 1 + (in.Byte() & 1), in.Byte() & 1, kFieldFocusText); break;
        default: {
            // Type 9 is listed twice and so comes up in two of ten events.
            static const int32_t kTypes[] = {1, 2, 3, 5, 6, 7, 9, 9, 10, 11};
            e.word[HE_TYPE] = static_cast<SnvWord>(kTypes[in.Byte() % 10]);
            // Gives x from 20 to 275 and, on the next line, y from 10 to 137, so points fall
            // inside the sprite and on every side of it.
            e.word[HE_X] = static_cast<SnvWord>(static_cast<intptr_t>(kLeft - 20 + in.Byte()));
            e.word[HE_Y] = static_cast<SnvWord>(static_cast<intptr_t>(kTop - 20 + in.Byte() / 2));
            static const int32_t kKeys[] = {kKeyTab,
                                            kKeyDelete,
                                            kKeyHome,
                                            kKeyPageUp,
                                            kKeyForwardDelete,
                                            kKeyEnd,
                                            kKeyPageDown,
                                            kKeyLeft,
                                            kKeyRight,
                                            kKeyDown,
                                            kKeyUp,
                                            0,
                                            0x24,
                                            0x7A};
            e.word[HE_KEY_CODE] = static_cast<SnvWord>(kKeys[in.Byte() % 14]);
            const uint8_t ch = in.Byte();
            // Read apart from the key code, so the two need not belong to the same key.
            e.word[HE_CHARACTER] = ch;
            e.word[HE_EXTRA] = ch != 0 ? 1 : 0;
            const uint8_t mods = in.Byte();
            e.word[HE_MODIFIERS] = (mods & 1 ? 0x01u : 0u) | (mods & 2 ? 0x10u : 0u);
            // Bit 4 is no modifier; it sends the event to the double-byte combiner instead of the
            // general path.
            if (mods & 4) CombineDoubleByteKey(w.stage, &e);
            else OfferFieldEvent(w.stage, &e);
            break;
        }
        }
        // Both are checked whichever was chosen, since the focus may have moved and an event must
        // not damage the other member.
        CheckField(w, w.channels[0].member);
        CheckField(w, w.channels[1].member);
    }
    // Step 3 may have left the failure switched on.
    KvlClipboardFailOpens(false);
    return 0;
}
