// Component interfaces held as Parlo objects: a plug-in object and a
// property reference over a recording test interface, reached from scripts
// through their methods, properties, operators (with the operand order the
// record carries), text form and ilk; the route that hands a built-in's
// property message to a property interface; the player object's two
// reference services. Every row checks that the references come back.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parlo/engine/script_api.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/object.h"
#include "parlo/values/plugin_refs.h"
#include "parlo/values/value_services.h"
#include "parlo/values/vector.h"

#include "platform/memory.h"
#include "tests/annex/annex_fixture.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// Goes through a 64-byte buffer, so names used in these tests have to stay short.
std::string Name(SnvSymbol s) {
    char buffer[64];
    SymbolNameToCString(s, buffer, sizeof buffer);
    return buffer;
}

// Gives values a form that is the same in every run: objects become "obj" without an address, and
// integers are shown signed. Types not listed, strings among them, come out as "t" and the type
// number.
std::string Show(const SnvValue &v) {
    if (v.type == kValueInteger) return std::to_string(static_cast<int32_t>(v.data));
    if (v.type == kValueSymbol) return "#" + Name(static_cast<SnvSymbol>(v.data));
    if (v.type == kValueObject) return "obj";
    if (v.type == kValueVoid) return "void";
    return "t" + std::to_string(v.type);
}

// A plug-in's object: every call is logged; answers follow the property or
// message name, so that each row can ask for what it checks.
struct TestObject {
    const SnvObjectReferenceMethods *methods = nullptr;
    int32_t refs = 1;
    std::vector<std::string> log;
    // When set, Text succeeds without writing a result, and the script then shows "<Void>".
    bool voidText = false;
    SnvSymbol ilk = -1; // -1: the symbol is left as it came
    // The context in which answers that are strings are made; it has to be set before a script can
    // reach the object.
    ValueContext *ctx = nullptr;
    // These two switches decide which further interfaces Query admits to, and so how the engine
    // treats the object.
    bool isAsset3D = false;
    bool isTransform = false;
};
TestObject *Of(void *self) { return static_cast<TestObject *>(self); }

// The asset interface the 3D check asks for: it answers is3dCastMember.
struct TestAsset {
    const SnvAssetMethods *methods;
};
SnvResult AssetQuery(void *, const SnvGuid *, void **out) {
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
// Serves as both addRef and release: the object is static, so a constant answer is enough.
uint32_t AssetCount(void *) { return 1; }
// The result code alone is the answer; the result value is not written.
SnvResult AssetCall(void *, SnvSymbol handler, int32_t, const SnvValue *, SnvValue *) {
    return Name(handler) == "is3dCastMember" ? SNV_OK : SNV_E_HANDLER_UNDEFINED;
}
// Slots that are not set here stay null, so the engine may call only these four on the asset.
SnvAssetMethods MakeAssetMethods() {
    SnvAssetMethods m{};
    m.queryInterface = AssetQuery;
    m.addRef = AssetCount;
    m.release = AssetCount;
    m.callFunction = AssetCall;
    return m;
}
const SnvAssetMethods kAssetMethods = MakeAssetMethods();
TestAsset g_asset{&kAssetMethods};

// Answers for one of two interfaces, each only when its switch is on, and clears the out pointer
// first so that a refusal leaves null.
SnvResult Query(void *self, const SnvGuid *iid, void **out) {
    static const SnvGuid kAsset = SNV_IID_ANNEX_ASSET;
    *out = nullptr;
    static const SnvGuid kTransform = GuidFromText("{9C4D96FE-CD37-4D5A-8B71-D4BD83558EF6}");
    // Hands out the static asset, so this object's count does not change.
    if (Of(self)->isAsset3D && std::memcmp(iid, &kAsset, sizeof kAsset) == 0) {
        *out = &g_asset;
        return SNV_OK;
    }
    // Here the object itself is handed out, so it counts a reference that the asker must release.
    // RunRow would notice one that was kept.
    if (Of(self)->isTransform && std::memcmp(iid, &kTransform, sizeof kTransform) == 0) {
        ++Of(self)->refs;
        *out = self;
        return SNV_OK;
    }
    return SNV_E_NO_INTERFACE;
}
uint32_t AddRef(void *self) { return static_cast<uint32_t>(++Of(self)->refs); }
uint32_t Release(void *self) { return static_cast<uint32_t>(--Of(self)->refs); }
SnvResult Reserved(void *) { return SNV_E_NOT_IMPLEMENTED; }

// Writes the indexes as a bracketed list, such as "[1,2]", and as "[]" when there are none.
std::string Indexes(int32_t n, const SnvValue *indexes) {
    std::string s = "[";
    for (int32_t i = 0; i < n; ++i) s += (i ? "," : "") + Show(indexes[i]);
    return s + "]";
}

// The answer is the same for every property; the log shows which one was asked for.
SnvResult Count(void *self, SnvSymbol property, int32_t *count) {
    Of(self)->log.push_back("count " + Name(property));
    *count = 3;
    return SNV_OK;
}
// The number returned tells how many indexes arrived: 7 without any, 107 with one, 207 with two.
// The call is logged before "locked" is refused, so refused reads show up in the log too.
SnvResult GetProp(void *self, const SnvValue *me, SnvSymbol property, int32_t n, const SnvValue *indexes,
                  SnvValue *out) {
    Of(self)->log.push_back("getProp " + Name(property) + " " + Indexes(n, indexes) + " me " + Show(*me));
    if (Name(property) == "locked") return SNV_E_RANGE;
    *out = {kValueInteger, static_cast<uintptr_t>(7 + 100 * n)};
    return SNV_OK;
}
// The read-only code for "locked" is the one a script sees as error 57.
SnvResult SetProp(void *self, SnvSymbol property, int32_t n, const SnvValue *indexes, const SnvValue *value) {
    Of(self)->log.push_back("setProp " + Name(property) + " " + Indexes(n, indexes) + " = " + Show(*value));
    return Name(property) == "locked" ? SNV_E_PROPERTY_READ_ONLY : SNV_OK;
}
// Has three outcomes: "itself" succeeds and leaves the out value alone, which stands for the
// object itself; "locked" fails; any other name yields the integer 99.
SnvResult GetPropRef(void *self, const SnvValue *, SnvSymbol property, int32_t n, const SnvValue *indexes,
                     SnvValue *out) {
    Of(self)->log.push_back("getPropRef " + Name(property) + " " + Indexes(n, indexes));
    if (Name(property) == "itself") return SNV_OK; // out stays null
    if (Name(property) == "locked") return SNV_E_PROPERTY_NOT_HERE;
    *out = {kValueInteger, 99};
    return SNV_OK;
}
SnvResult GetContents(void *self, const SnvValue *, SnvValue *out) {
    Of(self)->log.push_back("getContents");
    // The new string is written straight into the out value and its reference passes to the
    // caller.
    return ServiceMakeString(Of(self)->ctx, "stuff", reinterpret_cast<ScriptValue *>(out));
}
// Common end of the three setters below. A null value is logged as "none", which is how a script's
// delete call arrives.
SnvResult Contents(void *self, const char *slot, const SnvValue *value) {
    Of(self)->log.push_back(std::string(slot) + " " + (value == nullptr ? "none" : Show(*value)));
    return SNV_OK;
}
SnvResult SetContents(void *self, const SnvValue *v) { return Contents(self, "setContents", v); }
SnvResult SetBefore(void *self, const SnvValue *v) { return Contents(self, "before", v); }
SnvResult SetAfter(void *self, const SnvValue *v) { return Contents(self, "after", v); }
// The messages it knows answer "name:count:order:argument 2:argument 1";
// "fail", or #fail as argument 2, fails with a range code; any other
// message is declined.
SnvResult CallFunction(void *self, SnvAnnexCallRecord *r) {
    // The message `put` is missing here on purpose of the rows: being declined, it makes `put x`
    // fall back to the text form.
    static const char *const kKnown[] = {"add", "-", "*", "/", "mod", "<", ">=", "=", "and", "hello", "wide", "ilk"};
    std::string name = Name(r->handler);
    Of(self)->log.push_back("call " + name);
    // Tested before the known names, so a known operator can fail as well, as in x + #fail. The
    // count is checked first because args[1] exists only from two arguments on.
    if (name == "fail" || (r->argCount >= 2 && Show(r->args[1]) == "#fail")) return SNV_E_RANGE;
    bool known = false;
    for (const char *k : kKnown) known = known || name == k;
    // This code means declined and lets the engine go on by itself, whereas the range code above
    // is raised in the script as error 61.
    if (!known) return SNV_E_HANDLER_UNDEFINED;
    std::string answer = name + ":" + std::to_string(r->argCount) + ":" + std::to_string(r->reserved) + ":" +
                         (r->argCount >= 2 ? Show(r->args[1]) : "-") + ":" + Show(r->args[0]);
    return ServiceMakeString(Of(self)->ctx, answer.c_str(), reinterpret_cast<ScriptValue *>(&r->result));
}
SnvResult Text(void *self, SnvValue *out) {
    // Success with the out value untouched is a valid answer and differs from an empty string.
    if (Of(self)->voidText) return SNV_OK;
    return ServiceMakeString(Of(self)->ctx, "Thing!", reinterpret_cast<ScriptValue *>(out));
}
// Left alone, the symbol keeps what the engine put there before the call, and a script then reads
// #instance.
SnvResult Ilk(void *self, SnvSymbol *ilk) {
    if (Of(self)->ilk >= 0) *ilk = Of(self)->ilk;
    return SNV_OK;
}

SnvObjectReferenceMethods MakeMethods() {
    SnvObjectReferenceMethods m{};
    m.queryInterface = Query;
    m.addRef = AddRef;
    m.release = Release;
    // The reserved slots get a function that refuses, so that a call to one returns a code and
    // does not jump through null.
    m.reserved3 = m.reserved4 = m.reserved5 = m.reserved15 = Reserved;
    m.count = Count;
    m.getProp = GetProp;
    m.setProp = SetProp;
    m.getPropRef = GetPropRef;
    m.getContents = GetContents;
    m.setContents = SetContents;
    m.setContentsBefore = SetBefore;
    m.setContentsAfter = SetAfter;
    m.callFunction = CallFunction;
    m.text = Text;
    m.ilk = Ilk;
    return m;
}
const SnvObjectReferenceMethods kMethods = MakeMethods();

// RouteGetProp is a plain function and cannot see the fixture, so SetUp leaves the object for it
// here.
TestObject *g_routed = nullptr;

// routeGetProp(target, #property): the built-in hands getProp to the test
// interface; declined, it answers its first argument as it found it.
void RouteGetProp(ExecContext *c) {
    ValueContext *v = &c->values;
    // The dispatch uses up one reference, so one is added for it first. Without this the count
    // would be one lower after the row, and RunRow would report it.
    AddRef(g_routed);
    // A true answer means that the interface handled the message and the result is already in
    // place.
    if (DispatchToPropInterface(v, reinterpret_cast<SnvUnknown *>(g_routed), 212)) return;
    // When an error was raised there must be no result, so the argument is not returned then.
    if (v->errorNumber != 0) return;
    // Read after the dispatch, so it also shows that the wrapper put in argument 1's place was
    // taken out again. The copy is retained because the argument and the result each need a
    // reference.
    ScriptValue first = *BuiltinArg(v, 1);
    RetainValue(v, &first);
    ReturnFromBuiltin(v, &first);
}

// One script and all it may cause. The log lists every call on the plug-in object first and then
// those on the property reference, marked "p: ", whatever order they came in.
struct RefCase {
    const char *name;
    const char *body; // the handler's lines after `global x, p, vec`
    const char *output;
    int32_t error;   // -1 none
    const char *log; // the interface calls, one per line
};

class PluginRefs : public ::testing::Test {
protected:
    // The two objects are members beside the engine, so they still exist when TearDown stops it
    // and the globals' references are released.
    ScriptEngine t;
    TestObject object;
    TestObject props;
    void SetUp() override {
        ASSERT_TRUE(StartOnPath(t, kPathTranslated));
        static const BuiltinSpec kRoute[] = {{"routeGetProp", reinterpret_cast<void *>(&RouteGetProp), 0, "*"}};
        ASSERT_EQ(RegisterBuiltins(&t.state, kRoute, 1), 1);
        // The method tables and the contexts have to be set before the wrappers are made below,
        // and the contexts exist only once the engine has started.
        object.methods = props.methods = &kMethods;
        object.ctx = props.ctx = &t.ctx->values;
        g_routed = &props;
        // Each object starts with a count of 1, and the wrapper takes that reference over, so none
        // is added here.
        Keep("x", MakePluginObjectRefValue(&t.ctx->values, reinterpret_cast<SnvUnknown *>(&object), nullptr));
        Keep("p", MakeAssetPropRefValue(&t.ctx->values, reinterpret_cast<SnvUnknown *>(&props), nullptr));
        Keep("vec", NewVectorValue(&t.ctx->values, 1, 2, 3));
    }
    void TearDown() override { t.Stop(); }
    // Stores the object under a global name. The table holds a reference of its own, so the one
    // from making the object is released afterwards.
    void Keep(const char *global, KvlHandle h) {
        ASSERT_NE(h, nullptr);
        ScriptValue value = ObjectValue(h);
        ASSERT_EQ(SetTableVariable(t.ctx, t.state.globals, InternCName(global), &value), 1);
        ReleaseValue(&t.ctx->values, value);
    }
    // Runs one row and then clears up after it, since all rows of a test share one engine. The
    // counts are compared only after everything that may still hold a value has been released.
    void RunRow(const RefCase &row) {
        t.lines.clear();
        t.runtimeReports.clear();
        object.log.clear();
        props.log.clear();
        // The baseline is taken for each row, so a reference left behind is reported under the
        // name of the row that lost it.
        const int32_t objectRefs = object.refs, propRefs = props.refs;
        const int32_t simple = t.ctx->values.simpleCount;
        // The globals are declared inside the handler, so that a row's lines can use x, p and vec
        // directly.
        std::string text = std::string("on main\n  global x, p, vec\n") + row.body + "\nend";
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(text, &script), 0) << row.name;
        ASSERT_TRUE(t.Run(script, "main")) << row.name;
        ExpectRunOutcome(t, row.name, row.output, row.error);
        std::string log;
        for (const std::string &line : object.log) log += line + "\n";
        for (const std::string &line : props.log) log += "p: " + line + "\n";
        EXPECT_EQ(log, row.log) << row.name;
        // A row that expects an error leaves its number, state and value behind; the next row
        // would start in that state if they were not reset.
        t.ctx->values.errorNumber = 0;
        t.ctx->values.state = kStateRun;
        ReleaseAndClearValue(&t.ctx->values, &t.ctx->values.errorValue);
        ReleaseValue(&t.ctx->values, ObjectValue(script));
        // The script and the last result may both hold the object, so they have to go before the
        // counts are compared.
        ReleaseAndClearValue(&t.ctx->values, &t.ctx->values.result); // a command's answer is kept there
        EXPECT_EQ(object.refs, objectRefs) << row.name;
        EXPECT_EQ(props.refs, propRefs) << row.name;
        // The counts of the two objects do not cover values the engine made itself; this one is
        // compared as a further check on those.
        EXPECT_EQ(t.ctx->values.simpleCount, simple) << row.name;
    }
};

// Negation arrives as 0 - x: argument 2 is 0 and the order word is 1. At most two indexes are
// passed on: getaProp(#width, 1, 2, 3) drops the 3 and answers 207. In setProp the value comes
// after the indexes, so with #width, 1, 2, 3, 4 the indexes are 1 and 2, the value is 3 and the 4
// is dropped. Rows with an error and an empty log are refused before the interface is called.
const RefCase kObjectRows[] = {
    // Operators: the plug-in is argument 1, the record says which side it stood on.
    {"PlusLeft", "  put x + 5", "-- \"add:2:0:5:obj\"\n", -1, "call add\n"},
    {"PlusRight", "  put 5 + x", "-- \"add:2:1:5:obj\"\n", -1, "call add\n"},
    {"MinusLeft", "  put x - 5", "-- \"-:2:0:5:obj\"\n", -1, "call -\n"},
    {"MinusRight", "  put 5 - x", "-- \"-:2:1:5:obj\"\n", -1, "call -\n"},
    {"Negate", "  put -x", "-- \"-:2:1:0:obj\"\n", -1, "call -\n"},
    {"Times", "  put 2 * x", "-- \"*:2:1:2:obj\"\n", -1, "call *\n"},
    {"Divide", "  put x / 4", "-- \"/:2:0:4:obj\"\n", -1, "call /\n"},
    {"Mod", "  put x mod 3", "-- \"mod:2:0:3:obj\"\n", -1, "call mod\n"},
    {"Less", "  put x < 1", "-- \"<:2:0:1:obj\"\n", -1, "call <\n"},
    {"GreaterEqual", "  put 1 >= x", "-- \">=:2:1:1:obj\"\n", -1, "call >=\n"},
    {"Equal", "  put x = 1", "-- \"=:2:0:1:obj\"\n", -1, "call =\n"},
    {"And", "  put x and 1", "-- \"and:2:0:1:obj\"\n", -1, "call and\n"},
    {"TwoPlugins", "  put x + x", "-- \"add:2:0:obj:obj\"\n", -1, "call add\n"},
    {"VectorLeft", "  put vec + x", "-- \"add:2:1:obj:obj\"\n", -1, "call add\n"},
    {"VectorRight", "  put x - vec", "-- \"-:2:0:obj:obj\"\n", -1, "call -\n"},
    {"OperatorRefused", "  put x + #fail", "", 61, "call add\n"},
    // Methods
    {"OtherMethod", "  put x.hello(1, 2)", "-- \"hello:3:0:1:obj\"\n", -1, "call hello\n"},
    {"ManyArguments", "  put x.wide(1, 2, 3, 4, 5, 6, 7, 8, 9)", "-- \"wide:10:0:1:obj\"\n", -1, "call wide\n"},
    {"FailingMethod", "  x.fail()", "", 61, "call fail\n"},
    {"GetProp", "  put x.getProp(#width)", "-- 7\n", -1, "getProp width [] me obj\n"},
    {"GetPropTwoIndexes", "  put x.getaProp(#width, 1, 2, 3)", "-- 207\n", -1, "getProp width [1,2] me obj\n"},
    {"GetPropNeedsName", "  put x.getProp(\"width\")", "", 11, ""},
    {"GetPropNeedsTwo", "  put x.getProp()", "", 22, ""},
    {"SetPropValue", "  x.setProp(#width, 3)", "", -1, "setProp width [] = 3\n"},
    {"SetPropOneIndex", "  x.setProp(#width, 1, 9)", "", -1, "setProp width [1] = 9\n"},
    {"SetPropSixArguments", "  x.setaProp(#width, 1, 2, 3, 4)", "", -1, "setProp width [1,2] = 3\n"},
    {"SetPropTooFew", "  x.setProp(#width)", "", 22, ""},
    {"GetPropRefItself", "  put x.getPropRef(#itself)", "-- Thing!\n", -1, "getPropRef itself []\ncall put\n"},
    {"GetPropRefValue", "  put x.getPropRef(#deep, 4)", "-- 99\n", -1, "getPropRef deep [4]\n"},
    {"GetPropRefMissing", "  put x.getPropRef(#locked)", "", 55, "getPropRef locked []\n"},
    {"Count", "  put x.count(#items)", "-- 3\n", -1, "count items\n"},
    {"GetContents", "  put x.getContents()", "-- \"stuff\"\n", -1, "getContents\n"},
    {"SetContents", "  x.setContents(4)\n  x.append(5)\n  x.prepend(6)\n  x.setContentsAfter(7)", "", -1,
     "setContents 4\nafter 5\nbefore 6\nafter 7\n"},
    {"Delete", "  x.delete()", "", -1, "setContents none\n"},
    {"SetContentsNeedsValue", "  x.setContents()", "", 22, ""},
    // Properties and the text form
    {"TheProperty", "  put the width of x", "-- 7\n", -1, "getProp width [] me obj\n"},
    {"SetTheProperty", "  set the width of x to 12", "", -1, "setProp width [] = 12\n"},
    {"ReadOnlyProperty", "  set the locked of x to 1", "", 57, "setProp locked [] = 1\n"},
    // `put` is offered to the object first.
    {"TextForm", "  put x", "-- Thing!\n", -1, "call put\n"},
    {"Ilk", "  put ilk(x)\n  put ilk(x, #instance)\n  put x.ilk(#list)", "-- #instance\n-- 1\n-- 0\n", -1, ""},
};

// The rows run in order on the same engine and the same x, which works because RunRow resets both
// logs and the error state.
TEST_F(PluginRefs, PluginObjectFromScripts) {
    for (const RefCase &row : kObjectRows) RunRow(row);
}

TEST_F(PluginRefs, PluginChoosesItsTextAndIlk) {
    object.voidText = true;
    // A chosen ilk has to be both what ilk(x) returns and what ilk(x, #widget) accepts.
    object.ilk = InternCName("widget");
    RunRow({"VoidText", "  put x\n  put ilk(x)\n  put ilk(x, #widget)", "-- <Void>\n-- #widget\n-- 1\n", -1,
            "call put\n"});
}

// Differs from the plug-in object in several ways: getPropRef needs an index, and ilk is passed on
// to the interface. A declined method ends the script with error 5, so the `put 1` after it never
// runs. In the routed row 107 stands for one index, and "me obj" shows that the wrapper, not the
// 7, was argument 1. The refused route raises nothing and the string comes back.
const RefCase kPropRows[] = {
    {"GetPropRefNeedsAnIndex", "  put p.getPropRef(#width)", "", 23, ""},
    {"GetPropRefWithIndex", "  put p.getPropRef(#width, 2)", "-- 99\n", -1, "p: getPropRef width [2]\n"},
    {"GetPropRefItself", "  put p.getPropRef(#itself, 1) = p", "-- 1\n", -1, "p: getPropRef itself [1]\n"},
    {"Ilk goes to the interface", "  put p.ilk()", "-- \"ilk:1:0:-:obj\"\n", -1, "p: call ilk\n"},
    {"ReadOnly", "  p.setProp(#locked, 1)", "", 57, "p: setProp locked [] = 1\n"},
    {"FailingCallIsDeclinedSilently", "  put p.nothere()\n  put 1", "", 5, "p: call nothere\n"},
    {"PropertyRead", "  put the width of p", "-- 7\n", -1, "p: getProp width [] me obj\n"},
    // The route: the wrapper takes argument 1's place for the call.
    {"Routed", "  put routeGetProp(7, #width, 5)", "-- 107\n", -1, "p: getProp width [5] me obj\n"},
    {"RoutedDeclinedPutsArgumentBack", "  put routeGetProp(\"seven\", #locked)", "-- \"seven\"\n", -1,
     "p: getProp locked [] me obj\n"},
};

// A vector times a transform is refused; other operators still reach it.
TEST_F(PluginRefs, VectorWithATransform) {
    object.isTransform = true;
    // The empty log matters: the product is refused before the object's own operator handler is
    // asked. Plus, in the next row, does reach it.
    RunRow({"Times", "  put vec * x", "", 5, ""});
    RunRow({"Plus", "  put vec + x", "-- \"add:2:1:obj:obj\"\n", -1, "call add\n"});
}

TEST_F(PluginRefs, PropertyReferenceFromScripts) {
    for (const RefCase &row : kPropRows) RunRow(row);
}

// A property the interface refuses is silent for an ordinary asset, and
// raised for one that says it is a 3D member.
TEST_F(PluginRefs, PropertyFailureRaisedOnlyForA3DAsset) {
    ValueContext *v = &t.ctx->values;
    // Borrowed from the globals table, which keeps the reference, so nothing is released here.
    KvlHandle h = ValueHandle(*IdHashFind(t.state.globals, InternCName("p")));
    // The same reference is used both times with only the switch changed, so the asset has to be
    // asked when the failure happens.
    for (bool threeD : {false, true}) {
        props.isAsset3D = threeD;
        ScriptValue value = VoidValue();
        // Returns 0 in both passes; the error number alone tells a silent failure from a raised
        // one.
        EXPECT_EQ(kAssetPropRefMethods.property(v, h, 0, InternCName("locked"), &value), 0);
        EXPECT_EQ(v->errorNumber, threeD ? 61 : 0) << threeD;
        // Clears what the raised error left behind, so that it does not reach TearDown.
        v->errorNumber = 0;
        v->state = kStateRun;
        ReleaseAndClearValue(v, &v->errorValue);
    }
}

// The dot property of a plug-in object asks for a property reference; one
// left null is the object itself.
TEST_F(PluginRefs, DotPropertyIsAReference) {
    ValueContext *v = &t.ctx->values;
    KvlHandle h = ValueHandle(*IdHashFind(t.state.globals, InternCName("x")));
    // The baseline for the object's own count, which is separate from the count the test interface
    // keeps.
    const int32_t count = ObjectHeaderOf(h)->refCount;
    ScriptValue out = VoidValue();
    ASSERT_EQ(kPluginObjectRefMethods.dotProperty(v, h, InternCName("deep"), &out), 1);
    EXPECT_EQ(out.type, kValueInteger);
    EXPECT_EQ(ValueInt(out), 99);
    // The integer left in out by the first call holds no reference, so the variable can be used
    // again without a release.
    ASSERT_EQ(kPluginObjectRefMethods.dotProperty(v, h, InternCName("itself"), &out), 1);
    EXPECT_EQ(out.type, kValueObject);
    EXPECT_EQ(ValueHandle(out), h);
    // When the object itself is the answer it comes with a new reference, which the release below
    // gives back.
    EXPECT_EQ(ObjectHeaderOf(h)->refCount, count + 1);
    ReleaseValue(v, out);
    EXPECT_EQ(kPluginObjectRefMethods.dotProperty(v, h, InternCName("locked"), &out), 0);
    // Each dot access asks the interface exactly once, with an empty index list, the refused one
    // included.
    EXPECT_EQ(object.log,
              (std::vector<std::string>{"getPropRef deep []", "getPropRef itself []", "getPropRef locked []"}));
    EXPECT_EQ(ObjectHeaderOf(h)->refCount, count);
}

TEST_F(PluginRefs, ReferenceServicesAddTheirReferences) {
    ValueContext *v = &t.ctx->values;
    auto *iface = reinterpret_cast<SnvUnknown *>(&object);
    // All counts below are measured from here, as the fixture's wrapper already holds this object.
    const int32_t refs = object.refs;
    ScriptValue made = VoidValue();
    ASSERT_EQ(PluginMakeObjectRef(v, iface, &made), SNV_OK);
    // The service adds a reference of its own. MakePluginObjectRefValue, which it can be mistaken
    // for, takes over the caller's instead.
    EXPECT_EQ(object.refs, refs + 1);
    EXPECT_TRUE(PluginIsObjectRef(&made));
    SnvUnknown *back = nullptr;
    ASSERT_EQ(PluginValueToObjectRef(&made, &back), SNV_OK);
    EXPECT_EQ(back, iface);
    // One for the wrapper and one for the pointer just returned, which the caller has to release.
    EXPECT_EQ(object.refs, refs + 2);
    back->methods->release(back);
    // The two kinds of reference are not interchangeable: the wrong one gives an error and a null
    // pointer, and no reference is added.
    EXPECT_EQ(PluginValueToAssetPropRef(&made, &back), SNV_E_PROPREF_EXPECTED);
    EXPECT_EQ(back, nullptr);
    ScriptValue number = IntegerValue(3);
    EXPECT_EQ(PluginValueToObjectRef(&number, &back), SNV_E_OBJECTREF_EXPECTED);
    EXPECT_FALSE(PluginIsObjectRef(&number));
    ReleaseValue(v, made);
    EXPECT_EQ(object.refs, refs);

    // The same round trip for the other kind, which PluginIsObjectRef must not accept.
    ASSERT_EQ(PluginMakeAssetPropRef(v, iface, &made), SNV_OK);
    ASSERT_EQ(PluginValueToAssetPropRef(&made, &back), SNV_OK);
    EXPECT_EQ(back, iface);
    back->methods->release(back);
    EXPECT_FALSE(PluginIsObjectRef(&made));
    ReleaseValue(v, made);
    EXPECT_EQ(object.refs, refs);
}

// A method with more arguments than fit the call's own array needs a block
// for them; without memory for it the method is declined and nothing is
// raised, and the plug-in is not called.
TEST_F(PluginRefs, MethodWithoutRoomForItsArgumentsIsDeclined) {
    ValueContext *v = &t.ctx->values;
    auto *iface = reinterpret_cast<SnvUnknown *>(&object);
    const int32_t refs = object.refs;
    // The wrapper made next takes over one reference, so it gets its own here and the fixture's x
    // keeps the one it has.
    AddRef(&object);
    ScriptValue wrapper = VoidValue();
    ASSERT_NE(MakePluginObjectRefValue(v, iface, &wrapper), nullptr);
    // The wrapper and nine integers make up the ten arguments, with the object first as in a call
    // from a script.
    ScriptValue args[10];
    args[0] = wrapper;
    for (int32_t i = 1; i < 10; ++i) args[i] = IntegerValue(i);
    // Makes room on the value stack beforehand, so that growing it does not use up the failing
    // allocation meant for the argument block.
    ASSERT_TRUE(GrowValueStack(v, 64 * static_cast<int32_t>(sizeof(ScriptValue))));
    const int32_t top = v->stackTop;
    // The first pass has memory and shows that the call works with these arguments; only then does
    // the declined call in the second pass mean anything.
    for (bool starved : {false, true}) {
        object.log.clear();
        ScriptValue result = VoidValue();
        int32_t error = -1;
        // Makes the next allocation fail. It is switched off again right after the call, so that
        // the checks and releases run normally.
        if (starved) KvlSetAllocFailAt(1);
        int32_t ran = SendMessageToObject(t.ctx, ValueHandle(wrapper), InternCName("wide"), 10, args, &result, &error);
        KvlSetAllocFailAt(0);
        EXPECT_EQ(ran, starved ? 0 : 1) << starved;
        // It started at -1, so the 0 was written by the call: the starved call is declined but not
        // reported as an error.
        EXPECT_EQ(error, 0) << starved;
        EXPECT_EQ(object.log, starved ? std::vector<std::string>{} : std::vector<std::string>{"call wide"}) << starved;
        // The stack must be back where it was in both cases, also when the call gave up before
        // reaching the plug-in.
        EXPECT_EQ(v->stackTop, top) << starved;
        EXPECT_EQ(v->errorNumber, 0) << starved;
        ReleaseValue(v, result);
    }
    ReleaseValue(v, wrapper);
    EXPECT_EQ(object.refs, refs);
}

} // namespace
