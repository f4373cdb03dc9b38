#pragma once
#include "chat/ChatMessage.h"
#include "shell/GuiPost.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppTimer;
class ChatConversation;

/// The conversation's transcript file: read off the GUI thread into the conversation's messages,
/// and written `saveDelay` seconds after the last change on one shared writer, so a burst of
/// events costs one write. GUI thread only.
class ChatTranscript : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ pathQ NOTIFY pathChanged)
    Q_PROPERTY(bool frozen READ frozen NOTIFY frozenChanged)

public:
    static constexpr double saveDelay = 0.8;

    ChatTranscript(ChatConversation& conversation, OffGui offGui = {}, QObject* parent = nullptr);
    ~ChatTranscript() override;

    const std::optional<std::string>& path() const { return path_; }
    /// Stores the path and loads the file in the background (also for an equal path).
    void setPath(std::optional<std::string> path);
    void load();
    bool loaded() const { return loaded_; }
    /// Writes the messages after the delay, or once a load under way is done.
    void scheduleSave();
    bool savePending() const { return saveJob_ != nullptr; }
    /// Hands a pending save to the writer at once (quit).
    Q_INVOKABLE void flush();
    /// Never writes again; waits for a write in flight, so none lands after this returns.
    Q_INVOKABLE void freeze();
    bool frozen() const { return frozen_; }

    /// Waits up to `limit` seconds for every transcript write handed over so far.
    static bool drainWrites(double limit);
    /// Decodes and re-encodes a transcript three times, printing timings; the app's
    /// "--bench-transcript" mode.
    static void benchmark(const std::string& path);

    QString pathQ() const { return QString::fromStdString(path_.value_or("")); }

signals:
    void pathChanged();
    void frozenChanged();

private:
    void applyLoaded(const std::string& path, std::vector<ChatMessage> loaded, std::optional<std::string> keptAside);

    /// Keeps writes off the file after `freeze()`: a write holds the lock from its check to its
    /// rename, and freeze takes it, so freeze waits for a write in flight.
    struct SaveGate {
        std::mutex lock;
        bool frozen = false;
    };

    ChatConversation& conversation_;
    std::shared_ptr<GuiPost> post_;
    std::optional<std::string> path_;
    std::shared_ptr<AppTimer> saveWork_;
    std::function<void()> saveJob_;  // the pending write, for flush()
    bool loaded_ = true;
    bool saveAfterLoad_ = false;
    bool frozen_ = false;
    std::shared_ptr<SaveGate> gate_;
};

}  // namespace pevra
