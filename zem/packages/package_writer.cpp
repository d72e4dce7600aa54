/*
 * Lays out a package in memory as one RIFF form and later fills in its signature. BuildPackage
 * writes the chunks in a fixed order, with zeros where the signature goes, and reports that range.
 * The caller then takes the bytes to sign from PackageSignedBytes, signs them, and passes the
 * result to PackageSetSignature with the same range. The package must not change length between
 * these steps, or the range no longer points at the signature.
 */
#include "zem/packages/package_writer.h"

#include <cstring>
#include <zlib.h>

#include "zem/packages/package_reader.h"

#include "platform/stream.h"

namespace {

// Most significant byte first: 24 is written as 00 00 00 18.
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
// Overwrites four bytes already in the buffer, so at + 4 must not pass its end.
void Set32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// compressBound gives the worst case, and the buffer is then cut to the length really used. An
// empty result means that zlib failed.
std::vector<uint8_t> Deflate(const uint8_t *data, size_t n) {
    uLongf room = compressBound(static_cast<uLong>(n));
    std::vector<uint8_t> out(room);
    if (compress2(out.data(), &room, data, static_cast<uLong>(n), Z_BEST_COMPRESSION) != Z_OK) return {};
    out.resize(room);
    return out;
}

// The size word leaves out the pad byte that keeps the next chunk on an even offset: 5 bytes of
// data give a size of 5 but take 4 + 4 + 5 + 1 = 14 bytes.
void Chunk(std::vector<uint8_t> &b, uint32_t tag, const std::vector<uint8_t> &data) {
    Put32(b, tag);
    Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
}

int32_t Append(void *context, const uint8_t *block, uint32_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), block, block + n);
    return 0;
}

} // namespace

std::vector<uint8_t> BuildPackage(const PackageSource &source, uint32_t *signStart, uint32_t *signEnd) {
    std::vector<uint8_t> b;
    Put32(b, kPackageTag('R', 'I', 'F', 'F'));
    // The form's size is not known yet; the last step of the function sets it.
    Put32(b, 0);
    Put32(b, kPackageTag('P', 'C', 'K', '2'));

    std::vector<uint8_t> text;
    for (const std::string &s : source.info) {
        text.insert(text.end(), s.begin(), s.end());
        text.push_back(0);
    }
    std::vector<uint8_t> packed = Deflate(text.data(), text.size());
    std::vector<uint8_t> info;
    // The leading 24 is the length of these six words, after which the packed text starts. The
    // CERT (12) and FILE (28) headers begin the same way.
    for (uint32_t w : {24u, 3u, 0u, 0u, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(packed.size())})
        Put32(info, w);
    info.insert(info.end(), packed.begin(), packed.end());
    Chunk(b, kPackageTag('I', 'N', 'F', 'O'), info);

    std::vector<uint8_t> list;
    Put32(list, 8);
    Put32(list, static_cast<uint32_t>(source.files.size()));
    for (const PackageSourceFile &f : source.files) {
        Put32(list, 0);
        list.insert(list.end(), f.name.begin(), f.name.end());
        list.push_back(0);
        list.insert(list.end(), f.version.begin(), f.version.end());
        list.push_back(0);
    }
    Chunk(b, kPackageTag('F', 'L', 'S', 'T'), list);

    *signStart = static_cast<uint32_t>(b.size() + 8);
    *signEnd = *signStart + source.signatureSize;
    // The range set above skips this chunk's tag and size word, hence the 8. Reserving the full
    // size now keeps every later offset, and the form's size, unchanged when the signature goes
    // in.
    Chunk(b, kPackageTag('S', 'I', 'G', 'N'), std::vector<uint8_t>(source.signatureSize, 0));

    std::vector<uint8_t> certPacked = Deflate(source.certificates.data(), source.certificates.size());
    std::vector<uint8_t> cert;
    Put32(cert, 12);
    Put32(cert, static_cast<uint32_t>(source.certificates.size()));
    Put32(cert, static_cast<uint32_t>(certPacked.size()));
    cert.insert(cert.end(), certPacked.begin(), certPacked.end());
    Chunk(b, kPackageTag('C', 'E', 'R', 'T'), cert);

    for (const PackageSourceFile &f : source.files) {
        // An empty file gets no data bytes at all, where zlib would have produced a short stream.
        std::vector<uint8_t> data = f.data.empty() ? std::vector<uint8_t>() : Deflate(f.data.data(), f.data.size());
        std::vector<uint8_t> file;
        for (uint32_t w :
             {28u, f.type, f.creator, static_cast<uint32_t>(f.data.size()), 0u, static_cast<uint32_t>(data.size()), 0u})
            Put32(file, w);
        file.insert(file.end(), data.begin(), data.end());
        Chunk(b, kPackageTag('F', 'I', 'L', 'E'), file);
    }
    // The form's size does not count its own tag and size word.
    Set32(b, 4, static_cast<uint32_t>(b.size() - 8));
    return b;
}

int32_t PackageSignedBytes(const std::vector<uint8_t> &package, uint32_t signStart, uint32_t signEnd,
                           std::vector<uint8_t> *out) {
    out->clear();
    KvlStream *s = KvlStreamOnBuffer(package.data(), package.size());
    int32_t rc = PackageDigestBlocks(s, signStart, signEnd, Append, out);
    KvlStreamClose(s);
    return rc;
}

bool PackageSetSignature(std::vector<uint8_t> *package, uint32_t signStart, uint32_t signEnd,
                         const std::vector<uint8_t> &signature) {
    // The order of the tests matters: signEnd - signStart is unsigned and would wrap if the range
    // were reversed.
    if (signEnd < signStart || signature.size() != signEnd - signStart || signEnd > package->size()) return false;
    std::memcpy(package->data() + signStart, signature.data(), signature.size());
    return true;
}
