#pragma once
// One harness per reader of outside input. Built two ways: with clang and libFuzzer, where each
// harness is its own fuzzing program, and with the normal build, where every harness registers
// itself so the replay test can run the saved inputs of fuzz/regressions through it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace pevra::fuzz {

using Target = int (*)(const uint8_t*, size_t);

/// A property a harness checks failed. Not a std::exception, so a harness's own catch of the
/// readers' errors never swallows it.
struct Failure {
    std::string what;
};

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
#ifdef PEVRA_LIBFUZZER
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
#else
    throw Failure{std::string(file) + ":" + std::to_string(line) + ": check failed: " + condition};
#endif
}

/// The input as text.
inline std::string_view text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

/// The input cut in two at its first NUL byte (all of it and nothing when there is none).
inline std::pair<std::string_view, std::string_view> halves(std::string_view input) {
    auto nul = input.find('\0');
    if (nul == std::string_view::npos) return {input, {}};
    return {input.substr(0, nul), input.substr(nul + 1)};
}

#ifndef PEVRA_LIBFUZZER
/// Registers a harness under its reader's name (the folder name of its regressions).
bool add(const char* name, Target target);
#endif

}  // namespace pevra::fuzz

#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) ::pevra::fuzz::fail(#condition, __FILE__, __LINE__); \
    } while (0)

#ifdef PEVRA_LIBFUZZER
#define PEVRA_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define PEVRA_FUZZ_TARGET(name) \
    static int name##_input(const uint8_t*, size_t); \
    [[maybe_unused]] static const bool name##_added = ::pevra::fuzz::add(#name, name##_input); \
    static int name##_input(const uint8_t* data, size_t size)
#endif
