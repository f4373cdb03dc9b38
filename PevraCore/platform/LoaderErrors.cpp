/*
 * Lower-cases the error once and looks for fixed phrases in it, so a phrase added to the list must
 * be in lower case to match.
 */
#include "platform/LoaderErrors.h"

#include "support/Text.h"

namespace pevra::LoaderErrors {

bool missingSymbol(std::string_view error) {
    const std::string text = Text::lowercased(error);
    for (const char* words : {"symbol not found", "library not loaded",                // dyld
                              "undefined symbol", "cannot open shared object file"})  // ld.so
        if (Text::contains(text, words)) return true;
    return false;
}

}  // namespace pevra::LoaderErrors
