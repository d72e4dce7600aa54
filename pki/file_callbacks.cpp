#include "pki/file_callbacks.h"

#include "platform/stream.h"

namespace {

// The support layer's streams keep their first error and then refuse all
// work, so reads never ask for more than is left: the end of the data is
// found by position, not by a failed read.
uint64_t BytesLeft(KvlStream *s) {
    const uint64_t size = KvlStreamSize(s), at = KvlStreamTell(s);
    return at < size ? size - at : 0;
}

int ReadBytes(uint8_t *buffer, uint32_t *count, uint32_t max, void *stream) {
    *count = 0;
    auto *s = static_cast<KvlStream *>(stream);
    if (s == nullptr) return kPkiErrEndOfInput;
    if (KvlStreamError(s) != 0) return kPkiErrFile;
    const uint64_t left = BytesLeft(s);
    if (left == 0) return kPkiErrEndOfInput;
    const uint32_t want = left < max ? static_cast<uint32_t>(left) : max;
    if (KvlStreamRead(s, buffer, want) != 0) return kPkiErrFile;
    *count = want;
    return 0;
}

int WriteBytes(const uint8_t *data, uint32_t length, void *stream) {
    auto *s = static_cast<KvlStream *>(stream);
    if (s == nullptr || length == 0) return 0;
    return KvlStreamWrite(s, data, length) == 0 ? 0 : kPkiErrFile;
}

int Rewind(void *stream) {
    auto *s = static_cast<KvlStream *>(stream);
    if (s == nullptr) return 0;
    return KvlStreamSeek(s, 0) == 0 ? 0 : kPkiErrFile;
}

bool IsLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }

int ReadLine(char *buffer, uint32_t size, void *stream) {
    auto *s = static_cast<KvlStream *>(stream);
    if (s == nullptr) return kPkiErrEndOfInput;
    if (KvlStreamError(s) != 0) return kPkiErrFile;
    uint64_t left = BytesLeft(s);
    if (left == 0) return kPkiErrEndOfInput;
    if (size == 0) return kPkiErrFile; // not even room for the zero byte
    uint32_t n = 0;
    while (n + 1 < size && left != 0) {
        uint8_t b;
        if (KvlStreamRead(s, &b, 1) != 0) return kPkiErrFile;
        --left;
        if (IsLineEnd(b)) {
            // A CR LF (or LF CR) pair is one line end.
            if (left != 0) {
                uint8_t next;
                if (KvlStreamRead(s, &next, 1) != 0) return kPkiErrFile;
                if (!IsLineEnd(next) && KvlStreamSeek(s, KvlStreamTell(s) - 1) != 0) return kPkiErrFile;
            }
            break;
        }
        buffer[n++] = static_cast<char>(b);
    }
    buffer[n] = '\0';
    return 0;
}

int WriteLine(const char *text, void *stream) {
    auto *s = static_cast<KvlStream *>(stream);
    if (s == nullptr) return 0;
    size_t n = 0;
    while (text[n] != '\0') ++n;
    if (n != 0 && KvlStreamWrite(s, text, n) != 0) return kPkiErrFile;
    return KvlStreamWriteU8(s, '\n') == 0 ? 0 : kPkiErrFile;
}

} // namespace

void InitFileStreamCallbacks(FileStreamCallbacks *record, KvlStream *stream) {
    record->readLine = ReadLine;
    record->writeLine = WriteLine;
    record->readBytes = ReadBytes;
    record->rewind = Rewind;
    record->writeBytes = WriteBytes;
    record->stream = stream;
    record->reserved = nullptr;
}
