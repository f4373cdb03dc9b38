#pragma once
#include "support/Json.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class Defaults;
class FileEvents;
class GuiPost;
class SerialQueue;

/// The app's only door to the user defaults. The GUI thread reads a mirror of the defaults file,
/// filled at start and again whenever the file changes (another process, the command-line tool,
/// may write it). A write changes the mirror at once and reaches the file later on a serial
/// queue, so no defaults file is read or written on the GUI thread after start. Registered
/// defaults answer where nothing is stored. Lives on the GUI thread.
class AppDefaults : public QObject {
    Q_OBJECT
public:
    /// The app's standard domain with the app's registered defaults; created on first use.
    static AppDefaults& shared();

    /// A mirror of `domain` ("~/Library/Preferences/<domain>.json"). The start-up read happens
    /// here, before any window shows.
    explicit AppDefaults(const std::string& domain, QObject* parent = nullptr);
    ~AppDefaults() override;

    /// Values used for keys with nothing stored (an object of key to value); the app registers
    /// "sidebarPinned", "phoneColumnWidth" and "menuBarItem".
    void registerDefaults(const JSONValue& values);
    static JSONValue appDefaults();

    /// The stored value, else the registered one.
    std::optional<JSONValue> value(const std::string& key) const;
    bool boolean(const std::string& key, bool fallback = false) const;
    double number(const std::string& key, double fallback = 0) const;
    std::string string(const std::string& key, const std::string& fallback = {}) const;

    /// Stores a value; an equal value changes nothing and notifies nobody.
    void set(const std::string& key, const JSONValue& value);
    void remove(const std::string& key);

    /// For QML: the value as a variant (invalid when none), and a write.
    Q_INVOKABLE QVariant read(const QString& key) const;
    Q_INVOKABLE void write(const QString& key, const QVariant& value);
    Q_INVOKABLE void toggle(const QString& key);

    /// Blocks until every write handed to the queue so far is in the file (quit, tests).
    void waitForWrites();
    std::string filePath() const;

signals:
    /// The value a key answers has changed (a write here, or the file changed under us).
    void changed(const QString& key);

private:
    void apply(const std::string& key, std::optional<JSONValue> stored);
    void fileChanged(JSONValue all);
    void store(const std::string& key, std::optional<JSONValue> value);

    std::shared_ptr<Defaults> defaults_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<GuiPost> self_;
    std::shared_ptr<std::unique_ptr<FileEvents>> watch_;
    JSONValue mirror_ = JSONValue::object();
    JSONValue registered_ = JSONValue::object();
    std::map<std::string, int> pending_;  // writes queued per key: the file lags the mirror there
};

}  // namespace pevra
