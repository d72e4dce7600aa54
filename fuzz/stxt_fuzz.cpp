// Reads arbitrary bytes as an STXT chunk through a small font table. What is
// accepted must cover its text with runs and, written back, read again to
// the same text; a second write gives the same bytes as the first. The same
// bytes are also read as the internal text record, and a field member takes
// them as its chunk, then scrolls, selects and replaces text in what it got.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/field_member.h"
#include "cast/font_lookup.h"
#include "cast/text_edit.h"

#include "platform/fonts.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "stxt_fuzz: check failed at line %d\n", line);
    std::abort();
}

KvlFont *Resolve(const char *name, int32_t, int32_t) {
    static KvlFont *fonts[3] = {KvlFontOpenFixed(7, 8, 2, 0), KvlFontOpenFixed(1, 1, 0, 0),
                                KvlFontOpenFixed(13, 10, 3, 1)};
    return fonts[static_cast<uint8_t>(name[0]) % 3];
}

FontNumberTable *Table() {
    static FontNumberTable *table = [] {
        auto *t = new FontNumberTable();
        FmapData data = {{1, "Win", "Alpha"}, {2, "Win", "Beta"}, {3, "Mac", "Gamma"}, {-5, "Win", "Delta"}};
        BuildCastFontTable(t, data, nullptr, nullptr);
        return t;
    }();
    return table;
}

void CheckCovered(const TextLayout *l) {
    int32_t at = 0;
    for (const LayoutRun &r : l->runs) {
        Check(r.start == at && r.length > 0);
        at += r.length;
    }
    Check(at == l->length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SetTextFontResolver(Resolve);
    if (size < 1) return 0;
    uint8_t options = data[0];
    ++data;
    --size;
    TextLayoutParams params{};
    params.width = 1 + (options & 0x3F) * 7;
    params.alignment = 1 + (options >> 6);
    params.multiLine = 1;
    params.wordBreak = params.wrap = 1;
    params.transparent = 1;
    // A copy of the table per input, so that fonts added by one write do
    // not leak into the next input.
    FontNumberTable table = *Table();
    TextLayout *layout = nullptr;
    int32_t code = ParseStyledText(data, size, params, &table, &layout);
    Check((code == 0) == (layout != nullptr));
    if (layout != nullptr) {
        CheckCovered(layout);
        std::vector<uint8_t> first, second;
        Check(WriteStyledText(layout, &table, &first) == 0);
        TextLayout *again = nullptr;
        Check(ParseStyledText(first.data(), first.size(), params, &table, &again) == 0);
        Check(again->length == layout->length);
        Check(std::memcmp(again->text.data(), layout->text.data(), static_cast<size_t>(layout->length)) == 0);
        Check(WriteStyledText(again, &table, &second) == 0);
        Check(first == second);
        std::vector<uint8_t> runs;
        Check(ExportStyledText(again, &table, &runs) == 0);
        TextLayoutDispose(again);
        std::vector<uint8_t> record;
        Check(WriteTextLayoutRecord(layout, &record) == 1);
        size_t used = 0;
        TextLayout *back = ReadTextLayoutRecord(record.data(), record.size(), &used);
        Check(back != nullptr && used == record.size() && back->length == layout->length);
        TextLayoutDispose(back);
        TextLayoutDispose(layout);
    }
    size_t used = 0;
    TextLayout *record = ReadTextLayoutRecord(data, size, &used);
    Check(record == nullptr || used <= size);
    if (record != nullptr) CheckCovered(record);
    TextLayoutDispose(record);

    // A member that takes the chunk, then works on its text.
    alignas(CastMember) static uint8_t slot[sizeof(CastMember)];
    std::memset(slot, 0, sizeof slot);
    auto *member = reinterpret_cast<CastMember *>(slot);
    member->type = (options & 1) ? kMemberTypeButton : kMemberTypeField;
    TextMemberData *d = TextMemberDataOf(member);
    d->rect[2] = params.width;
    d->rect[3] = 1 + (options >> 3);
    d->textHeight = d->rect[3];
    d->frameKind = static_cast<uint8_t>(options & 3);
    d->buttonKind = static_cast<uint16_t>(options >> 6);
    SetMemberFontTableLookup([](CastMember *) { return Table(); });
    KvlStream *s = KvlStreamOnBuffer(data, size);
    MemberMessage m = MakeMemberMessage(member, nullptr, kMemberOpTakeChunk);
    m.arg[0] = 1;
    m.arg[1] = reinterpret_cast<intptr_t>(s);
    m.arg[2] = kTagSTXT;
    m.arg[3] = static_cast<intptr_t>(size);
    // No session: errors are not recorded, the answer still tells.
    Check(TextMemberProc(&m) == (code == 0 ? 1 : 0));
    KvlStreamClose(s);
    if (d->layout != nullptr) {
        int32_t n = d->layout->length;
        for (int32_t kind = 0; kind <= 5; ++kind)
            for (int32_t dir = 0; dir <= 1; ++dir) TextMemberScroll(nullptr, member, kind, dir, (options + kind) % 5);
        SetTextMemberSelection(nullptr, member, n / 3, n - 1);
        ReplaceTextMemberRange(nullptr, member, reinterpret_cast<const uint8_t *>("xy\r"), 3, n / 4, n / 2);
        CheckCovered(d->layout);
        SetTextMemberSelection(nullptr, member, 0, d->layout->length);
        SetFieldMemberText(nullptr, member, "z", 1);
        CheckCovered(d->layout);
    }
    m = MakeMemberMessage(member, nullptr, kMemberOpErase);
    TextMemberProc(&m);
    KvlDisposeHandle(member->attrs); // the modification stamps of the changes
    SetMemberFontTableLookup(nullptr);
    return 0;
}
