// The compile errors of the script language by number, with the text each is
// shown with (string resource 2600 + n, resources/strings-parlo-compiler.txt,
// which the table must match). The compiler, the emitter and the lexer name
// an error by its kCompileError constant instead of writing the number.
// Rows 9, 22, 25, 28, 45 and 50 have their texts in the string table but are
// raised by nothing here.
#pragma once

#include <cstdint>

/* clang-format off */
#define PARLO_COMPILE_ERRORS(X) \
    X(1, OutOfMemory, "Out of memory") \
    X(2, NameExpected, "Name expected") \
    X(3, SymbolExpected, "Symbol expected") \
    X(4, HandlerDefinitionExpected, "Handler definition expected") \
    X(5, CommaExpected, "Comma expected") \
    X(6, VariableAlreadyDefined, "Variable already defined") \
    X(7, CommandExpected, "Command expected") \
    X(8, RightParenthesisExpected, "Right parenthesis expected") \
    X(9, InstanceCommandNotAllowedHere, "Instance command not allow here") \
    X(10, ExpectedTo, "Expected TO") \
    X(11, ExpectedWhileOrWith, "Expected WHILE or WITH") \
    X(12, ExpectedEndRepeat, "Expected END REPEAT") \
    X(13, ExpectedEquals, "Expected =") \
    X(14, ExpectedToInRepeatOrProperty, "Expected TO") \
    X(15, ExpectedThen, "Expected THEN") \
    X(16, ExpectedEndIf, "Expected END IF") \
    X(17, MisplacedElse, "Misplaced ELSE") \
    X(18, ExpectedOf, "Expected OF") \
    X(19, PropertyNameExpected, "Property name expected") \
    X(20, CannotSetThisProperty, "Cannot set this property") \
    X(21, PropertyModifierExpected, "Property modifier expected") \
    X(22, FactoryNameExpected, "Factory name expected") \
    X(23, MisplacedEndRepeat, "Misplaced END REPEAT") \
    X(24, MisplacedNextRepeat, "Misplaced NEXT REPEAT") \
    X(25, ChunkExpressionExpected, "Chunk expression expected") \
    X(26, VariableUsedBeforeAssigned, "Variable used before assigned a value") \
    X(27, ExpectedField, "Expected FIELD") \
    X(28, ExpectedWithinOrIntersects, "Expected WITHIN or INTERSECTS") \
    X(29, NumberExpected, "Number expected") \
    X(30, StringDoesNotEndCorrectly, "String does not end correctly") \
    X(31, NameAlreadyUsed, "Name already used") \
    X(32, ExpectedMovie, "Expected MOVIE") \
    X(33, MisspelledEvent, "Misspelled event") \
    X(34, ExpectedAVariable, "Expected a variable") \
    X(35, ChunkSpecifierOutOfOrder, "Chunk specifier out of order") \
    X(36, MisplacedOperator, "Misplaced Operator") \
    X(37, OperatorExpected, "Operator expected") \
    X(38, OperandExpected, "Operand expected") \
    X(39, ExpectedEndOfStatement, "Expected end of statement") \
    X(40, UnexpectedEndOfStatement, "Unexpected end of statement") \
    X(41, ExpectedEndTell, "Expected END TELL") \
    X(42, MisplacedExitTell, "Misplaced EXIT TELL") \
    X(43, PropertyListDidNotStartWithName, "Property list did not start with property name") \
    X(44, EndOfPropertyListExpected, "End of property list expected") \
    X(45, OfExpected, "Expected OF") \
    X(46, ExpectedEndCase, "Expected END CASE") \
    X(47, ExpectedCaseClause, "Expected CASE clause") \
    X(48, ExpectedColon, "Expected : ") \
    X(49, ExpectedRightBracket, "Expected Right Bracket ") \
    X(50, IndexPropertyReferenceExpected, "Index property reference expected ") \
    X(55, CommaExpectedMemberSyntax, "Comma expected. You may need to convert to member reference syntax: member(a,b)")
/* clang-format on */

// 10 is a set form's missing `to`; 14 a `repeat with` bound's, or a
// described or object property set's. 45 has 18's text.
enum CompileErrorNumber : int32_t {
#define X(number, name, text) kCompileError##name = number,
    PARLO_COMPILE_ERRORS(X)
#undef X
};
