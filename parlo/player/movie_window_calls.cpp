#include "parlo/player/movie_window_calls.h"

#include <cstring>
#include <type_traits>

#include "parlo/engine/script_session.h"

// ---- the record's plain accessors ------------------------------------------------------------

void MovieWindowHold(MovieWindow *record) {
    // Needs a matching call of the release hook, as nothing in this unit lowers the count again.
    if (record != nullptr) ++record->busy;
}

int32_t MovieWindowIsOpen(MovieWindow *record) {
    // The shown flag alone isn't enough: a record that is closed or has no native window counts as
    // not open.
    return record != nullptr && !record->closed && record->native != 0 && record->shown ? 1 : 0;
}

void MovieWindowGetFileName(MovieWindow *record, uint8_t out[256]) {
    // Written before the record is tested, so a null record gives an empty name; out itself must
    // not be null.
    out[0] = 0;
    // Copies the length byte and the text: a length of 5 copies 6 bytes. The greatest length, 255,
    // copies 256 and just fills out. The closing NUL is not copied, so the caller must go by the
    // length byte.
    if (record != nullptr) std::memcpy(out, record->fileName, static_cast<size_t>(record->fileName[0]) + 1);
}

void MovieWindowGetTitle(MovieWindow *record, uint8_t out[256]) {
    out[0] = 0;
    // Bounded by the length byte in the same way as the file name, with at most 256 of the 261
    // bytes read.
    if (record != nullptr) std::memcpy(out, record->title, static_cast<size_t>(record->title[0]) + 1);
}

int32_t MovieWindowGetType(MovieWindow *record, uint32_t *typeWord) {
    // The word is optional, but when asked for it is written even for a null record, as 0. The
    // type alone can't tell a null record from a window with no type: both give -1.
    if (typeWord != nullptr) *typeWord = record != nullptr ? record->typeWord : 0;
    return record != nullptr ? record->windowType : kMovieWindowNoType;
}

MovieWindow *MainStageWindowRecord(ScriptSession *session) {
    // The cast is unchecked, so the session's field must hold a MovieWindow or null.
    return session != nullptr ? static_cast<MovieWindow *>(session->mainStageRecord) : nullptr;
}

int32_t MovieWindowGetTitleVisible(MovieWindow *record) {
    return record != nullptr ? static_cast<int32_t>(record->titleVisible) : 0;
}

int32_t MovieWindowGetModal(MovieWindow *record) { return record != nullptr ? static_cast<int32_t>(record->modal) : 0; }

// ---- the hooks -------------------------------------------------------------------------------

namespace {

// The answer of every call without the movie layer: nothing done, 0 or null.
template <typename Fn> struct NoMovieLayer;
// Takes the return and argument types apart from the pointer type, so that Answer has exactly the
// signature of the hook it stands in for.
template <typename R, typename... Args> struct NoMovieLayer<R (*)(Args...)> {
    static R Answer(Args...) {
        // R{} is 0 for a number and null for a pointer. The arguments are ignored, so out
        // parameters stay as they were: after getRect the caller's rect still holds its old
        // values.
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// A new hook needs an entry here and a Take line in SetMovieWindowHooks. Left out here, its
// fallback would be null and the table could hand out a null entry; left out there, a supplied
// hook would never be used.
const MovieWindowHooks kNoMovieLayer = {
    .newRecord = NoMovieLayer<decltype(MovieWindowHooks::newRecord)>::Answer,
    .forget = NoMovieLayer<decltype(MovieWindowHooks::forget)>::Answer,
    .release = NoMovieLayer<decltype(MovieWindowHooks::release)>::Answer,
    .open = NoMovieLayer<decltype(MovieWindowHooks::open)>::Answer,
    .close = NoMovieLayer<decltype(MovieWindowHooks::close)>::Answer,
    .setVisible = NoMovieLayer<decltype(MovieWindowHooks::setVisible)>::Answer,
    .openFile = NoMovieLayer<decltype(MovieWindowHooks::openFile)>::Answer,
    .setTitle = NoMovieLayer<decltype(MovieWindowHooks::setTitle)>::Answer,
    .setTitleVisible = NoMovieLayer<decltype(MovieWindowHooks::setTitleVisible)>::Answer,
    .setType = NoMovieLayer<decltype(MovieWindowHooks::setType)>::Answer,
    .setModal = NoMovieLayer<decltype(MovieWindowHooks::setModal)>::Answer,
    .setRect = NoMovieLayer<decltype(MovieWindowHooks::setRect)>::Answer,
    .getRect = NoMovieLayer<decltype(MovieWindowHooks::getRect)>::Answer,
    .getDrawRect = NoMovieLayer<decltype(MovieWindowHooks::getDrawRect)>::Answer,
    .getViewRect = NoMovieLayer<decltype(MovieWindowHooks::getViewRect)>::Answer,
    .setViewRect = NoMovieLayer<decltype(MovieWindowHooks::setViewRect)>::Answer,
    .setBgColor = NoMovieLayer<decltype(MovieWindowHooks::setBgColor)>::Answer,
    .getBgColor = NoMovieLayer<decltype(MovieWindowHooks::getBgColor)>::Answer,
    .tellTarget = NoMovieLayer<decltype(MovieWindowHooks::tellTarget)>::Answer,
    .stageImage = NoMovieLayer<decltype(MovieWindowHooks::stageImage)>::Answer,
    .image = NoMovieLayer<decltype(MovieWindowHooks::image)>::Answer,
    .addDirtyRect = NoMovieLayer<decltype(MovieWindowHooks::addDirtyRect)>::Answer,
    .viewRects = NoMovieLayer<decltype(MovieWindowHooks::viewRects)>::Answer,
    .movieWord = NoMovieLayer<decltype(MovieWindowHooks::movieWord)>::Answer,
    .nativeOf = NoMovieLayer<decltype(MovieWindowHooks::nativeOf)>::Answer,
    .movie = NoMovieLayer<decltype(MovieWindowHooks::movie)>::Answer,
    .findByNative = NoMovieLayer<decltype(MovieWindowHooks::findByNative)>::Answer,
    .front = NoMovieLayer<decltype(MovieWindowHooks::front)>::Answer,
    .nextInOrder = NoMovieLayer<decltype(MovieWindowHooks::nextInOrder)>::Answer,
};

MovieWindowHooks g_hooks = kNoMovieLayer;

// The shared Fn makes the compiler reject a slot paired with a hook of another signature. Hooks of
// the same signature, such as open and close, could still be swapped unnoticed.
template <typename Fn> void Take(Fn *slot, Fn given, Fn fallback) { *slot = given != nullptr ? given : fallback; }

MovieWindowScriptHooks g_scriptHooks{};

} // namespace

void SetMovieWindowHooks(const MovieWindowHooks *hooks) {
    // Entries left null in a given table go back to the do-nothing answer and don't keep an
    // earlier hook. A table with only open set therefore resets all the others.
    const MovieWindowHooks &h = hooks != nullptr ? *hooks : kNoMovieLayer;
    Take(&g_hooks.newRecord, h.newRecord, kNoMovieLayer.newRecord);
    Take(&g_hooks.forget, h.forget, kNoMovieLayer.forget);
    Take(&g_hooks.release, h.release, kNoMovieLayer.release);
    Take(&g_hooks.open, h.open, kNoMovieLayer.open);
    Take(&g_hooks.close, h.close, kNoMovieLayer.close);
    Take(&g_hooks.setVisible, h.setVisible, kNoMovieLayer.setVisible);
    Take(&g_hooks.openFile, h.openFile, kNoMovieLayer.openFile);
    Take(&g_hooks.setTitle, h.setTitle, kNoMovieLayer.setTitle);
    Take(&g_hooks.setTitleVisible, h.setTitleVisible, kNoMovieLayer.setTitleVisible);
    Take(&g_hooks.setType, h.setType, kNoMovieLayer.setType);
    Take(&g_hooks.setModal, h.setModal, kNoMovieLayer.setModal);
    Take(&g_hooks.setRect, h.setRect, kNoMovieLayer.setRect);
    Take(&g_hooks.getRect, h.getRect, kNoMovieLayer.getRect);
    Take(&g_hooks.getDrawRect, h.getDrawRect, kNoMovieLayer.getDrawRect);
    Take(&g_hooks.getViewRect, h.getViewRect, kNoMovieLayer.getViewRect);
    Take(&g_hooks.setViewRect, h.setViewRect, kNoMovieLayer.setViewRect);
    Take(&g_hooks.setBgColor, h.setBgColor, kNoMovieLayer.setBgColor);
    Take(&g_hooks.getBgColor, h.getBgColor, kNoMovieLayer.getBgColor);
    Take(&g_hooks.tellTarget, h.tellTarget, kNoMovieLayer.tellTarget);
    Take(&g_hooks.stageImage, h.stageImage, kNoMovieLayer.stageImage);
    Take(&g_hooks.image, h.image, kNoMovieLayer.image);
    Take(&g_hooks.addDirtyRect, h.addDirtyRect, kNoMovieLayer.addDirtyRect);
    Take(&g_hooks.viewRects, h.viewRects, kNoMovieLayer.viewRects);
    Take(&g_hooks.movieWord, h.movieWord, kNoMovieLayer.movieWord);
    Take(&g_hooks.nativeOf, h.nativeOf, kNoMovieLayer.nativeOf);
    Take(&g_hooks.movie, h.movie, kNoMovieLayer.movie);
    Take(&g_hooks.findByNative, h.findByNative, kNoMovieLayer.findByNative);
    Take(&g_hooks.front, h.front, kNoMovieLayer.front);
    Take(&g_hooks.nextInOrder, h.nextInOrder, kNoMovieLayer.nextInOrder);
}

// The address never changes, so a pointer kept by a caller sees the hooks of a later
// SetMovieWindowHooks too.
const MovieWindowHooks *MovieWindows(void) { return &g_hooks; }

void SetMovieWindowScriptHooks(const MovieWindowScriptHooks *hooks) {
    // Copied whole, with null entries kept, so a caller must test each entry before calling it.
    g_scriptHooks = hooks != nullptr ? *hooks : MovieWindowScriptHooks{};
}

// Never null itself, even when no script hooks are set; only the entries may be.
const MovieWindowScriptHooks *GetMovieWindowScriptHooks(void) { return &g_scriptHooks; }
