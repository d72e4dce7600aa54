// Cast and member services for Annexes: the member walks, free-slot
// searches and name lookups of a cast object, the member objects it makes,
// the member properties a member object reads and sets as scripts do, and
// the media descriptor's data release by format. Each body resolves its
// object's identity (zem/cast_objects.h) in its movie, or the current one.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ZemCastRef;
struct ZemMemberRef;

enum : int32_t { kZemMemberSlots = 32000 };

SnvResult CastFirstMember(const ZemCastRef *cast, int32_t *n);
SnvResult CastNextMember(const ZemCastRef *cast, int32_t after, int32_t *n);
SnvResult CastLastMember(const ZemCastRef *cast, int32_t *n);
SnvResult CastFirstFreeSlot(const ZemCastRef *cast, int32_t *n);
SnvResult CastNextFreeSlot(const ZemCastRef *cast, int32_t after, int32_t *n);
SnvResult CastLastFreeSlot(const ZemCastRef *cast, int32_t *n);
SnvResult CastFindMemberByName(const ZemCastRef *cast, const char *name, int32_t *n);
// A member object for member n (1..32000) of the cast.
SnvResult CastMemberObjectOf(const ZemCastRef *cast, int32_t n, void **out);
// A cast object (its ICastServices interface) for a cast of a movie.
SnvResult NewCastObject(const ZemCastRef *cast, void **out);

// Releases a descriptor's data by its format: handles of the zem formats;
// the data of other formats is kept and SNV_E_MEDIA_FORMAT answered.
SnvResult ReleaseMediaData(SnvMediaDescriptor *media);

// The member services' twelve slots: those of a media owner, then 7 to 11.
struct MemberServicesMethods {
    SnvMediaOwnerMethods owner;
    SnvResult (*setMediaAndRelease)(void *self, SnvMediaDescriptor *media);                  /* 7 */
    SnvResult (*callHandler)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                             SnvValue *result);                                              /* 8 */
    SnvResult (*nothing)(void *self);                                                        /* 9 */
    SnvResult (*scoreAccess)(void *self, void **access);                                     /* 10 */
    SnvResult (*sendEvent)(void *self, intptr_t a, intptr_t b, intptr_t c, intptr_t d, uint8_t *handled); /* 11 */
};

extern const SnvCastServicesMethods kCastServicesTable;
extern const MemberServicesMethods kMemberServicesTable;
