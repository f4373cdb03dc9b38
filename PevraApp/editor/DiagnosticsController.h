#pragma once
#include "editor/Diagnostics.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <memory>

namespace pevra {
class AppTimer;
}

namespace pevra::editor {

class CodeEditorController;

/// The language server's diagnostics for one editor: pulled 0.3 s after a text is shown and
/// 0.4 s after the last edit (in the background, never twice for one revision), pushed through
/// the hub, kept in place while the text changes, reported when they differ.
class DiagnosticsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY diagnosticsChanged)
public:
    using Pushed = std::function<void(const std::string& path, const std::vector<SourceKitLSP::Diagnostic>&)>;
    struct Wiring {
        std::function<bool(const std::string& path)> covers;
        /// Blocking, in the background; none when the server gives no list.
        std::function<std::optional<std::vector<SourceKitLSP::Diagnostic>>(const std::string& path, const std::string& text)>
            pull;
        /// Takes a step off the GUI thread (tests run it their own way); empty: the pool.
        std::function<void(std::function<void()>)> background;
        /// Installs the one receiver of pushed diagnostics.
        std::function<void(Pushed)> installPush;
    };
    static Wiring realWiring();

    explicit DiagnosticsController(QObject* parent = nullptr);
    DiagnosticsController(Wiring wiring, QObject* parent = nullptr);
    ~DiagnosticsController() override;

    Q_INVOKABLE void attach(pevra::editor::CodeEditorController* editor);
    const std::vector<CodeDiagnostic>& diagnostics() const { return diagnostics_; }
    int count() const { return int(diagnostics_.size()); }
    /// Registers for pushes and pulls after `seconds`.
    void schedule(double seconds);
    /// The server's list for `text` (the current text when none).
    void apply(const std::vector<SourceKitLSP::Diagnostic>& server, const std::optional<QString>& text = std::nullopt);
    /// The list for QML: maps of location, length, severity, message, line.
    Q_INVOKABLE QVariantList list() const;
    /// The tool-tip at a text position: the message of the first diagnostic whose range holds it.
    Q_INVOKABLE QString messageAt(int position) const;

signals:
    void diagnosticsChanged();

private:
    void pull();

    Wiring wiring_;
    QPointer<CodeEditorController> editor_;
    std::vector<CodeDiagnostic> diagnostics_;
    int revisionAsked_ = -1;
    std::shared_ptr<AppTimer> work_;
};

}  // namespace pevra::editor
