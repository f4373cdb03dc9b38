/*
 * Puts the engine's display and touch objects behind the LiveDisplay and LiveInput interfaces. A
 * display maps its surface's file read-only, and copyFrame() and findIsland() read from that
 * mapping after checking that the file still covers it. When refresh() finds a surface the mapping
 * is made anew. The bridge creates both kinds of object and passes on the engine's error text when
 * it gets none.
 */
#include "simscreen/SimScreenBridge.h"

#include "simscreen/DeviceGeometry.h"
#include "simbridge/SimBridge.h"

#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>

namespace pevra {

// Any earlier mapping is dropped first, so a failed call leaves pixels null, which readers take as
// no frame.
bool FrameMapping::map(int f, int w, int h, int bpr, long off) {
    unmap();
    // Each row must hold at least four bytes per pixel; padding beyond that is allowed.
    if (f < 0 || w <= 0 || h <= 0 || off < 0 || bpr < 4 * w) return false;
    struct stat st {};
    // The file must reach the end of the last row: offset 100 with 10 rows of 1000 bytes needs
    // 10100.
    size_t need = size_t(off) + size_t(bpr) * size_t(h);
    if (fstat(f, &st) != 0 || size_t(st.st_size) < need) return false;
    // The mapping starts at the file's beginning because mmap takes only page-aligned offsets; the
    // frame's own offset is added to the pointer below.
    void* p = mmap(nullptr, need, PROT_READ, MAP_SHARED, f, 0);
    if (p == MAP_FAILED) return false;
    base = p;
    mappedLength = need;
    pixels = static_cast<const unsigned char*>(p) + off;
    // The descriptor is kept but neither duplicated nor closed here, so its owner must hold it
    // open for as long as intact() is used.
    width = w, height = h, bytesPerRow = bpr, fd = f, offset = off;
    return true;
}

// Touching mapped pages past the end of a shrunken file raises SIGBUS, so the size is asked for
// again before the pixels are read.
bool FrameMapping::intact() const {
    struct stat st {};
    return base && fstat(fd, &st) == 0 && size_t(st.st_size) >= mappedLength;
}

void FrameMapping::unmap() {
    if (base) munmap(base, mappedLength);
    base = nullptr;
    pixels = nullptr;
    mappedLength = 0;
}

namespace {

class RealDisplay : public LiveDisplay {
public:
    explicit RealDisplay(std::shared_ptr<PevraSimDisplay> d) : d_(std::move(d)) { remap(); }
    // Observation ends before the members go, while the mapping and the display still exist.
    ~RealDisplay() override { d_->stopObserving(); }

    QSizeF pixelSize() const override { return {d_->pixelSize().first, d_->pixelSize().second}; }
    std::optional<uint32_t> seed() override {
        if (!d_->surface()) return std::nullopt;
        return d_->seed();
    }
    bool copyFrame(QImage& into) override {
        if (!map_.pixels || !map_.intact()) return false;
        // The caller's image is reused while size and format match, so a steady stream of frames
        // needs no new allocation here.
        if (into.width() != map_.width || into.height() != map_.height ||
            into.format() != QImage::Format_ARGB32_Premultiplied)
            into = QImage(map_.width, map_.height, QImage::Format_ARGB32_Premultiplied);
        if (into.isNull()) return false;
        // BGRA premultiplied in memory is Qt's ARGB32 premultiplied on a little-endian machine.
        const size_t row = size_t(map_.width) * 4;
        // Rows are copied one at a time because the surface's stride may exceed the width's four
        // bytes per pixel.
        for (int y = 0; y < map_.height; ++y)
            std::memcpy(into.scanLine(y), map_.pixels + size_t(y) * map_.bytesPerRow, row);
        return true;
    }
    std::optional<QRectF> findIsland() override {
        if (!map_.pixels || !map_.intact()) return std::nullopt;
        return pevra::findIsland(map_.pixels, map_.width, map_.height, map_.bytesPerRow);
    }
    bool refresh() override {
        bool found = d_->refresh();
        // When no surface is found the old mapping stays in place.
        if (found) remap();
        return found;
    }
    bool observe(std::function<void()> damage, std::function<void()> replaced) override {
        return d_->observeDamage(std::move(damage), std::move(replaced));
    }
    void stopObserving() override { d_->stopObserving(); }
    std::optional<QString> maskPath() const override { return text(d_->maskURL()); }
    std::optional<QString> sensorBarPath() const override { return text(d_->sensorBarURL()); }

private:
    static std::optional<QString> text(const std::optional<std::string>& s) {
        if (!s) return std::nullopt;
        QString t = QString::fromStdString(*s);
        if (t.startsWith("file://")) t = t.mid(7);
        return t;
    }
    // Without a surface the display is left unmapped, and copyFrame() returns false until a
    // refresh finds one.
    void remap() {
        map_.unmap();
        if (auto s = d_->surface()) map_.map(s->fd, s->width, s->height, s->bytesPerRow, s->offset);
    }
    std::shared_ptr<PevraSimDisplay> d_;
    FrameMapping map_;
};

class RealInput : public LiveInput {
public:
    explicit RealInput(std::shared_ptr<PevraSimHID> h) : h_(std::move(h)) {}
    bool touch(double x, double y, int phase, int edge) override {
        std::lock_guard lock(mutex_);  // the GUI thread and the flick queue both send
        return h_->touch(x, y, phase, edge);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<PevraSimHID> h_;
};

class RealBridge : public SimScreenBridge {
public:
    // The error text is written only on failure, and only when the caller passed somewhere to put
    // it.
    std::shared_ptr<LiveDisplay> display(const std::string& udid, const std::string& dev, std::string* error) override {
        SimBridgeError e;
        auto d = PevraSimDisplay::displayForUDID(udid, dev, &e);
        if (!d) {
            if (error) *error = e.text;
            return nullptr;
        }
        return std::make_shared<RealDisplay>(std::move(d));
    }
    std::shared_ptr<LiveInput> input(const std::string& udid, const std::string& dev, std::string* error) override {
        SimBridgeError e;
        auto h = PevraSimHID::hidForUDID(udid, dev, &e);
        if (!h) {
            if (error) *error = e.text;
            return nullptr;
        }
        return std::make_shared<RealInput>(std::move(h));
    }
};

}  // namespace

std::shared_ptr<SimScreenBridge> SimScreenBridge::real() { return std::make_shared<RealBridge>(); }

std::string SimScreenBridge::developerDir() {
    return activeDeveloperDir().value_or("/Applications/Xcode.app/Contents/Developer");
}

}  // namespace pevra
