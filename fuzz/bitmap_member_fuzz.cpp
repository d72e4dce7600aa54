// Feeds arbitrary bytes to a bitmap member through its member messages: a
// type record, then BITD, ALFA or foreign (ediM) chunk data, then the
// properties a sprite draw asks for, the matte, a stored copy of the chunks
// and an export and import of its picture. A second part of the input goes
// to a palette member as CLUT data and to a picture member as PICT data.
// Accepted data must store again and read back alike; nothing may crash,
// read out of bounds or stay allocated once the members are erased.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "core/movie.h"

#include "cast_world.h"
#include "platform/image_ops.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

using World = FuzzCastWorld;

// The world is built on the first call and kept for the whole process, so an input must erase the
// members it creates or the next one finds their slots taken.
World &TheWorld() {
    static World *w = new World(8);
    return *w;
}

// Wraps the bytes in a stream for the length of one message and hands back the member's own
// answer; callers count only 1 as accepted. The stream is closed whether or not the chunk was
// taken.
int32_t Take(CastMember *m, uint32_t tag, const uint8_t *data, size_t size) {
    KvlStream *s = KvlStreamOnBuffer(data, size);
    MemberMessage msg = MakeMemberMessage(m, nullptr, kMemberOpTakeChunk);
    msg.arg[0] = 1;
    msg.arg[1] = reinterpret_cast<intptr_t>(s);
    msg.arg[2] = tag;
    msg.arg[3] = static_cast<intptr_t>(size);
    int32_t rc = CallMemberProc(&msg);
    KvlStreamClose(s);
    return rc;
}

// The member writes into a growing handle whose bytes are then copied to the vector, even when the
// answer is false. The count starts at -1, so a member that reports success without setting it
// fails the size check.
bool Produce(CastMember *m, uint32_t tag, std::vector<uint8_t> *out) {
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    int32_t count = -1;
    MemberMessage msg = MakeMemberMessage(m, nullptr, kMemberOpProduceChunk);
    msg.arg[1] = reinterpret_cast<intptr_t>(s);
    msg.arg[2] = tag;
    msg.arg[3] = reinterpret_cast<intptr_t>(&count);
    bool ok = CallMemberProc(&msg) == 1;
    KvlStreamClose(s);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    out->assign(p, p + KvlGetHandleSize(h));
    KvlDisposeHandle(h);
    if (ok) Check(size_t(count) == out->size());
    return ok;
}

int32_t ReadRecord(CastMember *m, const uint8_t *data, size_t size, uint32_t version) {
    KvlStream *s = KvlStreamOnBuffer(data, size);
    int32_t rc = SendMemberOp(m, nullptr, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), version,
                              static_cast<intptr_t>(size));
    KvlStreamClose(s);
    return rc;
}

// Slots that are empty or of type none are passed over, so callers may name slots they never
// filled.
void Erase(World &w, uint32_t ref) {
    if (CastMember *m = GetMemberByRef(&w.es, ref); m != nullptr && m->type != kMemberTypeNone)
        EraseMember(nullptr, &w.es, ref);
}

// Byte 0 is the mode, byte 1 modulo 32 the record length, then come the record and the chunk data.
// With mode 5 and a length byte of 35, the version is 0x700, the record takes 3 bytes, and the
// rest is split between BITD and ALFA.
void FuzzBitmap(World &w, const uint8_t *data, size_t size) {
    if (size < 2) return;
    const uint8_t mode = data[0];
    const size_t recordSize = data[1] % 32;
    data += 2;
    size -= 2;
    // This test must stay ahead of the creation below, because a return after it would skip the
    // erasing at the end.
    if (recordSize > size) return;
    const uint32_t ref = MakeMemberRef(w.cast, 1);
    Check(CreateMember(nullptr, &w.es, ref, kMemberTypeBitmap, nullptr, nullptr, 0, 0, 0, nullptr) == 1);
    CastMember *m = GetMemberByRef(&w.es, ref);
    if (ReadRecord(m, data, recordSize, mode & 1 ? 0x700 : 0x500) == 1) {
        const uint32_t tag = (mode >> 1 & 3) == 0 ? kTagBITD : (mode >> 1 & 3) == 1 ? kTagEdiM : kTagBITD;
        // Only mode bits value 2 gives an alpha part, cut from the tail. An odd remainder favours
        // BITD: 39 bytes split into 20 and 19, and a single byte leaves no alpha at all.
        size_t alphaSize = (mode >> 1 & 3) == 2 ? (size - recordSize) / 2 : 0;
        if (Take(m, tag, data + recordSize, size - recordSize - alphaSize) == 1) {
            m = GetMemberByRef(&w.es, ref);
            // Once the pixel data is accepted, the ALFA chunk must be accepted too, whatever its
            // bytes hold.
            if (alphaSize > 0) Check(Take(m, kTagALFA, data + size - alphaSize, alphaSize) == 1);
            // The answers are not compared with anything; the calls only have to survive whatever
            // image was accepted.
            for (int32_t property : {5, 44, 57, 58, 59, 60, 61, 62, 63, 64}) {
                SnvMemberValue v{};
                SendMemberOp(m, nullptr, kMemberOpGetProperty, property, reinterpret_cast<intptr_t>(&v));
            }
            BitmapMatte(nullptr, m);
            BitmapMaskRegion(nullptr, m);
            // A separate copy is needed because taking the produced BITD back changes the member's
            // own image.
            KvlImage *before = KvlImageDuplicate(BitmapDataOf(m)->image);
            std::vector<uint8_t> bitd;
            if (Produce(m, kTagBITD, &bitd)) {
                // Stored and read back, the image is the same.
                Check(Take(m, kTagBITD, bitd.data(), bitd.size()) == 1);
                Check(KvlImagesEqual(before, BitmapDataOf(m)->image) || before == nullptr);
            }
            KvlImageDispose(before);
            // On success the export leaves a handle in slot 2, which this function then owns. The
            // result starts at -1, so an export that never sets it counts as refused.
            intptr_t request[5] = {2, 6, 0, 0, 0};
            int32_t result = -1;
            SendMemberOp(m, nullptr, kMemberOpExportMedia, reinterpret_cast<intptr_t>(request),
                         reinterpret_cast<intptr_t>(&result));
            if (result == 0) {
                const uint32_t copyRef = MakeMemberRef(w.cast, 2);
                Check(CreateMember(nullptr, &w.es, copyRef, kMemberTypeBitmap, nullptr, nullptr, 0, 0, 0, nullptr) ==
                      1);
                intptr_t in[5] = {2, 6, request[2], 1, 0};
                SendMemberOp(GetMemberByRef(&w.es, copyRef), nullptr, kMemberOpImportMedia,
                             reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(&result));
                Check(result == 0);
                Check(KvlImagesEqual(BitmapDataOf(GetMemberByRef(&w.es, ref))->image,
                                     BitmapDataOf(GetMemberByRef(&w.es, copyRef))->image));
                // The import is only lent the handle; without this disposal the block count at the
                // end of the run would not match.
                KvlDisposeHandle(reinterpret_cast<KvlHandle>(request[2]));
            }
        }
    }
    // Reached on refused records and chunks as well, so the bitmap and its imported copy go on
    // each path that created them.
    for (int32_t n = 1; n <= 8; ++n) Erase(w, MakeMemberRef(w.cast, n));
}

// Both members get the same bytes, and each may refuse them independently.
void FuzzPaletteAndPicture(World &w, const uint8_t *data, size_t size) {
    const uint32_t palette = MakeMemberRef(w.cast, 3), picture = MakeMemberRef(w.cast, 4);
    Check(CreateMember(nullptr, &w.es, palette, kMemberTypePalette, nullptr, nullptr, 0, 0, 0, nullptr) == 1);
    Check(CreateMember(nullptr, &w.es, picture, kMemberTypePicture, nullptr, nullptr, 0, 0, 0, nullptr) == 1);
    if (Take(GetMemberByRef(&w.es, palette), kTagCLUT, data, size) == 1) {
        std::vector<uint8_t> clut;
        Check(Produce(GetMemberByRef(&w.es, palette), kTagCLUT, &clut));
        // The stored palette may be shorter than the input, but what is written must be an exact
        // prefix of it.
        Check(clut.size() <= size && std::memcmp(clut.data(), data, clut.size()) == 0);
    }
    if (Take(GetMemberByRef(&w.es, picture), kTagPICT, data, size) == 1) {
        std::vector<uint8_t> pict;
        // Producing may fail without failing the run. When it works, the first output is compared
        // with a second one rather than with the input, so storing may change the form once but
        // must then be stable.
        if (Produce(GetMemberByRef(&w.es, picture), kTagPICT, &pict)) {
            Check(Take(GetMemberByRef(&w.es, picture), kTagPICT, pict.data(), pict.size()) == 1);
            std::vector<uint8_t> again;
            Check(Produce(GetMemberByRef(&w.es, picture), kTagPICT, &again) && again == pict);
        }
    }
    Erase(w, palette);
    Erase(w, picture);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    ClearSessionError(&w.es);
    // Counted after the world exists, so its lasting blocks belong to the baseline and only what
    // this input leaves behind shows up.
    size_t blocks = KvlBlocksInUse();
    if (size > 0 && (data[0] & 0x80)) {
        FuzzPaletteAndPicture(w, data + 1, size - 1);
    } else {
        // The first byte is not stripped here: it doubles as the mode byte, with its top bit
        // clear.
        FuzzBitmap(w, data, size);
    }
    ClearSessionError(&w.es);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
