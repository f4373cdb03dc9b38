#pragma once
// The interaction commands of the runtime link: each request in, one (ok, text, extra) triple out.
// Main thread only; every wait spins the run loop through the gestures.
#include "Gestures.h"
#include "Services.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pevra::runtime {

namespace requests {
/// A number under `key`; absent when missing, of another type, or not finite.
std::optional<double> number(const Json& request, const char* key);
double number(const Json& request, const char* key, double fallback);
bool boolean(const Json& request, const char* key, bool fallback);
std::optional<std::string> string(const Json& request, const char* key);
/// Truncated toward zero and clamped to 64 bits (not-a-number is 0): how points and indexes print.
int64_t whole(double value);
}  // namespace requests

inline constexpr int deepestSequence = 8;

class InteractionCommands : public Interaction {
public:
    /// The toolkit's animation drag coefficient, looked up by name; either may be missing.
    struct Animation {
        std::function<void(float)> set;
        std::function<float()> get;
    };

    /// `inspect` gives the registry's current inspection at each use.
    InteractionCommands(GestureInput& gestures, std::function<Inspect&()> inspect);

    std::optional<Result> run(const Json& request) override;
    /// The commands this service answers, in the order it compares them.
    static std::vector<std::string_view> commands();

    void setAnimation(Animation animation) { animation_ = std::move(animation); }
    void setDarkerColors(std::function<bool()> darker) { darkerColors_ = std::move(darker); }
    /// The device runtime's major iOS version.
    void setSystemMajor(std::function<int()> major) { systemMajor_ = std::move(major); }
    void setPreviews(std::function<Previews&()> previews) { previews_ = std::move(previews); }

private:
    struct Handler {
        std::string_view cmd;
        Result (*run)(InteractionCommands& self, const Json& request, const std::string& cmd, int sequenceDepth);
    };
    static std::span<const Handler> handlers();
    Result run(const Json& request, int sequenceDepth);
    Result touch(const Json& request);
    Result tap(const Json& request);
    Result sequence(const Json& request, int sequenceDepth);
    Result slowAnimations(const Json& request);
    Result preview(const Json& request);
    std::optional<Point> readPoint(const Json& request, const char* xKey, const char* yKey);

    GestureInput& gestures_;
    std::function<Inspect&()> inspect_;
    Animation animation_;
    std::function<int()> systemMajor_;
    std::function<Previews&()> previews_;
    std::function<bool()> darkerColors_ = [] { return false; };
};

/// The device runtime's major iOS version from the launch environment.
int systemMajorFromEnvironment();

/// Registers the gestures, touch synthesis and interaction commands over the toolkit.
void installInputServices(Services& services);

}  // namespace pevra::runtime
