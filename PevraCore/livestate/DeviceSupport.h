#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "livestate/SessionTypes.h"
#include "support/Json.h"

namespace pevra {

/// The value types and pure helpers of the session's device operations: screen captures, the
/// simulator's accessibility elements, touch points and orientations, system log filtering.
namespace DeviceSupport {
    using Date = SessionTypes::Date;

    /// The log predicate: the process, and a case-insensitive message filter with `\` and `"` escaped.
    std::string osLogPredicate(const std::string& productName, const std::optional<std::string>& filter);
    /// The lines of `log show` worth keeping.
    std::vector<std::string> osLogLines(const std::string& output, bool keepSystem);

    /// One frame of the simulated screen: 32-bit BGRA, premultiplied alpha, rows `bytesPerRow` apart.
    /// The pixels are `bytes`, or, when `view` is set, `viewSize` bytes read in place.
    struct FrameSurface {
        uint32_t format = 0;  // four-character code; 'BGRA' is the one taken
        int width = 0;
        int height = 0;
        size_t bytesPerRow = 0;
        std::vector<uint8_t> bytes;
        const uint8_t* view = nullptr;
        size_t viewSize = 0;
        const uint8_t* pixels() const { return view ? view : bytes.data(); }
        size_t size() const { return view ? viewSize : bytes.size(); }
    };
    inline constexpr uint32_t bgraFormat = 0x42475241;  // 'BGRA'

    /// The pixel size of a capture: sides traded for the landscape names, shrunk to `maxHeight`
    /// with halves rounded away from zero, at least 1.
    std::pair<int, int> captureSize(int width, int height, const std::string& orientation, int maxHeight);
    /// Draws the frame turned and scaled into a PNG file; false when the frame is not usable.
    bool writeCapture(const FrameSurface& frame, const std::string& orientation, int maxHeight,
                             const std::string& path);

    /// One element of the simulator's own accessibility tree (system alerts, the keyboard and
    /// SpringBoard included). The frame is in screen points.
    struct SystemElement {
        struct Rect {
            double x = 0, y = 0, width = 0, height = 0;
            bool operator==(const Rect&) const = default;
        };
        std::string role;  // without its "AX" prefix
        std::string label;
        std::string value;
        std::string identifier;
        Rect frame;
        bool enabled = true;
        int64_t depth = 0;  // 0 for the frontmost application's own element
        bool operator==(const SystemElement&) const = default;
        /// From the bridge's description; absent or mistyped keys take the defaults.
        static SystemElement from(const JSONValue& description);
    };

    /// The plain-text listing of a tree, one element a line.
    std::string describe(const std::vector<SystemElement>& elements, const std::optional<std::string>& front);
    /// The enabled, visible element with that identifier, else the best match of that label
    /// (buttons first: exact, then ignoring case, then as a prefix).
    std::optional<SystemElement> match(const std::vector<SystemElement>& elements,
                                              const std::optional<std::string>& label,
                                              const std::optional<std::string>& identifier);

    /// A point of the screen as the person sees it, in points or fractions of it, as fractions of the
    /// upright device screen. `screen` is the size in points either way round; `orientation` a name.
    std::pair<double, double> deviceFraction(double x, double y, bool normalized, std::pair<double, double> screen,
                                                    const std::string& orientation);
    /// A screen size in points as the device stands upright: the narrow side across.
    std::pair<double, double> uprightSize(std::pair<double, double> screen);

    /// The input bridge's orientation value of a name: 1 portrait .. 4 landscape right.
    int orientationValue(const std::string& orientation);
    /// The device orientation that shows the app's interface turned to `name` (the runtime's names,
    /// any case): the interface's landscape left is the device's landscape right. None when unknown.
    std::optional<std::string> orientationShowing(const std::string& name);

    /// The developer folder in use: the chosen one, else the active Xcode's (the bridges load the
    /// simulator's frameworks from it; the rerun steps compile with its toolchain).
    std::string bridgeDeveloperDir();
    /// Serialises every use of an accessibility bridge in the process.
    std::mutex& systemAXLock();
}  // namespace DeviceSupport

}  // namespace pevra
