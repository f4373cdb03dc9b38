#pragma once
/// The engine's namespace-level facts.
namespace pevra {
struct PevraCore {
    static constexpr const char* version = "0.0.1";
};
}  // namespace pevra
