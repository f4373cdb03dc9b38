#pragma once
// The Swift runtime resolves a conformance's associated type (a view's `Body`) once and keeps the
// answer in the witness table, over the mangled name it came from. When a loaded image replaces a
// function whose opaque result type names that associated type, the kept answer is the old type and
// a value of the new one would be read as it. Putting the mangled names back makes the next lookup
// resolve again, through the replaced opaque type accessor.
#include "ImageView.h"

#include <cstddef>
#include <vector>

namespace pevra::native {

/// Whether the image replaces opaque result types (its section of such replacements is not empty).
bool replacesOpaqueTypes(const ElfFile& file);

/// Puts back the resolved associated type and associated conformance witnesses of the conformances
/// of non-generic types in `images`, in the tables the runtime uses for them (the static table, or
/// the one it instantiated once); how many witnesses were put back. Conformances of generic types
/// keep theirs: their tables are made per generic arguments and are not reachable here.
size_t forgetResolvedAssociatedTypes(const std::vector<LoadedImage>& images);

/// Puts back the caches compiled code keeps of types resolved from their mangled names (at a
/// type's first use) where the type involves an opaque result type, in `images`; how many were put
/// back. A member returning `some ...` that was replaced is then read with its new type by callers.
size_t forgetResolvedOpaqueTypeNames(const std::vector<LoadedImage>& images);

/// An opaque result type named in mangled names (a conformance's Body, a cache) leads to its
/// descriptor directly; the runtime swaps a replaced one for its replacement when it reads the
/// name, from the replacements of opaque types of images it registers. Registers such a list for
/// `pairs` (the descriptor names lead to, the one to read in its place; the new ones all in the
/// image loaded at `imageBase`). Whether the runtime took the list.
bool replaceOpaqueTypeDescriptors(uintptr_t imageBase, const std::vector<std::pair<uintptr_t, uintptr_t>>& pairs,
                                  Protections& protections);

}  // namespace pevra::native
