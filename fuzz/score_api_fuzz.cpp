// Drives the score editing calls with random frame, label and channel numbers.
// The first byte picks the mode:
//   0: a label table taken from the input (count, entries, text) as a host
//      would hand it over, then a run of edits;
//   else: a run of edits on a table that starts empty.
// After every edit the table must still be whole, and lookups must stay
// within it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/handles.h"
#include "fuzz/fuzz_support.h"
#include "score/frame_labels.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    bool More() const { return n > 0; }
    uint8_t U8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int32_t I16() { return static_cast<int16_t>(U8() | (U8() << 8)); }
};

void RunLabelEdits(FrameLabelList *labels, Reader &in) {
    char buffer[64];
    int steps = 0;
    while (in.More() && ++steps < 200) {
        const uint8_t op = in.U8() % 9;
        const int32_t a = in.I16(), b = in.I16();
        switch (op) {
        case 0: AddLabel(labels, a); break;
        case 1: {
            int32_t length = in.U8() % 48;
            char text[48];
            for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(in.U8() % 3 == 0 ? '\r' : 'a' + i % 26);
            SetLabelText(labels, a % 40, text, length);
            break;
        }
        case 2: DeleteLabels(labels, a, b); break;
        case 3: ShiftLabels(labels, a, b); break;
        case 4: SetLabelFrameAt(labels, a % 40, b); break;
        case 5: {
            int32_t length = 0;
            const char *text = LabelText(labels, a % 40, &length);
            if (text != nullptr) {
                int32_t copy = length < 63 ? length : 63;
                std::memcpy(buffer, text, static_cast<size_t>(copy));
                buffer[copy] = 0;
                FindLabelFrame(labels, buffer);
            }
            break;
        }
        case 6: Check(LabelAtFrame(labels, a) <= LabelCount(labels)); break;
        case 7: Check(LabelIndexForFrame(labels, a) <= LabelCount(labels) + 1); break;
        default: LabelFrame(labels, a); break;
        }
        if (labels->entries != nullptr) Check(LabelsConsistent(labels) == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    const uint8_t mode = in.U8();
    FrameLabelList labels{};
    if (mode == 0) {
        int32_t count = in.U8() % 32;
        size_t entryBytes = (static_cast<size_t>(count) + 1) * 4;
        KvlHandle entries = HandleNew(entryBytes, true);
        auto *e = static_cast<uint16_t *>(KvlHandleData(entries));
        for (size_t i = 0; i < entryBytes / 2; ++i) e[i] = static_cast<uint16_t>(in.U8() | (in.U8() << 8));
        size_t textLength = in.U8();
        KvlHandle text = HandleNew(textLength, true);
        FrameLabelList given{entries, text, static_cast<int16_t>(count)};
        if (LabelsConsistent(&given)) {
            labels = given;
        } else {
            KvlDisposeHandle(entries);
            KvlDisposeHandle(text);
        }
    }
    RunLabelEdits(&labels, in);
    LabelsFree(&labels);
    return 0;
}
