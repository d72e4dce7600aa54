// The runtime errors of the script engine by number, with the text each is
// shown with (string resource 2000 + n, resources/strings-parlo-values.txt,
// which the table must match). Units name an error by its kRuntimeError
// constant instead of declaring the number again.
#pragma once

#include <cstdint>

/* clang-format off */
#define PARLO_RUNTIME_ERRORS(X) \
    X(1, StoppedByUser, "Stopped by user") \
    X(2, OutOfMemory, "Out of memory") \
    X(3, OutOfMemoryForString, "Out of memory for string") \
    X(4, HandlerNotDefined, "Handler not defined") \
    X(5, HandlerNotFoundInObject, "Handler not found in object") \
    X(6, CannotDivideByZero, "Cannot divide by zero") \
    X(7, IntegerExpected, "Integer expected") \
    X(8, NumberExpected, "Number expected") \
    X(9, FloatingPointNumberExpected, "Floating point number expected") \
    X(10, StringExpected, "String expected") \
    X(11, SymbolExpected, "Symbol expected") \
    X(12, ObjectExpected, "Object expected") \
    X(13, ListExpected, "List expected") \
    X(14, RectExpected, "Rect expected") \
    X(15, PointExpected, "Point expected") \
    X(16, CastMemberExpected, "Cast member expected") \
    X(17, MediaExpected, "Media expected") \
    X(18, PictureExpected, "Picture expected") \
    X(19, WrongType, "Wrong type") \
    X(20, ZeroParametersExpected, "Zero parameters expected") \
    X(21, OneParameterExpected, "One parameter expected") \
    X(22, TwoParametersExpected, "Two parameters expected") \
    X(23, ThreeParametersExpected, "Three parameters expected") \
    X(24, FourParametersExpected, "Four parameters expected") \
    X(25, WrongNumberOfParameters, "Wrong number of parameters") \
    X(26, MethodNotDefined, "Method not defined") \
    X(27, CommandNotDefined, "Command not defined") \
    X(28, FunctionNotDefined, "Function not defined") \
    X(29, ThisCommandNotAllowedInAMethod, "This command not allowed in a method") \
    X(30, MessageExpected, "Message expected") \
    X(31, TooManyParametersToAnXObject, "Too many parameters to an XObject") \
    X(32, FaultIn, "Fault in ") \
    X(33, NoXCODResourceForXObject, "No XCOD resource for XObject") \
    X(34, XLibFileNotFound, "XLib file not found") \
    X(35, CastMemberNotFound, "Cast member not found") \
    X(36, CastMemberNameExpected, "Cast member name expected") \
    X(37, NotAFieldCastMember, "Not a field cast member") \
    X(38, TextStyleWrong, "Text style wrong") \
    X(39, MenuNotDefined, "Menu not defined") \
    X(40, MenuItemNotDefined, "Menu item not defined") \
    X(41, FrameNotDefined, "Frame not defined") \
    X(42, SpriteNumberWrong, "Sprite number wrong") \
    X(43, AccelOptionWrong, "Accel option wrong") \
    X(44, PaletteNotDefined, "Palette not defined") \
    X(45, SoundNotDefined, "Sound not defined") \
    X(46, SoundOptionWrong, "Sound option wrong") \
    X(47, XCMDNameExpected, "XCMD name expected") \
    X(48, LabelExpected, "Label expected") \
    X(49, MovieNameExpected, "Movie name expected") \
    X(50, VariableNotDefined, "Variable not defined") \
    X(51, ScriptWrong, "Script wrong") \
    X(52, NotADigitalVideoSprite, "Not a digital video sprite") \
    X(53, IndexTooBig, "Index too big") \
    X(54, WindowNotFound, "Window not found") \
    X(55, PropertyNotFound, "Property not found") \
    X(56, CannotPerformTELL, "Cannot perform TELL") \
    X(57, CannotSetThisProperty, "Cannot set this property") \
    X(58, AtLeast2ParametersExpected, "At least 2 parameters expected") \
    X(59, IndexIsNotPositive, "Index is not positive") \
    X(60, IndexOutOfRange, "Index out of range") \
    X(61, ValueOutOfRange, "Value out of range") \
    X(62, ListMustContainInteger, "List must contain integer") \
    X(63, ListCannotBeEmpty, "List cannot be empty") \
    X(64, IntegerOrListExpected, "Integer or list expected") \
    X(65, CastMemberNotABitmapOrNot, "Cast Member not a bitmap or not black and white") \
    X(66, XObjectEntryNotFound, "XObject entry not found") \
    X(67, ScriptCastMemberNotFound, "Script cast member not found") \
    X(68, XObjectCallbackNotSupported, "XObject callback not supported") \
    X(69, PropertyOrValueMissing, "Property or value missing") \
    X(70, MoreThan16XobjectParameters, "More than 16 xobject parameters") \
    X(71, FactoryNameExpected, "Factory name expected") \
    X(72, MovieCastNotFound, "Movie cast not found ") \
    X(73, TooManyParametersToParloAnnex, "Too many parameters to Parlo Annex") \
    X(74, ParloAnnexHandlerRequiresInstance, "Parlo Annex handler requires instance") \
    X(75, AnnexNotFound, "Annex not found") \
    X(76, AnnexNameExpected, "Annex name expected") \
    X(77, AnnexHandlerNameExpected, "Annex handler name expected") \
    X(78, CommaExpectedInAnnexInterface, "Comma expected in Annex interface") \
    X(79, DigitalVideoCastMemberExpected, "Digital video cast member expected") \
    X(80, DigitalVideoCastMemberNotFound, "Digital video cast member not found") \
    X(81, BitmapCastMemberNotFound, "Bitmap cast member not found") \
    X(82, BitmapCastMemberExpected, "Bitmap cast member expected") \
    X(83, SoundCastMemberNotFound, "Sound cast member not found") \
    X(84, SoundCastMemberExpected, "Sound cast member expected") \
    X(85, ButtonCastMemberNotFound, "Button cast member not found") \
    X(86, ButtonCastMemberExpected, "Button cast member expected") \
    X(87, ShapeCastMemberNotFound, "Shape cast member not found") \
    X(88, ShapeCastMemberExpected, "Shape cast member expected") \
    X(89, MovieCastMemberNotFound, "Movie cast member not found") \
    X(90, MovieCastMemberExpected, "Movie cast member expected") \
    X(91, ScriptCastMemberMissing, "Script cast member not found") \
    X(92, ScriptCastMemberExpected, "Script cast member expected") \
    X(93, TransitionCastMemberExpected, "Transition cast member expected") \
    X(94, OnlyFieldCastMembersCanBeUsed, "Only field cast members can be used to create menus") \
    X(95, TooManySymbols, "Too many symbols") \
    X(96, FileCanNotBeClosedSinceAnnexes, "File can not be closed since annexes are in use") \
    X(97, Error, "Error") \
    X(98, FileReadError, "File read error") \
    X(99, FileError, "File error") \
    X(100, ScriptSyntaxError, "Script syntax error") \
    X(101, ScriptRuntimeError, "Script runtime error") \
    X(102, UseOfUnsupportedParloCommand, "Use of unsupported Parlo command") \
    X(103, IncorrectPreferenceFileExtension, "Incorrect preference file extension") \
    X(104, CanNotInterruptScript, "Can not interrupt script") \
    X(105, ColorExpected, "Color expected") \
    X(106, ListExpectedForHandler, "List expected for handler ") \
    X(107, PropertyListExpectedForHandler, "Property list expected for handler ") \
    X(108, AccessNotSupported, "Access not supported ") \
    X(109, PropertyReferenceExpected, "Property reference expected ") \
    X(110, IncorrectBehaviorInitializer, "Incorrect behavior initializer. (Periods are not allowed in symbols) ") \
    X(111, CastMemberIsNotOnDiskYet, "Cast member is not on disk yet (streaming is not complete) ") \
    X(112, TooManyNestedHandlerCalls, "Too many nested handler calls ") \
    X(113, OperationDisabled, "Operation disabled") \
    X(114, ImageExpected, "Image expected") \
    X(115, ObjectWithDuplicateNameAlreadyExists, "Object with duplicate name already exists") \
    X(116, ObjectHasBeenDeleted, "Object has been deleted") \
    X(117, InvalidPoint, "Invalid point") \
    X(118, InvalidVector, "Invalid vector") \
    X(119, VectorExpected, "Vector expected") \
    X(120, MatrixExpected, "Matrix expected") \
    X(121, InvalidParameter, "Invalid parameter") \
    X(122, FileNotFound, "File not found") \
    X(123, MediaNotReady, "Media not ready")
/* clang-format on */

enum RuntimeError : int32_t {
    // The engine's own state does not allow the step (a stack that should
    // hold its operands does not): an error with no number and no message.
    kRuntimeErrorUnnumbered = 0,
// Turns a table row into an enumerator and drops its text: the row for 6 becomes
// kRuntimeErrorCannotDivideByZero = 6. Because the number is spelled out, the place of a row in
// the list does not affect its value, but a changed number also changes the string resource that
// is looked up, which is 2006 for this row. Two rows may share a text, as 67 and 91 do, but not a
// name, since a repeated enumerator does not compile.
#define X(number, name, text) kRuntimeError##name = number,
    // Rows 20 to 24 must stay consecutive and in parameter order, because ArgCountError in
    // value.cpp adds the parameter number to kRuntimeErrorZeroParametersExpected.
    // RaiseTypeErrorFor there writes 7, 10, 11, 12 and 19 as plain numbers, so these rows cannot
    // be renumbered without changing it as well. A blank at the end of a text, as in 106, carries
    // meaning too: RuntimeErrorMessage trims it from the loaded text and then appends the value
    // that caused the error. The int32_t base lets the constants pass directly as the error number
    // of RaiseError.
    PARLO_RUNTIME_ERRORS(X)
#undef X
};
