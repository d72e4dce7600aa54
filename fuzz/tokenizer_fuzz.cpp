// Drives the exported script tokenizer (exports 4001-4011) over arbitrary
// text as a host would: a cursor record of its own, a movie of a running
// player for the scanner settings, and a program of calls taken from the
// input. Nothing may crash, read outside the text or the caller's buffers,
// hang, or leak; the cursor must stay inside its text and every token text
// must end inside the buffer it was given.
//
// Input: byte 0 is the length n of the program (below 64), the next n bytes
// the program and the rest the text. Each program byte picks a call by its
// low four bits and gives it the high four as a parameter (a buffer size, a
// line number, a character); afterwards the text is read to its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parlo/engine/lexer.h"
#include "parlo/values/value.h"

#include "platform/memory.h"
#include "snvapi.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "tokenizer_fuzz: check failed at line %d\n", line);
    std::abort();
}

// One player, session and movie for the whole run, as a host keeps them.
struct Player {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;

    Player() {
        HostRecord host{};
        Check(InitPlayer(&player, nullptr, host.word) == 1);
        Check(OpenSession(&session, &player, 0) == 1);
        Check(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) == 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        Check(movie != nullptr);
    }
};

struct Cursor {
    alignas(16) unsigned char record[sizeof(TextCursor)];
    TextCursor *Get() { return reinterpret_cast<TextCursor *>(record); }
};

void CheckCursor(Cursor &c, int32_t length) {
    const TextCursor *t = c.Get();
    Check(t->position >= 0 && t->remaining >= 0 && t->position + t->remaining == length);
    Check(t->pushedCount >= 0 && t->pushedCount <= kMaxPushedTokens);
}

// A token text must be terminated inside its buffer, which is filled with
// 0x5A past the size given to the call.
void CheckToken(const char *buffer, int32_t size, int32_t capacity) {
    if (size <= 0) {
        Check(buffer[0] == 0x5A);
        return;
    }
    Check(std::memchr(buffer, 0, static_cast<size_t>(size)) != nullptr);
    for (int32_t k = size; k < capacity; ++k) Check(buffer[k] == 0x5A);
}

// Pushed-back tokens belong to the cursor; a host reads them back before it
// drops or re-aims the cursor.
void Drain(EngineMovie *movie, Cursor &c) {
    char token[8];
    int32_t kind = 0;
    for (int guard = 0; guard < kMaxPushedTokens + 1 && c.Get()->pushedCount > 0; ++guard)
        Check(ApiReadTokenNoIntern(movie, c.record, token, sizeof token, &kind) == 1);
    Check(c.Get()->pushedCount == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Player *player = nullptr;
    if (player == nullptr) player = new Player();
    EngineMovie *movie = player->movie;
    if (size < 1 || size > 16384) return 0;
    size_t n = data[0] & 63;
    if (n + 1 > size) n = size - 1;
    const uint8_t *program = data + 1;
    const uint8_t *text = program + n;
    const int32_t length = static_cast<int32_t>(size - 1 - n);

    const size_t blocks = KvlBlocksInUse();
    // The text lives in a block of its own size, so that a read past its end is seen.
    char *buffer = static_cast<char *>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
    Check(buffer != nullptr);
    if (length > 0) std::memcpy(buffer, text, static_cast<size_t>(length));
    SnvHandle handle = SnvHandleNew(static_cast<size_t>(length));
    Check(handle != nullptr);
    if (length > 0) std::memcpy(SnvHandleLock(handle), text, static_cast<size_t>(length));
    SnvHandleUnlock(handle);

    // Interning a new word grows the engine's symbol table; without a call
    // that interns, an input must give back every block it took (counted
    // from before the text's handle).
    bool interns = false;
    Cursor c;
    std::memset(c.record, 0, sizeof c.record);
    Check(ApiTokenReaderOnBuffer(c.record, buffer, length) == 1);
    char token[80];
    int32_t kind = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t op = program[i] & 15, arg = program[i] >> 4;
        switch (op) {
        case 0: Check(ApiSkipScriptBlanks(movie, c.record) == 1); break;
        case 1: Check(ApiSkipToEndOfLine(movie, c.record) == 1); break;
        case 2:
        case 3: {
            int32_t room = arg * 5; // 0 gives no room at all
            std::memset(token, 0x5A, sizeof token);
            int32_t r = op == 2 ? ApiReadToken(movie, c.record, token, room, &kind)
                                : ApiReadTokenNoIntern(movie, c.record, token, room, &kind);
            Check(r == 1);
            CheckToken(token, room, static_cast<int32_t>(sizeof token));
            interns = interns || op == 2;
            break;
        }
        case 4: {
            int32_t start = -1, end = -1;
            Check(ApiSeekCursorToLine(movie, c.record, arg - 2, &start, &end) == 1);
            Check(start >= 0 && start <= end && end <= length);
            break;
        }
        case 5:
            Drain(movie, c);
            Check(ApiTokenReaderOnBuffer(c.record, buffer, length) == 1);
            break;
        case 6:
            Drain(movie, c);
            Check(ApiTokenReaderOnHandle(c.record, handle) == 1);
            break;
        case 7: {
            // A small number pushed back, or refused when three are waiting.
            const SnvWord number[2] = {kValueInteger, static_cast<SnvWord>(arg)};
            int32_t before = c.Get()->pushedCount;
            int32_t r = ApiPushBackToken(nullptr, c.record, number);
            Check(r == (before < kMaxPushedTokens ? 1 : 0));
            break;
        }
        case 8: {
            // A raw token, handed back or given to the cursor to read again.
            SnvWord raw[2] = {0, 0};
            Check(ApiReadRawToken(movie, c.record, raw) == 1);
            if ((arg & 1) == 0 || ApiPushBackToken(nullptr, c.record, raw) == 0)
                ApiReleaseValue(movie, static_cast<uint32_t>(raw[0]), raw[1]);
            break;
        }
        case 9: {
            int32_t ch = arg == 0 ? (length > 0 ? buffer[0] : 0) : " \r\n\t\\-\"#[]():,.;"[arg - 1];
            int32_t at = c.Get()->position;
            int32_t r = ApiMatchChar(movie, c.record, ch);
            Check(r == 0 || r == 1);
            Check(r == 1 ? c.Get()->position > at : c.Get()->position == at);
            break;
        }
        case 10: {
            int32_t r = ApiTokenReaderAtEnd(nullptr, c.record);
            Check(r == 0 || r == 1);
            break;
        }
        case 11:
            // Calls without a movie or a cursor do nothing and say so.
            Check(ApiReadToken(nullptr, c.record, token, sizeof token, &kind) == 0);
            Check(ApiSkipScriptBlanks(movie, nullptr) == 0);
            Check(ApiMatchChar(nullptr, c.record, 'a') == 0);
            break;
        default: break;
        }
        CheckCursor(c, length);
    }
    // The rest of the text, token by token; every token moves the cursor or ends the text.
    // The reader gives words, numbers and texts; anything else a host steps
    // over with the character match, and a character it cannot match with
    // the rest of the line.
    for (int guard = 0; guard <= length + kMaxPushedTokens + 1; ++guard) {
        if (c.Get()->pushedCount == 0 && ApiTokenReaderAtEnd(nullptr, c.record) == 1) break;
        const int32_t at = c.Get()->position, pushed = c.Get()->pushedCount;
        Check(ApiReadTokenNoIntern(movie, c.record, token, sizeof token, &kind) == 1);
        if (c.Get()->position == at && c.Get()->pushedCount == pushed) {
            Check(ApiMatchChar(movie, c.record, static_cast<uint8_t>(buffer[at])) == 1 ||
                  ApiSkipToEndOfLine(movie, c.record) == 1);
        }
        CheckCursor(c, length);
        Check(c.Get()->position > at || c.Get()->pushedCount < pushed);
        Check(guard < length + kMaxPushedTokens + 1);
    }
    Drain(movie, c);
    SnvHandleDispose(handle);
    std::free(buffer);
    if (!interns) Check(KvlBlocksInUse() == blocks);
    return 0;
}
