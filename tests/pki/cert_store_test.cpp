#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/cert_store.h"
#include "pki/digest.h"

#include "platform/memory.h"
#include "tests/pki/der_fixture.h"

namespace {

// One AttributeTypeAndValue; type 3 is commonName, 10 organizationName.
Bytes Atv(uint8_t type, const std::string &value, uint8_t stringTag = 0x13) {
    // The type is an OID of three bytes: 0x55 is 2 * 40 + 5, so with 0x04 and type 3 it reads
    // 2.5.4.3. The default tag 0x13 is PrintableString.
    return Tlv(0x30, Cat({Tlv(0x06, {0x55, 0x04, type}), Tlv(stringTag, Text(value))}));
}

// A Name of one attribute per RDN.
Bytes Name(const std::vector<std::pair<uint8_t, std::string>> &attributes) {
    Bytes rdns;
    for (const auto &a : attributes) {
        // Each attribute gets a SET of its own, inside the one SEQUENCE that is the Name. The
        // order of the list is kept, which matters where the last commonName is looked for.
        Bytes rdn = Tlv(0x31, Atv(a.first, a.second));
        rdns.insert(rdns.end(), rdn.begin(), rdn.end());
    }
    return Tlv(0x30, rdns);
}

// Stands for a certificate's DER: the store keeps it as bytes.
Bytes Cert(const std::string &tag) { return Tlv(0x30, Text("certificate " + tag)); }

struct Store {
    CertificateStore s{};
    // Taken by a member initialiser and so before the constructor body allocates anything; the
    // destructor compares against it. A test that forgets to free an answer fails there too.
    size_t blocksBefore = KvlBlocksInUse();
    Store() { EXPECT_EQ(InitCertificateStore(&s), 0); }
    ~Store() {
        FreeCertificateStore(&s);
        EXPECT_EQ(s.data, nullptr);
        EXPECT_EQ(KvlBlocksInUse(), blocksBefore) << "every record and head is freed";
    }
    int Insert(const Bytes &issuer, const Bytes &serial, const Bytes &subject, const Bytes &der, uint32_t flags = 0) {
        // The list is freed as soon as the insert returns, so a later read of the certificate
        // depends on the store having its own copy.
        StoreEntryList entries{};
        StoreEntryListAdd(&entries, der.data(), static_cast<uint32_t>(der.size()), flags);
        int rc = s.insertCertificate(issuer.data(), static_cast<uint32_t>(issuer.size()), serial.data(),
                                     static_cast<uint32_t>(serial.size()), subject.data(),
                                     static_cast<uint32_t>(subject.size()), &entries, s.data);
        StoreEntryListFree(&entries);
        return rc;
    }
    // As Insert, but a revocation list is filed under its issuer and thisUpdate, with no serial or
    // subject.
    int InsertCrl(const Bytes &issuer, uint32_t thisUpdate, const Bytes &der, uint32_t flags = 0) {
        StoreEntryList entries{};
        StoreEntryListAdd(&entries, der.data(), static_cast<uint32_t>(der.size()), flags);
        int rc =
            s.insertRevocationList(issuer.data(), static_cast<uint32_t>(issuer.size()), thisUpdate, &entries, s.data);
        StoreEntryListFree(&entries);
        return rc;
    }
    // Gives the DER at a position counted from the head of the list, or "#" and the error number.
    // The certificates here start with the byte 0x30, so the two cannot be confused. The handle
    // belongs to the caller and is disposed of once its bytes are copied.
    std::string At(uint32_t index) {
        KvlHandle h = nullptr;
        int rc = StoreCertificateAt(&s, index, &h);
        if (rc != 0) return "#" + std::to_string(rc);
        std::string der(static_cast<char *>(KvlHandleData(h)), KvlGetHandleSize(h));
        KvlDisposeHandle(h);
        return der;
    }
    size_t CertificateCount() const {
        size_t n = 0;
        // Walks the list itself, so a record left behind by a replacement is counted even if no
        // lookup would return it.
        for (auto *r = static_cast<StoreLists *>(s.data)->certificates; r != nullptr; r = r->next) ++n;
        return n;
    }
};

std::string Str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Each answer as "DER|flags".
std::vector<std::string> Answers(const StoreEntryList &list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.count; ++i)
        out.push_back(std::string(reinterpret_cast<char *>(list.entries[i].der), list.entries[i].length) + "|" +
                      std::to_string(list.entries[i].flags));
    return out;
}

const Bytes kRoot = Name({{10, "Scenova"}, {3, "Root"}});
const Bytes kAlpha = Name({{10, "Scenova"}, {3, "Alpha"}});
// 0x83 has its top bit set, so as a positive DER INTEGER it carries a zero byte in front. The
// lookups use it to show that this byte counts.
const Bytes kSerial1 = {0x01}, kSerial2 = {0x02}, kSerial3 = {0x00, 0x83};

TEST(CertificateStore, SameIssuerAndSerialReplacesSilentlyAndGoesToTheHead) {
    Store st;
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("one")), 0);
    ASSERT_EQ(st.Insert(kRoot, kSerial2, kAlpha, Cert("two")), 0);
    // The same issuer and serial as the first insert: the old record goes and the new one is put
    // at the head, ahead of "two", leaving two records.
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("one again")), 0);
    EXPECT_EQ(st.CertificateCount(), 2u);
    EXPECT_EQ(st.At(0), Str(Cert("one again")));
    EXPECT_EQ(st.At(1), Str(Cert("two")));
    EXPECT_EQ(st.At(2), "#300");
}

TEST(CertificateStore, StoreCertificateAtPastTheEnd) {
    Store st;
    EXPECT_EQ(st.At(0), "#300") << "an empty store";
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("only")), 0);
    EXPECT_EQ(st.At(0), Str(Cert("only")));
    EXPECT_EQ(st.At(1), "#300");
    KvlHandle h = reinterpret_cast<KvlHandle>(&st); // must be cleared
    // The handle starts out non-null, so the check that follows can tell a cleared handle from one
    // left as it was.
    EXPECT_EQ(StoreCertificateAt(&st.s, 7, &h), kPkiErrNotFound);
    EXPECT_EQ(h, nullptr);
}

TEST(CertificateStore, SelectBySubjectAnswersEveryMatchNewestFirst) {
    Store st;
    const Bytes other = Name({{3, "Beta"}});
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("a1")), 0);
    ASSERT_EQ(st.Insert(kRoot, kSerial2, other, Cert("b")), 0);
    ASSERT_EQ(st.Insert(kRoot, kSerial3, kAlpha, Cert("a2")), 0);
    // A different issuer with a serial already used under kRoot. It still matches, because the
    // subject alone decides here.
    ASSERT_EQ(st.Insert(other, kSerial1, kAlpha, Cert("a3")), 0);
    StoreEntryList out{};
    // The certificates went in with flags 0, yet each answer carries flag 1: the flags describe
    // the answer and not what was passed to the insert.
    ASSERT_EQ(st.s.selectCertificatesBySubject(&out, kAlpha.data(), static_cast<uint32_t>(kAlpha.size()), st.s.data),
              0);
    EXPECT_EQ(Answers(out),
              (std::vector<std::string>{Str(Cert("a3")) + "|1", Str(Cert("a2")) + "|1", Str(Cert("a1")) + "|1"}));
    // The same list is filled again below, so freeing must leave it empty and ready for use.
    StoreEntryListFree(&out);
    const Bytes nobody = Name({{3, "Nobody"}});
    // No match is a success with an empty list, unlike StoreCertificateAt and selectPrivateKey,
    // which answer kPkiErrNotFound.
    ASSERT_EQ(st.s.selectCertificatesBySubject(&out, nobody.data(), static_cast<uint32_t>(nobody.size()), st.s.data),
              0);
    EXPECT_EQ(out.count, 0u);
}

TEST(CertificateStore, SelectByIssuerAndSerial) {
    Store st;
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("one")), 0);
    ASSERT_EQ(st.Insert(kRoot, kSerial3, kAlpha, Cert("three")), 0);
    // The third row drops the leading zero of kSerial3 and must find nothing. The fourth asks for
    // kAlpha, which is the subject of both records but the issuer of neither. The last has no
    // serial bytes at all, which is an ordinary miss and not an error.
    struct Row {
        const Bytes *issuer;
        Bytes serial;
        std::vector<std::string> answers;
    } rows[] = {
        {&kRoot, kSerial1, {Str(Cert("one")) + "|1"}},
        {&kRoot, kSerial3, {Str(Cert("three")) + "|1"}},
        {&kRoot, {0x83}, {}}, // serial bytes are compared as given
        {&kAlpha, kSerial1, {}},
        {&kRoot, {}, {}},
    };
    for (const Row &r : rows) {
        StoreEntryList out{};
        ASSERT_EQ(st.s.selectCertificate(&out, r.issuer->data(), static_cast<uint32_t>(r.issuer->size()),
                                         r.serial.data(), static_cast<uint32_t>(r.serial.size()), st.s.data),
                  0);
        EXPECT_EQ(Answers(out), r.answers);
        StoreEntryListFree(&out);
    }
}

// Answers are copies: replacing the record they came from leaves them whole.
TEST(CertificateStore, AnswersOutliveTheRecordTheyCameFrom) {
    Store st;
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("first")), 0);
    StoreEntryList out{};
    ASSERT_EQ(
        st.s.selectCertificate(&out, kRoot.data(), static_cast<uint32_t>(kRoot.size()), kSerial1.data(), 1, st.s.data),
        0);
    // This removes the record that the answer was made from, so an answer pointing into it would
    // no longer be valid.
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("replacement")), 0);
    EXPECT_EQ(Answers(out), std::vector<std::string>{Str(Cert("first")) + "|1"});
    StoreEntryListFree(&out);
}

TEST(CertificateStore, InsertTakesTheLastEntryAndSkipsFlagTwo) {
    Store st;
    StoreEntryList entries{};
    const Bytes a = Cert("not this"), b = Cert("this");
    StoreEntryListAdd(&entries, a.data(), static_cast<uint32_t>(a.size()), 0);
    // The insert stores one certificate however many entries it is given, and it is the last entry
    // that counts.
    StoreEntryListAdd(&entries, b.data(), static_cast<uint32_t>(b.size()), 1);
    ASSERT_EQ(st.s.insertCertificate(kRoot.data(), static_cast<uint32_t>(kRoot.size()), kSerial1.data(), 1,
                                     kAlpha.data(), static_cast<uint32_t>(kAlpha.size()), &entries, st.s.data),
              0);
    StoreEntryListFree(&entries);
    EXPECT_EQ(st.At(0), Str(b));

    // A skipped insert reports success but stores nothing.
    EXPECT_EQ(st.Insert(kRoot, kSerial2, kAlpha, Cert("skipped"), kStoreSkip), 0);
    // Here the issuer and serial are already present. The skip flag wins over the flag given with
    // it, and the existing record is not replaced.
    EXPECT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("skipped too"), kStoreSkip | kStoreTrusted), 0);
    EXPECT_EQ(st.CertificateCount(), 1u);
    EXPECT_EQ(st.At(0), Str(b));

    StoreEntryList empty{};
    // With no last entry to take, an empty list is an error, and so is a null one just below.
    EXPECT_EQ(st.s.insertCertificate(kRoot.data(), static_cast<uint32_t>(kRoot.size()), kSerial2.data(), 1,
                                     kAlpha.data(), static_cast<uint32_t>(kAlpha.size()), &empty, st.s.data),
              kPkiErrStore);
    EXPECT_EQ(st.s.insertCertificate(kRoot.data(), static_cast<uint32_t>(kRoot.size()), kSerial2.data(), 1,
                                     kAlpha.data(), static_cast<uint32_t>(kAlpha.size()), nullptr, st.s.data),
              kPkiErrStore);
}

TEST(CertificateStore, RecordKeepsItsFieldsInOrder) {
    Store st;
    ASSERT_EQ(st.Insert(kRoot, kSerial3, kAlpha, Cert("x")), 0);
    // The newest record is at the head, so this is the one just inserted.
    const StoreCertificateRecord *r = static_cast<StoreLists *>(st.s.data)->certificates;
    ASSERT_NE(r, nullptr);
    uint8_t digest[16];
    Md5Digest(kAlpha.data(), kAlpha.size(), digest);
    EXPECT_EQ(std::memcmp(r->subjectDigest, digest, 16), 0);
    // The key is one digest over both values joined, so issuer and serial are matched together and
    // not one after the other.
    Bytes keyed = kRoot;
    keyed.insert(keyed.end(), kSerial3.begin(), kSerial3.end());
    Md5Digest(keyed.data(), keyed.size(), digest);
    EXPECT_EQ(std::memcmp(r->key, digest, 16), 0) << "MD5 of the issuer followed by the serial";
    const Bytes der = Cert("x");
    // The lengths are checked with ASSERT before the bytes behind the record are read, since that
    // read trusts them to stay inside the block.
    ASSERT_EQ(r->derLength, der.size());
    ASSERT_EQ(r->subjectLength, kAlpha.size());
    ASSERT_EQ(r->issuerLength, kRoot.size());
    ASSERT_EQ(r->serialLength, kSerial3.size());
    // The variable part follows the fixed record directly, so r + 1 is its first byte: DER,
    // subject, issuer, serial, with nothing between them. The final 2 is the length of kSerial3.
    Bytes tail(reinterpret_cast<const uint8_t *>(r + 1),
               reinterpret_cast<const uint8_t *>(r + 1) + der.size() + kAlpha.size() + kRoot.size() + 2);
    Bytes want = der;
    for (const Bytes *part : {&kAlpha, &kRoot, &kSerial3}) want.insert(want.end(), part->begin(), part->end());
    EXPECT_EQ(tail, want);
    for (uint8_t b : r->reserved) EXPECT_EQ(b, 0);
}

std::string Truncated(Bytes b, size_t cut) {
    b.resize(b.size() - cut);
    return Str(b);
}

// The record keeps the subject's last commonName, cut to 64 bytes. Subjects
// come from packages, so malformed ones must give all zero and nothing else.
TEST(CertificateStore, CommonNameOfTheSubject) {
    const std::string long70(70, 'L');
    // In the last row the outer length 0x13 is 19: a sound RDN of 16 bytes and then 31 05 30,
    // which promises five bytes and has one. The outer length is right, so the fault shows just
    // when the second RDN is reached. The row before it claims 0x7FFFFFFF bytes with two present.
    struct Row {
        const char *what;
        std::string subject;
        std::string commonName;
    } rows[] = {
        {"one", Str(Name({{10, "Scenova"}, {3, "Alpha"}})), "Alpha"},
        {"the last of two", Str(Name({{3, "First"}, {10, "Org"}, {3, "Second"}})), "Second"},
        {"none", Str(Name({{10, "Org"}, {11, "Unit"}})), ""},
        {"cut to 64 bytes", Str(Name({{3, long70}})), std::string(64, 'L')},
        {"exactly 64 bytes", Str(Name({{3, std::string(64, 'x')}})), std::string(64, 'x')},
        {"a UTF8String", Str(Tlv(0x30, Tlv(0x31, Atv(3, "caf\xC3\xA9", 0x0C)))), "caf\xC3\xA9"},
        {"in a multi-valued RDN", Str(Tlv(0x30, Tlv(0x31, Cat({Atv(10, "Org"), Atv(3, "Multi")})))), "Multi"},
        {"an empty Name", Str(Tlv(0x30, {})), ""},
        {"no subject bytes", "", ""},
        {"truncated", Truncated(Name({{3, "Alpha"}}), 1), ""},
        {"an RDN that is not a SET", Str(Tlv(0x30, Tlv(0x30, Atv(3, "Alpha")))), ""},
        {"a type that is not an OID",
         Str(Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x04, {0x55, 0x04, 0x03}), Tlv(0x13, Text("Alpha"))}))))), ""},
        {"a type without a value", Str(Tlv(0x30, Tlv(0x31, Tlv(0x30, Tlv(0x06, {0x55, 0x04, 0x03}))))), ""},
        {"a length past the end", Str(Bytes{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x31, 0x00}), ""},
        // A malformed RDN after a good commonName spoils the whole Name.
        {"garbage after a commonName",
         Str(Cat({Bytes{0x30, 0x13}, Tlv(0x31, Atv(3, "Alpha")), Bytes{0x31, 0x05, 0x30}})), ""},
    };
    Store st;
    for (const Row &r : rows) {
        const Bytes subject(r.subject.begin(), r.subject.end());
        // Each row uses the same issuer and serial, so it replaces the one before and its record
        // is at the head. A malformed subject does not make the insert fail.
        ASSERT_EQ(st.Insert(kRoot, kSerial1, subject, Cert("c")), 0) << r.what;
        const StoreCertificateRecord *rec = static_cast<StoreLists *>(st.s.data)->certificates;
        std::string want = r.commonName;
        // Padding to the full field checks the bytes after the name as well. A name of 64 bytes
        // fills the field and leaves no terminating zero, so readers have to limit the length
        // themselves.
        want.resize(kStoreCommonNameBytes, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec->commonName), kStoreCommonNameBytes), want) << r.what;
    }
}

TEST(CertificateStore, RevocationListsByIssuerAndTime) {
    Store st;
    const Bytes other = Name({{3, "Other CA"}});
    // Inserted out of order of time, so that the position in the list cannot stand in for
    // thisUpdate.
    ASSERT_EQ(st.InsertCrl(kRoot, 1000, Cert("crl 1000")), 0);
    ASSERT_EQ(st.InsertCrl(kRoot, 3000, Cert("crl 3000")), 0);
    ASSERT_EQ(st.InsertCrl(kRoot, 2000, Cert("crl 2000")), 0);
    ASSERT_EQ(st.InsertCrl(other, 2500, Cert("other 2500")), 0);
    ASSERT_EQ(st.InsertCrl(kRoot, 2000, Cert("crl 2000 again")), 0);      // same issuer and thisUpdate: replaced
    ASSERT_EQ(st.InsertCrl(kRoot, 1500, Cert("skipped"), kStoreSkip), 0); // flag 2: not stored
    // A lookup must give the issuer's list with the latest thisUpdate that is not after the time
    // asked. At 1999 that is 1000, as 2000 is still to come and the 1500 one was skipped. At the
    // largest time it is 3000, although the 2000 list was inserted later.
    struct Row {
        const Bytes *issuer;
        uint32_t time;
        std::string answer; // "" for none
    } rows[] = {
        {&kRoot, 999, ""},
        {&kRoot, 1000, "crl 1000"},
        {&kRoot, 1499, "crl 1000"},
        {&kRoot, 1999, "crl 1000"},
        {&kRoot, 2000, "crl 2000 again"},
        {&kRoot, 2999, "crl 2000 again"},
        {&kRoot, 0xFFFFFFFF, "crl 3000"},
        {&other, 2600, "other 2500"},
        {&other, 2400, ""},
    };
    size_t records = 0;
    for (auto *r = static_cast<StoreLists *>(st.s.data)->revocationLists; r != nullptr; r = r->next) ++records;
    // Three for kRoot, at 1000, 2000 and 3000, and one for the other issuer. The replaced and the
    // skipped lists add none.
    EXPECT_EQ(records, 4u);
    for (const Row &r : rows) {
        StoreEntryList out{};
        ASSERT_EQ(st.s.selectRevocationList(&out, r.issuer->data(), static_cast<uint32_t>(r.issuer->size()), r.time,
                                            st.s.data),
                  0);
        if (r.answer.empty()) {
            EXPECT_EQ(out.count, 0u) << r.time;
        } else {
            EXPECT_EQ(Answers(out), std::vector<std::string>{Str(Cert(r.answer)) + "|1"}) << r.time;
        }
        StoreEntryListFree(&out);
    }
}

TEST(CertificateStore, PrivateKeyRecords) {
    Store st;
    // 1289 bytes is the longest key a record takes; the next insert tries one byte more and is
    // refused.
    const Bytes id = Text("key id"), key(1289, 0xA5), small = {1, 2, 3};
    ASSERT_EQ(st.s.insertPrivateKey(id.data(), static_cast<uint32_t>(id.size()), key.data(), 1289, st.s.data), 0);
    const Bytes tooBig(1290, 1);
    EXPECT_EQ(st.s.insertPrivateKey(id.data(), static_cast<uint32_t>(id.size()), tooBig.data(), 1290, st.s.data),
              kPkiErrStore);
    uint8_t out[1289];
    // On entry length is the room in out, on return the length of the key. It is therefore set
    // again before each lookup.
    uint32_t length = sizeof out;
    ASSERT_EQ(st.s.selectPrivateKey(out, &length, id.data(), static_cast<uint32_t>(id.size()), st.s.data), 0);
    EXPECT_EQ(length, 1289u);
    EXPECT_EQ(Bytes(out, out + length), key) << "the refused insert left the record alone";

    ASSERT_EQ(st.s.insertPrivateKey(id.data(), static_cast<uint32_t>(id.size()), small.data(), 3, st.s.data), 0);
    size_t records = 0;
    for (auto *r = static_cast<StoreLists *>(st.s.data)->privateKeys; r != nullptr; r = r->next) ++records;
    EXPECT_EQ(records, 1u) << "the same identifying bytes replace the record";
    length = sizeof out;
    ASSERT_EQ(st.s.selectPrivateKey(out, &length, id.data(), static_cast<uint32_t>(id.size()), st.s.data), 0);
    EXPECT_EQ(Bytes(out, out + length), small);

    // The stored key has three bytes by now, so two is one too few.
    length = 2;
    EXPECT_EQ(st.s.selectPrivateKey(out, &length, id.data(), static_cast<uint32_t>(id.size()), st.s.data), kPkiErrStore)
        << "too little room";
    const Bytes other = Text("other id");
    length = sizeof out;
    EXPECT_EQ(st.s.selectPrivateKey(out, &length, other.data(), static_cast<uint32_t>(other.size()), st.s.data),
              kPkiErrNotFound);
}

TEST(CertificateStore, MemoryExhaustion) {
    {
        CertificateStore s{};
        const size_t blocks = KvlBlocksInUse();
        // The next allocation is to fail. The failure is used up by the one it hits, so the store
        // set up after this block starts normally without disarming it.
        KvlSetAllocFailAt(1);
        EXPECT_EQ(InitCertificateStore(&s), kPkiErrMemory);
        EXPECT_EQ(s.data, nullptr);
        // Freeing a store whose setup failed, with its data still null, must do no harm.
        FreeCertificateStore(&s);
        EXPECT_EQ(KvlBlocksInUse(), blocks);
    }
    Store st;
    ASSERT_EQ(st.Insert(kRoot, kSerial1, kAlpha, Cert("kept")), 0);
    StoreEntryList entries{};
    const Bytes der = Cert("lost");
    // The list is filled before the failure is armed, so the allocation that fails is one made by
    // insertCertificate.
    StoreEntryListAdd(&entries, der.data(), static_cast<uint32_t>(der.size()), 0);
    KvlSetAllocFailAt(1);
    EXPECT_EQ(st.s.insertCertificate(kRoot.data(), static_cast<uint32_t>(kRoot.size()), kSerial1.data(), 1,
                                     kAlpha.data(), static_cast<uint32_t>(kAlpha.size()), &entries, st.s.data),
              kPkiErrStore);
    StoreEntryListFree(&entries);
    EXPECT_EQ(st.At(0), Str(Cert("kept"))) << "a failed replacement keeps the old record";

    // Every allocation of an insert (the record, the digest's object and
    // context) may fail: each answers 275 and leaves the store as it was.
    const Bytes replacement = Cert("replacement");
    int rc = -1;
    // Fails the first allocation, then the second and so on, until n lies beyond the last one and
    // the insert succeeds. Keeping the old record each time means the new one must be complete
    // before the old is unlinked. The limit of 50 ends the loop if the insert never succeeds.
    for (uint64_t n = 1; rc != 0 && n < 50; ++n) {
        KvlSetAllocFailAt(n);
        rc = st.Insert(kRoot, kSerial1, kAlpha, replacement);
        // Disarmed before the store is read, because At allocates a handle and a failure still
        // pending would strike there.
        KvlSetAllocFailAt(0);
        if (rc != 0) {
            EXPECT_EQ(rc, kPkiErrStore) << "allocation " << n;
            EXPECT_EQ(st.At(0), Str(Cert("kept"))) << "allocation " << n;
        }
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(st.At(0), Str(replacement));
    EXPECT_EQ(st.CertificateCount(), 1u);

    StoreEntryList out{};
    KvlSetAllocFailAt(1);
    EXPECT_EQ(st.s.selectCertificatesBySubject(&out, kAlpha.data(), static_cast<uint32_t>(kAlpha.size()), st.s.data),
              kPkiErrStore);
    // The list is freed after a failed lookup too, so whatever was added before the failure is
    // released.
    StoreEntryListFree(&out);
    KvlHandle h = nullptr;
    KvlSetAllocFailAt(1);
    // Index 0 exists, so the answer is the memory error and not kPkiErrNotFound, and no handle is
    // handed out.
    EXPECT_EQ(StoreCertificateAt(&st.s, 0, &h), kPkiErrMemory);
    EXPECT_EQ(h, nullptr);
}

// Pointers and lengths come from decoded packages: a missing block with a
// nonzero length is refused rather than read.
TEST(CertificateStore, MissingBytesWithALengthAreRefused) {
    Store st;
    StoreEntryList entries{};
    const Bytes der = Cert("c");
    StoreEntryListAdd(&entries, der.data(), static_cast<uint32_t>(der.size()), 0);
    // The other arguments are good, so the refusal can come only from the null issuer with length
    // 5.
    EXPECT_EQ(st.s.insertCertificate(nullptr, 5, kSerial1.data(), 1, kAlpha.data(),
                                     static_cast<uint32_t>(kAlpha.size()), &entries, st.s.data),
              kPkiErrStore);
    EXPECT_EQ(st.s.insertRevocationList(nullptr, 5, 0, &entries, st.s.data), kPkiErrStore);
    EXPECT_EQ(st.s.insertPrivateKey(nullptr, 3, der.data(), 1, st.s.data), kPkiErrStore);
    StoreEntryListFree(&entries);
    StoreEntryList out{};
    EXPECT_EQ(st.s.selectCertificatesBySubject(&out, nullptr, 9, st.s.data), kPkiErrStore);
    // A refused add must leave the count alone, or a later reader would meet an entry without
    // bytes.
    EXPECT_EQ(StoreEntryListAdd(&out, nullptr, 4, 0), kPkiErrStore);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(st.CertificateCount(), 0u);
}

} // namespace
