#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>

#include "session/DeviceControl.h"
#include "simbridge/SimBridge.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

enum class Turn { none, left, right, down };

Turn turnFor(const std::string& orientation) {
    if (orientation == "portraitUpsideDown") return Turn::down;
    if (orientation == "landscapeLeft") return Turn::left;
    if (orientation == "landscapeRight") return Turn::right;
    return Turn::none;
}

/// Degrees clockwise for the resizing tool, matching the turn of the framebuffer capture.
const char* sipsRotation(Turn turn) {
    switch (turn) {
        case Turn::down: return "180";
        case Turn::left: return "270";
        case Turn::right: return "90";
        default: return nullptr;
    }
}

long roundHalfAway(double v) { return std::lround(v); }

bool writePNG(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * size_t(width) * 4));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace

std::pair<int, int> DeviceSupport::captureSize(int width, int height, const std::string& orientation, int maxHeight) {
    Turn turn = turnFor(orientation);
    int outW = width, outH = height;
    if (turn == Turn::left || turn == Turn::right) std::swap(outW, outH);
    double scale = maxHeight > 0 ? std::min(double(maxHeight) / outH, 1.0) : 1.0;
    return {int(std::max(1L, roundHalfAway(scale * outW))), int(std::max(1L, roundHalfAway(scale * outH)))};
}

bool DeviceSupport::writeCapture(const DeviceSupport::FrameSurface& frame, const std::string& orientation, int maxHeight,
                           const std::string& path) {
    if (frame.format != bgraFormat || frame.width < 2 || frame.height < 2) return false;
    if (frame.bytesPerRow < size_t(frame.width) * 4 || frame.size() < frame.bytesPerRow * size_t(frame.height))
        return false;
    const Turn turn = turnFor(orientation);
    const auto [outW, outH] = DeviceSupport::captureSize(frame.width, frame.height, orientation, maxHeight);
    const bool sideways = turn == Turn::left || turn == Turn::right;
    const double fullW = sideways ? frame.height : frame.width, fullH = sideways ? frame.width : frame.height;
    const double sx = fullW / outW, sy = fullH / outH;
    std::vector<uint8_t> rgba(size_t(outW) * size_t(outH) * 4);
    auto pixel = [&](int x, int y) {
        x = std::clamp(x, 0, frame.width - 1);
        y = std::clamp(y, 0, frame.height - 1);
        return frame.pixels() + size_t(y) * frame.bytesPerRow + size_t(x) * 4;
    };
    for (int oy = 0; oy < outH; ++oy) {
        for (int ox = 0; ox < outW; ++ox) {
            // The point in the upright, unscaled picture, then in the frame.
            double u = (ox + 0.5) * sx, v = (oy + 0.5) * sy, fx = u, fy = v;
            switch (turn) {
                case Turn::left: fx = frame.width - v; fy = u; break;
                case Turn::right: fx = v; fy = frame.height - u; break;
                case Turn::down: fx = frame.width - u; fy = frame.height - v; break;
                case Turn::none: break;
            }
            fx -= 0.5;
            fy -= 0.5;
            int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            double ax = fx - x0, ay = fy - y0;
            const uint8_t* p[4] = {pixel(x0, y0), pixel(x0 + 1, y0), pixel(x0, y0 + 1), pixel(x0 + 1, y0 + 1)};
            double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
            double c[4] = {0, 0, 0, 0};  // premultiplied B, G, R, A
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 4; ++k) c[k] += w[i] * p[i][k];
            uint8_t* out = rgba.data() + (size_t(oy) * size_t(outW) + size_t(ox)) * 4;
            double a = c[3];
            auto straight = [a](double premultiplied) {
                return uint8_t(std::clamp(std::lround(a > 0 ? premultiplied * 255 / a : 0), 0L, 255L));
            };
            out[0] = straight(c[2]);
            out[1] = straight(c[1]);
            out[2] = straight(c[0]);
            out[3] = uint8_t(std::clamp(std::lround(a), 0L, 255L));
        }
    }
    return writePNG(path, outW, outH, rgba);
}

void DeviceControl::screenshot(const std::string& path, int maxHeight) {
    auto dev = values_.device();
    if (!dev) throw PevraError("no simulator yet");
    const std::string turned = orientation();
    if (framebufferShot(path, maxHeight, turned)) return;
    Simulator::screenshot(*dev, path);
    // A stuck resizing tool must not hold the request's thread; its failures leave the picture as it is.
    Shell::Options sips;
    sips.timeout = 30;
    try {
        if (const char* degrees = sipsRotation(turnFor(turned)))
            Shell::run("/usr/bin/sips", {"-r", degrees, path, "--out", path}, sips);
        if (maxHeight > 0) Shell::run("/usr/bin/sips", {"-Z", std::to_string(maxHeight), path, "--out", path}, sips);
    } catch (const std::exception&) {
        // The picture stays as simctl took it: unturned and full size beats none.
    }
}

bool DeviceControl::framebufferShot(const std::string& path, int maxHeight, const std::string& turned) {
    if (std::getenv("PEVRA_SIMCTL_SCREENSHOTS")) return false;
    auto dev = values_.device();
    if (!dev) return false;
    std::lock_guard g(displayLock_);
    try {
        if (framebuffer) {
            auto frame = framebuffer();
            return frame && DeviceSupport::writeCapture(*frame, turned, maxHeight, path);
        }
        if (displayUDID_ != dev->udid) {
            display_.reset();
            displayMissedAt_.reset();
            displayUDID_ = dev->udid;
        }
        if (display_ && !display_->surface()) display_.reset();
        if (!display_) {
            // A simulator without a readable display is not asked again for a while.
            auto now = std::chrono::system_clock::now();
            if (displayMissedAt_ && now - *displayMissedAt_ <= std::chrono::seconds(3)) return false;
            display_ = PevraSimDisplay::displayForUDID(dev->udid, DeviceSupport::bridgeDeveloperDir(), nullptr);
            if (display_) displayMissedAt_.reset();
            else displayMissedAt_ = now;
            if (!display_) return false;
        }
        display_->refresh();
        auto surface = display_->surface();
        if (!surface || surface->format != DeviceSupport::bgraFormat || surface->width < 2 || surface->height < 2 ||
            surface->bytesPerRow < surface->width * 4 || surface->offset < 0)
            return false;
        // Read in place: the surface is mapped for the one drawing step, never copied.
        const size_t length = size_t(surface->offset) + size_t(surface->bytesPerRow) * size_t(surface->height);
        struct stat facts {};
        // A file shorter than the surface says would fault on reading.
        if (::fstat(surface->fd, &facts) != 0 || size_t(facts.st_size) < length) return false;
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, surface->fd, 0);
        if (mapped == MAP_FAILED) return false;
        DeviceSupport::FrameSurface frame{surface->format, surface->width, surface->height, size_t(surface->bytesPerRow), {}};
        frame.view = static_cast<const uint8_t*>(mapped) + surface->offset;
        frame.viewSize = length - size_t(surface->offset);
        bool written = DeviceSupport::writeCapture(frame, turned, maxHeight, path);
        ::munmap(mapped, length);
        return written;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

std::string simctl(const std::optional<SimDevice>& dev, std::vector<std::string> arguments) {
    if (!dev) throw PevraError("no simulator yet");
    arguments.insert(arguments.begin() + 1, dev->udid);
    arguments.insert(arguments.begin(), "simctl");
    Shell::Options options;
    options.timeout = 60;
    auto r = Shell::xcrun(arguments, options);
    if (!r.ok()) throw PevraError(r.err);
    return r.out;
}

}  // namespace

std::string DeviceControl::appearance() const {
    return std::string(Text::trim(simctl(values_.device(), {"ui", "appearance"})));
}

void DeviceControl::setAppearance(bool dark) const { simctl(values_.device(), {"ui", "appearance", dark ? "dark" : "light"}); }

void DeviceControl::openURL(const std::string& url) const { simctl(values_.device(), {"openurl", url}); }

void DeviceControl::setSlowAnimations(bool on) const {
    const std::string key = "com.apple.UIKit.SimulatorSlowMotionAnimationState";
    simctl(values_.device(), {"spawn", "notifyutil", "-s", key, on ? "1" : "0", "-p", key});
}

}  // namespace pevra
