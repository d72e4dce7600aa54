// The media-format name service: the support layer's names of the foreign
// formats that member media come in ("kZemCfFormat_snd", a WAV or AIFF
// file's bytes, PNG, JPEG and BMP images, ...) and their 16-bit codes, both
// ways. A built-in class of the in-library registry, made by its class and
// interface ids like any other component.
#pragma once

#include <cstdint>

#include "cast/media_format.h"
#include "zem/component/registry.h"

// {F3C0E046-33C0-11CF-B96E-080007160DC3} with {0DC991D2-CA88-11CF-AD29-080007160DC3}.
extern const ZemGuid kMediaFormatServiceClass;
extern const ZemGuid kMediaFormatNameInterface;

struct ZemMediaFormatNames;
struct ZemMediaFormatNamesMethods {
    uint32_t (*queryInterface)(ZemMediaFormatNames *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemMediaFormatNames *self);
    uint32_t (*release)(ZemMediaFormatNames *self);
    // The code of a name; kZemBadArgument for a name the service does not know.
    uint32_t (*codeOfName)(ZemMediaFormatNames *self, const char *name, uint32_t *code);
    // The name of a code (NUL-terminated, cut to `maximum` bytes); kZemBadArgument when unknown.
    uint32_t (*nameOfCode)(ZemMediaFormatNames *self, uint32_t code, char *name, uint32_t maximum);
};
struct ZemMediaFormatNames {
    const ZemMediaFormatNamesMethods *methods;
};

// The codes of the formats this build knows are kMediaFormatSnd and the rest
// (cast/media_format.h).

// Also makes the members find their format names through the service.
uint32_t RegisterMediaFormatService(void);
