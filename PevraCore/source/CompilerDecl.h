#pragma once
// The facts the compiler's parser gives about one declaration (or statement-level item) of a file,
// as byte ranges into the tree's source. Internal to the syntax facade.
#include <cstdint>
#include <vector>

#include "source/SwiftSyntax.h"

namespace pevra {

struct CompilerRange {
    uint32_t begin = 0, end = 0;
};

struct CompilerParameter {
    CompilerRange whole, attributes, modifiers, firstName, secondName, type, ellipsis, defaultValue;
    bool hasSecondName = false;
};

struct CompilerBinding {
    CompilerRange pattern, type, initializer, value, accessorBlock;
    AccessorForm form = AccessorForm::none;
    std::vector<CompilerRange> specifiers;
};

struct CompilerCase {
    CompilerRange name, parameterClause, rawValue;
};

struct CompilerDecl {
    SyntaxKind kind = SyntaxKind::none;
    CompilerRange whole;
    uint32_t leadingStart = 0;
    CompilerRange name;
    bool isLet = false;
    std::vector<CompilerRange> attributes, modifiers;
    CompilerRange genericParameters, genericWhere, inheritance;
    std::vector<CompilerRange> inherited;
    CompilerRange extendedType, parameterClause;
    std::vector<CompilerParameter> parameters;
    CompilerRange effects, returnClause, optionalMark, body;
    std::vector<CompilerBinding> bindings;
    std::vector<CompilerCase> cases;
    CompilerRange initializerClause, macroName;
    std::vector<uint32_t> members;  // 0-based indices into the tree's declarations
    CompilerRange memberBlock;
};

}  // namespace pevra
