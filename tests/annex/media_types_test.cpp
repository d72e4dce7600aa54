// The media-type registry: the fourteen built-in types in their order, then
// the Annex asset types of the component registry that pass the checks of
// their entries; the lookups by symbol and index. The asset types come from
// a module of this program whose classes each offer the asset interface.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/values/symbols.h"
#include "zem/annex/file_types.h"
#include "zem/annex/media_types.h"

#include "platform/ui.h"
#include "tests/annex/annex_fixture.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// One asset class per row: what its entry holds, and whether it is a type.
struct AssetRow {
    // Labels the row in failure messages only; nothing the registry reads comes from it.
    const char *name;
    const char *symbol;  // null: no "symbolString"
    int32_t actorType;   // 0: no "actorType"
    const char *display; // null: no "displayNameString"
    bool registered;
};

// The order of the rows matters. A row's index is the last byte of its class id and the number
// FileTypeRow::asset refers to, and the refusals are expected in this order. "SameAsEarlierAnnex"
// has to stay below "Asset", whose symbol it repeats. The 31 and 32 character symbols stand on
// both sides of the length limit: 31 characters and the ending zero pass, one more is refused.
const AssetRow kAssets[] = {
    {"Asset", "sparkle", 1, "Sparkle Media", true},
    {"Transition", "wipeAnnex", 2, nullptr, true},
    {"NoSymbol", nullptr, 1, nullptr, false},
    {"OneCharacter", "x", 1, nullptr, false},
    {"ThirtyOneCharacters", "abcdefghijklmnopqrstuvwxyz01234", 1, nullptr, true},
    {"ThirtyTwoCharacters", "abcdefghijklmnopqrstuvwxyz012345", 1, nullptr, false},
    {"NoActorType", "quiet", 0, nullptr, false},
    {"ActorTypeThree", "three", 3, nullptr, false},
    {"SameAsBuiltin", "bitmap", 1, nullptr, false},
    {"SameAsEarlierAnnex", "sparkle", 1, nullptr, false},
};
constexpr int32_t kAssetCount = static_cast<int32_t>(sizeof kAssets / sizeof kAssets[0]);

// The files some of the asset types say they read.
struct FileTypeRow {
    int32_t asset; // index into kAssets
    const char *name;
    const char *extensions;
    const char *types; // null: no "FileTypes"
};

// Defined above kFileTypes because that table takes its c_str() while the globals of this file are
// initialized in order. The three odd letters at the end let a test see that a part shorter than
// four characters registers nothing.
const std::string kLongTypes = [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += "ABCD";
    return s + "EFG"; // 255 characters: the zero word ends it at 256
}();

// Rows 0 and 4 are the ones that lead to a registration, which is where the count of two in the
// file test comes from.
const FileTypeRow kFileTypes[] = {
    {0, "Sparkle", ".spk, SPX;spz", "SpkLSpkX"},
    {1, "Wipe", "wpe", nullptr},             // no types: nothing registered
    {4, "Long", "long", kLongTypes.c_str()}, // types that fill the whole buffer
    {9, "Duplicate", "dup", "DupT"},         // the type itself is not added
};

// Packs four characters with the first in the top byte: "SpkL" gives 0x53706B4C. Each goes through
// uint8_t so that a negative char cannot spread its sign bits over the others. Exactly four bytes
// are read, without a look for an ending zero.
uint32_t FourCharCode(const char *t) {
    return uint32_t{static_cast<uint8_t>(t[0])} << 24 | uint32_t{static_cast<uint8_t>(t[1])} << 16 |
           uint32_t{static_cast<uint8_t>(t[2])} << 8 | static_cast<uint8_t>(t[3]);
}

// The class id of row i. Only the last byte differs between rows, so the registering code, the
// class list and the tests all get the same id from an index alone, for up to 256 rows.
SnvGuid AssetClass(int32_t i) {
    SnvGuid g = SNV_GUID(0x5C3A7E10, 0x2B4D, 0x4E6F, 0x90, 0x12, 0x41, 0x53, 0x53, 0x45, 0x54, 0x00);
    g.bytes[15] = static_cast<uint8_t>(i);
    return g;
}

// Makes one entry per row under the asset interface and fills in the values the row has. The first
// entry that cannot be made ends the registration with its error.
SnvResult AssetsRegister(SnvRegistrar *registrar, const char *, void *) {
    for (int32_t i = 0; i < kAssetCount; ++i) {
        SnvGuid cls = AssetClass(i);
        SnvDictionary *d = nullptr;
        SnvResult r = registrar->methods->entry(registrar, &cls, &kAnnexAssetInterface, &d);
        if (r != SNV_OK) return r;
        const AssetRow &row = kAssets[i];
        // A null leaves the key out altogether, which is a different case from an empty text. The
        // size counts the ending zero, so "sparkle" is set with 8 bytes.
        if (row.symbol != nullptr)
            d->methods->set(d, SNV_DICT_TEXT, row.symbol, static_cast<uint32_t>(std::strlen(row.symbol) + 1),
                            SNV_KEY_SYMBOL);
        // The integer is handed over by address, and the size of 4 has to match the int32_t of the
        // row.
        if (row.actorType != 0) d->methods->set(d, SNV_DICT_INTEGER, &row.actorType, 4, SNV_KEY_ACTOR_TYPE);
        if (row.display != nullptr)
            d->methods->set(d, SNV_DICT_TEXT, row.display, static_cast<uint32_t>(std::strlen(row.display) + 1),
                            SNV_KEY_DISPLAY_NAME);
        // At most one row of kFileTypes names a given asset, so no key is set twice here.
        for (const FileTypeRow &f : kFileTypes) {
            if (f.asset != i) continue;
            // Skips a null value, so the "Wipe" row sets a name and extensions but no "FileTypes"
            // key.
            auto text = [&](const char *value, const char *key) {
                if (value != nullptr)
                    d->methods->set(d, SNV_DICT_TEXT, value, static_cast<uint32_t>(std::strlen(value) + 1), key);
            };
            text(f.name, SNV_KEY_FILE_KIND_NAME);
            text(f.extensions, SNV_KEY_FILE_EXTENSIONS);
            text(f.types, SNV_KEY_FILE_TYPES);
        }
    }
    return SNV_OK;
}

// Lists each class twice, once as a class record and once with the asset interface, in a block
// from the caller's allocator. With ten rows that makes 20 filled records and one more that stays
// zero.
SnvResult AssetsList(SnvAllocator *allocator, void **block) {
    size_t n = static_cast<size_t>(kAssetCount) * 2 + 1;
    auto *r = static_cast<SnvClassListRecord *>(allocator->methods->alloc(allocator, n * sizeof(SnvClassListRecord)));
    *block = r;
    // The loop below fills all records but the last, so this is what makes that one zero.
    std::memset(r, 0, n * sizeof *r);
    for (int32_t i = 0; i < kAssetCount; ++i) {
        // Row i takes records 2i and 2i + 1; the last row, 9, takes 18 and 19.
        r[2 * i] = {AssetClass(i), 1, SNV_IID_CLASS_RECORD, 1};
        r[2 * i + 1] = {AssetClass(i), 1, kAnnexAssetInterface, 1};
    }
    return SNV_OK;
}

// Gives each test a registry freshly built from the assets above. Derived fixtures set up a host
// in BeforeFirstBuild, since the reports they look at are made during that build.
class MediaTypes : public ::testing::Test {
protected:
    ScriptEngine t; // the symbol table
    MediaTypeRegistry *registry = nullptr;
    // The steps depend on each other: the symbols need the script engine, the module needs an open
    // component registry to be added to, and the build reads the entries the module has put there.
    void SetUp() override {
        ASSERT_TRUE(t.Start());
        OpenEngineRegistry();
        AnnexModule module;
        // Both class callbacks below refuse, so no asset object can be made from this module. The
        // build has to manage with the entries alone.
        ASSERT_EQ(AnnexModuleFromEntries(
                      "assets", AssetsRegister,
                      [](SnvInstance *, const SnvGuid *, const SnvGuid *, void **out) -> SnvResult {
                          *out = nullptr;
                          return SNV_E_NO_INTERFACE;
                      },
                      [](const SnvGuid *, uint32_t *, SnvClassConstructor *, SnvClassDestructor *) -> SnvResult {
                          return SNV_E_NOT_IMPLEMENTED;
                      },
                      [] { return SNV_OK; }, AssetsList, &module),
                  kAnnexOpened);
        ASSERT_EQ(ZemRegistryAddModule(&module), 0u);
        // The local module object is closed before the build, so whatever the build reads has to
        // outlast it.
        AnnexModuleClose(&module);
        BeforeFirstBuild();
        int32_t duplicate = 0;
        ASSERT_EQ(BuildMediaTypeRegistry(&registry, &duplicate), 0);
        // Two rows repeat a symbol, "bitmap" and "sparkle", yet the value is 1: it says whether
        // there was a duplicate, not how many.
        EXPECT_EQ(duplicate, 1);
    }
    // Runs when the module has been added but nothing has been built yet.
    virtual void BeforeFirstBuild() {}
    // Takes things down in the reverse order of SetUp. A test may have freed the registry already;
    // the pointer is null then, and freeing it once more has to be harmless.
    void TearDown() override {
        FreeMediaTypeRegistry(&registry);
        EXPECT_EQ(registry, nullptr);
        ZemClassRegistryClose();
        t.Stop();
    }
};

// Indexes count from 1, so type i is names[i - 1], and 0 is free to mean "not found" in
// FindMediaType.
TEST_F(MediaTypes, BuiltinTypesComeFirstInTheirOrder) {
    const char *const names[] = {"bitmap", "filmLoop", "field",        "palette", "picture",  "sound", "button",
                                 "shape",  "movie",    "digitalVideo", "script",  "richText", "ole",   "transition"};
    for (int32_t i = 1; i <= 14; ++i) {
        SymbolId symbol = 0;
        ASSERT_EQ(MediaTypeSymbolAt(registry, i, &symbol), SNV_OK);
        EXPECT_EQ(symbol, InternCName(names[i - 1])) << i;
    }
    EXPECT_EQ(FindMediaType(registry, InternCName("bitmap")), 1);
    EXPECT_EQ(FindMediaType(registry, InternCName("transition")), 14);
    SymbolId none = 0;
    // The indexes just outside both ends, 0 and the count plus one, are refused.
    EXPECT_EQ(MediaTypeSymbolAt(registry, 0, &none), SNV_E_RANGE);
    EXPECT_EQ(MediaTypeSymbolAt(registry, MediaTypeCount(registry) + 1, &none), SNV_E_RANGE);
}

// Three rows are marked as registered, so the count is 14 + 3 = 17. A refused row must leave no
// gap in the indexes: "sparkle" is 15, "wipeAnnex" 16 and the 31-character symbol 17, though their
// rows are 0, 1 and 4.
TEST_F(MediaTypes, AnnexTypesPassTheirEntryChecks) {
    int32_t expected = 14;
    for (const AssetRow &row : kAssets) expected += row.registered ? 1 : 0;
    EXPECT_EQ(MediaTypeCount(registry), expected);
    int32_t next = 15;
    for (int32_t i = 0; i < kAssetCount; ++i) {
        const AssetRow &row = kAssets[i];
        if (!row.registered) continue;
        SymbolId symbol = InternCName(row.symbol);
        EXPECT_EQ(FindMediaType(registry, symbol), next++) << row.name;
        SnvGuid cls{};
        ASSERT_EQ(GetMediaTypeClassId(registry, symbol, &cls, sizeof cls), SNV_OK) << row.name;
        SnvGuid want = AssetClass(i);
        // The class id shows which row the type came from, which the symbol alone could not for a
        // repeated one.
        EXPECT_EQ(std::memcmp(&cls, &want, 16), 0) << row.name;
        EXPECT_EQ(MediaTypeIsTransition(registry, symbol), row.actorType == 2 ? 1 : 0) << row.name;
    }
    // Of the refused rows these two can be looked up by symbol. "bitmap" and "sparkle" would be
    // found anyway, as the types that had those symbols first.
    EXPECT_EQ(FindMediaType(registry, InternCName("quiet")), 0);
    EXPECT_EQ(FindMediaType(registry, InternCName("three")), 0);
    // The first of two Annexes with one symbol keeps it.
    SnvGuid cls{};
    ASSERT_EQ(GetMediaTypeClassId(registry, InternCName("sparkle"), &cls, sizeof cls), SNV_OK);
    // Row 9 has the same symbol, and its id differs from this one in the last byte only.
    SnvGuid first = AssetClass(0);
    EXPECT_EQ(std::memcmp(&cls, &first, 16), 0);
}

// A handle of 0 or more means that the type registered its files, and -1 that it did not.
// "wipeAnnex" has a name and an extension but no file types, and that is enough to leave it
// without a handle.
TEST_F(MediaTypes, AnnexTypesRegisterTheFilesTheyRead) {
    const SymbolId sparkle = InternCName("sparkle"), wipe = InternCName("wipeAnnex");
    const SymbolId longType = InternCName("abcdefghijklmnopqrstuvwxyz01234");
    const int32_t handle = MediaTypeFileTypeHandle(registry, sparkle);
    ASSERT_GE(handle, 0);
    EXPECT_STREQ(FileTypeName(handle), "Sparkle");
    EXPECT_EQ(MediaTypeFileTypeHandle(registry, wipe), -1);
    EXPECT_EQ(MediaTypeFileTypeHandle(registry, InternCName("bitmap")), -1);
    EXPECT_GE(MediaTypeFileTypeHandle(registry, longType), 0);
    // The list ".spk, SPX;spz" mixes separators and a leading dot, and each of its extensions has
    // to be found, with or without a dot in the question. "sp" checks that the start of an
    // extension is no match, and "dup" that a refused type leaves no files behind.
    struct Row {
        const char *extension;
        SymbolId symbol;
    } extensions[] = {{"spk", sparkle},   {".SPX", sparkle}, {"spz", sparkle}, {"wpe", 0},
                      {"long", longType}, {"dup", 0},        {"sp", 0},        {"", 0}};
    for (const Row &row : extensions) EXPECT_EQ(FileTypeSymbolOfExtension(row.extension), row.symbol) << row.extension;
    // "SpkLSpkX" is cut into types of four characters each, and both lead to the same symbol.
    EXPECT_EQ(FileTypeSymbolOfType(FourCharCode("SpkL")), sparkle);
    EXPECT_EQ(FileTypeSymbolOfType(FourCharCode("SpkX")), sparkle);
    EXPECT_EQ(FileTypeSymbolOfType(FourCharCode("ABCD")), longType);
    // The 255 characters end in "EFG". These three and the ending zero must not be taken for a
    // type of their own.
    EXPECT_EQ(FileTypeSymbolOfType(FourCharCode("EFG\0")), 0);
    EXPECT_EQ(FileTypeSymbolOfType(FourCharCode("DupT")), 0);
    // Freeing the registry takes its registrations back.
    const int32_t registered = FileTypeRegistrationCount();
    FreeMediaTypeRegistry(&registry);
    // The two are those of "sparkle" and the 31-character symbol. The handle kept from before must
    // no longer give a name either.
    EXPECT_EQ(FileTypeRegistrationCount(), registered - 2);
    EXPECT_EQ(FileTypeSymbolOfExtension("spk"), 0);
    EXPECT_EQ(FileTypeName(handle), nullptr);
}

// One question for a display name. The size is what the call is told, which can be less than the
// real buffer of 80 bytes.
struct NameRow {
    const char *symbol;
    uint32_t size;
    const char *text;
    SnvResult result;
};

// A size of 5 leaves room for four characters and the ending zero, so "Transition" is cut to
// "Tran" and still counts as a success.
const NameRow kNames[] = {
    {"bitmap", 64, "Bitmap", SNV_OK},          {"richText", 64, "Text", SNV_OK},
    {"transition", 5, "Tran", SNV_OK},         {"sparkle", 64, "Sparkle Media", SNV_OK},
    {"wipeAnnex", 64, "wipeAnnex", SNV_OK}, // no display name: the symbol's text
    {"nosuchtype", 64, "", SNV_E_NOT_OFFERED},
};

TEST_F(MediaTypes, DisplayNames) {
    for (const NameRow &row : kNames) {
        // Zeroed so that the unknown type, which expects an empty text, does not compare leftover
        // bytes.
        char buffer[80] = {0};
        EXPECT_EQ(MediaTypeDisplayName(registry, InternCName(row.symbol), buffer, row.size), row.result) << row.symbol;
        EXPECT_STREQ(buffer, row.text) << row.symbol;
    }
    // Eight bytes cannot hold a class id of 16, so the call has to refuse rather than write part
    // of it.
    char small[8];
    EXPECT_EQ(GetMediaTypeClassId(registry, InternCName("bitmap"), small, sizeof small), SNV_E_BAD_ARGUMENT);
    // The answer is about the actor type in an Annex's entry: "wipeAnnex" gives 1, while the
    // built-in type gives 0 in spite of its name.
    EXPECT_EQ(MediaTypeIsTransition(registry, InternCName("transition")), 0); // a built-in type
}

// A host that names itself "Author" is told of every Annex type that is
// refused, in the registry's order, each with the type's symbol text; a
// duplicate type symbol only during the process's first build.
std::string g_hostKind;
// The callback gets no context, so the text comes from a global. snprintf cuts it to the buffer
// and ends it with a zero.
void HostKind(char *buffer, int32_t size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_hostKind.c_str());
}
int32_t g_alertsOverOtherCursors = 0;
// The context is the fixture's list of alerts, and the text is copied into it. The cursor has to
// be looked at here, while the alert is up, as it is changed back afterwards.
void RecordAlert(void *context, const char *, const char *text) {
    static_cast<std::vector<std::string> *>(context)->push_back(text);
    if (KvlGetCursor() != kKvlCursorArrow) ++g_alertsOverOtherCursors;
}

// Puts a made-up host in front of the first build and collects the alerts. Player, session and
// frame are members because the pushed context refers to them until TearDown pops it.
class RegistrationReports : public MediaTypes {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    ContextFrame frame{};
    std::vector<std::string> alerts;
    void Host(const char *kind) {
        g_hostKind = kind;
        // The host record lies inside the player's words, so the callback's place is the sum of
        // the two offsets.
        player.word[static_cast<int32_t>(HP_HOST_RECORD) + static_cast<int32_t>(HR_HOST_KIND)] =
            reinterpret_cast<SnvWord>(&HostKind);
        session.word[PS_PLAYER] = reinterpret_cast<SnvWord>(&player);
        PushSessionContext(&frame, &session);
        KvlSetAlertObserver(RecordAlert, &alerts);
    }
    // The observer goes first because it points into this fixture, and the context is popped
    // before the base class closes what lies under it.
    void TearDown() override {
        KvlSetAlertObserver(nullptr, nullptr);
        PopContext(&frame);
        MediaTypes::TearDown();
    }
};

class AuthoringHost : public RegistrationReports {
protected:
    bool firstBuild = false; // another test of this process may have built before
    void BeforeFirstBuild() override {
        // Has to be read before the build, since the build itself ends the pending state.
        firstBuild = MediaTypeFirstBuildPending();
        Host("Author");
        // Any cursor but the arrow would do: the test can then see both the change for an alert
        // and the return afterwards.
        KvlSetCursor(kKvlCursorBusy);
    }
};
class PlayingHost : public RegistrationReports {
    void BeforeFirstBuild() override { Host("author"); } // the kind is compared exactly
};

// In the order of the refused rows of kAssets. The two duplicate reports come last, so a later
// build is expected to give the first n - 2 of them, five of seven.
const char *const kFirstBuildReports[] = {
    "No type symbol specified for an Annex asset type.  Annex registration failed.",
    "Invalid type symbol specified for an Annex asset type (x).  Annex registration failed.",
    // The 32-character symbol does not fit the read: the report names what was read.
    "Invalid type symbol specified for an Annex asset type ().  Annex registration failed.",
    "No actor type specified for an Annex asset type (quiet).  Annex registration failed.",
    "Invalid actor type specified for an Annex asset type (three).  Annex registration failed.",
    "A duplicate Annex has been encountered in your Annexes folder(s) (bitmap).  Please quit and remove the "
    "duplicate to avoid a possible conflict.",
    "A duplicate Annex has been encountered in your Annexes folder(s) (sparkle).  Please quit and remove the "
    "duplicate to avoid a possible conflict.",
};

// Builds twice in one process. The second build still answers that there was a duplicate but
// raises no alert for it.
TEST_F(AuthoringHost, RefusedTypesAreReportedAndDuplicatesOnlyInTheFirstBuild) {
    EXPECT_TRUE(IsAuthorMode());
    const size_t n = sizeof kFirstBuildReports / sizeof kFirstBuildReports[0];
    ASSERT_EQ(alerts.size(), firstBuild ? n : n - 2);
    for (size_t i = 0; i < alerts.size(); ++i) EXPECT_EQ(alerts[i], kFirstBuildReports[i]) << i;
    EXPECT_FALSE(MediaTypeFirstBuildPending());
    EXPECT_EQ(g_alertsOverOtherCursors, 0);    // each alert over the arrow,
    EXPECT_EQ(KvlGetCursor(), kKvlCursorBusy); // and the busy cursor back after
    // Emptied so that the second build's alerts are counted on their own.
    alerts.clear();
    int32_t duplicate = 0;
    ASSERT_EQ(BuildMediaTypeRegistry(&registry, &duplicate), 0);
    EXPECT_EQ(duplicate, 1);
    ASSERT_EQ(alerts.size(), n - 2);
    for (size_t i = 0; i < n - 2; ++i) EXPECT_EQ(alerts[i], kFirstBuildReports[i]) << i;
}

// "author" differs from the host kind that gets reports only in its first letter. The bad entries
// are refused all the same, without a word, and "sparkle" keeps its index of 15.
TEST_F(PlayingHost, NothingIsReported) {
    EXPECT_FALSE(IsAuthorMode());
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(FindMediaType(registry, InternCName("sparkle")), 15);
}

} // namespace
