// Two helper objects of outside component classes that a session makes on
// first use and keeps until it closes, and the one call the engine makes on
// the media-format name service's outside interface. Objects here are seen
// only through the first slots every component interface has: look up an
// interface, add a reference, release, then the class's own methods.
#pragma once

#include <cstdint>

#include "zem/component/registry.h"

struct ZemObject;
struct ZemObjectMethods {
    uint32_t (*queryInterface)(ZemObject *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemObject *self);
    uint32_t (*release)(ZemObject *self);
    uint32_t (*first)(ZemObject *self); // slot 3: the class's first method of its own
};
struct ZemObject {
    const ZemObjectMethods *methods;
};

// {431873E2-4B0D-11D1-9D04-00059A206D9E} with {323E0050-4B0D-11D1-9D04-00059A206D9E}.
extern const ZemGuid kLazyHelperAClass, kLazyHelperAInterface;
// {3D90BB80-AF0A-11D1-8F9D-00A0C90868B1} with {1D0751F1-AF0B-11D1-8F9D-00A0C90868B1}.
extern const ZemGuid kLazyHelperBClass, kLazyHelperBInterface;
// {AEEF313C-4221-11D0-A85B-080007160DC3}: the name service's interface that export 558 asks for.
extern const ZemGuid kNameServiceCallInterface;

// The session's helper object, made on the first call; the kept pointer
// (no reference added), null when it cannot be made. Not made again after a
// failure until asked again.
ZemObject *GetLazyHelperA(EngineSession *session);
ZemObject *GetLazyHelperB(EngineSession *session);
// Releases both; the session's component services do this when it closes.
void ReleaseLazyHelpers(EngineSession *session);

// Makes an instance of the media-format name service class with the
// interface above, calls its slot 3 and releases it: the creation result.
uint32_t NameServiceCall(void);
