// The 3D renderer component that movie settings 36 to 38 talk to: an
// instance of its class is made for each request and released at its end.
// The engine only passes the stored renderer choice on (0 automatic, 1
// OpenGL, 2 DirectX 5.2, 3 DirectX 7.0, 4 software), reads back the active
// one, and copies its three descriptive texts.
#pragma once

#include <cstdint>

#include "zem/component/registry.h"

#include "snvapi.h"

// {9FE36F63-DD76-11D3-94D8-00902758243F} and its interface
// {9FE36F64-DD76-11D3-94D8-00902758243F}.
extern const ZemGuid kRenderer3dClass;
extern const ZemGuid kRenderer3dInterface;

struct Renderer3d;
// The interface's slots in order; slot 3 prepares the instance for a
// request, slots 12 to 14 give the three texts: *text points at a cleared
// 256-byte buffer of the caller's when called and may be pointed elsewhere.
struct Renderer3dMethods {
    uint32_t (*queryInterface)(Renderer3d *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(Renderer3d *self);
    uint32_t (*release)(Renderer3d *self);
    uint32_t (*prepare)(Renderer3d *self);
    uint32_t (*reserved4)(Renderer3d *self);
    uint32_t (*getActive)(Renderer3d *self, uint32_t *stored);
    uint32_t (*setPreferred)(Renderer3d *self, uint32_t stored);
    uint32_t (*reserved7)(Renderer3d *self);
    uint32_t (*reserved8)(Renderer3d *self);
    uint32_t (*reserved9)(Renderer3d *self);
    uint32_t (*reserved10)(Renderer3d *self);
    uint32_t (*reserved11)(Renderer3d *self);
    uint32_t (*text[3])(Renderer3d *self, const char **text, int32_t *extra);
};
struct Renderer3d {
    const Renderer3dMethods *methods;
};

enum : int32_t { kRendererTextBytes = 256 };

// Hands the stored choice to the component; 1 when it took it. No
// component registered answers 0 and changes nothing.
int32_t Renderer3dSetPreferred(uint32_t stored);
// The active renderer as a stored value 0..4; 0 without a component.
int32_t Renderer3dGetActive(uint32_t *stored);
// Fills up to three {buffer, size} pairs (words 0/1, 2/3, 4/5; a null buffer
// is skipped) with the component's texts, each cut to fit with its
// terminating NUL; the size word receives the copied length. 0 when there is
// no component or a text slot answers an error.
int32_t Renderer3dTexts(SnvWord pairs[6]);
