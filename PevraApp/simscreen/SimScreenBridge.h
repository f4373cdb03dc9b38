#pragma once
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

/// A booted device's live framebuffer as the screen view uses it. Made on a worker; used on the
/// GUI thread afterwards, except the callbacks, which arrive on the simulator's threads.
class LiveDisplay {
public:
    virtual ~LiveDisplay() = default;
    virtual QSizeF pixelSize() const = 0;
    /// The frame counter; none when there is no surface.
    virtual std::optional<uint32_t> seed() = 0;
    /// Copies the frame into `into` (ARGB32 premultiplied, reallocated on a size change); false
    /// when the surface is missing, too short for its header, or badly shaped.
    virtual bool copyFrame(QImage& into) = 0;
    /// The island search on the mapped frame (top band only).
    virtual std::optional<QRectF> findIsland() = 0;
    virtual bool refresh() = 0;
    virtual bool observe(std::function<void()> damage, std::function<void()> replaced) = 0;
    virtual void stopObserving() = 0;
    virtual std::optional<QString> maskPath() const = 0;
    virtual std::optional<QString> sensorBarPath() const = 0;
};

/// A device's touch input.
class LiveInput {
public:
    virtual ~LiveInput() = default;
    virtual bool touch(double x, double y, int phase, int edge) = 0;
};

/// Where displays and inputs come from. Both calls block (worker threads only).
class SimScreenBridge {
public:
    virtual ~SimScreenBridge() = default;
    virtual std::shared_ptr<LiveDisplay> display(const std::string& udid, const std::string& developerDir,
                                                 std::string* error) = 0;
    virtual std::shared_ptr<LiveInput> input(const std::string& udid, const std::string& developerDir,
                                             std::string* error) = 0;
    /// The simulator frameworks through the engine's bridge.
    static std::shared_ptr<SimScreenBridge> real();
    /// The developer folder: the active Xcode's, else the default one.
    static std::string developerDir();
};

/// A frame of w x h pixels, rows `bytesPerRow` apart, in a read-only mapping of a framebuffer file:
/// checked once per surface so a short or odd file never faults.
struct FrameMapping {
    const unsigned char* pixels = nullptr;
    int width = 0, height = 0, bytesPerRow = 0;
    size_t mappedLength = 0;
    void* base = nullptr;
    int fd = -1;
    long offset = 0;

    /// Maps `fd` when its size covers offset + rows; false otherwise.
    bool map(int fd, int width, int height, int bytesPerRow, long offset);
    /// Still covered (the file may shrink while mapped).
    bool intact() const;
    void unmap();
    ~FrameMapping() { unmap(); }
};

}  // namespace pevra
