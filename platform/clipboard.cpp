/*
 * Keeps a clipboard inside the process: one byte block per format number, in a single shared
 * Clipboard reached through Board. A caller opens it, empties, puts, asks or gets, and closes it
 * again; those four calls fail while it is closed. The change count and the switch that makes
 * opening fail work in either state.
 */
#include "platform/clipboard.h"

#include <cstring>
#include <map>
#include <new>

namespace {
struct Clipboard {
    std::map<uint32_t, std::vector<uint8_t>> formats;
    bool open = false;
    bool failOpens = false;
    uint32_t changes = 0;
};

Clipboard &Board() {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static Clipboard &board = *new Clipboard;
    return board;
}
} // namespace

bool KvlClipboardOpen(void) {
    Clipboard &b = Board();
    // There is one opener at a time: a second open fails until KvlClipboardClose is called.
    if (b.open || b.failOpens) return false;
    b.open = true;
    return true;
}

void KvlClipboardClose(void) { Board().open = false; }

bool KvlClipboardIsOpen(void) { return Board().open; }

bool KvlClipboardEmpty(void) {
    Clipboard &b = Board();
    if (!b.open) return false;
    b.formats.clear();
    // Counts as a change even when there was nothing to clear.
    ++b.changes;
    return true;
}

bool KvlClipboardPut(uint32_t format, const void *data, size_t size) {
    Clipboard &b = Board();
    if (!b.open || (size && !data)) return false;
    try {
        // The copy is built before the map is touched, so running out of memory here keeps the
        // format's earlier data. Size 0 stores an empty block, which KvlClipboardHas still
        // reports.
        std::vector<uint8_t> bytes(size);
        if (size) std::memcpy(bytes.data(), data, size);
        b.formats[format] = std::move(bytes);
    } catch (const std::bad_alloc &) {
        return false;
    }
    ++b.changes;
    return true;
}

bool KvlClipboardHas(uint32_t format) {
    Clipboard &b = Board();
    return b.open && b.formats.count(format) != 0;
}

bool KvlClipboardGet(uint32_t format, std::vector<uint8_t> *out) {
    Clipboard &b = Board();
    if (!b.open || !out) return false;
    auto it = b.formats.find(format);
    if (it == b.formats.end()) return false;
    try {
        *out = it->second;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

uint32_t KvlClipboardChangeCount(void) { return Board().changes; }

void KvlClipboardFailOpens(bool fail) { Board().failOpens = fail; }

void KvlClipboardReset(void) {
    Clipboard &b = Board();
    b.formats.clear();
    b.open = false;
    b.failOpens = false;
    // The count moves on instead of returning to zero, so a reader comparing it with an earlier
    // value notices the reset.
    ++b.changes;
}
