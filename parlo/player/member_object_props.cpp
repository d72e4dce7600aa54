/*
 * Serves the member properties whose values are objects: the image, the media in two forms, and
 * the member's own reference. One installed function receives each request, picks the property by
 * symbol id, and either delegates it or handles it here. Media travels through a temporary handle
 * that this code disposes of on both the reading and the writing path. Results are engine codes,
 * with 0 for success.
 */
#include "parlo/player/member_object_props.h"

#include <cstring>

#include "cast/member_api.h"
#include "cast/member_stream.h"
#include "chunkfile/movie_record.h"
#include "parlo/engine/interp.h"
#include "parlo/player/image_object.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/member_props.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/player_args.h"
#include "parlo/values/media_value.h"

#include "snvapi_annex.h"

namespace {

// These ids are fixed numbers, not interned names, so they must agree with the symbol table's
// numbering.
enum : SymbolId { kSymMember = 88, kSymMedia = 256, kSymImage = 626, kSymCompressedMedia = 1312 };
constexpr uint32_t kNotHere = SNV_E_PROPERTY_NOT_HERE;
constexpr uint32_t kCannotSet = SNV_E_PROPERTY_READ_ONLY;
constexpr uint32_t kNoMemory = SNV_E_OUT_OF_MEMORY;
constexpr uint32_t kBadValue = SNV_E_BAD_ARGUMENT;

// The engine's answers of a member stream as result codes.
uint32_t MediaAnswerCode(int32_t answer) {
    static const uint32_t kCodes[] = {0,
                                      SNV_E_BAD_ARGUMENT,
                                      SNV_E_MEDIA_TYPE,
                                      SNV_E_MEDIA_FORMAT,
                                      SNV_E_MEDIA_REFUSED,
                                      SNV_E_NO_MEDIA,
                                      SNV_E_NO_SCORE_EDIT,
                                      SNV_E_NO_LABEL,
                                      SNV_E_NO_MEMBER};
    // The answer is the index: 0 is success and 8 gives SNV_E_NO_MEMBER. Anything outside 0 to 8
    // is passed on unchanged as a code.
    return answer >= 0 && answer <= 8 ? kCodes[answer] : static_cast<uint32_t>(answer);
}

// media and compressedMedia: the whole member as a stream in a media
// object. The compressed form keeps a bitmap's media as it is stored (its
// linked file, or its foreign format) instead of its pixels. A media set
// into a slot makes that member there; bytes that are no member stream
// change nothing.
uint32_t MemberMediaProperty(ExecContext *context, uint32_t member, int32_t isSet, int32_t compressed,
                             ScriptValue *value) {
    ValueContext *v = &context->values;
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr) return kNotHere;
    MemberExportRequest request{0, 0, nullptr, {0, 0}};
    if (!isSet) {
        const int32_t answer = ApiWriteMemberToStream(scope.movie, scope.player, member, &request, compressed);
        if (answer != 0) return MediaAnswerCode(answer);
        KvlHandle media =
            NewMediaValue(v, static_cast<const uint8_t *>(KvlHandleData(request.data)), KvlGetHandleSize(request.data));
        // The stream handle is disposed of before the null test, so it goes away whether or not
        // the media object was made.
        KvlDisposeHandle(request.data);
        if (media == nullptr) return kNoMemory;
        *value = ObjectValue(media);
        return 0;
    }
    KvlHandle block = nullptr;
    if (!ValueToMediaBlock(value, &block)) return kBadValue;
    size_t length = 0;
    const uint8_t *bytes = MediaBytes(block, &length);
    // The stream reader gets its own copy of the bytes, which leaves the script's media value
    // untouched; the copy is freed whatever the answer.
    request.data = KvlNewHandle(length);
    if (request.data == nullptr) return kNoMemory;
    // An empty media may come with no byte pointer, which memcpy must not be given even for length
    // 0.
    if (length != 0) std::memcpy(KvlHandleData(request.data), bytes, length);
    const int32_t answer = ApiReadMemberFromStream(scope.movie, scope.player, member, &request);
    KvlDisposeHandle(request.data);
    // The stage is refreshed only when the slot really took the new member.
    if (answer == 0) MarkMemberChanged(context, member);
    return MediaAnswerCode(answer);
}

uint32_t MemberObjectProperty(ExecContext *context, uint32_t member, int32_t isSet, SymbolId symbol,
                              ScriptValue *value) {
    if (symbol == kSymImage) return MemberImageProperty(&context->values, member, isSet, value);
    if (symbol == kSymMedia || symbol == kSymCompressedMedia)
        return MemberMediaProperty(context, member, isSet, symbol == kSymCompressedMedia ? 1 : 0, value);
    if (symbol == kSymMember) {
        // A member's reference object can be read but not assigned.
        if (isSet) return kCannotSet;
        PlayerScope scope = PlayerScopeOf(context);
        if (scope.record == nullptr) return kNotHere;
        const uint32_t movieRef = MemberRefToMovieRef(scope.record, member);
        // The movie reference is split with its low half first: 0x00020005 gives the pair 5, 2.
        const ScriptMemberRef pair{static_cast<uint16_t>(movieRef & 0xFFFF), static_cast<uint16_t>(movieRef >> 16)};
        return NewMemberRefObject(&context->values, pair, value) ? 0 : kNoMemory;
    }
    return kNotHere;
}

} // namespace

// Nothing above is reachable from scripts until this has handed the function to the property
// layer.
void InstallMemberObjectProperties(void) { SetMemberObjectProperties(MemberObjectProperty); }
