// Whether a movie at location A may reach location B: the engine's answer to
// the support library's access question.
//
// Two lists remember earlier answers: the persistent one (locations A whose
// accesses are allowed, kept in the "SecPrefs" file of the preferences
// folder, matched ignoring case) and the session one (locations B allowed
// during this run, matched exactly). Both are SecPrefsList blocks, which are
// also the file's exact bytes, big-endian: u32 flag word (kSecPrefsAllowAll
// lets every access through, 0 otherwise), then records of u32 length n
// (2..16,384, the NUL included) and n bytes.
//
// Everything here fails closed: without the host's access hook nothing that
// the lists do not allow is let through; a preferences file is believed only
// when it is the user's own (owned by the user, not writable by others, not a
// link); a malformed record ends the search of its list. Both locations lose
// their user information before they are compared or kept, so that no
// password reaches the file.
//
// The engine's access callback (SecurityAccessCheck of two file specs, in
// zem/registry.h) puts the question only for a movie from the network that
// reaches a local location; the lists live as long as the player.
#pragma once

#include <cstdint>
#include <string>

#include "platform/memory.h"
#include "snvapi.h"

enum : uint32_t { kSecPrefsAllowAll = 0x7d41c06au };
enum : int32_t { kSecPrefsMinRecord = 2, kSecPrefsMaxRecord = 16384, kSecPrefsLocationBuffer = 261 };

// Answer bits of the host's access hook.
enum : int32_t {
    kSecAnswerAllow = SNV_ACCESS_ALLOW,
    kSecAnswerRemember = SNV_ACCESS_REMEMBER,             // A goes into the persistent list
    kSecAnswerAllowRun = SNV_ACCESS_ALLOW_RUN,            // every later access of this run is allowed
    kSecAnswerStoreAllowAll = SNV_ACCESS_STORE_ALLOW_ALL, // the persistent list's flag word is set
};

// The host's access hook (HostRecord word 4): sessionWord is the value the
// host keeps in its session; location is B without its user information.
typedef HostAccessHookProc SecurityAccessHook;

struct SecurityPrefs {
    std::string file;                  // the "SecPrefs" path; empty: none is kept
    SecurityAccessHook hook = nullptr; // null: refuse what the lists do not allow
    SnvWord sessionWord = 0;
    KvlHandle persistent = nullptr;
    KvlHandle session = nullptr;
    bool loaded = false;
    bool allowAllThisRun = false;
    bool dialogOpen = false;
};

// 1 allow, 0 refuse.
int32_t SecurityAccessCheck(SecurityPrefs *prefs, const char *a, const char *b);
// 1 when the persistent list allows A (allowAll set when through its flag),
// else 1 when the session list allows a non-empty B, else 0.
int32_t SecPrefsLookup(SecurityPrefs *prefs, const char *a, const char *b, bool *allowAll);
// 1 when the list's flag allows all or a record equals text (exact: byte for
// byte; otherwise ignoring case). Records are read in order until one
// matches or one is malformed (a length outside 2..16,384 or past the end).
int32_t SecPrefsFind(KvlHandle list, const char *text, bool *allowAll, bool exact);
void SecPrefsLoad(SecurityPrefs *prefs);
int32_t SecPrefsRemember(SecurityPrefs *prefs, const char *a, const char *b, bool persist, bool storeAllowAll);
// Appends a record (text may be null: only the flag word changes): 1, or 0
// with the list as it was.
int32_t SecPrefsAppend(KvlHandle *list, const char *text, bool allowAll);
// Replaces the file by the persistent list through a temporary file, so a
// failed save leaves the old file whole. 1 saved, 0 not.
int32_t SecPrefsSave(const SecurityPrefs *prefs);
// The text without the user information between the scheme's slashes and
// an at sign that comes before the next '/'.
std::string StripUrlUserInfo(const char *text);
void SecPrefsDispose(SecurityPrefs *prefs);
