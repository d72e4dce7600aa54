// Hand-assembled handlers run through both dispatchers: every row must give
// its result and error under the fast loop and under the handler table.
#include <functional>
#include <gtest/gtest.h>

#include "tests/parlo_engine/engine_fixture.h"

namespace {

using Builder = std::function<std::vector<HandlerSpec>(TestEngine &)>;

// Checks the interpreter by its visible effects: the printed result, the error told to the host,
// the number of polls, and the stack and depth left behind. Cases() pairs each handler builder
// with what it must give, and RunCase runs one case in a fresh engine under one dispatcher and
// returns an Outcome for InterpCases to compare. Builders take the engine as a parameter because
// names are interned in its context, so they run after Start. The Interp tests run several scripts
// in one engine and reset results, reports and poll counts themselves where an old value would
// hide a failure.
struct Case {
    const char *name;
    Builder build;
    const char *result; // `the result` printed after the run
    int32_t error;      // the runtime error reported to the host, 0 none
};

// The handler body ends by returning the value on top of the stack.
Assembler &Return(TestEngine &t, Assembler &a) { return a.Command(kOpCallBuiltin, t.Name("return"), 1).Op(kOpReturn); }

// Wraps an expression body into a script with the single handler `main`, which returns whatever
// the body leaves on top. The body is captured by value because the builder is called long after
// Expr has returned.
Builder Expr(std::function<void(TestEngine &, Assembler &)> body) {
    return [body](TestEngine &t) {
        Assembler a;
        body(t, a);
        Return(t, a);
        return std::vector<HandlerSpec>{{"main", a.Bytes()}};
    };
}

// `x` is pushed first and is the left operand: Binary(-7, 2, kOpDivide) computes -7 / 2, which is
// cut to -3.
Builder Binary(int32_t x, int32_t y, uint8_t op) {
    return Expr([=](TestEngine &, Assembler &a) { a.Int(x).Int(y).Op(op); });
}

// Built once, on the first call. Handler 0 of each case is the one that is run, so `main` comes
// first where a case has several handlers.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"AddWraps", Binary(2147483647, 1, kOpAdd), "-2147483648", 0},
        {"SubtractWraps", Binary(-2147483647 - 1, 1, kOpSubtract), "2147483647", 0},
        {"MultiplyWraps", Binary(65536, 65536, kOpMultiply), "0", 0},
        {"DivideTruncates", Binary(-7, 2, kOpDivide), "-3", 0},
        {"ModuloSignOfLeft", Binary(-7, 2, kOpModulo), "-1", 0},
        {"ModuloNegativeRight", Binary(5, -3, kOpModulo), "2", 0},
        {"ModuloNegativeLeft", Binary(-5, 3, kOpModulo), "-2", 0},
        {"DivideByZero", Binary(7, 0, kOpDivide), "<Void>", 6},
        {"ModuloByZero", Binary(7, 0, kOpModulo), "0", 0},
        {"MinDivideMinusOne", Binary(-2147483647 - 1, -1, kOpDivide), "-2147483648", 0},
        {"MinModuloMinusOne", Binary(-2147483647 - 1, -1, kOpModulo), "0", 0},
        {"Less", Binary(3, 4, kOpLess), "1", 0},
        {"LessEqualFalse", Binary(4, 3, kOpLessEqual), "0", 0},
        {"NotEqual", Binary(4, 3, kOpNotEqual), "1", 0},
        {"Equal", Binary(4, 4, kOpEqual), "1", 0},
        {"Greater", Binary(4, 3, kOpGreater), "1", 0},
        {"GreaterEqualFalse", Binary(3, 4, kOpGreaterEqual), "0", 0},
        {"AndIntegers", Binary(3, 0, kOpAnd), "0", 0},
        {"OrIntegers", Binary(0, -2, kOpOr), "1", 0},
        {"NegateInteger", Expr([](TestEngine &, Assembler &a) { a.Int(5).Op(kOpNegate); }), "-5", 0},
        {"NotZero", Expr([](TestEngine &, Assembler &a) { a.Int(0).Op(kOpNot); }), "1", 0},
        {"SwapThenSubtract", Expr([](TestEngine &, Assembler &a) { a.Int(2).Int(10).Op(kOpSwap).Op(kOpSubtract); }),
         "8", 0},
        {"CopyBelowTop",
         Expr([](TestEngine &, Assembler &a) { a.Int(3).Int(4).Op(kOpCopy, 1).Op(kOpMultiply).Op(kOpAdd); }), "15", 0},
        {"PopValues", Expr([](TestEngine &, Assembler &a) { a.Int(9).Int(1).Int(2).Op(kOpPopValues, 2); }), "9", 0},
        {"PushShortAndLong",
         Expr([](TestEngine &, Assembler &a) { a.Form(0xAE, 0xFFFE).Form(0xEF, 100000).Op(kOpAdd); }), "99998", 0},
        {"PushByteSignExtends", Expr([](TestEngine &, Assembler &a) { a.Form(0x81, 0x01FF); }), "-1", 0},
        {"FloatConstant", Expr([](TestEngine &, Assembler &a) { a.Form(0xF1, 0x3FC00000u).Int(2).Op(kOpMultiply); }),
         "3.0000", 0},
        {"LoopSumsToFiftyFive",
         [](TestEngine &t) {
             Assembler a;
             // Local 0 is the counter `i`, local 1 the sum `s`.
             a.Int(0).Op(kOpSetLocal, 0).Int(0).Op(kOpSetLocal, 1);
             // The test comes before the step, so the last pass starts with i at 9 and the loop
             // ends when i is 10.
             a.Label("top").Op(kOpGetLocal, 0).Int(10).Op(kOpLess).Jump(kOpJumpIfFalse, "end");
             a.Op(kOpGetLocal, 0).Int(1).Op(kOpAdd).Op(kOpSetLocal, 0);
             // `i` was raised before this, so the values added are 1 to 10, which make 55.
             a.Op(kOpGetLocal, 1).Op(kOpGetLocal, 0).Op(kOpAdd).Op(kOpSetLocal, 1);
             a.Jump(kOpJumpBack, "top");
             a.Label("end").Op(kOpGetLocal, 1);
             Return(t, a);
             HandlerSpec h{"main", a.Bytes()};
             // The code uses locals by index only. These names give the handler its two slots, in
             // the same order.
             h.locals = {"i", "s"};
             return std::vector<HandlerSpec>{h};
         },
         "55", 0},
        // Each width of the operand opcodes decodes its own operand bytes.
        {"EveryOperandWidthDecodes",
         [](TestEngine &t) {
             // The forms differ in operand size: one byte for 0x53, two for 0x93 and four for
             // 0xD5, for example. A jump distance counts from the start of the jump itself, so it
             // includes the jump's own bytes.
             Assembler a;
             a.Form(0xC1, 0x105).Form(0x92, 0);                    // i = 5: the low byte counts
             a.Form(0x86, 7).Form(0xD2, 1);                        // s = 7
             a.Form(0x8C, 0).Form(0xCC, 1).Op(kOpAdd);             // 12
             // 0xA4 with 0 copies the top value, so the multiplication squares it: 12 * 12 is 144.
             a.Form(0xA4, 0).Op(kOpMultiply);                      // 144
             // Leaves the 144 on top again; a pop that read its count wrongly would lose it or
             // leave the 1.
             a.Int(1).Form(0xE5, 1);                               // pushed, popped
             // The distance 6 is the jump (2 bytes), the push of 1000 (3) and the add (1). Had the
             // jump gone wrong, the 1000 would show in the result.
             a.Form(0x53, 6).Form(0xAE, 1000).Op(kOpAdd);          // skipped
             // Jumps because the 0 pushed here is false. The four-byte operand makes this jump 5
             // bytes long, so the distance is 5 + 3 + 1 = 9.
             a.Int(0).Form(0xD5, 9).Form(0xAE, 1000).Op(kOpAdd);   // skipped
             // The same with a two-byte operand: 3 + 3 + 1 = 7.
             a.Form(0x93, 7).Form(0xAE, 1000).Op(kOpAdd);          // skipped
             // The 144 still on the stack goes into `s`, then `i` is set to 3 for three passes of
             // the loop.
             a.Form(0x92, 1).Int(3).Form(0x52, 0);                 // s = 144, i = 3
             // The distance 21 covers this jump (2), the two lines of the body (7 each) and the
             // jump back (5).
             a.Form(0x4C, 0).Form(0x55, 21);                       // while i
             a.Form(0x4C, 0).Int(1).Op(kOpSubtract).Form(0x52, 0); //   i = i - 1
             a.Form(0x4C, 1).Int(1).Op(kOpAdd).Form(0x52, 1);      //   s = s + 1
             // Back over the body (14), the jump if false (2) and the read of `i` (2), which is 18
             // bytes, to the test of `i`.
             a.Form(0xD4, 18);
             // Three passes have added 1 each to 144, so `s` is 147.
             a.Form(0xCC, 1);
             Return(t, a);
             HandlerSpec h{"main", a.Bytes()};
             h.locals = {"i", "s"};
             return std::vector<HandlerSpec>{h};
         },
         "147", 0},
        // An integer result stored straight into a local releases what the
        // local held; a test jumps on by either form of the jump if false.
        {"ResultIntoLocalAndTestThenJump",
         [](TestEngine &t) {
             Assembler a;
             // Puts a list into the local, so that the next store has an object to release. If it
             // did not, the block count in the test would be off.
             a.Int(1).Function(kOpBuildList, 0, 1).Form(0x52, 0); // x = [1]
             a.Int(2).Int(3).Op(kOpAdd).Form(0x52, 0);            // x = 5
             // Pushes the 5 that the additions below work on; only the middle one runs, which
             // gives 1005.
             a.Form(0x4C, 0);
             // 4 < 3 is false, so the jump of 6 bytes passes over the push and the add.
             a.Int(4).Int(3).Op(kOpLess).Form(0x55, 6).Form(0xAE, 1000).Op(kOpAdd); // skipped
             // 3 < 4 is true, so nothing is skipped and 1000 is added.
             a.Int(3).Int(4).Op(kOpLess).Form(0x55, 6).Form(0xAE, 1000).Op(kOpAdd); // run
             // The longer form of the jump takes one byte more, hence 7 and not 6.
             a.Int(4).Int(3).Op(kOpLess).Form(0x95, 7).Form(0xAE, 1000).Op(kOpAdd); // skipped
             Return(t, a);
             HandlerSpec h{"main", a.Bytes()};
             h.locals = {"x"};
             return std::vector<HandlerSpec>{h};
         },
         "1005", 0},
        {"JumpIfFalseOnText",
         [](TestEngine &t) {
             Assembler a;
             // Joining a symbol and a number makes a text, which the jump can't take as a
             // condition: error 7.
             a.Op(kOpPushSymbol, t.Name("x")).Op(kOpPushInteger, 1).Op(kOpConcat).Jump(kOpJumpIfFalse, "end");
             // The label is the very next instruction, so a taken and an untaken jump would both
             // return 1. Only the error gives <Void>.
             a.Label("end").Int(1);
             Return(t, a);
             return std::vector<HandlerSpec>{{"main", a.Bytes()}};
         },
         "<Void>", 7},
        {"GlobalStoreAndRead", Expr([](TestEngine &t, Assembler &a) {
             // The global keeps the 41 after the store has taken it off the stack; reading it back
             // and adding 1 gives 42.
             a.Int(41).Op(kOpSetGlobal, t.Name("g")).Op(kOpGetGlobal, t.Name("g")).Int(1).Op(kOpAdd);
         }),
         "42", 0},
        {"CachedGlobalSharesTheSlot", Expr([](TestEngine &t, Assembler &a) {
             // Written through the cached form and read once through each form. Both must see the
             // same 8 for the sum to be 16.
             a.Int(8)
                 .Op(kOpSetCachedGlobal, t.Name("h"))
                 .Op(kOpGetGlobal, t.Name("h"))
                 .Op(kOpGetCachedGlobal, t.Name("h"));
             a.Op(kOpAdd);
         }),
         "16", 0},
        {"NamedVariableMadeAndRead",
         Expr([](TestEngine &t, Assembler &a) { a.Int(5).Op(kOpSetNamed, t.Name("v")).Op(kOpGetNamed, t.Name("v")); }),
         "5", 0},
        {"MissingVariableIsVoid", Expr([](TestEngine &t, Assembler &a) { a.Op(kOpGetGlobal, t.Name("nothing")); }),
         "<Void>", 0},
        {"CommandCallSetsTheResult",
         [](TestEngine &t) {
             Assembler main, five;
             // `main` returns no value itself, so the 5 seen afterwards is what `five` left as the
             // result.
             main.Command(kOpCallByName, t.Name("five"), 0).Op(kOpReturn);
             five.Int(5);
             Return(t, five);
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, {"five", five.Bytes()}};
         },
         "5", 0},
        {"FunctionCallLeavesItsValue",
         [](TestEngine &t) {
             Assembler main, five;
             // The 100 waits on the stack during the call. The callee must take nothing below its
             // own arguments and leave exactly one value: 100 + 5.
             main.Int(100).Function(kOpCallByName, t.Name("five"), 0).Op(kOpAdd);
             Return(t, main);
             five.Int(5);
             Return(t, five);
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, {"five", five.Bytes()}};
         },
         "105", 0},
        {"ReturnWithoutValueKeepsTheResult",
         [](TestEngine &t) {
             Assembler main, five, none;
             // Local calls name handlers by index: 1 is `five`, 2 is `none`. The second returns
             // without a value and must not wipe out the 5.
             main.Command(kOpCallLocal, 1, 0).Command(kOpCallLocal, 2, 0).Op(kOpReturn);
             five.Int(5);
             Return(t, five);
             none.Op(kOpReturn);
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, {"five", five.Bytes()}, {"none", none.Bytes()}};
         },
         "5", 0},
        {"FunctionCallOfValuelessHandlerGivesVoid",
         [](TestEngine &t) {
             Assembler main, none;
             // A function call has to leave a value even if the handler gave none, or the `return`
             // after it would have no argument. It gets void.
             main.Function(kOpCallLocal, 1, 0);
             Return(t, main);
             none.Op(kOpReturn);
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, {"none", none.Bytes()}};
         },
         "<Void>", 0},
        // A local call whose first argument is an object offers the object
        // the message first: a list answers `count` itself, and passes on a
        // name it does not know to the handler.
        {"LocalCallWithListArgumentRunsTheHandler",
         [](TestEngine &t) {
             Assembler main, echo;
             // The list is offered `echo` first and does not know it, so handler 1 runs with the
             // list as its argument.
             main.Int(1).Function(kOpBuildList, 0, 1).Function(kOpCallLocal, 1, 1);
             Return(t, main);
             echo.Op(kOpGetArgument, 0);
             Return(t, echo);
             HandlerSpec es{"echo", echo.Bytes()};
             es.args = {"x"};
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, es};
         },
         "[1]", 0},
        {"LocalCallNamedLikeAListMethodGoesToTheList",
         [](TestEngine &t) {
             Assembler main, count;
             // The handler would answer 99. The result 2 is the length of [5, 6], so the list
             // answered and the handler did not run.
             main.Int(5).Int(6).Function(kOpBuildList, 0, 2).Function(kOpCallLocal, 1, 1);
             Return(t, main);
             count.Int(99);
             Return(t, count);
             HandlerSpec cs{"count", count.Bytes()};
             cs.args = {"x"};
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, cs};
         },
         "2", 0},
        {"MissingArgumentsArePaddedWithVoid",
         [](TestEngine &t) {
             Assembler main, f;
             // One argument goes to a handler that declares three, so `b` and `c` are filled with
             // void.
             main.Int(7).Function(kOpCallLocal, 1, 1);
             Return(t, main);
             // paramCount * 10 + (c is void) + a
             f.Function(kOpCallBuiltin, t.Name("paramCount"), 0).Int(10).Op(kOpMultiply);
             // `not` of the void in `c` gives 1. With one argument passed and `a` at 7 the sum is
             // 1 * 10 + 1 + 7 = 18.
             f.Op(kOpGetArgument, 2).Op(kOpNot).Op(kOpAdd).Op(kOpGetArgument, 0).Op(kOpAdd);
             Return(t, f);
             HandlerSpec fs{"f", f.Bytes()};
             fs.args = {"a", "b", "c"};
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, fs};
         },
         "18", 0},
        {"ExtraArgumentsReachedByParam",
         [](TestEngine &t) {
             Assembler main, f;
             // Five arguments go to a handler with three parameters; the 9 is the fifth.
             main.Int(1).Int(2).Int(3).Int(4).Int(9).Function(kOpCallLocal, 1, 5);
             Return(t, main);
             f.Function(kOpCallBuiltin, t.Name("paramCount"), 0).Int(10).Op(kOpMultiply);
             // The fifth argument has no name but is still on the stack, so `param` finds it: 5 *
             // 10 + 9 = 59.
             f.Int(5).Function(kOpCallBuiltin, t.Name("param"), 1).Op(kOpAdd);
             Return(t, f);
             HandlerSpec fs{"f", f.Bytes()};
             fs.args = {"a", "b", "c"};
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, fs};
         },
         "59", 0},
        {"ArgumentsAreTheCallersValues",
         [](TestEngine &t) {
             Assembler main, f;
             main.Int(6).Int(7).Function(kOpCallLocal, 1, 2);
             Return(t, main);
             // Argument 0 is the value pushed first, so this is 6 - 7 and not 7 - 6.
             f.Op(kOpGetArgument, 0).Op(kOpGetArgument, 1).Op(kOpSubtract);
             Return(t, f);
             HandlerSpec fs{"f", f.Bytes()};
             fs.args = {"a", "b"};
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, fs};
         },
         "-1", 0},
        {"BuiltinByWordSignature",
         Expr([](TestEngine &t, Assembler &a) { a.Int(6).Int(7).Function(kOpCallBuiltin, t.Name("multiplyTwo"), 2); }),
         "42", 0},
        {"BuiltinWordSignatureTruncatesFloats", Expr([](TestEngine &t, Assembler &a) {
             // The float is cut to 6 before the built-in sees it. Rounding would give 14,
             // multiplying as floats 13.4.
             a.Form(0xF1, 0x40D66666u).Int(2).Function(kOpCallBuiltin, t.Name("multiplyTwo"), 2); // 6.7 * 2
         }),
         "12", 0},
        {"BuiltinArgumentCountChecked",
         Expr([](TestEngine &t, Assembler &a) { a.Int(6).Function(kOpCallBuiltin, t.Name("multiplyTwo"), 1); }),
         "<Void>", 22},
        {"BuiltinIntegerExpected", Expr([](TestEngine &t, Assembler &a) {
             // The argument count is right, but a symbol can't become the integer that the
             // signature asks for.
             a.Int(6).Op(kOpPushSymbol, t.Name("x")).Function(kOpCallBuiltin, t.Name("multiplyTwo"), 2);
         }),
         "<Void>", 7},
        {"CommandCalledAsFunction",
         Expr([](TestEngine &t, Assembler &a) { a.Int(1).Function(kOpCallBuiltin, t.Name("put"), 1); }), "<Void>", 28},
        {"FunctionCalledAsCommand",
         [](TestEngine &t) {
             Assembler a;
             // `seven` gives a value, and a command call has no place for one: error 27.
             a.Command(kOpCallBuiltin, t.Name("seven"), 0).Op(kOpReturn);
             return std::vector<HandlerSpec>{{"main", a.Bytes()}};
         },
         "<Void>", 27},
        {"BuiltinThroughNameResolution",
         Expr([](TestEngine &t, Assembler &a) { a.Function(kOpCallByName, t.Name("seven"), 0).Int(1).Op(kOpAdd); }),
         "8", 0},
        {"UndefinedHandler",
         [](TestEngine &t) {
             Assembler a;
             // Neither a handler nor a built-in has this name, so the whole search fails with
             // error 4.
             a.Command(kOpCallByName, t.Name("noSuchHandler"), 0).Op(kOpReturn);
             return std::vector<HandlerSpec>{{"main", a.Bytes()}};
         },
         "<Void>", 4},
        {"ListMethodOnInteger",
         [](TestEngine &t) {
             Assembler a;
             // `count` is known as a list method, so calling it on an integer gives 106 and not
             // the 4 of an unknown name.
             a.Int(3).Function(kOpCallByName, t.Name("count"), 1);
             Return(t, a);
             return std::vector<HandlerSpec>{{"main", a.Bytes()}};
         },
         "<Void>", 106},
        {"PropertyListMethodOnInteger",
         [](TestEngine &t) {
             Assembler a;
             // The same for a name that belongs to property lists, which has its own error, 107.
             a.Int(3).Op(kOpPushSymbol, t.Name("x")).Function(kOpCallByName, t.Name("getProp"), 2);
             Return(t, a);
             return std::vector<HandlerSpec>{{"main", a.Bytes()}};
         },
         "<Void>", 107},
        {"ErrorTwoHandlersDeepReportedOnce",
         [](TestEngine &t) {
             Assembler main, inner;
             main.Function(kOpCallLocal, 1, 0);
             Return(t, main);
             // The error arises two activations deep and unwinds both. The case test also checks
             // that the host heard of it once.
             inner.Int(1).Int(0).Op(kOpDivide);
             Return(t, inner);
             return std::vector<HandlerSpec>{{"main", main.Bytes()}, {"inner", inner.Bytes()}};
         },
         "<Void>", 6},
        {"TellOfIntegerRefused",
         [](TestEngine &t) {
             Assembler a;
             // An integer can't be the target of a tell, so the run stops at kOpTellBegin with
             // error 56 and the 1 is not returned.
             a.Int(3).Op(kOpTellBegin).Op(kOpTellEnd).Int(1);
             Return(t, a);
             return std::vector<HandlerSpec>{{"main", a.Bytes()}};
         },
         "<Void>", 56},
        {"CallOnTargetWithoutTell",
         [](TestEngine &t) {
             Assembler a;
             // No tell block is open, so the message has no target and fails like an undefined
             // handler.
             a.Int(1).Command(kOpCallOnTarget, t.Name("hello"), 1).Int(2);
             Return(t, a);
             return std::vector<HandlerSpec>{{"main", a.Bytes()}};
         },
         "<Void>", 4},
        {"ListCountMethod", Expr([](TestEngine &t, Assembler &a) {
             a.Int(4).Int(5).Int(6).Function(kOpBuildList, 0, 3);
             // The argument count includes the object that gets the message: 1 means the list
             // alone.
             a.Function(kOpCallMethod, t.Name("count"), 1);
         }),
         "3", 0},
        {"ListGetAtByName", Expr([](TestEngine &t, Assembler &a) {
             a.Int(4).Int(5).Int(6).Function(kOpBuildList, 0, 3).Int(2);
             // Items count from 1, so item 2 of [4, 5, 6] is 5.
             a.Function(kOpCallByName, t.Name("getAt"), 2);
         }),
         "5", 0},
        {"PropListGetProp", Expr([](TestEngine &t, Assembler &a) {
             a.Op(kOpPushSymbol, t.Name("a"))
                 .Int(1)
                 .Op(kOpPushSymbol, t.Name("b"))
                 .Int(2)
                 .Function(kOpBuildPropList, 0, 4);
             // The list was built from four values, which are two pairs of key and value.
             // `getaProp` gets the list and the key #b and finds 2.
             a.Op(kOpPushSymbol, t.Name("b")).Function(kOpCallMethod, t.Name("getaProp"), 2);
         }),
         "2", 0},
        {"PropListPropertyThenGetAt", Expr([](TestEngine &t, Assembler &a) {
             // getProp(plist, #k, 2) reads property k (a list) and then its item 2.
             a.Op(kOpPushSymbol, t.Name("k"))
                 .Int(7)
                 .Int(8)
                 .Function(kOpBuildList, 0, 2)
                 .Function(kOpBuildPropList, 0, 2);
             a.Op(kOpPushSymbol, t.Name("k")).Int(2).Function(kOpCallMethod, t.Name("getProp"), 3);
         }),
         "8", 0},
        {"MethodOnNonObject",
         Expr([](TestEngine &t, Assembler &a) { a.Int(1).Function(kOpCallMethod, t.Name("count"), 1); }), "<Void>", 12},
        // Once freed the printed text of a list twice (a fuzz find).
        {"ContainsOnListTexts", Expr([](TestEngine &, Assembler &a) {
             // The lists are compared as printed texts. "[1, 2]" does not contain "[1]", since a
             // comma follows the 1.
             a.Int(1).Int(2).Function(kOpBuildList, 0, 2).Int(1).Function(kOpBuildList, 0, 1).Op(kOpContains);
         }),
         "0", 0},
        {"ContainsOnEqualListTexts", Expr([](TestEngine &, Assembler &a) {
             a.Int(1).Function(kOpBuildList, 0, 1).Int(1).Function(kOpBuildList, 0, 1).Op(kOpContains);
         }),
         "1", 0},
        // `return` reached from inside a property read (a fuzz find: the
        // values pushed after it were left behind).
        {"ReturnReachedThroughPropertyRead", Expr([](TestEngine &t, Assembler &a) {
             // The property name reaches the `return` built-in with the list as its argument, so
             // the result is [1] and not 5.
             a.Int(1).Function(kOpBuildList, 0, 1).Op(kOpGetObjectProperty, t.Name("return")).Int(5);
         }),
         "[1]", 0},
        {"ListPlusInteger",
         Expr([](TestEngine &, Assembler &a) { a.Int(1).Int(2).Function(kOpBuildList, 0, 2).Int(10).Op(kOpAdd); }),
         "[11, 12]", 0},
    };
    return cases;
}

// What one run left behind. `error` is 0 when nothing was reported, and `answer` is what
// RunBytecode returned.
struct Outcome {
    std::string result;
    int32_t error;
    int32_t hostErrors;
    int32_t answer;
};

// Uses a new engine for each run, so globals and name entries of one run can't help the next. The
// checks are EXPECT and not ASSERT because ASSERT can't be used in a function that returns a
// value.
Outcome RunCase(const Case &c, bool tableOnly) {
    TestEngine t;
    EXPECT_TRUE(t.Start());
    // The -1 values match no expected outcome, so a script that did not install fails the
    // comparison as well.
    Outcome out{"", -1, 0, -1};
    std::vector<HandlerSpec> handlers = c.build(t);
    KvlHandle script = t.Install(handlers);
    EXPECT_NE(script, nullptr) << c.name;
    if (script != nullptr) {
        SetTableDispatchOnly(tableOnly ? 1 : 0);
        out.answer = RunBytecode(t.ctx, 0, script, 0);
        // Restored at once, because the switch is global and would outlive this engine.
        SetTableDispatchOnly(0);
        out.result = t.ResultText();
        // LastError gives -1 when there was no report, while the table writes 0 for that.
        out.error = t.LastError() < 0 ? 0 : t.LastError();
        out.hostErrors = t.HostErrors();
        // Every run leaves the context as it found it.
        EXPECT_EQ(t.ctx->frame.savedFrame, -1) << c.name;
        EXPECT_EQ(t.ctx->values.stackTop, 0) << c.name;
        EXPECT_EQ(t.ctx->depth, 0) << c.name;
    }
    // Must happen before the caller counts blocks, since the engine still holds its own until
    // then.
    t.Stop();
    return out;
}

class InterpCases : public ::testing::TestWithParam<Case> {};

TEST_P(InterpCases, BothDispatchersGiveTheResult) {
    const Case &c = GetParam();
    // A first run interns the case's names in the process-wide symbol table,
    // which lives on; the leak check counts from after it.
    RunCase(c, false);
    size_t before = KvlBlocksInUse();
    for (bool tableOnly : {false, true}) {
        Outcome o = RunCase(c, tableOnly);
        EXPECT_EQ(o.result, c.result) << c.name << (tableOnly ? " (table)" : " (fast)");
        EXPECT_EQ(o.error, c.error) << c.name << (tableOnly ? " (table)" : " (fast)");
        // An error must be reported exactly once, however many handlers it unwinds.
        EXPECT_EQ(o.hostErrors, c.error != 0 ? 1 : 0) << c.name;
        // A run stopped by a runtime error still answers 1; the tests get 0 only after `pass`.
        EXPECT_EQ(o.answer, 1) << c.name;
    }
    EXPECT_EQ(KvlBlocksInUse(), before) << c.name;
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, InterpCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ---- Behaviours that need more than one result ----------------------------------

class Interp : public EngineTest {};

TEST_F(Interp, LiteralsOperatorsOnTextsAndFloats) {
    struct Row {
        // The body pushes these by their position in the row's own list.
        std::vector<LiteralImage> literals;
        std::function<void(Assembler &)> body;
        const char *result;
    };
    LiteralImage two{kValueOldString, 0, "2", 1, 0}, a{kValueOldString, 0, "a", 1, 0}, b{kValueOldString, 0, "b", 1, 0};
    LiteralImage three{kValueOldString, 0, "3", 1, 0}, empty{kValueOldString, 0, "", 0, 0};
    // The float literal carries its value in the last field and has no text.
    LiteralImage half{kValueOldFloat, 0, nullptr, 0, 0.1};
    // Texts that look like numbers count as floats, so 1 + "2" prints 3.0000, while 2 * "a" gives
    // 0 without an error. `not` of an empty text is 0, too.
    const std::vector<Row> rows = {
        {{two}, [](Assembler &x) { x.Int(1).Op(kOpPushLiteral, 0).Op(kOpAdd); }, "3.0000"},
        {{}, [](Assembler &x) { x.Int(1).Op(kOpPushInteger, 0).Op(kOpNot).Op(kOpNot).Op(kOpAdd); }, "1"},
        {{a}, [](Assembler &x) { x.Op(kOpPushLiteral, 0).Int(5).Op(kOpConcat); }, "\"a5\""},
        {{a, b}, [](Assembler &x) { x.Op(kOpPushLiteral, 0).Op(kOpPushLiteral, 1).Op(kOpConcatSpace); }, "\"a b\""},
        {{three}, [](Assembler &x) { x.Op(kOpPushLiteral, 0).Int(3).Op(kOpEqual); }, "1"},
        {{empty}, [](Assembler &x) { x.Op(kOpPushLiteral, 0).Op(kOpNot); }, "0"},
        {{half}, [](Assembler &x) { x.Op(kOpPushLiteral, 0).Op(kOpPushLiteral, 0).Op(kOpAdd); }, "0.2000"},
        {{a}, [](Assembler &x) { x.Int(2).Op(kOpPushLiteral, 0).Op(kOpMultiply); }, "0"},
    };
    for (bool tableOnly : {false, true}) {
        for (const Row &row : rows) {
            Assembler body;
            row.body(body);
            Return(t, body);
            // Each row installs another script with a handler `main`. They don't get in each
            // other's way, as the run starts from the handle and not from the name.
            KvlHandle s = t.Install({{"main", body.Bytes()}}, kScriptMovie, row.literals);
            ASSERT_NE(s, nullptr);
            SetTableDispatchOnly(tableOnly);
            RunBytecode(t.ctx, 0, s, 0);
            EXPECT_EQ(t.ResultText(), row.result) << row.result;
            EXPECT_EQ(t.HostErrors(), 0);
        }
    }
}

TEST_F(Interp, ComparisonRulesForMixedValues) {
    // The rows push these by index: 0 is "a", 1 is "b", 2 the empty text, 3 "abc" and 4 "ABC".
    LiteralImage a{kValueOldString, 0, "a", 1, 0}, b{kValueOldString, 0, "b", 1, 0},
        empty{kValueOldString, 0, "", 0, 0};
    LiteralImage abc{kValueOldString, 0, "abc", 3, 0}, big{kValueOldString, 0, "ABC", 3, 0};
    struct Row {
        std::function<void(Assembler &)> body;
        const char *result;
    };
    // `unset` is never given a value, so reading it pushes void.
    int32_t sa = t.Name("a"), none = t.Name("unset");
    // Void equals 0 but not the empty text. The symbol #a is not equal to the text "a" and yet is
    // less than "b". Texts compare without regard to case, so "abc" equals "ABC".
    const std::vector<Row> rows = {
        {[none](Assembler &x) { x.Op(kOpGetGlobal, none).Op(kOpPushZero).Op(kOpEqual); }, "1"},
        {[none](Assembler &x) { x.Op(kOpGetGlobal, none).Op(kOpPushLiteral, 2).Op(kOpEqual); }, "0"},
        {[sa](Assembler &x) { x.Op(kOpPushSymbol, sa).Op(kOpPushLiteral, 0).Op(kOpEqual); }, "0"},
        {[sa](Assembler &x) { x.Op(kOpPushSymbol, sa).Op(kOpPushLiteral, 1).Op(kOpLess); }, "1"},
        {[](Assembler &x) { x.Op(kOpPushLiteral, 3).Op(kOpPushLiteral, 4).Op(kOpEqual); }, "1"},
        {[](Assembler &x) { x.Op(kOpPushLiteral, 0).Op(kOpPushLiteral, 1).Op(kOpGreaterEqual); }, "0"},
        {[](Assembler &x) { x.Op(kOpPushLiteral, 3).Op(kOpPushLiteral, 1).Op(kOpContains); }, "1"},
        {[](Assembler &x) { x.Op(kOpPushLiteral, 3).Op(kOpPushLiteral, 1).Op(kOpStarts); }, "0"},
        {[](Assembler &x) { x.Op(kOpPushLiteral, 3).Op(kOpPushLiteral, 0).Op(kOpStarts); }, "1"},
    };
    for (const Row &row : rows) {
        Assembler body;
        row.body(body);
        Return(t, body);
        KvlHandle s = t.Install({{"main", body.Bytes()}}, kScriptMovie, {a, b, empty, abc, big});
        ASSERT_NE(s, nullptr);
        RunBytecode(t.ctx, 0, s, 0);
        EXPECT_EQ(t.ResultText(), row.result);
        EXPECT_EQ(t.HostErrors(), 0);
    }
}

TEST_F(Interp, LiteralMadeOnceAndShared) {
    LiteralImage text{kValueOldString, 0, "shared", 6, 0};
    Assembler a;
    // Pushes the same literal twice and keeps each in a global, so that both values can be
    // inspected after the run.
    a.Op(kOpPushLiteral, 0).Op(kOpSetGlobal, t.Name("x")).Op(kOpPushLiteral, 0).Op(kOpSetGlobal, t.Name("y"));
    a.Op(kOpReturn);
    KvlHandle s = t.Install({{"main", a.Bytes()}}, kScriptMovie, {text});
    ASSERT_NE(s, nullptr);
    RunBytecode(t.ctx, 0, s, 0);
    ScriptValue *x = GlobalSlot(t.ctx, InternCName("x"), 0);
    ScriptValue *y = GlobalSlot(t.ctx, InternCName("y"), 0);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->type, uint32_t{kValueString});
    // Equal data means one object in both globals, not two texts that happen to be alike.
    EXPECT_EQ(x->data, y->data);
    EXPECT_EQ(ObjectHeaderOf(ValueHandle(*x))->refCount, 3); // the table's and the two globals'
}

TEST_F(Interp, HiddenInnerErrorIsSilentAndOuterGoesOn) {
    Assembler inner, main;
    inner.Int(1).Int(0).Op(kOpDivide);
    Return(t, inner);
    // The script is both a movie script, so that `main` can find `inner` by name, and hidden,
    // which is what keeps its error silent.
    KvlHandle hidden = t.Install({{"inner", inner.Bytes()}}, kScriptMovie | kScriptHidden, {}, 5);
    ASSERT_NE(hidden, nullptr);
    // `inner` fails with a division by zero. Only that handler ends; `main` goes on after the call
    // and returns 9.
    main.Command(kOpCallByName, t.Name("inner"), 0).Int(9);
    Return(t, main);
    KvlHandle s = t.Install({{"main", main.Bytes()}}, kScriptMovie, {}, 6);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RunBytecode(t.ctx, 0, s, 0), 1);
    EXPECT_EQ(t.ResultText(), "9");
    EXPECT_EQ(t.HostErrors(), 0);
    EXPECT_TRUE(t.alertValues.empty());
    // The silent error must also be cleared, or later code would take it for its own.
    EXPECT_EQ(t.ctx->values.errorNumber, 0);
}

TEST_F(Interp, ErrorValueReachesTheAlertOnce) {
    Assembler a;
    a.Command(kOpCallByName, t.Name("undefinedThing"), 0).Op(kOpReturn);
    KvlHandle s = t.Install({{"main", a.Bytes()}});
    RunBytecode(t.ctx, 0, s, 0);
    // Exactly one alert, whose value is the missing name printed as a symbol.
    ASSERT_EQ(t.alertValues.size(), 1u);
    EXPECT_EQ(t.alertValues[0], "#undefinedThing");
    EXPECT_EQ(t.HostErrors(), 1);
}

TEST_F(Interp, NestingBoundRaises112WithoutAlert) {
    Assembler a;
    // The handler calls itself without end, so only the nesting bound can stop it.
    a.Command(kOpCallLocal, 0, 0).Op(kOpReturn);
    KvlHandle s = t.Install({{"deep", a.Bytes()}});
    ASSERT_NE(s, nullptr);
    RunBytecode(t.ctx, 0, s, 0);
    EXPECT_EQ(t.LastError(), 112);
    EXPECT_EQ(t.HostErrors(), 1);
    // Error 112 is reported to the host but shows no alert, unlike the undefined handler above.
    EXPECT_TRUE(t.alertValues.empty());
    EXPECT_EQ(t.ctx->values.stackTop, 0);
    EXPECT_EQ(t.ctx->depth, 0);
}

TEST_F(Interp, StopKeyEndsLoopWithErrorOneAndNoAlert) {
    Assembler a;
    // The push and the pop cancel out, so the stack does not grow and the loop would run forever
    // without the stop key.
    a.Label("top").Int(1).Op(kOpPopValues, 1).Jump(kOpJumpBack, "top");
    KvlHandle s = t.Install({{"spin", a.Bytes()}});
    ASSERT_NE(s, nullptr);
    for (bool tableOnly : {false, true}) {
        // Poll count and reports are cleared for each dispatcher. Otherwise the second run would
        // stop at its first poll, and LastError could show the first run's error.
        t.polls = 0;
        t.abortAfterPolls = 5;
        t.reports.clear();
        SetTableDispatchOnly(tableOnly);
        RunBytecode(t.ctx, 0, s, 0);
        EXPECT_EQ(t.LastError(), 1);
        EXPECT_EQ(t.polls, 5); // once on entry, then on every backward jump
        EXPECT_TRUE(t.alertValues.empty());
        EXPECT_EQ(t.ctx->values.stackTop, 0);
    }
}

// Calls and returns poll like the loop head: once when the run starts, once
// when each callee is entered and once when each caller goes on. A stop in
// the middle of a call unwinds both activations.
TEST_F(Interp, CallsAndReturnsPollForTheStopKey) {
    Assembler main, twice;
    main.Int(0);
    // Adds up twice(0), twice(1) and twice(2): 0 + 2 + 4 = 6.
    for (int i = 0; i < 3; ++i) main.Int(i).Function(kOpCallLocal, 1, 1).Op(kOpAdd);
    Return(t, main);
    twice.Op(kOpGetArgument, 0).Int(2).Op(kOpMultiply);
    Return(t, twice);
    HandlerSpec inner{"twice", twice.Bytes()};
    inner.args = {"n"};
    KvlHandle s = t.Install({{"main", main.Bytes()}, inner});
    ASSERT_NE(s, nullptr);
    for (bool tableOnly : {false, true}) {
        const char *mode = tableOnly ? " (table)" : " (fast)";
        SetTableDispatchOnly(tableOnly);
        t.polls = 0;
        t.abortAfterPolls = -1;
        t.reports.clear();
        RunBytecode(t.ctx, 0, s, 0);
        EXPECT_EQ(t.ResultText(), "6") << mode;
        // One poll at the start and two for each of the three calls: 1 + 3 * 2 = 7.
        EXPECT_EQ(t.polls, 7) << mode;
        EXPECT_EQ(t.HostErrors(), 0) << mode;

        t.polls = 0;
        // Poll 1 is the start, 2 the first entry of `twice`, 3 the return to `main` and 4 the next
        // entry.
        t.abortAfterPolls = 4; // the second entry of the callee
        RunBytecode(t.ctx, 0, s, 0);
        EXPECT_EQ(t.LastError(), 1) << mode;
        EXPECT_EQ(t.polls, 4) << mode;
        EXPECT_EQ(t.ctx->values.stackTop, 0) << mode;
        EXPECT_EQ(t.ctx->depth, 0) << mode;
        // The caller's activation must be gone as well as the callee's; -1 means that no frame is
        // saved.
        EXPECT_EQ(t.ctx->frame.savedFrame, -1) << mode;
    }
}

TEST_F(Interp, PassAnswersZeroAbortUnwindsEverything) {
    Assembler main, inner;
    // The rest of `main` would return 1 if the run went on after the inner handler.
    main.Command(kOpCallLocal, 1, 0).Int(1);
    Return(t, main);
    inner.Command(kOpCallBuiltin, t.Name("pass"), 0).Op(kOpReturn);
    KvlHandle s = t.Install({{"main", main.Bytes()}, {"inner", inner.Bytes()}});
    // `pass` in the inner handler ends the outer one too, and the answer 0 tells the caller of the
    // run about it.
    EXPECT_EQ(RunBytecode(t.ctx, 0, s, 0), 0);
    EXPECT_EQ(t.ctx->depth, 0);
    Assembler main2, inner2;
    main2.Command(kOpCallLocal, 1, 0).Int(1);
    Return(t, main2);
    inner2.Command(kOpCallBuiltin, t.Name("abort"), 0).Op(kOpReturn);
    KvlHandle s2 = t.Install({{"main2", main2.Bytes()}, {"inner2", inner2.Bytes()}}, kScriptMovie, {}, 2);
    SetTheResult(t.ctx, IntegerValue(77));
    // `abort` also ends both handlers, but the run answers 1 and nothing is reported to the host.
    EXPECT_EQ(RunBytecode(t.ctx, 0, s2, 0), 1);
    EXPECT_EQ(t.ctx->depth, 0);
    EXPECT_EQ(t.ctx->values.stackTop, 0);
    EXPECT_EQ(t.HostErrors(), 0);
}

TEST_F(Interp, SkipOpcodeDiffersOnlyUnderTheTable) {
    Assembler a;
    // Under the fast loop this opcode has no visible effect and the 4 is returned. Under the
    // handler table it ends the run.
    a.Form(0x5E, 3).Int(4);
    Return(t, a);
    KvlHandle s = t.Install({{"main", a.Bytes()}});
    ASSERT_NE(s, nullptr);
    RunBytecode(t.ctx, 0, s, 0);
    EXPECT_EQ(t.ResultText(), "4");
    SetTableDispatchOnly(1);
    // The first run left 4 as the result, which would hide that the second returns nothing.
    SetTheResult(t.ctx, VoidValue());
    RunBytecode(t.ctx, 0, s, 0);
    EXPECT_EQ(t.ResultText(), "<Void>");
    ASSERT_FALSE(t.reports.empty());
    EXPECT_EQ(t.reports.back().base, 0); // error 0: silent
    EXPECT_EQ(t.HostErrors(), 0);
}

TEST_F(Interp, GuardedRunRestoresTheState) {
    Assembler a;
    a.Int(3);
    Return(t, a);
    KvlHandle s = t.Install({{"main", a.Bytes()}});
    // Puts the context into another state than running, as if the call came in the middle of
    // something else.
    t.ctx->values.state = kStateTrace + 100;
    int32_t final = -1;
    EXPECT_EQ(RunHandlerGuarded(t.ctx, 0, s, 0, &final), 1);
    // `final` receives the state in which the handler ended, while the context gets back the one
    // it had before the call.
    EXPECT_EQ(final, kStateRun);
    EXPECT_EQ(t.ctx->values.state, kStateTrace + 100);
    EXPECT_EQ(t.ResultText(), "3");
}

} // namespace
