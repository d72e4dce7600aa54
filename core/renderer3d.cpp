/*
 * Passes a stored renderer choice to the 3D renderer component, and reads back its active renderer
 * and descriptive texts. The three entry points each build a Request on the stack, which creates
 * and prepares an instance, then call one kind of method slot through it. The Request's destructor
 * releases the instance on return, so no component state is held here between calls. A missing
 * component or an empty slot ends in the answer 0.
 */
#include "core/renderer3d.h"

#include <cstring>

#include "zem/component/class_registry.h"

const ZemGuid kRenderer3dClass = {
    {0x9F, 0xE3, 0x6F, 0x63, 0xDD, 0x76, 0x11, 0xD3, 0x94, 0xD8, 0x00, 0x90, 0x27, 0x58, 0x24, 0x3F}};
const ZemGuid kRenderer3dInterface = {
    {0x9F, 0xE3, 0x6F, 0x64, 0xDD, 0x76, 0x11, 0xD3, 0x94, 0xD8, 0x00, 0x90, 0x27, 0x58, 0x24, 0x3F}};

namespace {

// One instance for the length of a request, prepared; released on every path.
struct Request {
    Renderer3d *instance = nullptr;
    Request() {
        void *made = nullptr;
        if (ZemCreateInstance(&kRenderer3dClass, &kRenderer3dInterface, &made) != kZemOk || made == nullptr) return;
        instance = static_cast<Renderer3d *>(made);
        if (instance->methods == nullptr || instance->methods->prepare == nullptr ||
            instance->methods->prepare(instance) != kZemOk) {
            // Dropping here leaves `instance` null, so a non-null instance means that preparing
            // succeeded and that `methods` can be read without another test.
            Drop();
        }
    }
    ~Request() { Drop(); }
    void Drop() {
        if (instance != nullptr && instance->methods != nullptr && instance->methods->release != nullptr)
            instance->methods->release(instance);
        instance = nullptr;
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
};

} // namespace

int32_t Renderer3dSetPreferred(uint32_t stored) {
    Request r;
    if (r.instance == nullptr || r.instance->methods->setPreferred == nullptr) return 0;
    return r.instance->methods->setPreferred(r.instance, stored) == kZemOk ? 1 : 0;
}

int32_t Renderer3dGetActive(uint32_t *stored) {
    if (stored != nullptr) *stored = 0;
    Request r;
    if (stored == nullptr || r.instance == nullptr || r.instance->methods->getActive == nullptr) return 0;
    uint32_t v = 0;
    if (r.instance->methods->getActive(r.instance, &v) != kZemOk) return 0;
    *stored = v;
    return 1;
}

int32_t Renderer3dTexts(SnvWord pairs[6]) {
    if (pairs == nullptr) return 0;
    Request r;
    if (r.instance == nullptr) return 0;
    for (int32_t k = 0; k < 3; ++k) {
        auto *out = reinterpret_cast<char *>(pairs[2 * k]);
        if (out == nullptr) continue;
        const SnvWord size = pairs[2 * k + 1];
        auto text = r.instance->methods->text[k];
        if (text == nullptr || size == 0) return 0;
        char buffer[kRendererTextBytes] = {0};
        // If `p` still equals `buffer` after the call, the text was written in place and may fill
        // all 256 bytes without a NUL, hence the bounded count below.
        const char *p = buffer;
        int32_t extra = 0;
        if (text(r.instance, &p, &extra) != kZemOk) return 0;
        if (p == nullptr) p = buffer;
        // The component's text, bounded by what it can be and what fits.
        size_t n = p == buffer ? strnlen(buffer, sizeof buffer) : std::strlen(p);
        // A size of 0 was refused above, so the subtraction can't wrap. With size 10 and a 14-byte
        // text, 9 bytes are copied, the NUL goes to out[9] and the size word becomes 9.
        if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
        std::memcpy(out, p, n);
        out[n] = 0;
        pairs[2 * k + 1] = static_cast<SnvWord>(n);
    }
    return 1;
}
