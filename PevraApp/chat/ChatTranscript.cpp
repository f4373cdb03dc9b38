/*
 * Loads a conversation from its file and saves it back after a short delay. Reading happens off
 * the GUI thread, and the result is put before messages added meanwhile; saves asked for during
 * the load wait until it is applied. A save copies the messages at once, waits on a timer, then
 * encodes and writes on one queue shared by all transcripts. Before shutdown, flush() hands over
 * the delayed save and drainWrites() waits for the queue. freeze() ends saving for good.
 */
#include "chat/ChatTranscript.h"

#include "shell/AppTimer.h"
#include "chat/ChatConversation.h"
#include "shell/GuiPost.h"
#include "shell/Persist.h"
#include "Theme/Toasts.h"
#include "shell/SetIfChanged.h"
#include "support/Files.h"
#include "support/SerialQueue.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <sys/stat.h>

namespace pevra {

namespace {

// One queue for the whole process, created on first use. drainWrites() relies on its jobs running
// in order.
std::shared_ptr<SerialQueue> writeQueue() {
    static auto queue = SerialQueue::create("pevra.transcripts");
    return queue;
}

struct Loaded {
    std::vector<ChatMessage> messages;
    std::optional<std::string> keptAside;  // the name an unreadable file was given
};

std::optional<int64_t> fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return int64_t(st.st_size);
}

/// Moves an unreadable transcript aside as "<name>.unreadable-<n>.json", so no save replaces it.
std::optional<std::string> keepAside(const std::string& path) {
    std::string stem = path;
    // "chat.json" becomes "chat.unreadable-1.json", or the next free number. A name that is only
    // ".json" keeps its ending in the stem.
    if (stem.size() > 5 && stem.ends_with(".json")) stem.resize(stem.size() - 5);
    for (int n = 1; n < 10000; ++n) {
        const std::string target = stem + ".unreadable-" + std::to_string(n) + ".json";
        if (Files::exists(target)) continue;
        if (std::rename(path.c_str(), target.c_str()) != 0) return std::nullopt;
        return Files::lastComponent(target);
    }
    return std::nullopt;
}

Loaded readTranscript(const std::string& path) {
    auto size = fileSize(path);
    // No file yet means a new conversation: empty, with nothing to report.
    if (!size) return {};
    // Checked before reading, so an oversized file is never brought into memory. A file of exactly
    // the limit is still read.
    if (*size > TranscriptCodec::fileLimit) return {{}, keepAside(path)};
    auto bytes = Files::read(path);
    if (!bytes) return {};
    auto decoded = TranscriptCodec::decode(*bytes);
    if (!decoded) return {{}, keepAside(path)};
    return {std::move(*decoded), std::nullopt};
}

}  // namespace

ChatTranscript::ChatTranscript(ChatConversation& conversation, OffGui offGui, QObject* parent)
    : QObject(parent), conversation_(conversation), post_(GuiPost::of(this, std::move(offGui))), gate_(std::make_shared<SaveGate>()) {}

ChatTranscript::~ChatTranscript() {
    post_->clear();
    // Cancels a save still waiting on its timer without writing it; flush() must come first to
    // keep it. Writes already queued go on, as they own their copy, path and gate.
    if (saveWork_) saveWork_->cancel();
}

void ChatTranscript::setPath(std::optional<std::string> path) {
    setIfChanged(path_, std::move(path), this, &ChatTranscript::pathChanged);
    load();
}

void ChatTranscript::load() {
    if (!path_) return;
    // Holds saves back until the file's messages are in. Otherwise a save made during the load
    // would replace the file with only the new messages.
    loaded_ = false;
    // The worker gets its own copy, since path_ belongs to the GUI thread and may change during
    // the read.
    const std::string path = *path_;
    post_->run([path] { return std::make_shared<Loaded>(readTranscript(path)); },
               [this, path](std::shared_ptr<Loaded> loaded) {
                   applyLoaded(path, std::move(loaded->messages), loaded->keptAside);
               });
}

void ChatTranscript::applyLoaded(const std::string& path, std::vector<ChatMessage> loaded,
                                 std::optional<std::string> keptAside) {
    if (path_ != path) return;  // a newer path's load finishes the job
    if (keptAside) {
        Toast toast;
        toast.title = "Couldn't read this conversation";
        toast.subtitle = QString::fromStdString(*keptAside);
        toast.icon = "exclamationmark.triangle";
        toast.tint = "review";
        Toasts::shared().show(toast);
    }
    // Messages added during the load stay, after the loaded ones.
    conversation_.prepend(std::move(loaded));
    // Must be set before scheduleSave(), which would otherwise only note the request again. The
    // messages are already joined by then, so the save holds both parts.
    loaded_ = true;
    if (saveAfterLoad_) {
        saveAfterLoad_ = false;
        scheduleSave();
    }
}

void ChatTranscript::scheduleSave() {
    if (!path_ || frozen_) return;
    if (!loaded_) {
        saveAfterLoad_ = true;
        return;
    }
    // Each new request restarts the delay, so a burst of changes ends in one write of the latest
    // copy.
    if (saveWork_) saveWork_->cancel();
    // Copied here because the queue runs off the GUI thread and must not read the live list.
    auto copy = std::make_shared<std::vector<ChatMessage>>(conversation_.messages());
    const std::string path = *path_;
    auto gate = gate_;
    saveJob_ = [copy, path, gate] {
        writeQueue()->async([copy, path, gate] {
            // Held through the whole write, so freeze() either waits for it to finish or sets the
            // flag before it starts.
            std::lock_guard lock(gate->lock);
            if (gate->frozen) return;
            std::string bytes;
            try {
                bytes = TranscriptCodec::encode(*copy);
            } catch (const std::exception&) {
                return;  // a failed encoding writes nothing and tells nobody
            }
            try {
                Files::writeAtomically(path, bytes);
            } catch (const std::exception& e) {
                Persist::warn("this conversation", e);
            }
        });
    };
    saveWork_ = AppTimer::after(saveDelay, this, [this] {
        // The job and timer are cleared before the job runs, so a later flush() finds nothing to
        // write twice.
        auto job = std::move(saveJob_);
        saveJob_ = nullptr;
        saveWork_.reset();
        if (job) job();
    });
}

void ChatTranscript::flush() {
    if (!saveJob_) return;
    if (saveWork_) saveWork_->cancel();
    saveWork_.reset();
    auto job = std::move(saveJob_);
    saveJob_ = nullptr;
    job();
}

void ChatTranscript::freeze() {
    if (saveWork_) saveWork_->cancel();
    saveWork_.reset();
    saveJob_ = nullptr;
    {
        std::lock_guard lock(gate_->lock);  // waits for a write in flight
        // Stops jobs already queued, which cancelling the timer cannot reach. The separate frozen_
        // member stops new ones in scheduleSave().
        gate_->frozen = true;
    }
    if (!frozen_) {
        frozen_ = true;
        emit frozenChanged();
    }
}

bool ChatTranscript::drainWrites(double limit) {
    // Shared with the queued job, so the promise outlives this call if the wait times out.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // This marker runs after the writes queued before it. Saves still waiting on a timer are not
    // covered, and false means only that the limit passed, not that the writes were dropped.
    writeQueue()->async([done] { done->set_value(); });
    return future.wait_for(std::chrono::duration<double>(limit)) == std::future_status::ready;
}

void ChatTranscript::benchmark(const std::string& path) {
    auto first = Files::read(path);
    if (!first) {
        std::printf("no file at %s\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    for (int n = 1; n <= 3; ++n) {
        // Open time covers reading and decoding; save time covers encoding and writing to a
        // ".bench" file beside the original, which is left untouched.
        const auto t0 = std::chrono::steady_clock::now();
        auto bytes = Files::read(path);
        const std::string& content = bytes ? *bytes : *first;
        // Content that cannot be decoded counts as no messages, so the run still reports its
        // times.
        auto messages = TranscriptCodec::decode(content).value_or(std::vector<ChatMessage>{});
        const auto t1 = std::chrono::steady_clock::now();
        std::string encoded;
        try {
            encoded = TranscriptCodec::encode(messages);
            Files::writeAtomically(path + ".bench", encoded);
        } catch (const std::exception&) {
            // the benchmark measures; a failed write changes nothing it reports
        }
        const auto t2 = std::chrono::steady_clock::now();
        std::printf("run %d: %d messages (%.1f MB) open %.1f ms, save %.1f ms (%.1f MB)\n", n, int(messages.size()),
                    double(first->size()) / 1e6, Ms(t1 - t0).count(), Ms(t2 - t1).count(), double(encoded.size()) / 1e6);
    }
    std::fflush(stdout);
    std::remove((path + ".bench").c_str());
}

}  // namespace pevra
