// File-stream callbacks: how the toolkit reads and writes text lines and bytes
// through one of the support layer's streams. The toolkit calls each
// operation with the record's stream word as the last argument.
//
// Codes: 0, 280 end of input, 290 input or output error. A record without a
// stream reads as end of input and writes as success.
#pragma once

#include <cstdint>

#include "pki/errors.h"

struct KvlStream;

struct FileStreamCallbacks {
    // Reads one line into buffer (size bytes with its zero byte): a CR or LF
    // ends it, and one more CR or LF right after is taken with it.
    int (*readLine)(char *buffer, uint32_t size, void *stream);
    // Writes the text and then one line feed.
    int (*writeLine)(const char *text, void *stream);
    // Reads up to max bytes (fewer at the end); *count receives the number.
    int (*readBytes)(uint8_t *buffer, uint32_t *count, uint32_t max, void *stream);
    int (*rewind)(void *stream);
    int (*writeBytes)(const uint8_t *data, uint32_t length, void *stream);
    void *stream; // a KvlStream, or null
    void *reserved;
};

void InitFileStreamCallbacks(FileStreamCallbacks *record, KvlStream *stream);
