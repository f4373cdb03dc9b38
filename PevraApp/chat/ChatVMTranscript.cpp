// The conversation's transcript file: loaded in the background, saved debounced off the GUI thread.
#include "ChatVM.h"

#include "AppTimer.h"
#include "ChatMessagesModel.h"
#include "Persist.h"
#include "Toasts.h"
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

// Shared by all conversations in the process. Jobs run one after another in the order queued, so
// an older save cannot overwrite a newer one.
std::shared_ptr<SerialQueue> writeQueue() {
    static auto queue = SerialQueue::create("pevra.transcripts");
    return queue;
}

struct Loaded {
    std::vector<ChatMessage> messages;
    std::optional<std::string> keptAside;  // the name an unreadable file was given
};

// Empty when stat fails, which readTranscript takes as a conversation with no file yet.
std::optional<int64_t> fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return int64_t(st.st_size);
}

/// Moves an unreadable transcript aside as "<name>.unreadable-<n>.json", so no save replaces it.
std::optional<std::string> keepAside(const std::string& path) {
    std::string stem = path;
    // "chat.json" becomes "chat.unreadable-1.json", or -2 if that is taken. A path that is just
    // ".json" keeps its whole name as the stem.
    if (stem.size() > 5 && stem.ends_with(".json")) stem.resize(stem.size() - 5);
    for (int n = 1; n < 10000; ++n) {
        const std::string target = stem + ".unreadable-" + std::to_string(n) + ".json";
        if (Files::exists(target)) continue;
        if (std::rename(path.c_str(), target.c_str()) != 0) return std::nullopt;
        return Files::lastComponent(target);
    }
    return std::nullopt;
}

// Runs off the GUI thread, so it works from the path alone and touches no ChatVM member. The size
// is checked before reading, so a file over the limit is moved aside without being loaded into
// memory.
Loaded readTranscript(const std::string& path) {
    auto size = fileSize(path);
    if (!size) return {};
    if (*size > TranscriptCodec::fileLimit) return {{}, keepAside(path)};
    auto bytes = Files::read(path);
    if (!bytes) return {};
    auto decoded = TranscriptCodec::decode(*bytes);
    if (!decoded) return {{}, keepAside(path)};
    return {std::move(*decoded), std::nullopt};
}

}  // namespace

void ChatVM::setTranscriptPath(std::optional<std::string> path) {
    assign(transcriptPath_, std::move(path), &ChatVM::transcriptPathChanged);
    loadTranscript();
}

void ChatVM::loadTranscript() {
    if (!transcriptPath_) return;
    // While this is false, scheduleSave only notes that a save is wanted. Otherwise a save could
    // replace the file with just the messages added since opening.
    transcriptLoaded_ = false;
    const std::string path = *transcriptPath_;
    // The path travels with the result so that applyLoaded can tell whether it still belongs to
    // the current conversation.
    offThread<std::shared_ptr<Loaded>>([path] { return std::make_shared<Loaded>(readTranscript(path)); },
                                       [this, path](std::shared_ptr<Loaded> loaded) {
                                           applyLoaded(path, std::move(loaded->messages), loaded->keptAside);
                                       });
}

void ChatVM::applyLoaded(const std::string& path, std::vector<Message> loaded, std::optional<std::string> keptAside) {
    if (transcriptPath_ != path) return;  // a newer path's load finishes the job
    if (keptAside) {
        Toast toast;
        toast.title = "Couldn't read this conversation";
        toast.subtitle = QString::fromStdString(*keptAside);
        toast.icon = "exclamationmark.triangle";
        toast.tint = "review";
        Toasts::shared().show(toast);
    }
    if (!loaded.empty()) {
        // Messages added during the load stay, after the loaded ones: new rows go in front.
        const int count = int(loaded.size());
        // The row count is announced before messages_ changes. With 3 loaded messages and 1 added
        // meanwhile, the loaded ones take rows 0 to 2 and the added one moves to row 3.
        model_list_->beginPrepend(count);
        loaded.insert(loaded.end(), std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end()));
        messages_ = std::move(loaded);
        model_list_->endPrepend();
        emit messagesChanged();
    }
    transcriptLoaded_ = true;
    // messages_ now holds both the loaded and the added messages, so the postponed save writes the
    // full conversation.
    if (saveAfterLoad_) {
        saveAfterLoad_ = false;
        scheduleSave();
    }
}

// Each call cancels the waiting timer and replaces the job, so a burst of changes ends in one
// write holding the last state.
void ChatVM::scheduleSave() {
    if (!transcriptPath_ || frozen_) return;
    if (!transcriptLoaded_) {
        saveAfterLoad_ = true;
        return;
    }
    if (saveWork_) saveWork_->cancel();
    // The job works on a snapshot, because messages_ may change while the queue encodes it.
    auto copy = std::make_shared<std::vector<Message>>(messages_);
    const std::string path = *transcriptPath_;
    auto gate = gate_;
    saveJob_ = [copy, path, gate] {
        writeQueue()->async([copy, path, gate] {
            // Held through encoding and writing, so freeze() returns only after a running write
            // ends, and jobs still queued then find the gate frozen. The gate is shared so that a
            // job can outlive its ChatVM.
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
        auto job = std::move(saveJob_);
        saveJob_ = nullptr;
        saveWork_.reset();
        if (job) job();
    });
}

// True only while a save waits for its timer. A job already handed to the queue no longer counts.
bool ChatVM::savePending() const { return saveJob_ != nullptr; }

// Queues the waiting save at once but does not wait for it; call drainWrites afterwards to do
// that.
void ChatVM::flush() {
    if (!saveJob_) return;
    if (saveWork_) saveWork_->cancel();
    saveWork_.reset();
    auto job = std::move(saveJob_);
    saveJob_ = nullptr;
    job();
}

// Drops a waiting save instead of writing it, so call flush() first if it must be kept.
void ChatVM::freeze() {
    if (saveWork_) saveWork_->cancel();
    saveWork_.reset();
    saveJob_ = nullptr;
    {
        std::lock_guard lock(gate_->lock);  // waits for a write in flight
        gate_->frozen = true;
    }
    // Done after the lock is released, so handlers of the signal don't run while holding it.
    assign(frozen_, true, &ChatVM::frozenChanged);
}

// The marker job runs after the writes queued before it. Blocks the caller for up to `limit`
// seconds and returns false on timeout; the shared promise stays alive for a marker that runs
// later.
bool ChatVM::drainWrites(double limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    writeQueue()->async([done] { done->set_value(); });
    return future.wait_for(std::chrono::duration<double>(limit)) == std::future_status::ready;
}

// Times three rounds against a ".bench" copy that is removed at the end, so the transcript itself
// is not written. "Open" covers reading and decoding, "save" covers encoding and writing.
void ChatVM::benchmark(const std::string& path) {
    auto first = Files::read(path);
    if (!first) {
        std::printf("no file at %s\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    for (int n = 1; n <= 3; ++n) {
        const auto t0 = std::chrono::steady_clock::now();
        auto bytes = Files::read(path);
        const std::string& content = bytes ? *bytes : *first;
        auto messages = TranscriptCodec::decode(content).value_or(std::vector<Message>{});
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
