// Lazily made helper objects and the name-service call.
#include "zem/component/service_objects.h"

#include "zem/annex/draw_surface.h"
#include "zem/component/class_registry.h"
#include "zem/services/media_formats.h"

const ZemGuid kLazyHelperAClass = {
    {0x43, 0x18, 0x73, 0xE2, 0x4B, 0x0D, 0x11, 0xD1, 0x9D, 0x04, 0x00, 0x05, 0x9A, 0x20, 0x6D, 0x9E}};
const ZemGuid kLazyHelperAInterface = {
    {0x32, 0x3E, 0x00, 0x50, 0x4B, 0x0D, 0x11, 0xD1, 0x9D, 0x04, 0x00, 0x05, 0x9A, 0x20, 0x6D, 0x9E}};
const ZemGuid kLazyHelperBClass = {
    {0x3D, 0x90, 0xBB, 0x80, 0xAF, 0x0A, 0x11, 0xD1, 0x8F, 0x9D, 0x00, 0xA0, 0xC9, 0x08, 0x68, 0xB1}};
const ZemGuid kLazyHelperBInterface = {
    {0x1D, 0x07, 0x51, 0xF1, 0xAF, 0x0B, 0x11, 0xD1, 0x8F, 0x9D, 0x00, 0xA0, 0xC9, 0x08, 0x68, 0xB1}};
const ZemGuid kNameServiceCallInterface = {
    {0xAE, 0xEF, 0x31, 0x3C, 0x42, 0x21, 0x11, 0xD0, 0xA8, 0x5B, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};

namespace {

// The slot arrives as a pointer to member, so one body serves both helpers, each with its own
// class and interface id. A session without services gets null and nothing is created.
ZemObject *Lazy(EngineSession *session, ZemObject *ZemServices::*slot, const ZemGuid &classId, const ZemGuid &iid) {
    if (session == nullptr || session->zemServices == nullptr) return nullptr;
    // This must be a reference to the slot, not a copy, or the object made below would never be
    // kept.
    ZemObject *&kept = session->zemServices->*slot;
    if (kept == nullptr) {
        void *made = nullptr;
        if (ZemCreateInstance(&classId, &iid, &made) == kZemOk) kept = static_cast<ZemObject *>(made);
    }
    return kept;
}

// The slot is cleared before the call out, so code reached from the object's release finds null
// there, and a second call does nothing.
void Release(ZemObject *&kept) {
    ZemObject *object = kept;
    kept = nullptr;
    if (object != nullptr) object->methods->release(object);
}

} // namespace

ZemObject *GetLazyHelperA(EngineSession *session) {
    return Lazy(session, &ZemServices::lazyHelperA, kLazyHelperAClass, kLazyHelperAInterface);
}

ZemObject *GetLazyHelperB(EngineSession *session) {
    return Lazy(session, &ZemServices::lazyHelperB, kLazyHelperBClass, kLazyHelperBInterface);
}

void ReleaseLazyHelpers(EngineSession *session) {
    if (session == nullptr || session->zemServices == nullptr) return;
    Release(session->zemServices->lazyHelperA);
    Release(session->zemServices->lazyHelperB);
    // The draw surface goes here too, after both helpers; a session without services has already
    // returned above.
    ReleaseDrawSurface(session);
}

uint32_t NameServiceCall(void) {
    void *made = nullptr;
    const uint32_t result = ZemCreateInstance(&kMediaFormatServiceClass, &kNameServiceCallInterface, &made);
    // Creation that succeeds with a null object also returns here, so kZemOk alone does not prove
    // that slot 3 was called.
    if (result != kZemOk || made == nullptr) return result;
    auto *object = static_cast<ZemObject *>(made);
    // What slot 3 answers is dropped.
    object->methods->first(object);
    object->methods->release(object);
    return result;
}
