// snvpki: asks the engine's certificate toolkit what it makes of files, so
// that a developer or a script can check it. Output is plain lines, one fact
// a line.
//
// Exit status: 0 success, 1 the work failed (an unreadable file, a check that
// did not pass), 2 bad command line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "pki/ber.h"
#include "pki/cert_store.h"
#include "pki/certificate.h"
#include "pki/chain.h"
#include "pki/chooser.h"
#include "pki/cipher.h"
#include "pki/digest.h"
#include "pki/file_callbacks.h"
#include "pki/glue.h"
#include "pki/objects.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"
#include "pki/signed_message.h"
#include "pki/signer_trust.h"
#include "zem/packages/package_signature.h"
#include "zem/packages/package_trust.h"
#include "zem/packages/package_writer.h"

#include "host/pem_text.h"
#include "platform/memory.h"
#include "platform/stream.h"

// Takes no buffer size, so the caller must give room for the text and its ending zero; Run passes
// 16 zeroed bytes.
extern "C" int32_t GetEngineVersionText(char *buffer);

namespace {

// One subcommand: its name, the argument synopsis shown in the usage text,
// and its body, which receives the arguments after the name.
struct Command {
    // A null name marks the end of kCommands; Usage and Run both stop there.
    const char *name;
    // Printed straight after the name, so a synopsis of several lines carries its own line breaks
    // and indentation.
    const char *synopsis;
    // The value returned becomes the exit status, unless main then finds that standard output
    // failed.
    int (*run)(int argc, char **argv);
};

int Usage(FILE *to);

// A bad command line: what is wrong, on one line, and where the usage is.
[[gnu::format(printf, 1, 2)]] int BadCommandLine(const char *format, ...) {
    std::fputs("snvpki: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\nTry 'snvpki --help'.\n", stderr);
    // Callers return this value directly, which keeps the message and exit status 2 together.
    return 2;
}

// "-" names standard input, which can be read once in a run.
bool g_stdinTaken = false;

// Opens a file to read, or standard input for "-"; null with a message on
// stderr when it cannot be had.
FILE *OpenInput(const char *path) {
    if (std::strcmp(path, "-") != 0) {
        // Binary mode, because digests, signatures and DER need the bytes exactly as stored.
        FILE *f = std::fopen(path, "rb");
        if (f == nullptr) std::fprintf(stderr, "snvpki: cannot read %s: %s\n", path, std::strerror(errno));
        return f;
    }
    // A second reader would find the stream already at its end and take it for an empty file. With
    // "rsa-verify --key - --sig - --data F" the key gets the stream and the signature is refused
    // here, so the run ends with status 1.
    if (g_stdinTaken) {
        std::fprintf(stderr, "snvpki: standard input (-) can be read only once\n");
        return nullptr;
    }
    // Set on handing the stream out and not cleared by CloseInput, so a failed read does not make
    // it available again.
    g_stdinTaken = true;
    return stdin;
}

// Pairs with OpenInput: a file it opened is closed, while standard input stays open because the
// process owns it.
void CloseInput(FILE *f) {
    if (f != stdin) std::fclose(f);
}

// The name of an input in messages.
const char *InputName(const char *path) { return std::strcmp(path, "-") == 0 ? "standard input" : path; }

// Takes the first "--" out of a command's arguments: every argument after it
// is an operand, even one that starts with "--". argc and argv are pointed
// at the rest, kept in *store; answers the index of the first argument that
// came after the "--" (argc when there was none).
int EndOfOptions(int *argc, char ***argv, std::vector<char *> *store) {
    // -1 means that no "--" has been met yet; from then on it holds the index, in the shortened
    // list, of the first operand after it.
    int operandsFrom = -1;
    for (int i = 0; i < *argc; ++i) {
        // A later "--" is kept as an ordinary operand: "a -- b --" becomes "a b --" with the
        // answer 1. This pass runs before any option is read, so the first "--" is taken out even
        // where an option's value would stand.
        if (operandsFrom < 0 && std::strcmp((*argv)[i], "--") == 0) {
            operandsFrom = static_cast<int>(store->size());
            continue;
        }
        // The strings are not copied, just their pointers; *argv will point into the vector, so
        // *store must live as long as the caller uses argv.
        store->push_back((*argv)[i]);
    }
    *argc = static_cast<int>(store->size());
    // With no "--" the limit is argc, so IsOption may treat an argument at any index as an option.
    if (operandsFrom < 0) operandsFrom = *argc;
    // Keeps the null after the last argument, as main's argv has it. It is added after *argc is
    // set, so it is not counted, and before data() is taken, because growing the vector can move
    // its storage.
    store->push_back(nullptr);
    *argv = store->data();
    return operandsFrom;
}

// An argument of a command that takes options: an option when it starts
// with "-" and comes before "--"; "-" alone is standard input, an operand.
bool IsOption(const char *arg, int index, int operandsFrom) {
    // An empty argument fails the first character test and so counts as an operand.
    return index < operandsFrom && arg[0] == '-' && arg[1] != 0;
}

// Two lowercase digits a byte, so the bytes 0x0a 0xff print as "0aff". With n of 0 just the line
// end is printed, which is why RunCert treats an empty serial number separately.
void PrintHex(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) std::printf("%02x", p[i]);
    std::printf("\n");
}

// digest md2|md5|sha1 FILE: the lowercase hex digest of the file's bytes.
int RunDigest(int argc, char **argv) {
    std::vector<char *> args;
    // The command has no options of its own, but "--" still matters: "digest md5 -- -x" reads a
    // file named -x, which the loop below would otherwise refuse.
    const int operandsFrom = EndOfOptions(&argc, &argv, &args);
    for (int i = 0; i < argc; ++i)
        if (IsOption(argv[i], i, operandsFrom)) return BadCommandLine("digest: unknown option '%s'", argv[i]);
    if (argc != 2) return BadCommandLine("digest needs a digest name and one file");
    const char *name = argv[0];
    // The number selects the context to update, the final step and the output length further down;
    // 0 is kept for a name that is not known.
    int which = std::strcmp(name, "md2") == 0    ? 2
                : std::strcmp(name, "md5") == 0  ? 5
                : std::strcmp(name, "sha1") == 0 ? 1
                                                 : 0;
    // Checked before the input is opened, so a mistyped digest name is a bad command line (2) even
    // when the file is missing too.
    if (which == 0) return BadCommandLine("unknown digest \"%s\" (md2, md5 or sha1)", name);
    FILE *f = OpenInput(argv[1]);
    if (f == nullptr) return 1;
    Md2Context md2;
    Md5Context md5;
    Sha1Context sha1;
    // All three contexts are prepared, but the loop feeds just the chosen one.
    Md2Init(&md2);
    Md5Init(&md5);
    Sha1Init(&sha1);
    // Static, so that these 64 KiB do not sit on the stack.
    static uint8_t buffer[1 << 16];
    size_t n;
    // fread answers 0 both at the end of the file and on an error; the ferror test after the loop
    // tells them apart.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) {
        if (which == 2) Md2Update(&md2, buffer, n);
        if (which == 5) Md5Update(&md5, buffer, n);
        if (which == 1) Sha1Update(&sha1, buffer, n);
    }
    const bool failed = std::ferror(f) != 0;
    // Saved before CloseInput, since fclose may change errno and the message would then give the
    // wrong reason.
    const int err = errno;
    CloseInput(f);
    if (failed) {
        std::fprintf(stderr, "snvpki: cannot read %s: %s\n", InputName(argv[1]), std::strerror(err));
        return 1;
    }
    // Sized for SHA-1, whose 20 bytes are the longest of the three; MD2 and MD5 write 16.
    uint8_t out[kSha1Size];
    if (which == 2) Md2Final(&md2, out);
    if (which == 5) Md5Final(&md5, out);
    if (which == 1) Sha1Final(&sha1, out);
    // kMd5Size serves MD2 as well, as both digests are 16 bytes long.
    PrintHex(out, which == 1 ? kSha1Size : kMd5Size);
    return 0;
}

// The whole of a small file (a key, a signature, a certificate); false with a
// message on stderr when it cannot be read.
bool ReadWhole(const char *path, std::vector<uint8_t> *out) {
    // Bytes are added to the end of *out, which is not cleared first, so callers pass an empty
    // vector. After a failure it may hold the part that was read and must not be used.
    FILE *f = OpenInput(path);
    if (f == nullptr) return false;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) out->insert(out->end(), buffer, buffer + n);
    const bool failed = std::ferror(f) != 0;
    // Taken before the close for the same reason as in RunDigest: fclose may overwrite it.
    const int err = errno;
    CloseInput(f);
    if (failed) std::fprintf(stderr, "snvpki: cannot read %s: %s\n", InputName(path), std::strerror(err));
    // An empty file is a success with no bytes; what that means is left to the caller.
    return !failed;
}

// The check itself, as the engine makes it for a package: a key object from
// the DER public key, an algorithm object for SHA-1 with RSA, the data in
// 4096-byte pieces. Answers the toolkit's code, or -1 when the data file
// cannot be read.
int32_t VerifyFile(const std::vector<uint8_t> &spki, const std::vector<uint8_t> &signature, FILE *data) {
    // Both start null because the two destroy calls at the end run on every path, including one
    // where an object was never made.
    KeyObject *key = nullptr;
    AlgorithmObject *alg = nullptr;
    // Points at the caller's bytes without copying them; spki outlives the key object, which is
    // destroyed before the return.
    BerItem item{spki.data(), spki.size()};
    // From here each step runs just when the ones before it gave 0, so the first failing code is
    // the one returned.
    int32_t status = KeyObjectNew(&key);
    if (status == 0) status = KeyObjectSetInfo(key, KeyInfoRsaPublicBer, &item);
    if (status == 0) status = AlgorithmObjectNew(&alg);
    if (status == 0) status = AlgorithmObjectSetInfo(alg, AlgInfoSha1RsaVerify, nullptr);
    if (status == 0) status = VerifyInit(alg, key, kEngineVerifyChooser, nullptr);
    uint8_t buffer[4096];
    size_t n;
    // The status is tested before the read, so reading stops as soon as an update fails. The cast
    // cannot lose anything, as n is at most 4096.
    while (status == 0 && (n = std::fread(buffer, 1, sizeof buffer, data)) != 0)
        status = VerifyUpdate(alg, buffer, static_cast<uint32_t>(n), nullptr);
    // Must come before VerifyFinal: data cut short by a read error would otherwise be judged as if
    // it were the whole file, and the answer would look like a bad signature.
    if (status == 0 && std::ferror(data) != 0) status = -1;
    if (status == 0)
        status = VerifyFinal(alg, signature.data(), static_cast<uint32_t>(signature.size()), nullptr, nullptr);
    AlgorithmObjectDestroy(&alg);
    KeyObjectDestroy(&key);
    return status;
}

// Declared ahead because its definition follows DerElement, which it needs to wrap a bare RSA key.
bool ReadPublicKey(const char *path, std::vector<uint8_t> *spki);

// rsa-verify --key KEY --sig SIG.bin --data FILE: checks a sha1WithRSA
// PKCS #1 v1.5 signature and prints "result N", 0 when it verifies.
int RunRsaVerify(int argc, char **argv) {
    // Runs parallel to options below: index 0 is the key, 1 the signature, 2 the data. Null means
    // not given yet, which serves to find both a repeated option and a missing one.
    const char *paths[3] = {nullptr, nullptr, nullptr};
    const char *const options[3] = {"--key", "--sig", "--data"};
    std::vector<char *> args;
    const int operandsFrom = EndOfOptions(&argc, &argv, &args);
    // Anything after "--" is an operand, and this command takes none. Once this has passed, the
    // whole list can be read as pairs.
    if (operandsFrom < argc)
        return BadCommandLine("rsa-verify takes no file but those of its options, not '%s'", argv[operandsFrom]);
    // Steps over an option and its file together. For "--key K --sig" the third argument has i = 2
    // and i + 1 = 3, which equals argc, so it is reported as needing a file.
    for (int i = 0; i < argc; i += 2) {
        int which = -1;
        for (int k = 0; k < 3; ++k)
            if (std::strcmp(argv[i], options[k]) == 0) which = k;
        // The order of the tests matters: paths[which] is looked at just when which is a valid
        // index. The same order decides which message is given when several faults apply.
        if (which < 0 || i + 1 >= argc || paths[which] != nullptr) {
            if (which < 0) return BadCommandLine("rsa-verify: unknown option '%s'", argv[i]);
            if (i + 1 >= argc) return BadCommandLine("rsa-verify: %s needs a file", argv[i]);
            return BadCommandLine("rsa-verify: %s given twice", argv[i]);
        }
        // The value is not tested for a leading "-", so "-" selects standard input and a name such
        // as "-k.pem" works without "--".
        paths[which] = argv[i + 1];
    }
    for (int k = 0; k < 3; ++k)
        if (paths[k] == nullptr)
            return BadCommandLine("rsa-verify needs %s, with --key, --sig and --data each once", options[k]);
    std::vector<uint8_t> spki, signature;
    // The key is read first, and a failure there leaves the signature unread. Both are small and
    // kept whole, while the data is streamed by VerifyFile and may be of any size.
    if (!ReadPublicKey(paths[0], &spki) || !ReadWhole(paths[1], &signature)) return 1;
    FILE *data = OpenInput(paths[2]);
    if (data == nullptr) return 1;
    int32_t status = VerifyFile(spki, signature, data);
    CloseInput(data);
    // A negative status is taken as the -1 VerifyFile gives for a read error. No "result" line is
    // printed then, since nothing was decided about the signature.
    if (status < 0) {
        std::fprintf(stderr, "snvpki: cannot read %s\n", InputName(paths[2]));
        return 1;
    }
    std::printf("result %d\n", static_cast<int>(status));
    // A signature that does not verify still prints its code as "result N"; the exit status
    // reduces that to 0 or 1.
    return status == 0 ? 0 : 1;
}

// A DER element: tag, shortest length, contents.
std::vector<uint8_t> DerElement(uint8_t tag, const std::vector<uint8_t> &contents) {
    // The tag is written as given, one byte; the length and the contents follow it.
    std::vector<uint8_t> out{tag};
    size_t n = contents.size();
    // Lengths up to 127 take one byte with the high bit clear. A set high bit announces that the
    // byte counts the length bytes after it.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        // The fewest bytes that hold n, because DER allows no leading zero byte in a length. For
        // 300 contents bytes (0x12C) this is 2, giving 0x82 0x01 0x2C; for 200 it is 1, giving
        // 0x81 0xC8.
        int bytes = n > 0xFFFFFF ? 4 : n > 0xFFFF ? 3 : n > 0xFF ? 2 : 1;
        out.push_back(static_cast<uint8_t>(0x80 | bytes));
        // Most significant byte first: with 2 bytes the shifts are 8 and then 0.
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// A public key file as the SubjectPublicKeyInfo DER the check takes: DER as
// it is, or PEM as openssl writes it ("PUBLIC KEY", or "RSA PUBLIC KEY",
// which is wrapped with the rsaEncryption identifier). Any other PEM block
// is named in the refusal, so that a private key given by mistake says so.
bool ReadPublicKey(const char *path, std::vector<uint8_t> *spki) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(path, &bytes)) return false;
    // Without armour the bytes are passed on unexamined; whether they decode as a key is found out
    // by the toolkit calls in VerifyFile.
    if (ArmourStart(bytes) == std::string::npos) {
        spki->swap(bytes);
        return true;
    }
    std::string label;
    std::vector<uint8_t> der;
    // The label is asked for here, unlike in ReadDer, because it decides whether the block is used
    // as it is, wrapped or refused.
    if (!Unarmour(bytes, &der, &label)) {
        std::fprintf(stderr, "snvpki: %s: broken PEM armour\n", path);
        return false;
    }
    if (label == "PUBLIC KEY") {
        spki->swap(der);
        return true;
    }
    if (label == "RSA PUBLIC KEY") {
        static const std::vector<uint8_t> kRsaEncryption = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                                            0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
        // A BIT STRING begins with a byte that counts the unused bits at its end. A key is whole
        // bytes, so that count is 0.
        std::vector<uint8_t> bits{0x00};
        bits.insert(bits.end(), der.begin(), der.end());
        // Builds a SEQUENCE (0x30) of the identifier and a BIT STRING (0x03) around the key. For a
        // 270-byte RSA key the bits are 271 bytes and their element 275; with the 15 bytes of
        // identifier the body is 290, and the finished key is 294 bytes.
        std::vector<uint8_t> body = kRsaEncryption, key = DerElement(0x03, bits);
        body.insert(body.end(), key.begin(), key.end());
        *spki = DerElement(0x30, body);
        return true;
    }
    // Searched for as a part of the label, so "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" get
    // this message as well as plain "PRIVATE KEY".
    if (label.find("PRIVATE KEY") != std::string::npos)
        std::fprintf(stderr,
                     "snvpki: %s holds a private key; give its public key "
                     "(openssl pkey -in %s -pubout -out PUBLIC.pem)\n",
                     path, path);
    else
        std::fprintf(stderr, "snvpki: %s: a PEM \"%s\" is not a public key (PUBLIC KEY or RSA PUBLIC KEY)\n", path,
                     label.c_str());
    return false;
}

// An object identifier's contents in dotted form.
std::string DottedOid(const uint8_t *p, uint32_t n) {
    std::string out;
    // Gathers the number being read and goes back to 0 after each complete one.
    uint64_t arc = 0;
    bool first = true;
    for (uint32_t i = 0; i < n; ++i) {
        // Seven bits a byte, highest first. The bytes 0x86 0x48 give 6, then 6 * 128 + 72 = 840.
        arc = arc << 7 | (p[i] & 0x7F);
        // A set high bit means that the number goes on in the next byte. If the contents end on
        // such a byte, the unfinished number is left out of the text.
        if (p[i] & 0x80) continue;
        if (first) {
            // The first number packs two arcs as 40 * first + second. The second is below 40 under
            // the first arcs 0 and 1, so 80 and above belong to 2: 42 gives "1.2", and 85 gives
            // "2.5" rather than "2.45".
            uint64_t top = arc < 80 ? arc / 40 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - top * 40);
            first = false;
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return out;
}

// A name as SHORT=value pieces in stored order, or the toolkit's code.
int32_t NameText(ListObject *name, std::string *out) {
    // Text is added to *out as the attributes are read, so after a failing code it may hold the
    // first few; callers use it just on 0.
    uint32_t count = 0;
    if (int32_t rc = NameAttributeCount(&count, name, nullptr)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *type, *value;
        uint32_t typeLength, tag, valueLength, newRdn;
        if (int32_t rc = NameAttributeAt(&type, &typeLength, &tag, &value, &valueLength, &newRdn, name, i, nullptr))
            return rc;
        // Null when the toolkit has no short label for this type; the identifier is then written
        // out in digits.
        const char *label = NameAttributeLabel(type, typeLength);
        if (i != 0) *out += ", ";
        *out += label != nullptr ? std::string(label) : DottedOid(type, typeLength);
        *out += "=";
        // Appended by length, since the value carries no promise of an ending zero. The bytes go
        // in as stored, whatever string type the tag gives.
        out->append(reinterpret_cast<const char *>(value), valueLength);
    }
    return 0;
}

// cert FILE: the certificate's fields as the toolkit decodes them, DER or PEM.
int RunCert(int argc, char **argv) {
    std::vector<char *> args;
    const int operandsFrom = EndOfOptions(&argc, &argv, &args);
    // An option is named in the message just when it is the sole argument; with any other count
    // the line below answers.
    if (argc == 1 && IsOption(argv[0], 0, operandsFrom)) return BadCommandLine("cert: unknown option '%s'", argv[0]);
    if (argc != 1) return BadCommandLine("cert needs exactly one file");
    std::vector<uint8_t> bytes, der;
    if (!ReadWhole(argv[0], &bytes)) return 1;
    // ArmourStart finds where a PEM block begins, so text in front of the block does no harm.
    bool armoured = ArmourStart(bytes) != std::string::npos;
    if (armoured && !Unarmour(bytes, &der)) {
        std::fprintf(stderr, "snvpki: %s: broken PEM armour\n", argv[0]);
        return 1;
    }
    if (!armoured) der.swap(bytes);
    // Null until CertObjectNew succeeds, because the destroy call below is reached on failure too.
    ListObject *cert = nullptr;
    CertificateFields f{};
    std::string issuer, subject;
    int32_t rc = CertObjectNew(&cert);
    if (rc == 0) rc = CertObjectSetDer(cert, der.data(), der.size(), nullptr);
    if (rc == 0) rc = CertObjectGetFields(&f, cert, nullptr);
    // The two names are turned into strings of our own while the certificate object is still
    // alive.
    if (rc == 0) rc = NameText(f.issuer, &issuer);
    if (rc == 0) rc = NameText(f.subject, &subject);
    // Printed for a failure as well: the toolkit's code is the answer a script looks for, and the
    // fields follow just when it is 0.
    std::printf("result %d\n", rc);
    if (rc == 0) {
        std::printf("version %u\nserial ", f.version);
        // PrintHex would leave the rest of the line blank for an empty serial number, so a single
        // zero byte is shown.
        if (f.serial.length == 0) std::printf("00\n");
        else PrintHex(f.serial.data, f.serial.length);
        std::printf("signature %u\nissuer %s\nsubject %s\nnotBefore %u\nnotAfter %u\n", f.signatureAlgorithm,
                    issuer.c_str(), subject.c_str(), f.notBefore, f.notAfter);
    }
    // Must stay below the last use of f, whose serial, issuer and subject are pointers obtained
    // from this object.
    CertObjectDestroy(&cert);
    return rc == 0 ? 0 : 1;
}

// A certificate or revocation list file as DER: PEM armour is taken off.
bool ReadDer(const char *path, std::vector<uint8_t> *der) {
    // Read into a local vector first, so *der is left untouched when the file cannot be read.
    std::vector<uint8_t> bytes;
    if (!ReadWhole(path, &bytes)) return false;
    bool armoured = ArmourStart(bytes) != std::string::npos;
    if (!armoured) {
        der->swap(bytes);
        return true;
    }
    // The block's label is not asked for, as roots, revocation lists, the PKCS #8 key and the
    // certificates message of the package command all come through here. The caller finds out what
    // the DER is by decoding it.
    if (Unarmour(bytes, der)) return true;
    std::fprintf(stderr, "snvpki: %s: broken PEM armour\n", path);
    return false;
}

// Accepts a whole decimal number from 1 to 4294967295. Zero is refused because RunVerify uses 0
// for "no time given"; *out is written just on success.
bool ParseSeconds(const char *text, uint32_t *out) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // end == text catches text without digits, and *end catches a tail such as the "x" in "12x".
    // 4294967296 is one too large for the 32-bit time and fails the last test.
    if (errno != 0 || end == text || *end != 0 || v == 0 || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Prints the signer's subject and its chain from the signer up, each with
// its status and the words about its issuer.
void PrintSignerChain(const uint8_t *der, size_t length, uint32_t time, ListObject *trust,
                      const CertificateStore *store) {
    ListObject *cert = nullptr;
    CertificateFields f{};
    std::string subject;
    // Stops at the first step that fails. A certificate that does not decode prints nothing at
    // all; the caller's other lines still appear.
    if (CertObjectNew(&cert) != 0 || CertObjectSetDer(cert, der, length, nullptr) != 0 ||
        CertObjectGetFields(&f, cert, nullptr) != 0) {
        CertObjectDestroy(&cert);
        return;
    }
    // The signer line is kept even when its name cannot be put into words, and the chain is still
    // shown.
    if (NameText(f.subject, &subject) != 0) subject = "?";
    std::printf("signer %s\n", subject.c_str());
    CertChain chain{};
    // The chain is built again here for display; the verdict is reached separately, by
    // SignerVerdict in RunVerify. When this call fails, the signer line stands without chain
    // lines.
    if (VerifyCertificateChain(&chain, 0, cert, 0, time, trust, store, nullptr, nullptr) == 0) {
        for (uint32_t i = 0; i < chain.count; ++i) {
            const ChainElement &e = chain.elements[i];
            // The position comes first, then the status as a number, then a word for each flag
            // set: "chain 1 0 v1-issuer" is the second element, with status 0 and one flag.
            std::printf("chain %u %u%s%s%s\n", i, e.status, (e.words & kChainIssuerNotCa) ? " issuer-not-ca" : "",
                        (e.words & kChainV1Issuer) ? " v1-issuer" : "",
                        (e.words & kChainUnknownCritical) ? " unknown-critical" : "");
        }
    }
    // Runs after a failed build too, which is why chain starts out zeroed.
    CertChainFree(&chain);
    CertObjectDestroy(&cert);
}

// verify FILE [--root CERT]... [--crl CRL]... [--time SECONDS]: checks a
// signed message (DER) against the built-in root, or the roots given.
int RunVerify(int argc, char **argv) {
    const char *file = nullptr;
    std::vector<std::vector<uint8_t>> roots, crls;
    // 0 stands for "not given" and is replaced by the present time once the arguments are read.
    uint32_t time = 0;
    std::vector<char *> args;
    const int operandsFrom = EndOfOptions(&argc, &argv, &args);
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Tested before the option names, so after "--" a file named "--root" is taken as the
        // message.
        if (!IsOption(argv[i], i, operandsFrom)) {
            if (file != nullptr) return BadCommandLine("verify takes one message, not also '%s'", argv[i]);
            file = argv[i];
        } else if ((a == "--root" || a == "--crl" || a == "--time") && i + 1 < argc) {
            // Advances past the value, so the loop never looks at it as an argument. It is
            // accepted whatever it starts with, which lets "-" name standard input.
            const char *value = argv[++i];
            if (a == "--time") {
                if (!ParseSeconds(value, &time))
                    return BadCommandLine("verify: --time needs seconds since 1970 (1 to %u), not '%s'", UINT32_MAX,
                                          value);
                // The time is a plain number with no file behind it, so the reading below is
                // skipped.
                continue;
            }
            std::vector<uint8_t> der;
            // Files are read while the arguments are still being parsed: an unreadable root ends
            // the run with status 1 before a mistake further right is noticed.
            if (!ReadDer(value, &der)) return 1;
            (a == "--root" ? roots : crls).push_back(std::move(der));
        } else if (a == "--root" || a == "--crl" || a == "--time") {
            return BadCommandLine("verify: %s needs a value", argv[i]);
        } else {
            return BadCommandLine("verify: unknown option '%s'", argv[i]);
        }
    }
    if (file == nullptr) return BadCommandLine("verify needs a message file");
    std::vector<uint8_t> message;
    if (!ReadWhole(file, &message)) return 1;
    // Settled once here, so that the message check, the chain display and the verdict all use the
    // same moment.
    if (time == 0) PkiTime(&time);

    ListObject *trust = nullptr;
    // Roots on the command line replace the built-in one instead of adding to it, because they go
    // into a new list.
    int32_t rc = roots.empty() ? NewBuiltInTrustList(&trust) : CertListNew(&trust);
    for (const auto &r : roots) {
        // rc carries over from the list's creation and from the root before, so after the first
        // failure no more roots are added.
        if (rc != 0) break;
        ListObject *cert = nullptr;
        const DecodedCertificate *d = nullptr;
        rc = CertObjectNew(&cert);
        if (rc == 0) rc = CertObjectSetDer(cert, r.data(), r.size(), nullptr);
        // Lends a view of the decoded certificate. The subject and key passed on below are read
        // through it, so the object must not be destroyed until the insertion is done.
        if (rc == 0) rc = CertObjectGetDer(nullptr, &d, nullptr, cert);
        if (rc == 0)
            rc = InsertTrustedRoot(nullptr, trust, d->subject.data, static_cast<uint32_t>(d->subject.length),
                                   d->subjectPublicKeyInfo.data, static_cast<uint32_t>(d->subjectPublicKeyInfo.length));
        if (rc != 0) std::fprintf(stderr, "snvpki: a root certificate does not decode (%d)\n", rc);
        CertObjectDestroy(&cert);
    }
    // Zeroed because the failure path below frees it even when InitCertificateStore was not
    // called, as after a bad root.
    CertificateStore store{};
    if (rc == 0) rc = InitCertificateStore(&store);
    for (const auto &c : crls) {
        if (rc != 0) break;
        ListObject *crl = nullptr;
        const CrlData *d = nullptr;
        rc = CrlObjectNew(&crl);
        if (rc == 0) rc = CrlObjectSetDer(crl, c.data(), c.size(), nullptr);
        if (rc == 0) rc = CrlObjectGet(&d, crl);
        StoreEntryList entry{};
        // The entry carries the list's whole encoded bytes, while the issuer and update time for
        // filing it come from the decoded object.
        if (rc == 0) rc = StoreEntryListAdd(&entry, c.data(), static_cast<uint32_t>(c.size()), 0);
        // A function pointer held in the store, called with the store's own data as its last
        // argument. It files the list under its issuer and thisUpdate.
        if (rc == 0)
            rc = store.insertRevocationList(d->decoded.issuer.data, static_cast<uint32_t>(d->decoded.issuer.length),
                                            d->decoded.thisUpdate, &entry, store.data);
        if (rc != 0) std::fprintf(stderr, "snvpki: a revocation list does not decode (%d)\n", rc);
        StoreEntryListFree(&entry);
        // Only after the insertion, since d, and with it the issuer bytes, was obtained from this
        // object.
        ListObjectDestroy(&crl);
    }
    // Setting up the roots or the lists failed, so the message is not examined. The code is
    // printed, no "trusted" line follows, and the status is 1.
    if (rc != 0) {
        std::printf("result %d\n", rc);
        FreeCertificateStore(&store);
        ListObjectDestroy(&trust);
        return 1;
    }
    CertListData *tl = nullptr;
    CertListGetData(&tl, trust);
    // Set before VerifySignedMessage, which receives the time through the trust list and not as an
    // argument of its own.
    tl->checkTime = time;
    // Reads from message's memory, which stays in place until the stream is closed.
    KvlStream *in = KvlStreamOnBuffer(message.data(), message.size());
    FileStreamCallbacks input, output;
    InitFileStreamCallbacks(&input, in);
    InitFileStreamCallbacks(&output, nullptr); // the content is not shown
    uint32_t version = 0, flags = 0, digestId = 0, recipient = 0;
    rc = VerifySignedMessage(&output, &recipient, trust, nullptr, &version, &flags, nullptr, &digestId, nullptr,
                             nullptr, &input, nullptr, nullptr, &store, nullptr, nullptr);
    KvlStreamClose(in);
    // Both values are printed even when the check failed; flags then holds whatever the call had
    // set, or 0.
    std::printf("result %d\nflags %u\n", rc, flags);
    if (tl->undecodableCertificates != 0 || tl->undecodableCrls != 0)
        std::printf("undecodable %u certificates, %u revocation lists\n", tl->undecodableCertificates,
                    tl->undecodableCrls);
    // With some certificates unverified there may still be a signer worth describing, so that code
    // counts as settled here. It does not count as success in the exit status below.
    bool settled = rc == 0 || rc == kPkiErrSomeCertsUnverified;
    // Starts as unsigned, so a path that finds no signer to judge ends in "trusted no".
    uint32_t verdict = kSignerUnsigned, element = 0;
    if (settled && tl->signerCertificate != nullptr) {
        // tl belongs to trust, and so do these signer bytes as reached from here; both uses come
        // before trust is destroyed.
        PrintSignerChain(tl->signerCertificate, tl->signerCertificateLength, time, trust, &store);
        // element receives the position in the chain that the verdict is about; the last line
        // prints it, except for verdicts that concern no element.
        verdict = SignerVerdict((flags & kMessageFlagSigned) != 0, tl->signerCertificate, tl->signerCertificateLength,
                                time, trust, &store, &element);
    } else if (rc == 0 && flags == kMessageFlagCertificatesOnly) {
        // A certificates-only message names no signer: the certificate settled
        // last stands for it.
        KvlHandle h = nullptr;
        // The store gives the certificate as a handle: it is locked to get a plain pointer,
        // unlocked after printing, then disposed of here. The verdict is not touched, so such a
        // message still ends in "trusted no".
        if (StoreCertificateAt(&store, 0, &h) == 0) {
            PrintSignerChain(static_cast<const uint8_t *>(KvlLockHandle(h)), KvlGetHandleSize(h), time, trust, &store);
            KvlUnlockHandle(h);
            KvlDisposeHandle(h);
        }
    }
    // The last line: whether the engine would act on this message unasked.
    if (verdict == kSignerTrusted) std::printf("trusted yes\n");
    else if (verdict == kSignerUnsigned || verdict == kSignerNoChain)
        std::printf("trusted no: %s\n", SignerVerdictText(verdict));
    else std::printf("trusted no: %s (chain %u)\n", SignerVerdictText(verdict), element);
    // Released after the chain display and the verdict, which both look things up in the store and
    // the trust list.
    FreeCertificateStore(&store);
    ListObjectDestroy(&trust);
    // Both conditions are needed: a signer judged trusted still gives status 1 when rc reports
    // that some certificates were unverified.
    return rc == 0 && verdict == kSignerTrusted ? 0 : 1;
}

// Two digits make one byte, so empty text and an odd count are refused: "1f" gives 1 * 16 + 15 =
// 31, "1f2" fails. Bytes are added to *out, which may hold a first part when a later digit is bad.
bool HexBytes(const char *text, std::vector<uint8_t> *out) {
    size_t n = std::strlen(text);
    if (n == 0 || n % 2 != 0) return false;
    for (size_t i = 0; i < n; i += 2) {
        // isxdigit is asked first because std::stoi throws on a character that is no digit; -1
        // marks such a character instead. The cast keeps characters above 127 from reaching
        // isxdigit as negative numbers.
        int hi =
            std::isxdigit(static_cast<unsigned char>(text[i])) ? std::stoi(std::string(text + i, 1), nullptr, 16) : -1;
        int lo = std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                     ? std::stoi(std::string(text + i + 1, 1), nullptr, 16)
                     : -1;
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Runs the whole input through a cipher object set with the info and IV,
// with the key in its form; the toolkit's code, 0 on success.
int32_t CipherRun(bool encrypt, AlgorithmInfoAccessor info, KeyInfoAccessor form, const CipherKey &k,
                  const AlgorithmIdParameters &parameters, const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
    AlgorithmObject *cipher = nullptr;
    KeyObject *key = nullptr;
    // Sixteen spare bytes leave room for the padding, which adds 1 to 8 bytes with these 8-byte
    // blocks. Sixteen bytes of input encrypt to 24 and have 32 to go into.
    out->assign(in.size() + 16, 0);
    uint32_t n = 0, last = 0;
    int32_t rc = AlgorithmObjectNew(&cipher);
    if (rc == 0) rc = KeyObjectNew(&key);
    if (rc == 0) rc = AlgorithmObjectSetInfo(cipher, info, &parameters);
    if (rc == 0) rc = KeyObjectSetInfo(key, form, &k);
    // The two directions have matching signatures, so one chain of calls serves both and the flag
    // just picks the function.
    if (rc == 0) rc = (encrypt ? EncryptInit : DecryptInit)(cipher, key, kToolkitFullChooser, nullptr);
    if (rc == 0)
        rc = (encrypt ? EncryptUpdate : DecryptUpdate)(cipher, out->data(), &n, static_cast<uint32_t>(out->size()),
                                                       in.data(), static_cast<uint32_t>(in.size()), nullptr, nullptr);
    // The final step writes behind the n bytes already produced and is told how much room is left,
    // which keeps it inside out.
    if (rc == 0)
        rc = (encrypt ? EncryptFinal : DecryptFinal)(cipher, out->data() + n, &last,
                                                     static_cast<uint32_t>(out->size() - n), nullptr, nullptr);
    AlgorithmObjectDestroy(&cipher);
    KeyObjectDestroy(&key);
    // Cuts the buffer to the bytes really produced: 10 bytes encrypted start with a buffer of 26
    // and end as 16. On failure the result is emptied, so no partial output can be used.
    out->resize(rc == 0 ? n + last : 0);
    return rc;
}

// encrypt|decrypt des-cbc|des-ede3-cbc|rc2-cbc --key HEX --iv HEX [--bits N]
// FILE: the result on standard output, padded as PKCS #5 says. RC2 takes
// its effective key bits from --bits, else eight per key byte.
int RunCipher(int argc, char **argv, bool encrypt) {
    std::vector<char *> args;
    const int operandsFrom = EndOfOptions(&argc, &argv, &args);
    if (argc < 1) return BadCommandLine("%s needs a cipher name", encrypt ? "encrypt" : "decrypt");
    // The cipher name has to come first, because the loop below needs it to decide whether --bits
    // is allowed.
    std::string name = argv[0];
    AlgorithmInfoAccessor info;
    KeyInfoAccessor form;
    // The algorithm and the form of its key are chosen as a pair; mixing them would hand the
    // cipher a key laid out for another one.
    if (name == "des-cbc") info = AlgInfoDesCbc, form = KeyInfoDesKey;
    else if (name == "des-ede3-cbc") info = AlgInfoDesEde3Cbc, form = KeyInfoDesEde3Key;
    else if (name == "rc2-cbc") info = AlgInfoRc2Cbc, form = KeyInfoRc2Key;
    else return BadCommandLine("unknown cipher \"%s\" (des-cbc, des-ede3-cbc or rc2-cbc)", name.c_str());
    std::vector<uint8_t> key, iv;
    const char *file = nullptr;
    // 0 means that --bits was not given, and it is passed on as such; the range check below keeps
    // a user from entering it.
    long bits = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!IsOption(argv[i], i, operandsFrom)) {
            if (file != nullptr)
                return BadCommandLine("%s takes one file, not also '%s'", encrypt ? "encrypt" : "decrypt", argv[i]);
            file = argv[i];
        } else if ((a == "--key" || a == "--iv") && i + 1 < argc) {
            // The option name still stands at argv[i] here, so the message can show it beside the
            // bad value; i moves past the value afterwards.
            if (!HexBytes(argv[i + 1], a == "--key" ? &key : &iv))
                return BadCommandLine("%s needs hexadecimal bytes, not '%s'", argv[i], argv[i + 1]);
            ++i;
        } else if (a == "--bits" && i + 1 < argc && name == "rc2-cbc") {
            char *end = nullptr;
            const char *value = argv[++i];
            errno = 0;
            bits = std::strtol(value, &end, 10);
            // *end refuses a tail such as "40x", and the empty text is tested by itself because
            // strtol would leave *end at zero for it.
            if (value[0] == 0 || *end != '\0' || errno != 0 || bits < 1 || bits > 1024)
                return BadCommandLine("--bits needs a count of bits from 1 to 1024, not '%s'", value);
        } else if (a == "--key" || a == "--iv" || (a == "--bits" && name == "rc2-cbc")) {
            return BadCommandLine("%s needs a value", argv[i]);
        } else {
            return BadCommandLine("%s %s: unknown option '%s'", encrypt ? "encrypt" : "decrypt", name.c_str(), argv[i]);
        }
    }
    if (file == nullptr) return BadCommandLine("%s needs a file", encrypt ? "encrypt" : "decrypt");
    // Just the absence of a key is caught here; a length the cipher does not accept is reported by
    // the toolkit through CipherRun.
    if (key.empty()) return BadCommandLine("%s needs --key", encrypt ? "encrypt" : "decrypt");
    // Eight bytes is the block size of all three ciphers, and the memcpy below relies on having
    // that many. A missing --iv is caught here too, as a size of 0.
    if (iv.size() != 8) return BadCommandLine("--iv needs 8 bytes (16 hexadecimal digits), not %zu", iv.size());
    std::vector<uint8_t> in, out;
    if (!ReadWhole(file, &in)) return 1;
    AlgorithmIdParameters parameters{};
    std::memcpy(parameters.iv, iv.data(), 8);
    parameters.effectiveBits = static_cast<uint32_t>(bits);
    // Points into key, which must stay unchanged until CipherRun returns.
    CipherKey k{key.data(), static_cast<uint32_t>(key.size()), 0};
    int32_t rc = CipherRun(encrypt, info, form, k, parameters, in, &out);
    // The result is complete in memory before anything is written, so a failed run, such as one
    // with bad padding, puts no bytes on standard output.
    if (rc != 0) {
        std::fprintf(stderr, "snvpki: %s failed: result %d\n", encrypt ? "encryption" : "decryption", rc);
        return 1;
    }
    // An empty result, as from decrypting a message of padding alone, writes 0 of 0 bytes and
    // passes. EIO stands in when the library left no reason in errno.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
        std::fprintf(stderr, "snvpki: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
        std::exit(1); // the stream is broken: nothing more may be said on it
    }
    return 0;
}
// The command table's functions take just argc and argv, so these two wrappers fix the direction.
int RunEncrypt(int argc, char **argv) { return RunCipher(argc, argv, true); }
int RunDecrypt(int argc, char **argv) { return RunCipher(argc, argv, false); }

// Signs bytes with SHA-1 and RSA under a PKCS #8 private key (DER).
int32_t SignBytes(const std::vector<uint8_t> &key, const std::vector<uint8_t> &data, std::vector<uint8_t> *signature) {
    KeyObject *k = nullptr;
    AlgorithmObject *alg = nullptr;
    BerItem der{key.data(), key.size()};
    // An RSA signature is as long as the key's modulus, so 1024 bytes serve keys up to 8192 bits;
    // SignFinal is told this limit.
    uint8_t out[1024];
    uint32_t length = 0;
    int32_t rc = KeyObjectNew(&k);
    if (rc == 0) rc = KeyObjectSetInfo(k, KeyInfoRsaPrivateBer, &der);
    if (rc == 0) rc = AlgorithmObjectNew(&alg);
    // The same algorithm info as in VerifyFile; whether the object signs or verifies is settled by
    // calling SignInit or VerifyInit.
    if (rc == 0) rc = AlgorithmObjectSetInfo(alg, AlgInfoSha1RsaVerify, nullptr);
    // Signing our own package on the user's command: the full chooser is
    // needed for the private-key operation.
    if (rc == 0) rc = SignInit(alg, k, kToolkitFullChooser, nullptr);
    // With no data the update is left out, and the signature is made over the digest of nothing.
    // RunPackage relies on this to learn the signature's length.
    if (rc == 0 && !data.empty()) rc = SignUpdate(alg, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    if (rc == 0) rc = SignFinal(alg, out, &length, sizeof out, nullptr, nullptr);
    // Replaces the old contents, so RunPackage can use one vector for the trial signature and the
    // real one.
    if (rc == 0) signature->assign(out, out + length);
    PkiZero(out, sizeof out);
    AlgorithmObjectDestroy(&alg);
    KeyObjectDestroy(&k);
    return rc;
}

// package --files DIR --key KEY --certs MSG --info "FIRST|SECOND|THIRD" [--version V] --out FILE
int RunPackage(int argc, char **argv) {
    const char *files = nullptr, *keyPath = nullptr, *certs = nullptr, *info = nullptr, *out = nullptr;
    // One version for the whole package: it is copied into each file's entry below.
    std::string version = "1.0";
    std::vector<char *> args;
    const int operandsFrom = EndOfOptions(&argc, &argv, &args);
    if (operandsFrom < argc)
        return BadCommandLine("package takes no file but those of its options, not '%s'", argv[operandsFrom]);
    // Every argument here is an option with a value, so the two are taken together. A repeated
    // option overrides the earlier value.
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return BadCommandLine("package: %s needs a value", argv[i]);
        const char *v = argv[++i];
        if (a == "--files") files = v;
        else if (a == "--key") keyPath = v;
        else if (a == "--certs") certs = v;
        else if (a == "--info") info = v;
        else if (a == "--version") version = v;
        else if (a == "--out") out = v;
        else return BadCommandLine("package: unknown option '%s'", a.c_str());
    }
    // --version is not demanded because it has a default.
    if (files == nullptr || keyPath == nullptr || certs == nullptr || info == nullptr || out == nullptr)
        return BadCommandLine("package needs --files, --key, --certs, --info and --out");
    PackageSource source;
    // Splits at each bar and keeps empty pieces: "A|B|C" gives three, while "A||C" gives an empty
    // second one, which the test below refuses. Without a bar left, substr takes the whole
    // remainder and the loop ends.
    for (std::string rest = info;;) {
        size_t bar = rest.find('|');
        source.info.push_back(rest.substr(0, bar));
        if (bar == std::string::npos) break;
        rest.erase(0, bar + 1);
    }
    if (source.info.size() < 2 || source.info[0].empty() || source.info[1].empty())
        return BadCommandLine("package: --info needs at least two names, FIRST|SECOND (the install folders)");
    DIR *d = opendir(files);
    if (d == nullptr) {
        std::fprintf(stderr, "snvpki: cannot read the folder %s: %s\n", files, std::strerror(errno));
        return 1;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is packed as that file. Folders
        // are passed over and not entered, as is an entry that stat cannot examine.
        if (n == "." || n == ".." || stat((std::string(files) + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(n);
    }
    closedir(d);
    // readdir promises no order; sorting makes the same folder give the same file list each time.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        // One unsuitable name stops the whole command instead of being skipped, so a package is
        // not made with a file silently absent.
        if (!PackageFileNameSafe(n.c_str(), n.size())) {
            std::fprintf(stderr, "snvpki: %s is not a name a package may carry\n", n.c_str());
            return 1;
        }
        PackageSourceFile f;
        f.name = n;
        f.version = version;
        // The folder in front also means that a file called "-" is opened as a file and not taken
        // for standard input.
        if (!ReadWhole((std::string(files) + "/" + n).c_str(), &f.data)) return 1;
        source.files.push_back(std::move(f));
    }
    std::vector<uint8_t> key, signature;
    if (!ReadDer(keyPath, &key) || !ReadDer(certs, &source.certificates)) return 1;
    // The signature's size is the key's: learnt from signing nothing.
    int32_t rc = SignBytes(key, {}, &signature);
    if (rc != 0) {
        std::fprintf(stderr, "snvpki: the key cannot sign (%d); it must be an RSA PKCS #8 private key\n", rc);
        return 1;
    }
    // BuildPackage must know the size beforehand, since the signature is put into the finished
    // package afterwards.
    source.signatureSize = static_cast<uint32_t>(signature.size());
    // BuildPackage fills these, and the same pair goes to PackageSignedBytes and
    // PackageSetSignature so that both work on the same place.
    uint32_t start = 0, end = 0;
    std::vector<uint8_t> package = BuildPackage(source, &start, &end), covered;
    // The order is fixed: build, collect the bytes the signature covers, sign them, then put the
    // signature in.
    rc = PackageSignedBytes(package, start, end, &covered);
    if (rc == 0) rc = SignBytes(key, covered, &signature);
    if (rc != 0 || !PackageSetSignature(&package, start, end, signature)) {
        std::fprintf(stderr, "snvpki: the package cannot be signed (%d)%s\n", rc,
                     rc == kPackageSignOutsideBlock ? ": its file list is too long for the signature's place" : "");
        return 1;
    }
    // Opened after the signing has succeeded, so a bad key or a long file list leaves an existing
    // output file as it was.
    FILE *f = std::fopen(out, "wb");
    bool ok = f != nullptr && std::fwrite(package.data(), 1, package.size(), f) == package.size();
    // fclose writes out what is still buffered and can fail on a full disk, so its answer counts.
    // It stands first in the expression so that the file is closed even when the write already
    // failed.
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "snvpki: cannot write %s\n", out);
        std::remove(out);
        return 1;
    }
    std::printf("package %s: %zu files, %zu bytes\n", out, source.files.size(), package.size());
    return 0;
}

// package-check FILE --root CERT [--publisher NAME] [--time SECONDS]: the
// check the player makes. The exit status is 0 only for a package that
// installs without a question.
int RunPackageCheck(int argc, char **argv) {
    const char *file = nullptr;
    PackageTrust trust;
    // The build's own publisher is the default; --publisher replaces it.
    trust.publisher = kPackagePublisher;
    std::vector<char *> args;
    const int operandsFrom = EndOfOptions(&argc, &argv, &args);
    // Kept apart from the bytes in trust.root, because reading an empty file succeeds and would
    // look the same as no root given.
    bool haveRoot = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (!IsOption(argv[i], i, operandsFrom)) {
            if (file != nullptr) return BadCommandLine("package-check takes one package, not also '%s'", argv[i]);
            file = argv[i];
        } else if (a == "--root" || a == "--publisher" || a == "--time") {
            if (i + 1 >= argc) return BadCommandLine("package-check: %s needs a value", argv[i]);
            const char *v = argv[++i];
            if (a == "--root") {
                if (!ReadDer(v, &trust.root)) return 1;
                haveRoot = true;
            }
            if (a == "--publisher") trust.publisher = v;
            if (a == "--time" && !ParseSeconds(v, &trust.checkTime))
                return BadCommandLine("package-check: --time needs seconds since 1970, not '%s'", v);
        } else {
            return BadCommandLine("package-check: unknown option '%s'", argv[i]);
        }
    }
    if (file == nullptr) return BadCommandLine("package-check needs a package file");
    // Unlike the verify command, there is no built-in root to fall back on.
    if (!haveRoot) return BadCommandLine("package-check needs --root CERT, the root the signer must chain to");
    std::vector<uint8_t> bytes;
    if (!ReadWhole(file, &bytes)) return 1;
    // The stream reads from bytes, which outlives it.
    KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
    PackageCheck check;
    int32_t rc = OpenPackage(s, trust, &check);
    KvlStreamClose(s);
    // The toolkit's and the reader's codes are small numbers; a failure of
    // the machinery (memory, the stream) has no code a user could look up.
    if (PackageResultIsCode(rc)) std::printf("result %d\n", static_cast<int>(rc));
    else std::printf("result failed: %s\n", PackageResultText(rc).c_str());
    // Lists what check holds even when rc is a failure, so these lines alone do not mean that the
    // package was accepted.
    for (const auto &f : check.files) std::printf("file %s %s\n", f.first.c_str(), f.second.c_str());
    // The signer's name is shown just for a result of 0; the publisher below is the one expected,
    // printed in either case for comparison.
    if (rc == 0) std::printf("signer %s\n", check.signerName.c_str());
    std::printf("publisher %s\n", trust.publisher.c_str());
    std::printf("silent %s%s%s\n", check.silent ? "yes" : "no", check.silent ? "" : ": ", check.reason.c_str());
    // Follows the silent flag and not rc: a package can give "result 0" and still end with status
    // 1 because a question would be asked.
    return check.silent ? 0 : 1;
}

// The order here is the order in the usage text. The entry of nulls must stay last, since the
// loops in Usage and Run have no other end.
const Command kCommands[] = {
    {"digest", "md2|md5|sha1 FILE   print the file's digest in hex", RunDigest},
    {"rsa-verify",
     "--key KEY --sig SIG.bin --data FILE\n"
     "                    check a sha1WithRSA signature; print \"result N\" (0: it verifies);\n"
     "                    KEY is a public key, DER or PEM (PUBLIC KEY, RSA PUBLIC KEY)",
     RunRsaVerify},
    {"cert",
     "FILE                 print a certificate's fields (DER or PEM; text before the\n"
     "                    PEM block is skipped)",
     RunCert},
    {"verify",
     "FILE [--root CERT]... [--crl CRL]... [--time SECONDS]\n"
     "                    check a signed message; print \"result N\", \"flags F\", the signer\n"
     "                    and its chain (status of each certificate from the signer up),\n"
     "                    and last \"trusted yes\" or \"trusted no: WHY\": whether the engine\n"
     "                    would install what it signed without asking (exit status 0 only\n"
     "                    then): the content's signature verifies, the signer chains to a\n"
     "                    root, every issuer is a CA, every certificate is valid at the\n"
     "                    time, none is revoked by a list given, none holds an unknown\n"
     "                    critical extension",
     RunVerify},
    {"encrypt",
     "des-cbc|des-ede3-cbc|rc2-cbc --key HEX --iv HEX [--bits N] FILE\n"
     "                    encrypt in CBC mode with PKCS #5 padding to standard output\n"
     "                    (--bits: RC2's effective key bits, 1 to 1024; default 8 per key byte)",
     RunEncrypt},
    {"decrypt",
     "des-cbc|des-ede3-cbc|rc2-cbc --key HEX --iv HEX [--bits N] FILE\n"
     "                    decrypt and remove the padding, to standard output",
     RunDecrypt},
    {"package",
     "--files DIR --key KEY --certs MSG --info \"FIRST|SECOND[|TEXT]\" [--version V] --out FILE\n"
     "                    write a signed Annex package of DIR's files; KEY an RSA PKCS #8\n"
     "                    private key, MSG the signer's chain as a certificates-only message\n"
     "                    (signer first); FIRST and SECOND name the install folders",
     RunPackage},
    {"package-check",
     "FILE --root CERT [--publisher NAME] [--time SECONDS]\n"
     "                    check a package as the player does; print \"result N\", its\n"
     "                    files, the signer, the publisher expected (default the\n"
     "                    build's, below) and \"silent yes\" when it\n"
     "                    installs without a question (exit status 0 only then), else\n"
     "                    \"silent no: WHY\"",
     RunPackageCheck},
    {nullptr, nullptr, nullptr},
};

int Usage(FILE *to) {
    std::fputs("Usage: snvpki COMMAND [ARGUMENTS]\n"
               "\n"
               "Runs one operation of the engine's certificate toolkit and prints the\n"
               "result as plain lines.\n"
               "\n"
               "Commands:\n",
               to);
    // Names and synopses come from the table that Run searches, so a command added there appears
    // in the help without a change here.
    for (const Command *c = kCommands; c->name != nullptr; ++c)
        std::fprintf(to, "  snvpki %s %s\n", c->name, c->synopsis);
    std::fputs("  snvpki --help | --version\n"
               "\n"
               "A FILE of \"-\" is standard input; \"--\" ends the options, so that a file\n"
               "named like one can follow.\n",
               to);
    std::fprintf(to, "The build's package publisher is \"%s\".\n", kPackagePublisher);
    std::fputs("\n"
               "Exit status: 0 on success, 1 when the operation fails, 2 on a bad\n"
               "command line.\n",
               to);
    // Help that was asked for goes to standard output and is a success; sent to any other stream
    // it counts as a bad command line.
    return to == stdout ? 0 : 2;
}

} // namespace

namespace {

int Run(int argc, char **argv) {
    // Recognised as the sole argument; "digest --help" goes to the command, which refuses it as an
    // unknown option.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // Zeroed, so the text has an ending even if fewer bytes than expected are written.
        char text[16] = {0};
        GetEngineVersionText(text);
        std::printf("snvpki (Scenova engine %s)\n", text);
        return 0;
    }
    if (argc >= 2) {
        // The name must match in full. The command is given what follows it: for "snvpki digest
        // md5 F", argc is 2 and argv[0] is "md5".
        for (const Command *c = kCommands; c->name != nullptr; ++c)
            if (std::strcmp(argv[1], c->name) == 0) return c->run(argc - 2, argv + 2);
        return BadCommandLine("unknown command \"%s\"", argv[1]);
    }
    return BadCommandLine("a command is needed");
}

} // namespace

int main(int argc, char **argv) {
    int status = Run(argc, argv);
    // What was printed is the answer: a line lost to a full disk or a closed
    // descriptor is a failure of the run, whatever the command found.
    errno = 0;
    // The flush brings out an error in lines still buffered, while ferror catches one from an
    // earlier write; without them the program could end with status 0 and its answer lost.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // errno was cleared above, so it is still 0 when the failure happened earlier and just the
        // stream's error flag remembers it; EIO is then named.
        std::fprintf(stderr, "snvpki: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return status;
}
