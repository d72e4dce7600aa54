// Helpers of the Annex host's tests: identifiers from their text form, a
// registry holding the engine's own module, and the paths of the sample
// Annexes and broken fixtures the build makes, and the player object's
// interfaces held for a test.
#pragma once

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "zem/component/class_registry.h"
#include "zem/component/zem_objects.h"

#include "platform/annex_modules.h"
#include "snvapi_annex.h"

// "{AC402000-0002-0B60-0000-0800072C6326}" as its 16 bytes in text order.
inline SnvGuid GuidFromText(const char *text) {
    SnvGuid g{};
    int at = 0;
    for (const char *p = text; *p != 0 && at < 32; ++p) {
        char ch = *p;
        int nibble = ch >= '0' && ch <= '9'   ? ch - '0'
                     : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                     : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                              : -1;
        if (nibble < 0) continue;
        g.bytes[at / 2] = static_cast<uint8_t>(g.bytes[at / 2] | (at % 2 == 0 ? nibble << 4 : nibble));
        ++at;
    }
    return g;
}

inline std::string SampleAnnexPath() { return std::string(SNV_ANNEX_DIR) + "/sample_scripting.so"; }
inline std::string FixturePath(const char *name) { return std::string(SNV_ANNEX_FIXTURE_DIR) + "/" + name; }

// The registry as a session leaves it: the engine's classes, nothing else.
// Every test starts from an empty registry.
inline void OpenEngineRegistry() {
    ZemClassRegistryClose();
    AnnexModule module;
    ASSERT_EQ(AnnexModuleFromEntries("", EngineModuleRegister, FindEngineInterface, FindEngineClass,
                                     EngineModuleCanUnload, EngineModuleListClasses, &module),
              kAnnexOpened);
    ASSERT_EQ(ZemRegistryAddModule(&module), 0u);
    AnnexModuleClose(&module);
}

inline bool CopyFile(const std::string &from, const std::string &to, long limit = -1) {
    FILE *in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    FILE *out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    char buffer[4096];
    long copied = 0;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (limit >= 0 && copied + static_cast<long>(n) > limit) n = static_cast<size_t>(limit - copied);
        std::fwrite(buffer, 1, n, out);
        copied += static_cast<long>(n);
        if (limit >= 0 && copied >= limit) break;
    }
    std::fclose(in);
    std::fclose(out);
    return true;
}

// An interface of the player object, released when the holder goes.
template <typename Methods> struct Iface {
    void *self = nullptr;
    const Methods *m() const { return *static_cast<const Methods *const *>(self); }
    ~Iface() {
        if (self != nullptr) m()->release(self);
    }
};

template <typename Methods> SnvResult MakePlayerInterface(const SnvGuid &iid, Iface<Methods> *out) {
    const SnvGuid player = SNV_CLASS_PLAYER;
    return ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&iid), &out->self);
}
