// The media-format name service.
#include "zem/services/media_formats.h"

#include <cstring>

#include "zem/component/class_registry.h"

const ZemGuid kMediaFormatServiceClass = {
    {0xF3, 0xC0, 0xE0, 0x46, 0x33, 0xC0, 0x11, 0xCF, 0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
const ZemGuid kMediaFormatNameInterface = {
    {0x0D, 0xC9, 0x91, 0xD2, 0xCA, 0x88, 0x11, 0xCF, 0xAD, 0x29, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};

namespace {

struct Format {
    uint32_t code;
    const char *name;
};
// Both lookups take the first row that matches, so the order matters: a new short name must stand
// below the long name of its code, or NameOfCode would start to answer with the short one.
const Format kFormats[] = {
    {kMediaFormatSnd, "kZemCfFormat_snd"},
    {kMediaFormatWave, "kZemCfFormat_WAVE"},
    {kMediaFormatAiff, "kZemCfFormat_AIFF"},
    {kMediaFormatPict, "kZemCfFormat_PICT"},
    {kMediaFormatPng, "kZemCfFormat_PNG"},
    {kMediaFormatJpeg, "kZemCfFormat_JPEG"},
    {kMediaFormatBmp, "kZemCfFormat_BMP"},
    // The short names the support layer's file kinds give imported files;
    // a code's name is always the long one above.
    {kMediaFormatWave, "WAVE"},
    {kMediaFormatAiff, "AIFF"},
    {kMediaFormatPng, "PNG"},
    {kMediaFormatJpeg, "JPEG"},
    {kMediaFormatBmp, "BMP"},
};

// One object serves every caller: it holds nothing of its own.
uint32_t Query(ZemMediaFormatNames *self, const ZemGuid *iid, void **out);
// The counts are constant because the object is static: releasing it never destroys it, however
// often that is done.
uint32_t AddRef(ZemMediaFormatNames *) { return 1; }
uint32_t Release(ZemMediaFormatNames *) { return 1; }

// Names match exactly, case included: "PNG" is known and "png" is not. On failure *code is left
// untouched.
uint32_t CodeOfName(ZemMediaFormatNames *, const char *name, uint32_t *code) {
    if (name == nullptr || code == nullptr) return kZemBadArgument;
    for (const Format &f : kFormats)
        if (std::strcmp(f.name, name) == 0) {
            *code = f.code;
            return kZemOk;
        }
    return kZemBadArgument;
}

uint32_t NameOfCode(ZemMediaFormatNames *, uint32_t code, char *name, uint32_t maximum) {
    if (name == nullptr || maximum == 0) return kZemBadArgument;
    for (const Format &f : kFormats)
        if (f.code == code) {
            // strncpy adds no NUL when it cuts, so the last byte is set by hand. With a maximum of
            // 8, "kZemCfFormat_WAVE" becomes "kZemCfF", and the answer is still kZemOk.
            std::strncpy(name, f.name, maximum - 1);
            name[maximum - 1] = 0;
            return kZemOk;
        }
    return kZemBadArgument;
}

const ZemMediaFormatNamesMethods kMethods = {Query, AddRef, Release, CodeOfName, NameOfCode};
ZemMediaFormatNames gService = {&kMethods};

uint32_t Query(ZemMediaFormatNames *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!ZemSameGuid(iid, &kMediaFormatNameInterface)) return kZemNotImplemented;
    *out = self;
    return kZemOk;
}

// The registry's maker hands out the one shared object, so an instance costs no allocation.
uint32_t Create(const ZemGuid *iid, void **out) { return Query(&gService, iid, out); }

// The members' way to the service: an instance made through the registry for
// each question, as any component would make it.
ZemMediaFormatNames *MadeService() {
    void *made = nullptr;
    if (ZemCreateInstance(&kMediaFormatServiceClass, &kMediaFormatNameInterface, &made) != kZemOk) return nullptr;
    return static_cast<ZemMediaFormatNames *>(made);
}

uint32_t MemberCodeOfName(const char *name) {
    ZemMediaFormatNames *service = MadeService();
    if (service == nullptr) return 0;
    uint32_t code = 0;
    // A missing service and an unknown name both come out as 0, so the members cannot tell the two
    // apart.
    if (service->methods->codeOfName(service, name, &code) != kZemOk) code = 0;
    service->methods->release(service);
    return code;
}

int32_t MemberNameOfCode(uint32_t code, char *name, size_t size) {
    ZemMediaFormatNames *service = MadeService();
    if (service == nullptr) return 0;
    uint32_t r = service->methods->nameOfCode(service, code, name, static_cast<uint32_t>(size));
    service->methods->release(service);
    return r == kZemOk ? 1 : 0;
}

} // namespace

uint32_t RegisterMediaFormatService(void) {
    ZemDictionary *d = nullptr;
    uint32_t r = ZemRegistryAddEntry(&kMediaFormatServiceClass, &kMediaFormatNameInterface, Create, &d);
    if (r == kZemOk) {
        // The array's size counts its NUL, so 19 bytes are stored for the 18 characters.
        const char name[] = "media format names";
        r = d->methods->set(d, kZemValueText, name, sizeof name, "Name");
    }
    // The record is static because its address is handed over and has to stay valid after this
    // function returns.
    static const MediaFormatNameHooks kMemberNames = {MemberCodeOfName, MemberNameOfCode};
    // The members are switched to the service only once the class is registered and named, since
    // their lookups create it through the registry.
    if (r == kZemOk) SetMediaFormatNameHooks(&kMemberNames);
    return r;
}
