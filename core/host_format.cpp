// Text formatted for the host's message output (export 212 and its va_list
// form): the format's directives say what each argument is, the movie's
// script context formats it, and the pieces go where the message window's
// lines go.
#include <cstdarg>
#include <vector>

#include "core/base/context.h"
#include "core/movie.h"
#include "parlo/engine/engine_state.h"
#include "parlo/values/formatter.h"

#include "snvapi.h"

namespace {

enum : size_t { kMaxFormatArgs = 64 };

// The arguments the format's directives take, read from the list in order:
// %d and %x a 32-bit integer, %p, %s, %S and %v an address. 0 when the
// format asks for more than kMaxFormatArgs.
bool TakeArgs(const char *format, va_list args, std::vector<FormatArg> *out) {
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
        while (*p == 'l') ++p;
        if (*p == '\0') break;
        if (out->size() >= kMaxFormatArgs) return false;
        switch (*p) {
        case 'd':
        case 'x': out->push_back(FormatArg(static_cast<int32_t>(va_arg(args, int)))); break;
        case 'p':
        case 's':
        case 'S':
        case 'v': out->push_back(FormatArg(va_arg(args, const void *))); break;
        default: break; // "%%" and unknown directives take no argument
        }
    }
    return true;
}

} // namespace

extern "C" int32_t ApiFormatToHostV(EngineMovie *movie, const char *format, va_list args) {
    if (movie == nullptr || movie->record == nullptr || movie->record->stage == nullptr || format == nullptr) return 0;
    ExecContext *context = movie->record->stage->holder.context;
    if (context == nullptr) return 0;
    MovieContextScope scope(movie);
    std::vector<FormatArg> words;
    va_list copy;
    va_copy(copy, args);
    bool ok = TakeArgs(format, copy, &words);
    va_end(copy);
    if (!ok) return 0;
    ValueContext *values = &context->values;
    if (values->engine == nullptr || values->engine->messageSink == nullptr) return 0;
    FormatText(values, values->engine->messageSink, values->engine->messageSinkArg, format, words.data(), words.size());
    return 1;
}

extern "C" int32_t ApiFormatToHost(EngineMovie *movie, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = ApiFormatToHostV(movie, format, args);
    va_end(args);
    return r;
}
