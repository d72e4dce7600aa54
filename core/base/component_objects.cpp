// The component layer's fixed ids, kept beside the tables they name.
#include "core/base/component_objects.h"

#include <cstring>

#include "core/base/component_codes.h"

#include "snvapi_annex.h"

// Gives the component layer's class and interface ids their definitions and checks at compile time
// that the engine's result codes equal the Annex kit's. Ids are compared by content through
// ZemSameGuid, so a copy held at another address still matches. The code checks cost nothing at
// run time: a value changed on one side only stops the build.
const ZemGuid kZemFileObjectInterface = {
    {0xA7, 0xEB, 0xAA, 0x8A, 0x78, 0xEC, 0x11, 0xD0, 0x90, 0x37, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A}};
// The stream and dictionary interfaces are the engine's own numbers.
const ZemGuid kZemStreamInterface = {
    {0x5C, 0x0E, 0x51, 0x20, 0x8B, 0x3A, 0x4E, 0x61, 0x9D, 0x12, 0x53, 0x4E, 0x56, 0x53, 0x54, 0x4D}};
const ZemGuid kZemDictionaryInterface = {
    {0x5C, 0x0E, 0x51, 0x21, 0x8B, 0x3A, 0x4E, 0x61, 0x9D, 0x12, 0x53, 0x4E, 0x56, 0x44, 0x49, 0x43}};
// Differs from kZemFileObjectInterface in the first four bytes alone, so comparing a tail would
// confuse class and interface. Bytes stand in the order the id is written: D394EB1A is D3, 94, EB,
// 1A.
const ZemGuid kZemLocalFileClass = {
    {0xD3, 0x94, 0xEB, 0x1A, 0x78, 0xEC, 0x11, 0xD0, 0x90, 0x37, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A}};
const ZemGuid kZemNetFileClass = {
    {0x41, 0xE3, 0xBA, 0x47, 0x21, 0x2E, 0x11, 0xD0, 0xBE, 0x97, 0x00, 0xAA, 0x00, 0xB4, 0xD3, 0x4D}};
const ZemGuid kZemAllocatorInterface = {
    {0xAB, 0x9D, 0x99, 0x21, 0x7F, 0x02, 0x2F, 0x99, 0x48, 0x7F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
const ZemGuid kZemProgressInterface = {
    {0xAC, 0x88, 0x7D, 0xDF, 0x00, 0x10, 0x59, 0x06, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34}};

// The engine's names and the Annex kit's spell the same codes: an Annex
// reads what the engine answers by the kit's names.
static_assert(kZemBadArgument == SNV_E_BAD_ARGUMENT);
static_assert(kZemOutOfMemory == SNV_E_OUT_OF_MEMORY);
static_assert(kZemInUse == SNV_E_OBJECTS_ALIVE);
static_assert(kZemNoInterface == SNV_E_NO_INTERFACE);
static_assert(kZemNotImplemented == SNV_E_NOT_IMPLEMENTED);
static_assert(kZemFileNotFound == SNV_E_FILE_NOT_FOUND);
static_assert(kZemNoMovie == SNV_E_NO_MOVIE);
static_assert(kZemSelectorRange == SNV_E_SELECTOR_RANGE);
static_assert(kZemRefused == SNV_E_REFUSED);
static_assert(kZemDuplicateClass == SNV_E_DUPLICATE_CLASS);
static_assert(kZemKeyMissing == SNV_E_KEY_MISSING);
// kZemNotArrived is defined as kZemPending, so this line holds for both names.
static_assert(kZemPending == SNV_E_PENDING);
static_assert(kZemNoNetService == SNV_E_NO_NET_SERVICE);
static_assert(kZemNotImplementedService == SNV_E_SERVICE_NOT_IMPLEMENTED);
static_assert(kZemNotOpen == SNV_E_STREAM_NOT_OPEN);
static_assert(kZemAlreadyOpen == SNV_E_STREAM_OPEN);
static_assert(kZemIoError == SNV_E_STREAM_FAILED);
static_assert(kZemEndOfData == SNV_E_STREAM_END);
static_assert(kZemPermission == SNV_E_STREAM_MODE);
static_assert(kZemWriteBeyondRoom == SNV_E_STREAM_FULL);
static_assert(kZemNetInterrupted == SNV_E_NET_INTERRUPTED);

// ZemGuid is a bare 16-byte array with no padding, so memcmp sees only the id. Two null pointers
// do not count as the same id.
bool ZemSameGuid(const ZemGuid *a, const ZemGuid *b) {
    return a != nullptr && b != nullptr && std::memcmp(a->bytes, b->bytes, 16) == 0;
}
