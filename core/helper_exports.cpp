// Small exported helpers: counted-string numbers, string
// comparison, the context stack for Annexes, and forwarders to the
// component and scripting sides.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/value.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/packages/net_service.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "snvapi.h"

static_assert(sizeof(SnvContextFrame) == sizeof(ContextFrame), "the host's context frame holds ours");

namespace {

ContextFrame *FrameOf(SnvContextFrame *frame) { return reinterpret_cast<ContextFrame *>(frame); }

ScorePlayer *PlayerOfMovie(EngineMovie *movie) {
    return movie != nullptr && movie->record != nullptr ? movie->record->player : nullptr;
}

// The characters of a counted string: a length byte of 255 means they run to a NUL.
size_t CountedLength(const uint8_t *counted) {
    if (counted == nullptr) return 0;
    if (counted[0] < 255) return counted[0];
    const void *nul = std::memchr(counted + 1, 0, 255);
    return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - (counted + 1)) : 255;
}

} // namespace

extern "C" int32_t ParseCountedNumber(const uint8_t *counted, int32_t *out) {
    size_t n = CountedLength(counted);
    const char *p = counted != nullptr ? reinterpret_cast<const char *>(counted + 1) : "";
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    int64_t value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        value = value * 10 + (p[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1; // held at the edge
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    auto result = static_cast<int32_t>(value);
    if (out != nullptr) *out = result;
    return result;
}

extern "C" void NumberToCountedString(int32_t value, uint8_t *out) {
    if (out == nullptr) return;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, text, static_cast<size_t>(n) + 1);
}

extern "C" int32_t StringsEqual(const char *a, int32_t lengthA, const char *b, int32_t lengthB) {
    if (lengthA < 0 || lengthB < 0 || (a == nullptr && lengthA > 0) || (b == nullptr && lengthB > 0)) return 0;
    return KvlCompareNoCase(a != nullptr ? a : "", static_cast<size_t>(lengthA), b != nullptr ? b : "",
                            static_cast<size_t>(lengthB)) == 0
               ? 1
               : 0;
}

// The comparison of the two texts cut at their lengths, made on copies so
// that the caller's texts are never written.
extern "C" int32_t CompareSubstrings(const char *a, const char *b, int32_t lengthA, int32_t lengthB) {
    if (lengthA < 0 || lengthB < 0 || (a == nullptr && lengthA > 0) || (b == nullptr && lengthB > 0)) return 0;
    std::vector<char> x(a != nullptr ? a : "", (a != nullptr ? a : "") + lengthA);
    std::vector<char> y(b != nullptr ? b : "", (b != nullptr ? b : "") + lengthB);
    // Each text ends at its first NUL, as a C text would.
    size_t nx = strnlen(x.data(), x.size()), ny = strnlen(y.data(), y.size());
    int c = KvlCompareNoCase(x.data(), nx, y.data(), ny);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

extern "C" void *ApiComponentContext(void) { return GetZemContext(); }

extern "C" void ApiPushMovieContext(SnvContextFrame *frame, EngineMovie *movie) {
    if (frame != nullptr) PushMovieContext(FrameOf(frame), PlayerOfMovie(movie));
}
extern "C" void ApiPopContext(SnvContextFrame *frame) {
    if (frame != nullptr) PopContext(FrameOf(frame));
}
extern "C" void ApiPushEmptyContext(SnvContextFrame *frame) {
    if (frame != nullptr) PushEmptyContext(FrameOf(frame));
}

extern "C" void *ApiGetNetService(EngineMovie *movie) {
    return movie != nullptr && movie->session != nullptr ? GetNetService(movie->session) : nullptr;
}

// The host sends by identifier, as an Annex does: a known one reaches its
// type's clients, any other the clients registered with exactly it.
extern "C" void ApiSendNotification(EngineMovie *movie, const SnvGuid *id, const void *data) {
    if (movie == nullptr || id == nullptr) return;
    MovieContextScope scope(movie);
    SendNotificationById(movie, AsZemGuid(id), data);
}

extern "C" int32_t ApiSameSymbolText(StageContext *stage, const char *a, const char *b) {
    if (stage == nullptr || a == nullptr || b == nullptr) return 0;
    size_t n = std::strlen(a);
    if (n != std::strlen(b)) return 0;
    SymbolId x = SymbolIdOfText(a, n), y = SymbolIdOfText(b, n);
    return x != -1 && x == y ? 1 : 0;
}

extern "C" int32_t ApiScriptBlankChar(void) { return ScriptBlankChar(); }

extern "C" void ApiMarkScriptSession(StageContext *stage) {
    if (stage != nullptr && stage->scriptSession != nullptr) stage->scriptSession->idleFlag = 1;
}

extern "C" void SetStageEditEnabled(StageContext *stage, int32_t flag) {
    if (stage == nullptr) return;
    stage->editEnabled = flag != 0 ? 1 : 0;
    if (flag == 0) StageFieldEditEnd(stage, 1);
}
