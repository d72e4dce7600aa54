/*
 * Keeps a script member's text in step with a linked text file. Loading reads the file, converts
 * line ends and stores the text through SetScriptMemberText; saving converts back and writes only
 * if ScriptFileWriteAllowed agrees. The member's linkedStamp ties the two together: loading sets
 * it from the file, and while it is nonzero the text is read only and is not written back. linkAs
 * and the link properties change the same flag, format and stamp, so they must leave those
 * consistent for the loader and writer.
 */
#include "cast/script_linked.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "platform/resources.h"
#include "platform/stream.h"
#include "platform/ui.h"

namespace {

enum : int32_t {
    kPropLinkedFormat = 54,
    kPropFileStamp = 55,
    kPropLinked = 56,
    kNetworkStamp = 1,
    kDefaultTextFormat = 1, // the platform's own text files
    // 1 << 26 is 67108864 bytes; LoadScriptMember reports a larger file as an error without
    // opening it.
    kMaxScriptFile = 1 << 26,
};

HostPlayer *HostOf(CastMember *member) {
    EngineSession *es = member != nullptr ? member->session : nullptr;
    return es != nullptr ? SessionPlayer(es->session) : nullptr;
}

MovieRecord *MovieOfMember(CastMember *member) {
    CastLib *cast = CastLibOfMember(member);
    return cast != nullptr ? cast->movie : nullptr;
}

// The language's offset of the alert strings.
int32_t LanguageOffset() {
    switch (KvlSystemLanguage()) {
    case 1: return 300;
    case 2: return 400;
    case 3: return 500;
    case 9: return 600;
    default: return 0;
    }
}

// Looks for the string in the system's language first, then falls back to the plain number. For
// language 3, string 5407 is sought as 5907 and then as 5407. The result can still be null, so
// callers need a default.
const char *AlertString(int32_t id) {
    const char *s = KvlStringResource(static_cast<uint32_t>(id + LanguageOffset()));
    return s != nullptr ? s : KvlStringResource(static_cast<uint32_t>(id));
}

void AlertWriteFailed(CastMember *member) {
    const char *format = AlertString(kStringLinkedScriptError);
    const char *title = AlertString(kStringLinkedScriptTitle);
    // The resource string serves as the format, so a translation must take exactly two long
    // values: the member number, then the cast library number. Longer output is cut to fit the
    // buffer.
    char text[300];
    CastLib *cast = CastLibOfMember(member);
    std::snprintf(text, sizeof text, format != nullptr ? format : "%ld %ld", static_cast<long>(MemberNumber(member)),
                  static_cast<long>(cast != nullptr ? MemberRefCastLib(member->ref) : 0));
    KvlAlert(title != nullptr ? title : "", text);
    SetSessionError(member->session, kErrLinkedScriptWrite);
}

bool WriteText(const FileSpec *spec, const uint8_t *text, size_t length) {
    // A failed create is acceptable when the file is already there; it is then opened for writing
    // below.
    if (KvlFileCreate(spec) != 0 && !KvlFileExists(spec)) return false;
    KvlFileSetTypeCreator(spec, kLinkedScriptFileType, 0);
    int32_t error = 0;
    KvlStream *s = KvlStreamOnFile(spec, kKvlStreamWrite, &error);
    if (s == nullptr) return false;
    bool ok = length == 0 || KvlStreamWrite(s, text, length) == 0;
    // The close comes first in the expression so that it runs even after a failed write. Its own
    // failure also counts as a failed write.
    return KvlStreamClose(s) == 0 && ok;
}

} // namespace

bool HostKeepsLinkedScripts(CastMember *member) {
    // A host that has not installed the callback counts as not keeping linked scripts, which turns
    // off loading and linkAs.
    auto proc = HostProc<HostScriptLoadProc>(HostOf(member), HR_SCRIPT_LOAD);
    return proc != nullptr && proc(member->session, member->ref) != 0;
}

bool ScriptFileWriteAllowed(MovieRecord *movie, CastMember *member, const FileSpec *file) {
    EngineSession *es = member != nullptr ? member->session : nullptr;
    PlaybackSession *ps = es != nullptr ? es->session : nullptr;
    // Tested before any callback is looked up, so no callback can grant a write in a safe-player
    // session.
    if (ps != nullptr && ps->word[PS_SAFE_PLAYER] != 0) return false;
    int32_t (*check)(const FileSpec *, const FileSpec *) =
        es != nullptr && es->hooks != nullptr ? es->hooks->securityCheck : nullptr;
    // The session's own hook takes precedence over the platform-wide callback. With neither
    // installed the answer is no.
    if (check == nullptr) check = KvlGetSecurityCallback();
    if (check == nullptr || file == nullptr) return false;
    // Stands in for the movie's file when there is no movie, so the callback still receives a
    // valid pointer.
    static const FileSpec none{};
    return check(movie != nullptr ? &movie->spec : &none, file) != 0;
}

int32_t SetScriptMemberText(ScorePlayer *context, CastMember *member, const uint8_t *text, size_t length) {
    size_t have = 0;
    const uint8_t *now = MemberAttrBytes(member, kAttrText, &have);
    // An identical text returns early, leaving the change flags and the compiled script untouched.
    // The length test comes first so that memcmp never compares beyond the shorter text.
    if (have == length && (length == 0 || (now != nullptr && std::memcmp(now, text, length) == 0))) return 1;
    MemberChanged(context, member, kChangeAttributes | kChangeScriptText);
    ScriptTypeData *d = ScriptDataOf(member);
    uint32_t stamp = d->linkedStamp;
    d->linkedStamp = 0; // a stamped text is read only
    int32_t ok = SetMemberAttr(member, kAttrText, text, length);
    // The stamp is put back whether or not the attribute could be set, so the lock is lifted for
    // this one call only.
    d->linkedStamp = stamp;
    // The compiled script came from the old text and must not outlive it.
    DiscardMemberScript(member);
    return ok;
}

int32_t LoadScriptMember(ScorePlayer *context, CastMember *member) {
    if (!HostKeepsLinkedScripts(member) || !IsMemberLinked(member)) return 1;
    MovieRecord *movie = MovieOfMember(member);
    int32_t waited = 0;
    LoadLinkedMedia(movie, member, &waited);
    FileSpec spec{};
    if (!GetMemberLinkedFile(movie, member, &spec, 1)) return 1;
    int64_t size = KvlFileSize(&spec);
    // A negative size means the file could not be measured. The error is reported, and the mask
    // makes the result 0 whatever the report returns.
    if (size < 0 || size > kMaxScriptFile) return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
    int32_t error = 0;
    KvlStream *s = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
    if (s == nullptr) return 1;
    std::vector<uint8_t> text(static_cast<size_t>(size));
    // An empty file skips the read and gives an empty text.
    bool ok = text.empty() || KvlStreamRead(s, text.data(), text.size()) == 0;
    KvlStreamClose(s);
    if (!ok) return 1;
    // Line ends of the platform's text files become the engine's returns.
    std::vector<uint8_t> converted;
    converted.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops the return of a CR LF pair, and the line feed after it then becomes the return. So
        // "a\r\nb\nc" is stored as "a\rb\rc", while a return standing alone is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        converted.push_back(text[i] == '\n' ? '\r' : text[i]);
    }
    ScriptTypeData *d = ScriptDataOf(member);
    d->linkedFormat = kDefaultTextFormat;
    SetScriptMemberText(context, member, converted.data(), converted.size());
    member->flags |= kMemberLoaded;
    // Set last, because SetScriptMemberText puts back the stamp it found. A nonzero stamp makes
    // WriteLinkedScriptFile skip the member, so the change just marked by loading does not rewrite
    // the file.
    d->linkedStamp = member->linkKind == 4 ? uint32_t{kNetworkStamp} : KvlFileModified(&spec);
    return 1;
}

int32_t WriteLinkedScriptFile(ScorePlayer *context, CastMember *member) {
    (void)context;
    ScriptTypeData *d = ScriptDataOf(member);
    // Nothing is written for an unlinked member, an unchanged one, or one whose text is stamped as
    // coming from its file. All three count as success.
    if (!IsMemberLinked(member) || !(member->changeFlags & (kChangeScriptText | kChangeOther)) || d->linkedStamp != 0)
        return 1;
    MovieRecord *movie = MovieOfMember(member);
    FileSpec spec{};
    GetMemberLinkedFile(movie, member, &spec, 0);
    // The lookup's result is not used; the spec itself is tested, and the permission check runs
    // only on a valid one.
    if (!KvlFileSpecValid(&spec) || !ScriptFileWriteAllowed(movie, member, &spec)) {
        AlertWriteFailed(member);
        return 0;
    }
    size_t length = 0;
    const uint8_t *text = MemberAttrBytes(member, kAttrText, &length);
    std::vector<uint8_t> out;
    out.reserve(length);
    // The reverse of the conversion on loading. It is one byte for one byte, so the reserved
    // length is exact.
    for (size_t i = 0; i < length; ++i) out.push_back(text[i] == '\r' ? '\n' : text[i]);
    if (!WriteText(&spec, out.data(), out.size())) {
        AlertWriteFailed(member);
        return 0;
    }
    return 1;
}

int32_t LinkScriptMemberAs(ScorePlayer *context, CastMember *member, const char *path) {
    if (member == nullptr || member->type != kMemberTypeScript) return 0;
    // A member that is already linked is refused; it has to be unlinked first, for example through
    // property 56.
    if (!HostKeepsLinkedScripts(member) || IsMemberLinked(member)) return 0;
    FileSpec spec{};
    if (path != nullptr) {
        if (!KvlFileSpecSet(&spec, 1, path)) return 0;
    } else {
        // The host chooses the file, offered the member's file as it stands.
        auto choose = HostProc<int32_t (*)(FileSpec *)>(HostOf(member), HR_CHOOSE_FILE);
        GetMemberLinkedFile(MovieOfMember(member), member, &spec, 0);
        if (choose == nullptr || choose(&spec) == 0 || !KvlFileSpecValid(&spec)) return 0;
    }
    MovieRecord *movie = MovieOfMember(member);
    // Permission is settled before the member is touched, so a refusal here needs no undoing.
    if (!ScriptFileWriteAllowed(movie, member, &spec)) return 0;
    // The style runs are removed from a linked member; this copy allows them to be put back if
    // linking fails.
    KvlHandle runs = GetMemberAttr(member, kAttrStyleRuns);
    SetMemberAttr(member, kAttrStyleRuns, nullptr, 0);
    uint32_t attrFlags = member->attrFlags;
    member->attrFlags |= kAttrLinked;
    ScriptTypeData *d = ScriptDataOf(member);
    uint32_t format = d->linkedFormat, stamp = d->linkedStamp;
    uint32_t changes = member->changeFlags;
    d->linkedFormat = kDefaultTextFormat;
    d->linkedStamp = 0;
    // WriteLinkedScriptFile would return success without writing if the member were unchanged or
    // stamped. The change bit and the zero stamp force the first write.
    member->changeFlags |= kChangeScriptText;
    if (!SetMemberLinkedFile(member, &spec) || !WriteLinkedScriptFile(context, member)) {
        // Undone: the member stays as it was.
        member->attrFlags = attrFlags;
        member->changeFlags = changes;
        d->linkedFormat = format;
        d->linkedStamp = stamp;
        if (runs != nullptr) SetMemberAttr(member, kAttrStyleRuns, KvlHandleData(runs), KvlGetHandleSize(runs));
        KvlDisposeHandle(runs);
        return 0;
    }
    KvlDisposeHandle(runs);
    MemberChanged(context, member, kChangeAttributes);
    return 1;
}

int32_t ScriptLinkGet(CastMember *member, int32_t property, SnvMemberValue *value) {
    ScriptTypeData *d = ScriptDataOf(member);
    switch (property) {
    case kPropLinkedFormat: value->word[0] = d->linkedFormat; return 1;
    case kPropFileStamp: value->word[0] = d->linkedStamp; return 1;
    case kPropLinked: value->word[0] = IsMemberLinked(member) ? 1 : 0; return 1;
    // Tells the caller that the property belongs to someone else, as distinct from 0, a refusal.
    default: return -1;
    }
}

int32_t ScriptLinkSet(ScorePlayer *context, CastMember *member, int32_t property, const SnvMemberValue *value) {
    ScriptTypeData *d = ScriptDataOf(member);
    auto x = static_cast<intptr_t>(value->word[0]);
    switch (property) {
    case kPropLinkedFormat: d->linkedFormat = static_cast<uint32_t>(x); break;
    case kPropFileStamp: d->linkedStamp = static_cast<uint32_t>(x); break;
    case kPropLinked:
        if (!HostKeepsLinkedScripts(member)) return 0;
        if (x == 1) {
            // As in LinkScriptMemberAs, a linked text carries no style runs. Only the flag is set
            // here: no file is chosen or written.
            SetMemberAttr(member, kAttrStyleRuns, nullptr, 0);
            member->attrFlags |= kAttrLinked;
        } else if (x == 0) {
            member->attrFlags &= ~kAttrLinked;
            // Without this the text would remain read only after the link is gone.
            d->linkedStamp = 0;
        } else {
            return 0;
        }
        break;
    // Returns before MemberChanged, so a property not handled here does not mark the member as
    // changed.
    default: return -1;
    }
    MemberChanged(context, member, kChangeAttributes);
    return 1;
}
