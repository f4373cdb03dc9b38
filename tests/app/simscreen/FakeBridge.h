/*
 * Stands in for the simulator so that a test decides when a device boots, answers and draws.
 * FakeBridge::display() counts the request, waits while the device is held, then fails unless it
 * is booted or hands out a new FakeDisplay. The test reaches that display through madeFor() and
 * calls draw(), which changes picture and seed and notifies the observer from another thread. The
 * bridge and each display have a mutex of their own.
 */
#pragma once
// A simulator bridge the tests script: devices boot when told, frames are images in memory.
#include "simscreen/SimScreenBridge.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace pevra::testing {

class FakeDisplay : public LiveDisplay {
public:
    explicit FakeDisplay(QImage image) : image_(std::move(image)) {}
    QSizeF pixelSize() const override { return image_.size(); }
    std::optional<uint32_t> seed() override {
        std::lock_guard lock(mutex_);
        ++seedReads;
        // With the flag set, a copy makes each later read count up until the next draw(): seed 1,
        // copy, then 2, then 3. A reader comparing seeds around its copy sees a change.
        if (bumpDuringCopy && copying) ++seed_;
        return seed_;
    }
    bool copyFrame(QImage& into) override {
        std::lock_guard lock(mutex_);
        into = image_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        copying = true;
        ++copies;
        return true;
    }
    std::optional<QRectF> findIsland() override { return std::nullopt; }
    bool refresh() override { return true; }
    bool observe(std::function<void()> damage, std::function<void()> replaced) override {
        std::lock_guard lock(mutex_);
        damage_ = std::move(damage);
        replaced_ = std::move(replaced);
        ++observed;
        return damageWorks;
    }
    void stopObserving() override {
        std::lock_guard lock(mutex_);
        damage_ = nullptr;
    }
    std::optional<QString> maskPath() const override { return std::nullopt; }
    std::optional<QString> sensorBarPath() const override { return std::nullopt; }

    /// The simulator draws a frame: a new seed and a damage notice from another thread.
    void draw(QColor colour) {
        std::function<void()> damage;
        {
            std::lock_guard lock(mutex_);
            image_.fill(colour);
            ++seed_;
            copying = false;
            // Taken under the lock but called after it is released: the callback may call seed()
            // or copyFrame(), which lock the same non-recursive mutex.
            damage = damage_;
        }
        // The join means the callback has finished when draw() returns, so it must not wait for
        // the drawing thread.
        if (damage) std::thread(damage).join();
    }

    bool damageWorks = true;
    bool bumpDuringCopy = false;
    std::atomic<int> copies{0}, observed{0}, seedReads{0};

private:
    std::mutex mutex_;
    QImage image_;
    uint32_t seed_ = 1;
    bool copying = false;
    std::function<void()> damage_, replaced_;
};

class FakeInput : public LiveInput {
public:
    bool touch(double, double, int, int) override { return true; }
};

class FakeBridge : public SimScreenBridge {
public:
    std::shared_ptr<LiveDisplay> display(const std::string& udid, const std::string&, std::string* error) override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so attemptsOf() also sees a request that is still held back.
        ++attempts[udid];
        // A device held back answers only when released (bounded: a stuck test still ends).
        wake_.wait_for(lock, std::chrono::seconds(20), [&] { return !held.count(udid); });
        // Checked after the wait, so a device booted while it was held gets its display.
        if (!booted.count(udid)) {
            if (error) *error = "no display port (is the simulator booted?)";
            return nullptr;
        }
        QImage frame(402, 874, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::red);
        auto d = std::make_shared<FakeDisplay>(frame);
        // Kept as a weak pointer: the bridge does not prolong the display's life, and a test can
        // see when its last owner let go.
        made[udid].push_back(d);
        return d;
    }
    std::shared_ptr<LiveInput> input(const std::string& udid, const std::string&, std::string* error) override {
        std::lock_guard lock(mutex_);
        if (inputFails) {
            if (error) *error = "SimulatorKit has no IndigoHIDMessageForMouseNSEvent";
            return nullptr;
        }
        (void)udid;
        return std::make_shared<FakeInput>();
    }
    void boot(const std::string& udid) {
        std::lock_guard lock(mutex_);
        booted.insert(udid);
    }
    void hold(const std::string& udid) {
        std::lock_guard lock(mutex_);
        held.insert(udid);
    }
    void release(const std::string& udid) {
        {
            std::lock_guard lock(mutex_);
            held.erase(udid);
        }
        // Waiters for different devices share this condition, so all are woken and each checks its
        // own udid again.
        wake_.notify_all();
    }
    int attemptsOf(const std::string& udid) {
        std::lock_guard lock(mutex_);
        return attempts[udid];
    }
    std::vector<std::weak_ptr<FakeDisplay>> madeFor(const std::string& udid) {
        std::lock_guard lock(mutex_);
        return made[udid];
    }

    bool inputFails = false;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<std::string> booted, held;
    std::map<std::string, int> attempts;
    std::map<std::string, std::vector<std::weak_ptr<FakeDisplay>>> made;
};

}  // namespace pevra::testing
