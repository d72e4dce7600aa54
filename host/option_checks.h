// Checks of the command line's files and names, made when the option is
// read, so that a wrong one is a bad command line in words rather than a
// run that goes its way without it.
#pragma once

#include <string>

// --trust-root: a root certificate file in DER form. False with *why.
bool CheckTrustRoot(const char *path, std::string *why);

// --annexes: a folder that can be read. False with *why.
bool CheckAnnexFolder(const char *path, std::string *why);

// --host-kind: Player, Author or Plugin in any case; the name as the engine
// knows it, or null.
const char *KnownHostKind(const char *name);
