/*
 * Callbacks note each call in the current TestHost's list, then hand back that host's preset
 * answer where they have one. A callback is given no pointer to its host, so the constructor puts
 * the host in a file-wide pointer, which the callbacks read and the destructor clears. Every word
 * first gets a generic recorder, and the words that have a typed callback are then overwritten.
 * With no host current, nothing is recorded and the answers are 0 or null.
 */
#include "support/testhost.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// The host constructed last gets the calls. Destroying it leaves none current: an earlier host
// that is still alive does not get them back.
TestHost *g_host = nullptr;

void Record(int word, std::vector<intptr_t> args = {}, std::string text = {}) {
    if (g_host) g_host->calls.push_back({word, std::move(args), std::move(text)});
}

// A callback is not told which word it was called through, so each word needs a function of its
// own, with the number compiled in.
template <int W> intptr_t Generic(void) {
    Record(W);
    return 0;
}

template <int... W> constexpr auto GenericTable(std::integer_sequence<int, W...>) {
    return std::array<HostGenericProc, sizeof...(W)>{&Generic<W>...};
}

void TextOutput(const char *line) { Record(HR_TEXT_OUTPUT, {}, line ? line : ""); }
int32_t EventPoll(void) {
    Record(HR_EVENT_POLL);
    return g_host ? g_host->eventPollAnswer : 0;
}
int32_t MovieFileHook(const FileSpec *requested, FileSpec *, intptr_t *, int32_t one, int32_t zero) {
    Record(HR_MOVIE_FILE_HOOK, {one, zero}, requested ? requested->path : "");
    return g_host ? g_host->movieFileHookAnswer : 0;
}
// Folders count from 0: with two offered, n = 0 and 1 are answered and 2 gives 0. The call is
// recorded before the check, so refused numbers count too.
int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    Record(HR_ANNEX_FOLDER_PROVIDER, {n});
    if (g_host == nullptr || n < 0 || static_cast<size_t>(n) >= g_host->annexFolders.size()) return 0;
    return SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, g_host->annexFolders[n].c_str());
}
int32_t DownloadFolder(FileSpec *folder) {
    Record(HR_DOWNLOAD_FOLDER_PROVIDER);
    if (g_host == nullptr || g_host->downloadFolder.empty()) return 0;
    return SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, g_host->downloadFolder.c_str());
}
MovieInstance *CurrentMovie(void) {
    Record(HR_CURRENT_MOVIE);
    return g_host ? g_host->currentMovie : nullptr;
}
void MenuBarChanged(int32_t installed) { Record(HR_MENU_BAR_CHANGED, {installed}); }
int32_t MenusAllowed(void) {
    Record(HR_MENUS_ALLOWED);
    return g_host ? g_host->menusAllowedAnswer : 0;
}
// The first two data values are copied during the call, so a test can read them later. Null data
// records two zeros, which keeps the argument list at five entries.
void MovieEvent(EngineMovie *movie, void *player, int32_t code, const intptr_t *data) {
    Record(HR_MOVIE_EVENT, {reinterpret_cast<intptr_t>(movie), reinterpret_cast<intptr_t>(player), code,
                            data ? data[0] : 0, data ? data[1] : 0});
}
void DrawBegin(MovieInstance *instance) { Record(HR_DRAW_BEGIN, {reinterpret_cast<intptr_t>(instance)}); }
void DrawRect(MovieInstance *instance, void *offscreen, const int32_t *rect, int32_t phase) {
    Record(HR_DRAW_RECT, {reinterpret_cast<intptr_t>(instance), reinterpret_cast<intptr_t>(offscreen),
                          rect ? rect[0] : 0, rect ? rect[1] : 0, rect ? rect[2] : 0, rect ? rect[3] : 0, phase});
}
int32_t WaitService(const FileSpec *spec, void *stream, int32_t *, intptr_t *) {
    Record(HR_WAIT_SERVICE, {reinterpret_cast<intptr_t>(stream)}, spec ? spec->path : "");
    return g_host ? g_host->waitServiceAnswer : 0;
}
int32_t StageFocus(SnvWord value) {
    Record(HR_STAGE_FOCUS, {static_cast<intptr_t>(value)});
    return g_host ? g_host->stageFocusAnswer : 0;
}
int32_t AccessHook(SnvWord hostValue, const char *location) {
    Record(HR_ACCESS_HOOK, {static_cast<intptr_t>(hostValue)}, location ? location : "");
    return g_host ? g_host->accessAnswer : 0;
}
int32_t LocateFile(SnvWord *request) {
    Record(HR_LOCATE_FILE, {reinterpret_cast<intptr_t>(request)});
    return 0;
}

template <typename F> SnvWord W(F f) { return reinterpret_cast<SnvWord>(f); }

void FillAll(HostRecord &r) {
    static const auto generic = GenericTable(std::make_integer_sequence<int, HR_WORD_COUNT>{});
    for (int w = 0; w < HR_WORD_COUNT; ++w) r.word[w] = W(generic[w]);
    // The typed callbacks must come after the loop, which would otherwise put the generic
    // recorders back over them.
    r.word[HR_TEXT_OUTPUT] = W(&TextOutput);
    r.word[HR_EVENT_POLL] = W(&EventPoll);
    r.word[HR_MOVIE_FILE_HOOK] = W(&MovieFileHook);
    r.word[HR_ANNEX_FOLDER_PROVIDER] = W(&AnnexFolder);
    r.word[HR_DOWNLOAD_FOLDER_PROVIDER] = W(&DownloadFolder);
    r.word[HR_CURRENT_MOVIE] = W(&CurrentMovie);
    r.word[HR_MENU_BAR_CHANGED] = W(&MenuBarChanged);
    r.word[HR_MENUS_ALLOWED] = W(&MenusAllowed);
    r.word[HR_MOVIE_EVENT] = W(&MovieEvent);
    r.word[HR_DRAW_BEGIN] = W(&DrawBegin);
    r.word[HR_DRAW_RECT] = W(&DrawRect);
    r.word[HR_WAIT_SERVICE] = W(&WaitService);
    r.word[HR_STAGE_FOCUS] = W(&StageFocus);
    r.word[HR_LOCATE_FILE] = W(&LocateFile);
    r.word[HR_ACCESS_HOOK] = W(&AccessHook);
}

} // namespace

TestHost::TestHost() {
    FillAll(record);
    g_host = this;
}

TestHost::~TestHost() {
    // A newer host may have taken over, and destroying an older one must not cut off its calls.
    if (g_host == this) g_host = nullptr;
}

void TestHost::OfferOnly(const std::vector<int> &words) {
    // The callbacks are taken from a full scratch record, so that the real one can be cleared
    // first. Numbers out of range are skipped, and the recorded calls and answers stay.
    HostRecord all{};
    FillAll(all);
    std::memset(&record, 0, sizeof record);
    for (int w : words)
        if (w >= 0 && w < HR_WORD_COUNT) record.word[w] = all.word[w];
}

void TestHost::OfferAnnexFolders(const std::vector<std::string> &folders) {
    annexFolders = folders;
    record.word[HR_ANNEX_FOLDER_PROVIDER] = W(&AnnexFolder);
}

int TestHost::Count(int word) const {
    int n = 0;
    for (const HostCall &c : calls) n += c.word == word;
    return n;
}

std::vector<int> TestHost::Order() const {
    std::vector<int> order;
    for (const HostCall &c : calls) order.push_back(c.word);
    return order;
}

TestHost *TestHost::Current() { return g_host; }
