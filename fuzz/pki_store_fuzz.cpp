// Drives the certificate store and the file-stream callbacks with arbitrary
// bytes. The input is a script of operations: each takes an opcode byte and
// then length-prefixed pieces cut from the rest of the input, so names,
// serial numbers and DER are whatever the fuzzer makes of them. Afterwards
// the store must answer consistently and free everything it took.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pki/cert_store.h"
#include "pki/file_callbacks.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

struct Cursor {
    const uint8_t *p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // A piece of at most 255 bytes, shorter when the input runs out.
    const uint8_t *Piece(uint32_t *length) {
        uint32_t want = Byte();
        if (want > n) want = static_cast<uint32_t>(n);
        const uint8_t *at = p;
        p += want;
        n -= want;
        *length = want;
        return at;
    }
};

void StoreCase(Cursor c) {
    CertificateStore st;
    if (InitCertificateStore(&st) != 0) return;
    uint32_t inserted = 0;
    for (int step = 0; step < 64 && c.n != 0; ++step) {
        uint8_t op = c.Byte();
        uint32_t la, lb, lc, ld;
        const uint8_t *a = c.Piece(&la), *b = c.Piece(&lb), *d = c.Piece(&lc);
        StoreEntryList entries{}, out{};
        switch (op % 7) {
        case 0: {
            const uint8_t *der = c.Piece(&ld);
            Check(StoreEntryListAdd(&entries, der, ld, op >> 4) == 0);
            int rc = st.insertCertificate(a, la, b, lb, d, lc, &entries, st.data);
            Check(rc == 0);
            if (((op >> 4) & kStoreSkip) == 0) {
                ++inserted;
                // The certificate inserted last is at the head.
                KvlHandle h = nullptr;
                Check(StoreCertificateAt(&st, 0, &h) == 0);
                Check(KvlGetHandleSize(h) == ld && std::memcmp(KvlHandleData(h), der, ld) == 0);
                KvlDisposeHandle(h);
                // And it is found by its issuer and serial number.
                Check(st.selectCertificate(&out, a, la, b, lb, st.data) == 0);
                Check(out.count == 1 && out.entries[0].length == ld && out.entries[0].flags == kStoreTrusted);
            }
            break;
        }
        case 1:
            Check(StoreEntryListAdd(&entries, d, lc, op >> 4) == 0);
            Check(st.insertRevocationList(a, la, op * 1000u, &entries, st.data) == 0);
            break;
        case 2: {
            // Key data up to 1530 bytes, to reach past the record's limit.
            static uint8_t keyData[6 * 255];
            for (uint32_t i = 0; i < lb * 6; ++i) keyData[i] = b[i % lb];
            int rc = st.insertPrivateKey(a, la, keyData, lb * 6, st.data);
            Check(rc == (lb * 6 <= kMaxPrivateKeyData ? 0 : kPkiErrStore));
            break;
        }
        case 3:
            Check(st.selectCertificatesBySubject(&out, a, la, st.data) == 0);
            Check(out.count <= inserted);
            break;
        case 4:
            Check(st.selectRevocationList(&out, a, la, op * 999u, st.data) == 0);
            Check(out.count <= 1);
            break;
        case 5: {
            uint8_t key[kMaxPrivateKeyData];
            uint32_t length = op;
            int rc = st.selectPrivateKey(key, &length, a, la, st.data);
            Check(rc == 0 || rc == kPkiErrStore || rc == kPkiErrNotFound);
            if (rc == 0) Check(length <= op);
            break;
        }
        case 6: {
            KvlHandle h = nullptr;
            int rc = StoreCertificateAt(&st, op >> 3, &h);
            Check((rc == 0) == (h != nullptr) && (rc == 0 || rc == kPkiErrNotFound));
            KvlDisposeHandle(h);
            break;
        }
        }
        StoreEntryListFree(&entries);
        StoreEntryListFree(&out);
    }
    FreeCertificateStore(&st);
}

void LineCase(const uint8_t *data, size_t size) {
    if (size == 0) return;
    const uint32_t room = data[0] % 24;
    KvlStream *s = KvlStreamOnBuffer(data + 1, size - 1);
    FileStreamCallbacks f;
    InitFileStreamCallbacks(&f, s);
    char line[24];
    for (int i = 0; i < 4096; ++i) {
        uint64_t before = KvlStreamTell(s);
        int rc = f.readLine(line, room, f.stream);
        if (rc != 0) {
            Check(rc == kPkiErrEndOfInput || (rc == kPkiErrFile && room == 0));
            break;
        }
        Check(std::memchr(line, 0, room) != nullptr);
        if (KvlStreamTell(s) == before) Check(room <= 1); // only an empty buffer can stall
        if (room <= 1) break;
    }
    Check(KvlStreamError(s) == 0);
    KvlStreamClose(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t blocks = KvlBlocksInUse();
    StoreCase(Cursor{data, size});
    LineCase(data, size);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
