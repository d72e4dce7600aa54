// Script members whose text lives in a linked text file: reading the text
// when the member loads, writing a changed text back, linking a member to a
// file (`linkAs`), and the properties of the link. Texts are written to a
// path only when the file-access security callback allows it, and never in
// a safe-player session.
#pragma once

#include <cstdint>

#include "cast/members.h"

enum : int32_t {
    kErrLinkedScriptWrite = -451,
    kLinkedScriptFileType = 34,
    kStringLinkedScriptError = 5407, // plus the system language's offset
    kStringLinkedScriptTitle = 5408,
};

// The host keeps script texts in linked files (its script-load callback
// answers nonzero for the member).
bool HostKeepsLinkedScripts(CastMember *member);
// Whether the session may write the file: not a safe player, and the
// security callback, asked with the movie's file and this one, allows it.
bool ScriptFileWriteAllowed(MovieRecord *movie, CastMember *member, const FileSpec *file);

// Op 5: 1 unless the linked text could not be read.
int32_t LoadScriptMember(ScorePlayer *context, CastMember *member);
// Sets the text (attribute 0) when it differs: marks the member changed and
// drops its compiled script.
int32_t SetScriptMemberText(ScorePlayer *context, CastMember *member, const uint8_t *text, size_t length);
// Op 17's write of a changed linked file. 1 written or nothing to write;
// 0 with -451 (and the alert) when the file cannot be made or written.
int32_t WriteLinkedScriptFile(ScorePlayer *context, CastMember *member);
// linkAs: with a path, links the member to it and writes the text there;
// without one the host's choose-file callback is asked. 1 linked.
int32_t LinkScriptMemberAs(ScorePlayer *context, CastMember *member, const char *path);
// Properties 54, 55, 56: 1 answered, 0 refused, -1 not one of these.
int32_t ScriptLinkGet(CastMember *member, int32_t property, SnvMemberValue *value);
int32_t ScriptLinkSet(ScorePlayer *context, CastMember *member, int32_t property, const SnvMemberValue *value);
