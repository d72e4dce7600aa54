/*
 * Keeps a session's error records, each a code with its formatted text, and a separate result
 * code. Setting an error fills `current` and copies it to `last`, so clearing `current` alone
 * still leaves the error to be collected. TakeSessionError reports `last` ahead of `first` and
 * then empties all three records, while PeekSessionError only reads `current`. Saving and
 * restoring copy the whole block, result code included.
 */
#include "core/base/session_errors.h"

#include <cstring>

#include "core/base/context.h"

#include "platform/filespec.h"
#include "platform/resources.h"
#include "platform/ui.h"

namespace {

constexpr size_t kMaxTextChars = 255;

void Format(SessionErrorRecord *rec, int32_t code, std::initializer_list<KvlFormatArg> args) {
    // The resource is loaded into a 256-byte buffer first, as the record is.
    char pattern[256];
    // The code is an offset into the string numbers: code 5 loads string 65541.
    KvlLoadString(static_cast<uint32_t>(65536 + code), pattern, sizeof pattern);
    rec->code = code;
    KvlFormat(rec->text, kMaxTextChars + 1, pattern, args);
}

void Clear(SessionErrorRecord *rec) {
    rec->code = 0;
    rec->text[0] = 0;
}

} // namespace

int32_t GetSessionError(EngineSession *session) { return session ? session->errors.current.code : 0; }

// Code 0 stands for no error and is ignored, so this call cannot erase a stored one.
void SetSessionError(EngineSession *session, int32_t code, std::initializer_list<KvlFormatArg> args) {
    if (session == nullptr || code == 0) return;
    Format(&session->errors.current, code, args);
    session->errors.last = session->errors.current;
}

void SetSessionErrorWithPath(EngineSession *session, int32_t code, const FileSpec *spec) {
    // Room for 260 characters and the terminator.
    char path[261];
    KvlFileSpecPath(spec, path, sizeof path, 260);
    SetSessionError(session, code, {path});
}

// Replaces `first` even if it is already set; `current` and `last` stay as they are.
void SetSessionErrorFirst(EngineSession *session, int32_t code, std::initializer_list<KvlFormatArg> args) {
    if (session == nullptr || code == 0) return;
    Format(&session->errors.first, code, args);
}

void ClearSessionError(EngineSession *session) {
    if (session) Clear(&session->errors.current);
}

// Leaves `current` alone, the counterpart of ClearSessionError.
void ClearSessionMessages(EngineSession *session) {
    if (session == nullptr) return;
    Clear(&session->errors.first);
    Clear(&session->errors.last);
}

void SaveSessionErrors(EngineSession *session, SessionErrorBlock *out) {
    if (session && out) *out = session->errors;
}

void RestoreSessionErrors(EngineSession *session, const SessionErrorBlock *in) {
    if (session && in) session->errors = *in;
}

void SetSessionResultCode(EngineSession *session, int32_t code) {
    if (session) session->errors.resultCode = code;
}

int32_t GetSessionResultCode(EngineMovie *movie) {
    if (movie == nullptr) return 0;
    // The movie's context is entered before the lookup, which asks for the current context's
    // session.
    MovieContextScope scope(movie);
    EngineSession *es = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, &es, nullptr, nullptr);
    return es ? es->errors.resultCode : 0;
}

void ShowPlayerErrorTitle(const char *message) {
    char title[256];
    KvlLoadString(1402, title, sizeof title);
    // The caller's cursor is put back once the alert returns.
    int32_t saved = KvlGetCursor();
    KvlSetCursor(kKvlCursorArrow);
    KvlAlert(title, message);
    KvlSetCursor(saved);
}

extern "C" int32_t PeekSessionError(EngineSession *session, char *text, int32_t textSize) {
    // Without a usable buffer the size is 0 and only the code is returned.
    size_t size = text != nullptr && textSize > 0 ? static_cast<size_t>(textSize) : 0;
    if (size != 0) text[0] = 0;
    if (session == nullptr) return 0;
    SessionContextScope scope(session->session);
    if (size != 0) KvlCopyText(text, size, session->errors.current.text);
    return session->errors.current.code;
}

extern "C" int32_t TakeSessionError(EngineSession *session, char *text, int32_t textSize) {
    size_t size = text != nullptr && textSize > 0 ? static_cast<size_t>(textSize) : 0;
    if (size != 0) text[0] = 0;
    if (session == nullptr) return 0;
    SessionContextScope scope(session->session);
    SessionErrorBlock &e = session->errors;
    // With neither set, this picks `first`, whose code is 0.
    const SessionErrorRecord &pick = e.last.code != 0 ? e.last : e.first;
    // `pick` refers into the block, so its code and text must be taken before the records are
    // cleared.
    int32_t code = pick.code;
    if (size != 0) KvlCopyText(text, size, pick.text);
    Clear(&e.first);
    Clear(&e.current);
    Clear(&e.last);
    return code;
}
