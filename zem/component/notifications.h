// Notifications: Annexes and the host register client interfaces for a
// notification identifier and hear, through the client's slot 3, of what
// happens in the session (members and the score changed, the frame step,
// intervals, cue points, movies opened and dropped, the sound device, and
// anything an Annex or the host sends by identifier).
//
// Each session's component services hold one registry: a client list per
// list number, the member-change and type-3 queues gathered during a tick
// and delivered once by the tick's flush, and the scratch movie and member
// objects through which a subject is handed over. Deliveries are
// synchronous and re-entrant: a client may register, unregister or send
// from within its call. Every walk over a list keeps a cell on that list's
// chain, and a removal moves the position of every running walk that is
// at or past it, so that no client is skipped or called twice.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct EngineMovie;
struct EngineSession;
struct NotificationRegistry;

enum : int32_t { kNotificationTypes = 20, kNotificationLists = 18, kNotificationOtherType = 10 };

// 0, or out of memory (what was made stays and goes with the session).
SnvResult NotificationRegistryNew(EngineSession *session);
void NotificationRegistryFree(EngineSession *session);
NotificationRegistry *SessionNotifications(EngineSession *session);

// The type of an identifier (10 for one of no type); the identifier of a
// type, null for 10 and numbers outside 1..20.
int32_t NotificationTypeOfGuid(const SnvGuid *guid);
const SnvGuid *NotificationGuidOfType(int32_t type);

// The filter's form depends on the type: a member object (2), a movie
// object (7), a pointer to a u32 interval in milliseconds (8), a sprite or
// sound-channel value (9); others take none.
SnvResult RegisterNotification(EngineSession *session, const SnvGuid *guid, void *client, void *filter,
                               uintptr_t refcon);
// A null identifier walks every list (and the filter is not used).
SnvResult UnregisterNotification(EngineSession *session, const SnvGuid *guid, void *client, void *filter);
SnvResult RegisterNotificationKind(EngineSession *session, int32_t kind, void *client, void *filter);
SnvResult UnregisterNotificationKind(EngineSession *session, int32_t kind, void *client);

void PostNotification(EngineMovie *movie, int32_t type, const SnvGuid *guid, const void *data);
// The queued member changes and type-3 notice, delivered once each.
void FlushQueuedNotifications(EngineMovie *movie);
// Queued member changes of a movie that goes away are dropped.
void CancelNotifications(EngineSession *session, void *scorePlayer);

// Entries of the list a type uses, and queued member changes still to be
// told (for tests and the benchmark).
int32_t NotificationClientCount(EngineSession *session, int32_t type);
int32_t NotificationQueuedChanges(EngineSession *session);

extern const SnvNotificationServicesMethods kNotificationServicesTable;
