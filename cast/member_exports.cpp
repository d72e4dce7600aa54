// The member and cast-library exports: each establishes the movie's or the
// session's context, finds what the caller names and calls the store.
#include <cstring>

#include "cast/annex_cast_load.h"
#include "cast/cast_attach.h"
#include "cast/cast_links.h"
#include "cast/cast_movie_hooks.h"
#include "cast/cast_table.h"
#include "cast/media_format.h"
#include "cast/member_api.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/script_members.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/indexed_list.h"
#include "core/base/player_record.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

// Stays the answer of ApiMemberPropBySymbol when the member's procedure writes none; the -1
// returned there is for calls that reached no member at all.
constexpr intptr_t kPropertyBySymbolUnhandled = static_cast<intptr_t>(SNV_E_PROPERTY_NOT_HERE);

// The movie record of a movie export: the given player's, else the movie's own.
MovieRecord *RecordFor(EngineMovie *movie, ScorePlayer *player) {
    // The given player's record wins even when it is not the movie's own. Once Usable has passed,
    // the fallback is a real record, so the exports dereference the result without a test.
    if (ScorePlayerRecord(player) != nullptr) return ScorePlayerRecord(player);
    return movie != nullptr ? movie->record : nullptr;
}
// A given player is returned even when it has no record, while RecordFor then falls back to the
// movie's; the two results need not belong together. The result can be null, as nothing here
// requires the record to have a player.
ScorePlayer *PlayerFor(EngineMovie *movie, ScorePlayer *player) {
    if (player != nullptr) return player;
    return movie != nullptr && movie->record != nullptr ? movie->record->player : nullptr;
}
EngineSession *SessionOf(EngineMovie *movie) { return movie != nullptr ? movie->session : nullptr; }
// The exports that take a movie test this before they open a MovieContextScope or read the movie's
// record and session. It promises nothing about a player.
bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->session != nullptr; }

// Wipes the input words too (buffer, size, mode), so whatever a property reads from the record
// must be read before this call.
void ClearValue(SnvMemberValue *value) {
    if (value != nullptr) std::memset(value, 0, sizeof *value);
}

// On failure `out` keeps its old value, so callers preset it and may ignore the result. With
// 64-bit words, 4294967295 is refused while a sign-extended -1 passes.
bool WordAsInt32(SnvWord word, int32_t *out) {
    auto v = static_cast<intptr_t>(word);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Joins four bytes, high byte first: 00 01 02 03 gives 0x00010203. The casts come before the
// shifts because a byte of 0x80 or more shifted by 24 would overflow a signed int. An absent or
// short attribute reads as 0, just like a stored 0.
uint32_t ReadBE32Attr(const CastMember *m, int32_t field) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(m, field, &n);
    if (p == nullptr || n < 4) return 0;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Text into {buffer, size}: at most size - 1 characters and a NUL; size := the number copied.
int32_t GiveText(SnvMemberValue *value, const uint8_t *text, size_t length) {
    // The size counts the NUL: ten characters into a size of 4 copy three, and word 1 becomes 3. A
    // size of 1 yields just the NUL and a length of 0. Without a usable buffer the record is left
    // as it was.
    auto *buffer = reinterpret_cast<char *>(value->word[0]);
    auto size = static_cast<intptr_t>(value->word[1]);
    if (buffer == nullptr || size < 1) return 0;
    size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
    // The text may be null when its length is 0 (an absent attribute), and memcpy must not be
    // given a null pointer even for zero bytes.
    if (n > 0) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    value->word[1] = static_cast<SnvWord>(n);
    return 1;
}

// Answers 1 even when there is no attribute list, so the caller recognises an absent value by a
// zero word 0. It writes that word alone, which is why GetProp clears the record first.
int32_t GiveHandle(SnvMemberValue *value, const CastMember *m, int32_t field, bool terminate) {
    KvlHandle h = m->attrs != nullptr ? IndexedListItemToHandle(m->attrs, field, terminate) : nullptr;
    value->word[0] = reinterpret_cast<SnvWord>(h);
    return 1;
}

// Hands on the bytes and their count rather than the handle, so the length comes from the handle
// and not from a NUL, and the handle itself is not stored or disposed here.
int32_t SetFromHandle(CastMember *m, int32_t field, SnvWord word) {
    auto h = reinterpret_cast<KvlHandle>(word);
    return SetMemberAttr(m, field, KvlHandleData(h), KvlGetHandleSize(h));
}

// The type's own handler gets the property number and the address of the value record, and reads
// or writes the record in place. Any nonzero reply is reduced to 1.
int32_t ToHandler(ScorePlayer *player, CastMember *m, int32_t op, int32_t property, SnvMemberValue *value) {
    return SendMemberOp(m, player, op, property, reinterpret_cast<intptr_t>(value)) != 0 ? 1 : 0;
}

// Answers 1 with the result in the record, or 0, after which GetMemberProp clears the record.
// Properties not listed go to the member type's handler, so a number handled here hides the same
// number in the handlers.
int32_t GetProp(MovieRecord *record, ScorePlayer *player, CastMember *m, int32_t property, SnvMemberValue *value) {
    // The argument is computed before the record is cleared, so it may depend on the input words.
    // Afterwards the words past the first are zero.
    auto answer = [value](intptr_t v) {
        ClearValue(value);
        value->word[0] = static_cast<SnvWord>(v);
        return 1;
    };
    switch (property) {
    // Refused here so that the default branch does not pass them to a type handler.
    case 0:
    case 123: return 0;
    case 1: {
        char name[256];
        int32_t n = GetMemberName(m, name, sizeof name);
        // A member without a name fails instead of giving an empty string, and the caller's buffer
        // is not touched. Compare property 37, where empty text succeeds.
        if (n == 0) return 0;
        return GiveText(value, reinterpret_cast<const uint8_t *>(name), static_cast<size_t>(n));
    }
    case 2: return answer(m->type);
    case 3: {
        // The order decides: media already in memory answer 0, then a linked member answers 1
        // without a look at its chunks, and only an unlinked one is judged by whether its chunks
        // are ready.
        if (MemberMediaLoaded(m)) return answer(0);
        if (IsMemberLinked(m)) return answer(1);
        int32_t loading = 0;
        return answer(MemberChunksReady(record, m, &loading) ? 0 : 1);
    }
    case 4: return answer(m->purgeList);
    case 6: return answer(IsMemberLinked(m));
    case 7: return answer((m->flags & kMemberLinkMissing) ? 1 : 0);
    case 8: {
        // {buffer, size, mode, result out, kind out}
        FileSpec spec;
        int32_t mode = 0;
        // A mode word that does not fit 32 bits leaves the mode at 0.
        WordAsInt32(value->word[2], &mode);
        int32_t found = GetMemberLinkedFile(record, m, &spec, mode);
        value->word[3] = static_cast<SnvWord>(found);
        value->word[4] = static_cast<SnvWord>(spec.kind);
        char path[sizeof spec.path];
        // When no file is found the length is 0, so the unset path array is never read and the
        // buffer receives an empty string.
        size_t n = found ? KvlFileSpecPath(&spec, path, sizeof path, sizeof path - 1) : 0;
        // A caller may leave out the buffer and still ask whether the file is there: the copied
        // length is set to 0 and the check below goes on.
        if (!GiveText(value, reinterpret_cast<const uint8_t *>(path), n)) value->word[1] = 0;
        // The answer says whether the file is there: a network file counts
        // as there once found, a local one when it exists.
        if (!found || n == 0) return 0;
        return spec.kind == SNV_LOCATION_NETWORK || KvlFileExists(&spec) ? 1 : 0;
    }
    case 9:
        // Only a bitmap keeps this as a flag; a button answers 1 and other types 0. SetProp
        // accordingly accepts property 9 for bitmaps alone.
        if (m->type == kMemberTypeBitmap) return answer((m->attrFlags & kAttrAutoHilite) ? 1 : 0);
        return answer(m->type == kMemberTypeButton ? 1 : 0);
    case 10: return answer((m->changeFlags & ~kChangeOther) != 0 ? 1 : 0);
    // Gives the masked bits themselves, where property 10 reduces all the other change flags to 0
    // or 1.
    case 11: return answer(m->changeFlags & kChangeOther);
    case 12: {
        int32_t number = CastScriptContextOf(m);
        return number != 0 ? answer(number) : 0;
    }
    case 13: return answer(static_cast<intptr_t>(m->changeCount));
    case 14: return answer(static_cast<intptr_t>(m->scriptChangeCount));
    case 16: {
        ZemStream *stream = nullptr;
        if (!GetMemberLinkedStream(record, m, &stream, 1)) return 0;
        return answer(reinterpret_cast<intptr_t>(stream));
    }
    case 17: {
        KvlStream *stream = OpenMemberMediaStream(m);
        return stream != nullptr ? answer(reinterpret_cast<intptr_t>(stream)) : 0;
    }
    // Hands out the member's own media handle, not a copy. Setting property 18 to another handle
    // later disposes this one.
    case 18: return LoadMemberEdimMedia(m) ? answer(reinterpret_cast<intptr_t>(m->media)) : 0;
    case 19: return answer(static_cast<intptr_t>(MemberMediaFormatCode(m)));
    case 20: {
        int32_t kind = 0;
        SendMemberOp(m, nullptr, kMemberOpLinkedFileKind, reinterpret_cast<intptr_t>(&kind));
        return answer(kind);
    }
    case 21: return answer(m->ownerId);
    case 22: {
        // {tag, want-handle flag, handle out, size out}
        uint32_t size = 0;
        KvlHandle h = nullptr;
        // The handle is requested only when word 1 is nonzero; otherwise the caller learns just
        // the size. The results go to words 2 and 3 without clearing, so the tag and the flag stay
        // in the record.
        int32_t r = ReadMemberChunk(m, static_cast<uint32_t>(value->word[0]), &size, nullptr,
                                    value->word[1] != 0 ? &h : nullptr);
        if (r == 0) return 0;
        value->word[2] = reinterpret_cast<SnvWord>(h);
        value->word[3] = size;
        return 1;
    }
    case 23: return answer(m->hostData);
    case 24: {
        // Every type keeps its thumbnail the same way, in the member's 'Thum' chunk.
        KvlHandle picture = CopyMemberThumbnail(m);
        if (picture == nullptr) return 0;
        return answer(reinterpret_cast<intptr_t>(picture));
    }
    case 25: return answer((m->attrFlags & kAttrThumbnail) ? 1 : 0);
    case 26: return answer((m->attrFlags & kAttrBit8) ? 1 : 0);
    case 27: return answer(ReadBE32Attr(m, kAttrCreated));
    case 28: return answer(ReadBE32Attr(m, kAttrModified));
    case 29: ClearValue(value); return GiveHandle(value, m, kAttrModifier, false);
    case 30: ClearValue(value); return GiveHandle(value, m, kAttrComments, false);
    case 33:
        // Only a script's handler is asked; members of other types answer the constant 4.
        if (m->type == kMemberTypeScript) return ToHandler(player, m, kMemberOpGetProperty, property, value);
        return answer(4);
    case 34: ClearValue(value); return GiveHandle(value, m, kAttrHostText11, false);
    case 35: return answer(m->attrWordB);
    case 36: return answer(reinterpret_cast<intptr_t>(m->script));
    case 37: {
        // The text into {buffer, size}, as the script side reads it.
        size_t n = 0;
        const uint8_t *text = MemberAttrBytes(m, kAttrText, &n);
        // A member without text gives an empty string and succeeds, as long as the buffer and size
        // are usable.
        return GiveText(value, text, n);
    }
    case 38:
        ClearValue(value);
        value->word[0] = reinterpret_cast<SnvWord>(GetMemberTextStyleRuns(m));
        return 1;
    case 39:
        // Without an attribute list: 1 with the record cleared.
        if (m->attrs == nullptr && m->type != kMemberTypeScript) return answer(0);
        return answer((m->attrFlags & kAttrCompileError) ? 1 : 0);
    case 40:
        if (m->attrs == nullptr) return answer(0);
        return answer((m->attrFlags & kAttrBit5) ? 1 : 0);
    case 41:
    case 42:
    // Property 41 reads attribute field 4, 42 reads field 5 and 43 reads field 7. SetProp uses the
    // same mapping, so both must change together.
    case 43: ClearValue(value); return GiveHandle(value, m, property == 41 ? 4 : property == 42 ? 5 : 7, false);
    case 50: {
        // The Annex media type kept with the member, its Annex there or not.
        if (m->type != kMemberTypeAnnex && m->type != kMemberTypeTransition) return 0;
        const int32_t type = AnnexMemberTypeKept(m);
        return type != 0 ? answer(type) : 0;
    }
    // The readiness is the value, not the status: a member that could not be made ready gives 1
    // with word 0 at 0.
    case 120: return answer(EnsureMemberReady(record, m));
    default: return ToHandler(player, m, kMemberOpGetProperty, property, value);
    }
}

// Each case checks its input, stores it and normally ends in MemberChanged, whose reply becomes
// the answer. Properties 13, 23, 34, 42 and 43 store without marking a change. Unlisted numbers go
// to the type's handler.
int32_t SetProp(MovieRecord *record, ScorePlayer *player, CastMember *m, int32_t property,
                const SnvMemberValue *value) {
    int32_t word = 0;
    bool isInt = WordAsInt32(value->word[0], &word);
    auto changed = [&](uint32_t flags) { return MemberChanged(player, m, flags); };
    // Any nonzero word sets the bit, so a caller need not pass exactly 1. Setting a bit that
    // already has the wanted value still counts as a change.
    auto setBit = [&](uint32_t bit) {
        if (value->word[0] != 0) m->attrFlags |= bit;
        else m->attrFlags &= ~bit;
        return changed(kChangeAttributes);
    };
    switch (property) {
    // These cannot be set, and are stopped here so that no type handler sees them. Number 61 is
    // refused only for writing: GetProp passes it to the handler.
    case 0:
    case 2:
    case 3:
    case 50:
    case 61:
    case 123: return 0;
    case 1:
        if (value->word[0] == 0 || !SetMemberName(m, reinterpret_cast<const char *>(value->word[0]), nullptr)) return 0;
        return changed(kChangeAttributes);
    case 4:
        if (!isInt || !SetMemberPurgePriority(m, word)) return 0;
        return changed(kChangeAttributes);
    case 6:
        // The link can be removed but not made this way: a nonzero word or an unlinked member is
        // refused. Only the flag is cleared here; a new file is named through property 8.
        if (value->word[0] != 0 || !IsMemberLinked(m)) return 0;
        m->attrFlags &= ~kAttrLinked;
        return changed(kChangeAttributes);
    case 8: {
        // Relink: {C string path, locate mode, result out}.
        if (!IsMemberLinked(m) || value->word[0] == 0) return 0;
        int32_t kind = 0;
        SendMemberOp(m, nullptr, kMemberOpLinkedFileKind, reinterpret_cast<intptr_t>(&kind));
        FileSpec spec{};
        // A member linked to no file yet (a new one) names a local file.
        const uint32_t linkKind = m->linkKind != 0 ? static_cast<uint32_t>(m->linkKind) : uint32_t{SNV_LOCATION_LOCAL};
        if (!KvlFileSpecSet(&spec, linkKind, reinterpret_cast<const char *>(value->word[0]))) return 0;
        int32_t mode = 0;
        WordAsInt32(value->word[1], &mode);
        // Mode 0 takes the path as given, without looking for a file. A mode word too large for 32
        // bits is treated the same way.
        int32_t found = 1;
        if (mode != 0) {
            // The same search as a missing linked file gets, the dialog only for mode 1.
            MovieChunkContext ctx = MovieChunkContextOf(record, m->session);
            found = record != nullptr ? LocateLinkedFile(&ctx, CastLibOfMember(m), &spec, kind, mode == 1 ? 1 : 0, 0, 1)
                                      : (KvlFileExists(&spec) ? 1 : 0);
        }
        // The record is also an output here. The result is written before the failure return, and
        // SetMemberProp does not clear the record, so the caller can read a 0 in word 2 after a
        // failed search.
        const_cast<SnvMemberValue *>(value)->word[2] = static_cast<SnvWord>(found);
        if (!found) return 0;
        int32_t ok = SetMemberLinkedFile(m, &spec);
        // Remembers whether the file was searched for or just named. This and the steps below run
        // even if storing the link failed; `ok` carries that failure to the end.
        if (mode != 0) m->flags |= kMemberLinkLocated;
        else m->flags &= ~kMemberLinkLocated;
        MemberChanges()->memberRelinked(player, m->ref);
        // The old file's media and streams have to go before anything is opened below, because the
        // later open is skipped while linkStream is set.
        UnloadMember(player, m, 0);
        ReleaseMemberStreams(m, 0);
        PostMemberEvent(player, m, m->ref, 12);
        if (ok && m->type == kMemberTypeScript) {
            // A linked script reads its text from the new file now.
            FileSpec file{};
            ZemStream *stream = nullptr;
            // The script's stream is opened here and put into linkStream before the load operation
            // is sent, so the handler finds it there. A failure turns the answer to 0, but the new
            // link stays.
            ok = record != nullptr && record->movie != nullptr && GetMemberLinkedFile(record, m, &file, 2) &&
                         CastMovie()->openPathWaiting(record->movie, &file, &stream)
                     ? 1
                     : 0;
            if (ok) {
                m->linkStream = stream;
                SendMemberOp(m, player, kMemberOpLoad);
            }
        }
        // Serves members of other types, and a script whose stream did not open; a script that has
        // its stream already is left alone.
        if (m->linkStream == nullptr) OpenLinkedMediaStream(record, m, 1);
        LoadMemberNow(player, m, 0);
        // The reply of this call is dropped: the answer is whether the link was stored and, for a
        // script, its file opened.
        changed(kChangeAttributes | kChangeMedia);
        return ok;
    }
    case 9:
        if (m->type != kMemberTypeBitmap) return 0;
        return setBit(kAttrAutoHilite);
    // The word's value is ignored: even 0 marks the member changed, so this property cannot reset
    // the flags. The same holds for property 11.
    case 10: return changed(kChangeAttributes | kChangeMedia);
    case 11: return changed(kChangeOther);
    // Written straight into the member, so that setting the counter is not itself recorded as a
    // change. Only the low 32 bits are kept.
    case 13: m->changeCount = static_cast<uint32_t>(value->word[0]); return 1;
    case 16:
        if (!SetMemberLinkedStream(record, m, reinterpret_cast<ZemStream *>(value->word[0]))) return 0;
        return changed(kChangeAttributes);
    case 18: {
        auto h = reinterpret_cast<KvlHandle>(value->word[0]);
        LoadMemberNow(player, m, 0);
        // The member takes over the given handle and the old one is freed. The test lets a caller
        // pass back the handle it got from property 18, which would otherwise be freed while still
        // in use.
        if (h != m->media) KvlDisposeHandle(m->media);
        m->media = h;
        // Clearing the media also drops the format name and the media chunk, so the file does not
        // keep media the member no longer has. The chunk is deleted only for a member with an
        // owner number of at least 1 and such a chunk.
        if (h == nullptr) {
            SetMemberAttr(m, kAttrFormatName, nullptr, 0);
            ChunkFile *f = MemberChunkFile(m);
            if (f != nullptr && m->ownerId >= 1 && FindMemberChunk(m, kTagEdiM) >= 0)
                DeleteChunkByTag(f, kTagEdiM, m->ownerId);
        }
        MemberMediaChanged(player, m);
        return changed(kChangeAttributes);
    }
    case 19:
        if (!SetMemberMediaFormatCode(m, static_cast<uint32_t>(value->word[0]))) return 0;
        return changed(kChangeAttributes);
    case 23: m->hostData = static_cast<intptr_t>(value->word[0]); return 1;
    case 24:
        if (!SetMemberThumbnail(m, reinterpret_cast<KvlHandle>(value->word[0]))) return 0;
        return changed(kChangeAttributes);
    case 25:
        if (value->word[0] != 0) {
            m->attrFlags |= kAttrThumbnail;
            return changed(kChangeAttributes);
        }
        // Turning the flag on creates no picture, but turning it off removes the picture as well.
        // If it is already off, the call succeeds without marking a change.
        if (!(m->attrFlags & kAttrThumbnail)) return 1;
        RemoveMemberThumbnail(m);
        m->attrFlags &= ~kAttrThumbnail;
        return changed(kChangeAttributes);
    case 29:
        if (!SetFromHandle(m, kAttrModifier, value->word[0])) return 0;
        return changed(kChangeAttributes);
    case 30:
        if (!SetFromHandle(m, kAttrComments, value->word[0])) return 0;
        return changed(kChangeAttributes);
    case 34: return SetFromHandle(m, kAttrHostText11, value->word[0]) ? 1 : 0;
    case 35:
        // Accepts 0 to 2147483647, so the value fits both the unsigned field and a signed reader.
        if (!isInt || word < 0) return 0;
        m->attrWordB = static_cast<uint32_t>(word);
        return changed(kChangeAttributes);
    case 36:
        // A host may only drop the compiled script: a handle it names could be anything.
        if (value->word[0] != 0) return 0;
        DiscardMemberScript(m);
        return changed(kChangeAttributes);
    case 37: {
        // {text, length}, as the script side gives it.
        auto *text = reinterpret_cast<const char *>(value->word[0]);
        auto size = static_cast<intptr_t>(value->word[1]);
        // Null text is accepted only with length 0, which stores an empty text.
        if (size < 0 || (text == nullptr && size > 0)) return 0;
        // A script with a nonzero linked stamp keeps its present text: the caller is told 1, but
        // nothing is stored and no change is marked.
        if (m->type == kMemberTypeScript && ScriptDataOf(m)->linkedStamp != 0) return 1;
        if (!SetMemberAttr(m, kAttrText, text, static_cast<size_t>(size))) return 0;
        return changed(kChangeAttributes | kChangeScriptText);
    }
    case 38:
        if (!SetMemberTextStyleRuns(m, reinterpret_cast<KvlHandle>(value->word[0]))) return 0;
        return changed(kChangeAttributes | kChangeScriptText);
    case 39: return setBit(kAttrCompileError);
    case 40: return setBit(kAttrBit5);
    case 41:
        if (!SetFromHandle(m, 4, value->word[0])) return 0;
        return changed(kChangeAttributes);
    case 42:
    case 43: return SetFromHandle(m, property == 42 ? 5 : 7, value->word[0]) ? 1 : 0;
    default:
        (void)record;
        // The handler interface takes one writable record for reading and setting alike, so a
        // handler may also write results into it.
        return ToHandler(player, m, kMemberOpSetProperty, property, const_cast<SnvMemberValue *>(value));
    }
}

} // namespace

// ---- member exports -------------------------------------------------------------------------

extern "C" int32_t SetMemberProp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t property,
                                 SnvMemberValue *value) {
    // The movie's context must be in place before the reference is looked up. A slot can hold a
    // record of type none, which counts as empty. Unlike GetMemberProp, a failure leaves the
    // caller's record as it is.
    if (!Usable(movie) || value == nullptr) return 0;
    MovieContextScope scope(movie);
    CastMember *m = GetMemberByRef(SessionOf(movie), ref);
    if (m == nullptr || m->type == kMemberTypeNone) return 0;
    return SetProp(RecordFor(movie, player), PlayerFor(movie, player), m, property, value) != 0 ? 1 : 0;
}

extern "C" int32_t GetMemberProp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t property,
                                 SnvMemberValue *value) {
    if (value == nullptr) return 0;
    int32_t ok = 0;
    if (Usable(movie)) {
        MovieContextScope scope(movie);
        CastMember *m = GetMemberByRef(SessionOf(movie), ref);
        if (m != nullptr && m->type != kMemberTypeNone)
            ok = GetProp(RecordFor(movie, player), PlayerFor(movie, player), m, property, value) != 0 ? 1 : 0;
    }
    // One place for all failures, including an unusable movie or an empty slot, so a caller that
    // ignores the answer reads zeros and not its own input words.
    if (!ok) ClearValue(value);
    return ok;
}

extern "C" int32_t ApiCreateMember(EngineMovie *movie, ScorePlayer *player, uint32_t slot, intptr_t type,
                                   const FileSpec *file, int32_t linked, SnvHandle media, intptr_t data1,
                                   intptr_t data2) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    // CreateMember takes the media before the linked flag, the reverse of this export's order. The
    // final null means that no attributes are copied from another member.
    return CreateMember(PlayerFor(movie, player), SessionOf(movie), slot, type, file, media, linked, data1, data2,
                        nullptr);
}

extern "C" int32_t ApiMemberChanged(EngineMovie *movie, ScorePlayer *player, uint32_t ref, uint32_t flags) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    CastMember *m = GetMemberByRef(SessionOf(movie), ref);
    if (m == nullptr || m->type == kMemberTypeNone) return 0;
    return MemberChanged(PlayerFor(movie, player), m, flags);
}

// Compares from cheap to costly: type, attribute lists, media bytes, then the type's own
// comparison. The result becomes 1 only in that last step, so a failure anywhere earlier means not
// equal.
extern "C" int32_t ApiMembersEqual(EngineMovie *movie, uint32_t a, uint32_t b, int32_t compareTimes) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    EngineSession *session = SessionOf(movie);
    ScorePlayer *player = PlayerFor(movie, nullptr);
    CastMember *first = GetMemberByRef(session, a);
    CastMember *second = GetMemberByRef(session, b);
    if (first == nullptr || second == nullptr || first->type == kMemberTypeNone || first->type != second->type)
        return 0;
    // The second member is used only if the first could be. The two results are kept apart so that
    // the end releases exactly what was taken.
    int32_t usedA = UseMember(player, first);
    int32_t usedB = usedA ? UseMember(player, second) : 0;
    int32_t equal = 0;
    if (usedA && usedB) {
        KvlHandle attrsA = first->attrs, attrsB = second->attrs;
        KvlHandle cmpA = attrsA, cmpB = attrsB;
        if (!compareTimes) {
            // The modification stamp and modifier are set aside for the comparison.
            cmpA = attrsA != nullptr ? KvlDuplicateHandle(attrsA) : nullptr;
            cmpB = attrsB != nullptr ? KvlDuplicateHandle(attrsB) : nullptr;
            const uint8_t zero[4] = {0, 0, 0, 0};
            // Both copies get the same zero stamp and empty modifier, so two members that differ
            // only in these compare equal. The members' own lists are not altered; the address is
            // passed because setting an item may replace the handle.
            for (KvlHandle *h : {&cmpA, &cmpB}) {
                if (*h == nullptr) continue;
                IndexedListSetItem(h, kAttrModified, zero, 4);
                IndexedListSetItem(h, kAttrModifier, nullptr, 0);
            }
        }
        // A failed duplicate leaves null where the member has a list. Without this test, two
        // failed copies could pass for two equal empty lists.
        bool ok = (cmpA != nullptr) == (attrsA != nullptr) && (cmpB != nullptr) == (attrsB != nullptr) &&
                  IndexedListEqual(cmpA, cmpB) == 1;
        // Only the duplicates may be disposed; when the times are compared, these variables hold
        // the members' own lists.
        if (!compareTimes) {
            KvlDisposeHandle(cmpA);
            KvlDisposeHandle(cmpB);
        }
        // Media on one side only means unequal. When neither has a media handle the test is
        // skipped and the type's comparison decides.
        if (ok && (first->media != nullptr || second->media != nullptr)) {
            size_t n = KvlGetHandleSize(first->media);
            ok = first->media != nullptr && second->media != nullptr && n == KvlGetHandleSize(second->media) &&
                 std::memcmp(KvlHandleData(first->media), KvlHandleData(second->media), n) == 0;
        }
        if (ok) {
            int32_t same = 0;
            MemberMessage msg = MakeMemberMessage(first, player, kMemberOpCompareMedia);
            msg.arg[0] = reinterpret_cast<intptr_t>(second);
            msg.arg[1] = reinterpret_cast<intptr_t>(&same);
            // Both are needed: the procedure must handle the message and must set `same`, which
            // starts at 0. A type that does not handle it never compares equal.
            if (CallMemberProc(&msg)) equal = same ? 1 : 0;
        }
    }
    if (usedA) UnuseMember(first);
    if (usedB) UnuseMember(second);
    return equal;
}

extern "C" int32_t ApiUseMember(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    // The use outlasts this call; the host ends it with ApiUnuseMember.
    return UseMember(PlayerFor(movie, player), GetMemberByRef(SessionOf(movie), ref));
}

extern "C" int32_t ApiUnuseMember(EngineMovie *movie, ScorePlayer *, uint32_t ref) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return UnuseMember(GetMemberByRef(SessionOf(movie), ref));
}

extern "C" intptr_t ApiMemberTypeSymbol(EngineMovie *movie, intptr_t type) {
    // Answers without a movie too; a usable movie merely puts its context in place for the lookup.
    if (!Usable(movie)) return MemberTypeSymbol(type);
    MovieContextScope scope(movie);
    return MemberTypeSymbol(type);
}

extern "C" intptr_t ApiMemberPropBySymbol(EngineMovie *movie, ScorePlayer *player, uint32_t ref, intptr_t a1,
                                          intptr_t a2, intptr_t a3) {
    if (!Usable(movie)) return -1;
    MovieContextScope scope(movie);
    CastMember *m = GetMemberByRef(SessionOf(movie), ref);
    if (m == nullptr || m->type == kMemberTypeNone) return -1;
    intptr_t result = kPropertyBySymbolUnhandled;
    MemberMessage msg = MakeMemberMessage(m, PlayerFor(movie, player), kMemberOpPropertyBySymbol);
    msg.arg[0] = a1;
    msg.arg[1] = a2;
    msg.arg[2] = a3;
    msg.arg[3] = reinterpret_cast<intptr_t>(&result);
    // The procedure's return value is not needed, since the answer arrives through the address in
    // argument 3.
    CallMemberProc(&msg);
    return result;
}

extern "C" int32_t ApiLoadLinkedMedia(EngineMovie *movie, uint32_t ref) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    CastMember *m = GetMemberByRef(SessionOf(movie), ref);
    return m != nullptr ? LoadLinkedMedia(movie->record, m, nullptr) : 0;
}

extern "C" int32_t ApiCallMemberHandler(EngineMovie *movie, uint32_t ref, void *call, intptr_t *result) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    CastMember *m = GetMemberByRef(SessionOf(movie), ref);
    if (m == nullptr) return 0;
    MemberMessage msg = MakeMemberMessage(m, PlayerFor(movie, nullptr), kMemberOpCallHandler);
    msg.arg[0] = reinterpret_cast<intptr_t>(call);
    int32_t answer = CallMemberProc(&msg);
    // The result is copied whatever the procedure returned, so the caller should look at the
    // answer before using it.
    if (result != nullptr) *result = msg.arg[1];
    return answer;
}

extern "C" int32_t ApiEraseMember(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return EraseMember(PlayerFor(movie, player), SessionOf(movie), ref);
}

extern "C" SnvHandle ApiCutMember(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    if (!Usable(movie)) return nullptr;
    MovieContextScope scope(movie);
    // The 1 asks for the member to be loaded before it is cut. The host holds the returned record
    // until ApiStoreMemberFromTemp succeeds or ApiDisposeMemberTemp frees it.
    return CutMember(PlayerFor(movie, player), SessionOf(movie), ref, 1);
}

extern "C" SnvHandle ApiCopyMemberToTemp(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    if (!Usable(movie)) return nullptr;
    MovieContextScope scope(movie);
    return CopyMemberToTemp(PlayerFor(movie, player), SessionOf(movie), ref);
}

extern "C" int32_t ApiStoreMemberFromTemp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, SnvHandle temp,
                                          int32_t option) {
    // The handle comes from the host, so it is checked before anything in it is read. After any 0
    // from this export the record is still the host's; after success it has been freed and must
    // not be used again.
    if (!Usable(movie) || !IsMemberTemp(temp)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!MemberChanges()->playerMarkedReady(p)) return 0;
    (void)option;
    return StoreMemberFromTemp(p, SessionOf(movie), ref, temp, 1, 1);
}

extern "C" int32_t ApiDisposeMemberTemp(EngineMovie *movie, ScorePlayer *player, SnvHandle temp) {
    if (!Usable(movie) || !IsMemberTemp(temp)) return 0;
    MovieContextScope scope(movie);
    DisposeMemberTemp(PlayerFor(movie, player), temp);
    return 1;
}

extern "C" uint32_t AllocMemberSlot(EngineMovie *movie, uint32_t start) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    CastLib *cast = GetCastLib(SessionOf(movie), MemberRefCastLib(start));
    if (cast == nullptr) return 0;
    // From the library's last used member number on.
    int32_t last = CastLibLastMember(cast);
    // Starts at the later of the wanted and the last used number, so gaps below the last one are
    // not filled. With 40 last, member 7 searches from 40 and member 90 from 90; an empty library
    // searches from 1.
    int32_t first = MemberRefMember(start) > last ? MemberRefMember(start) : last;
    return FindFreeMemberNumber(SessionOf(movie), MakeMemberRef(cast->number, first < 1 ? 1 : first));
}

extern "C" int32_t ApiMoveMember(EngineMovie *movie, ScorePlayer *player, uint32_t from, uint32_t to, int32_t option) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!MemberChanges()->playerMarkedReady(p)) return 0;
    (void)option;
    return MoveMember(p, SessionOf(movie), from, to);
}

extern "C" int32_t ApiLoadMember(EngineMovie *movie, uint32_t ref) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    CastMember *m = GetMemberByRef(SessionOf(movie), ref);
    return m != nullptr ? SendMemberOp(m, movie->record->player, kMemberOpLoad) : 0;
}

// ---- cast-library exports -------------------------------------------------------------------

extern "C" int32_t ApiOpenCastLib(EngineSession *session, intptr_t, const FileSpec *spec, int32_t options) {
    if (session == nullptr || session->session == nullptr) return 0;
    SessionContextScope scope(session->session);
    MovieRecord *record = nullptr;
    // The first movie of the session supplies the record for loading and relinking; with no movie
    // open the record stays null.
    if (KvlListCount(session->movies) > 0) {
        auto *main = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, 0));
        record = main != nullptr ? main->record : nullptr;
    }
    if (spec != nullptr) {
        // A file that is already open is not loaded twice: the existing library's number is
        // returned, and the loading and relinking below are skipped.
        if (CastLib *open = UseCastLibByFile(session, spec)) return open->number & 0xFFFF;
    }
    CastLib *cast = NewCastLibDesc(session, 1, spec, record);
    if (cast == nullptr) return 0;
    int32_t number = cast->number;
    if (spec != nullptr) {
        // Only a result of exactly 1 counts as loaded. Otherwise the new descriptor is released
        // again, by the number saved beforehand, so no half-loaded library stays in the session.
        if (LoadCastLibFile(cast, record, options) != 1) {
            ReleaseCastLib(session, number);
            return 0;
        }
    } else if (!CastLibCreateMemberList(cast)) {
        return number & 0xFFFF;
    }
    RelinkCastLib(cast, record, options);
    return number & 0xFFFF;
}

extern "C" int32_t ApiReleaseCastLib(EngineSession *session, int32_t *number) {
    if (session == nullptr || session->session == nullptr || number == nullptr) return 0;
    SessionContextScope scope(session->session);
    // The caller's number is zeroed only once the library is released, so it cannot be used again
    // by accident; after a failure it still names the library.
    if (!ReleaseCastLib(session, *number)) return 0;
    *number = 0;
    return 1;
}

extern "C" int32_t MovieNewCastLib(EngineMovie *movie, const char *name, int32_t external, const FileSpec *file) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    MovieRecord *record = movie->record;
    int32_t index = 0;
    if (external) {
        // An external cast is opened first and then renamed, so a null name leaves the one it got
        // on opening. Index 0 means failure, and the movie is then not marked modified.
        index = OpenExternalCast(record, file, 0);
        if (index != 0 && name != nullptr)
            SetMovieCastName(GetMovieCastEntry(&record->castTable, index), name,
                             static_cast<int32_t>(std::strlen(name)));
    } else {
        index = AddMovieCast(record, name);
    }
    if (index != 0) record->modified = 1;
    return index;
}

extern "C" int32_t ApiRemoveMovieCast(EngineMovie *movie, int32_t *index) {
    if (!Usable(movie) || index == nullptr) return 0;
    MovieContextScope scope(movie);
    if (!RemoveMovieCast(movie->record, *index)) return 0;
    *index = 0;
    return 1;
}

extern "C" int32_t GetCastLibInfo(EngineMovie *movie, ScorePlayer *player, int32_t index, int32_t selector,
                                  SnvWord *record) {
    if (record == nullptr) return 0;
    int32_t ok = 0;
    if (Usable(movie)) {
        MovieContextScope scope(movie);
        MovieRecord *r = RecordFor(movie, player);
        MovieCastEntry *e = GetMovieCastEntry(&r->castTable, index);
        if (e != nullptr) {
            // Selectors 1 and 2 take {buffer, size} and replace the size with the copied length.
            // Selector 3 takes no input and overwrites word 0 with its answer.
            auto *buffer = reinterpret_cast<char *>(record[0]);
            auto size = static_cast<intptr_t>(record[1]);
            if (selector == 3) {
                record[0] = e->preloadMode;
                ok = 1;
            } else if ((selector == 1 || selector == 2) && buffer != nullptr && size >= 1) {
                char path[sizeof(FileSpec::path)] = {0};
                const char *text = "";
                if (selector == 1) {
                    text = e->name != nullptr ? static_cast<const char *>(KvlHandleData(e->name)) : "";
                } else {
                    CastLib *cast = GetCastLib(movie->session, e->castLib);
                    const FileSpec *spec = nullptr;
                    // An external library answers with its own file. An internal one has none of
                    // its own and answers with the path of its movie. If neither is known, the
                    // call succeeds with an empty string.
                    if (cast != nullptr && !cast->internal && cast->fileSpec != nullptr)
                        spec = static_cast<const FileSpec *>(KvlHandleData(cast->fileSpec));
                    else if (cast != nullptr && cast->internal && cast->movie != nullptr) spec = &cast->movie->spec;
                    if (spec != nullptr) KvlFileSpecPath(spec, path, sizeof path, sizeof path - 1);
                    text = path;
                }
                // Leaves room for the NUL: a 20-character path into a size of 8 gives 7 characters
                // and a length of 7.
                size_t n = strnlen(text, static_cast<size_t>(size - 1));
                std::memcpy(buffer, text, n);
                buffer[n] = '\0';
                record[1] = static_cast<SnvWord>(n);
                ok = 1;
            }
        }
    }
    if (!ok) {
        // For the text selectors word 0 is the caller's buffer address, so it is kept and the
        // buffer is emptied instead. Other selectors have both words zeroed.
        if (selector == 1 || selector == 2) {
            auto *buffer = reinterpret_cast<char *>(record[0]);
            if (buffer != nullptr && static_cast<intptr_t>(record[1]) >= 1) buffer[0] = '\0';
            record[1] = 0;
        } else {
            record[0] = record[1] = 0;
        }
    }
    return ok;
}

extern "C" int32_t SetCastLibInfo(EngineMovie *movie, ScorePlayer *player, int32_t index, int32_t selector,
                                  SnvWord *record) {
    if (record == nullptr) return 0;
    int32_t ok = 0;
    if (Usable(movie)) {
        MovieContextScope scope(movie);
        MovieRecord *r = RecordFor(movie, player);
        MovieCastEntry *e = GetMovieCastEntry(&r->castTable, index);
        // Only selector 4 needs the loaded library; the others work on the movie's table entry,
        // even when its library cannot be found.
        CastLib *cast = e != nullptr ? GetCastLib(movie->session, e->castLib) : nullptr;
        if (e != nullptr) {
            switch (selector) {
            case 1: {
                auto length = static_cast<intptr_t>(record[1]);
                // The text comes with its length, which may be 0 here. Selector 2 insists on more
                // than 0, since an empty path names no file.
                ok = record[0] != 0 && length >= 0 &&
                     SetMovieCastName(e, reinterpret_cast<const char *>(record[0]), static_cast<int32_t>(length));
                break;
            }
            case 3:
                e->preloadMode = static_cast<uint32_t>(record[0]);
                PostMovieEvent(r->movie, nullptr, 27, e->index, 0);
                ok = 1;
                break;
            case 4: {
                ScriptSession *ss = SessionScript(movie->session->session);
                ok = cast != nullptr && DropCastLibScripts(ss, cast) ? 1 : 0;
                break;
            }
            case 2: {
                auto length = static_cast<intptr_t>(record[1]);
                ok =
                    record[0] != 0 && length > 0 &&
                    AttachCastLibFile(r, index, reinterpret_cast<const char *>(record[0]), static_cast<size_t>(length));
                break;
            }
            default: ok = 0; break;
            }
        }
        // Any successful selector marks the movie modified, including 4, which only drops scripts.
        if (ok) r->modified = 1;
    }
    // On failure both words are zeroed, the caller's text pointer among them, so a retry has to
    // fill the record again.
    if (!ok) record[0] = record[1] = 0;
    return ok;
}

extern "C" int32_t ApiFindMovieCastByName(EngineMovie *movie, ScorePlayer *player, const char *name, int32_t *index) {
    if (!Usable(movie) || name == nullptr) return 0;
    MovieContextScope scope(movie);
    MovieCastEntry *e = FindMovieCastByName(RecordFor(movie, player), name);
    // When no cast has the name, the caller's index is left as it was; a null index just asks
    // whether the name exists.
    if (e == nullptr) return 0;
    if (index != nullptr) *index = e->index;
    return 1;
}

extern "C" int32_t ApiNextUsedCastLib(PlaybackSession *session, int32_t *number) {
    if (session == nullptr || number == nullptr) return 0;
    SessionContextScope scope(session);
    EngineSession *es = SessionEngine(session);
    CastLib *after = *number > 0 ? GetCastLib(es, *number) : nullptr;
    CastLib *next = nullptr;
    // Lets a host walk the libraries while releasing them. With 2 and 5 in use and 3 just
    // released, a call with 3 tries 4, then 5, and gives 5. A number of 0 or less starts from the
    // beginning, and 0 comes back at the end.
    if (*number > 0 && after == nullptr) {
        // A number that is gone: the next one in use after it.
        for (int32_t n = *number + 1; es != nullptr && n < KvlListCount(es->castLibs) && next == nullptr; ++n) {
            CastLib *c = GetCastLib(es, n);
            if (c != nullptr && c->useCount > 0) next = c;
        }
    } else {
        next = NextUsedCastLib(es, after);
    }
    *number = next != nullptr ? next->number : 0;
    return next != nullptr ? 1 : 0;
}

extern "C" int32_t ApiRemapCastLib(PlaybackSession *session, int32_t number) {
    if (session == nullptr) return 0;
    SessionContextScope scope(session);
    CastLib *cast = GetCastLib(SessionEngine(session), number);
    // Answers 0 for an unknown library number, otherwise what the remapping returned.
    return cast != nullptr ? RemapCastMemberRefs(cast) : 0;
}
