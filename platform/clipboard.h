// The support layer's clipboard: one in-process clipboard holding a block of
// bytes per format. Readers and writers open it first and close it after;
// a copy empties it before putting its formats. Nothing leaves the process,
// so two engines in one process share it and a test can look at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum : uint32_t {
    kKvlClipText = 0x54455854,    // 'TEXT': plain text bytes in the system's character set
    kKvlClipStyles = 0x7374796C,  // 'styl': the style runs that go with the text
    kKvlClipPicture = 0x50494354, // 'PICT': an image (written by the image code)
    kKvlClipSound = 0x736E6420,   // 'snd ': a sound (written by the sound code)
};

// false when it is already open (it does not nest) or opening is made to fail.
bool KvlClipboardOpen(void);
void KvlClipboardClose(void);
bool KvlClipboardIsOpen(void);
// Each of these needs the clipboard open and answers false otherwise.
bool KvlClipboardEmpty(void);
// Puts (or replaces) one format's bytes.
bool KvlClipboardPut(uint32_t format, const void *data, size_t size);
bool KvlClipboardHas(uint32_t format);
// Copies one format's bytes into out; false when the format is absent.
bool KvlClipboardGet(uint32_t format, std::vector<uint8_t> *out);

// Counts every change (empty or put), so a caller can tell whether someone
// else has written since it last looked.
uint32_t KvlClipboardChangeCount(void);
// Tests: make the next opens fail, and clear the whole clipboard (closed too).
void KvlClipboardFailOpens(bool fail);
void KvlClipboardReset(void);
