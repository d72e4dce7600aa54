// The player object's scripting services (the script tokenizer on a
// reader the Annex holds, and five host hooks handed on) and its host
// services (the file-access hook, file records, the urlAdmin value). Also
// the movie of a movie object as the services that take one resolve it.
#pragma once

#include "snvapi.h"
#include "snvapi_annex.h"

struct ScorePlayer;

// The movie a movie object stands for, read through its identity
// interface; SNV_E_BAD_ARGUMENT (null out) for null or an object that is
// not a movie object, SNV_E_NO_MOVIE_OPEN for one whose movie is gone.
SnvResult MovieOfObject(void *object, ScorePlayer **out);

// Whether the hook an Annex installed lets `to` be reached from `from`
// (1 when none is installed). The engine's own rule is asked first; this
// only ever refuses more.
int32_t AnnexFileAccessAllows(const FileSpec *from, const FileSpec *to);
// Removes an installed hook (session or test end).
void ResetAnnexFileAccessHook(void);

extern const SnvScriptingServicesMethods kScriptingServicesTable;
extern const SnvHostServicesMethods kHostServicesTable;
