/*
 * Turns replies to control requests into ProjectVM's accessibility audit, accessibility settings
 * and preview list, and gives them back as Qt variants or prompt text. The helpers at the top read
 * JSON leniently, so a missing or mistyped field becomes an empty value instead of an error. Each
 * request ends in a callback, and those that store a result emit its change signal only when it
 * differs from what is held. Several callbacks also ask for a new still, provided the project is
 * on screen and not streaming live.
 */
#include "project/ProjectVM.h"
#include "control/ControlWire.h"

#include "support/Text.h"

#include <fmt/format.h>

namespace pevra {

namespace {

QString stringAt(const JSONValue& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A number written as a float, such as 3.0, is not an integer here and reads as 0, the same as a
// missing key.
int intAt(const JSONValue& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? int(it->get<int64_t>()) : 0;
}

bool isTrue(const JSONValue& reply, const char* key) {
    // The order of the checks matters: [] on a const object is undefined for a missing key, so
    // contains has to come first.
    return reply.is_object() && reply.contains(key) && reply[key].is_boolean() && reply[key].get<bool>();
}

/// The list under `key` when every entry is an object, else empty.
JSONValue objectsAt(const JSONValue& reply, const char* key) {
    if (!reply.is_object() || !reply.contains(key) || !reply[key].is_array()) return JSONValue::array();
    // One stray entry rejects the whole list, which lets callers use find and contains on entries
    // without checking their type.
    for (const auto& v : reply[key])
        if (!v.is_object()) return JSONValue::array();
    return reply[key];
}

// `otherwise` is used when the reply carries no error text of its own.
std::string errorText(const JSONValue& reply, const std::string& otherwise) {
    return ControlWire::Status::fromJSON(reply).error.value_or(otherwise);
}

}  // namespace

// ---- Audit ----

ProjectVM::Audit ProjectVM::auditFrom(const JSONValue& reply, bool largeText) {
    Audit audit;
    audit.largeText = largeText;
    int position = 0;
    for (const auto& entry : objectsAt(reply, "issues")) {
        // The id is the entry's place in the reply and advances for skipped entries too. With
        // three issues, the second lacking a frame, the ids kept are 0 and 2.
        const int id = position++;
        auto frame = entry.contains("frame") ? PickedElement::frameOf(entry["frame"]) : std::nullopt;
        // An issue without a finite frame has no place on the screen, so it is left out and its
        // neighbours stay.
        if (!frame || !std::isfinite(frame->x()) || !std::isfinite(frame->y()) || !std::isfinite(frame->width()) ||
            !std::isfinite(frame->height()))
            continue;
        audit.issues.push_back({id, stringAt(entry, "kind"), stringAt(entry, "role"), stringAt(entry, "label"),
                                stringAt(entry, "detail"), *frame});
    }
    const QString detail = reply.is_object() ? stringAt(reply, "detail") : QString();
    // Keeps the first line of the detail: "2 issues\nmore" gives "2 issues".
    audit.summary = detail.section('\n', 0, 0);
    return audit;
}

// Allows one audit at a time. A call during a run sends nothing, drops its own largeText and calls
// `done` at once, so `done` means the call is over, not that a new audit is stored.
void ProjectVM::runAudit(bool largeText, std::function<void()> done) {
    if (auditRunning_) {
        if (done) done();
        return;
    }
    auditRunning_ = true;
    emit auditRunningChanged();
    request(JSONValue{{"op", ControlWire::verb::accessibilityAudit}, {"largeText", largeText}}, [this, largeText, done](JSONValue reply) {
        // Cleared before the reply is judged, so a failed audit can be followed by another and
        // `done` may itself start one.
        auditRunning_ = false;
        emit auditRunningChanged();
        if (isTrue(reply, "ok")) {
            Audit audit = auditFrom(reply, largeText);
            // An empty audit_ differs from any audit, so a first result with no issues is still
            // stored and announced. On failure the earlier audit stays.
            if (audit_ != audit) {
                audit_ = std::move(audit);
                emit auditChanged();
            }
            if (onScreen && !liveStreaming) takeScreenshot();
        } else {
            append(LogEntry::Kind::warning, QString::fromStdString("accessibility audit: " + errorText(reply, "failed")));
        }
        if (done) done();
    });
}

void ProjectVM::clearAudit() {
    if (!audit_) return;
    audit_.reset();
    emit auditChanged();
}

std::string ProjectVM::auditPrompt() const {
    if (!audit_) return "";
    std::vector<std::string> lines;
    // At most 30 issues go into the prompt, to bound its length.
    for (size_t i = 0; i < audit_->issues.size() && i < 30; ++i) {
        const auto& issue = audit_->issues[i];
        std::string line = "- " + issue.role.toStdString();
        if (!issue.label.isEmpty()) line += " \"" + issue.label.toStdString() + "\"";
        const QRectF& f = issue.frame;
        // A rectangle with a negative width has its left edge at x + width: x 100 and width -40
        // give 60. The top edge is found the same way.
        const double minX = std::min(f.x(), f.x() + f.width());
        const double minY = std::min(f.y(), f.y() + f.height());
        line += fmt::format(" at {},{} ({}\u00D7{} pt): {}, {}", PickedElement::whole(minX).toStdString(),
                            PickedElement::whole(minY).toStdString(), PickedElement::whole(f.width()).toStdString(),
                            PickedElement::whole(f.height()).toStdString(), issue.kind.toStdString(),
                            issue.detail.toStdString());
        lines.push_back(std::move(line));
    }
    const bool large = audit_->largeText;
    return std::string("Fix these accessibility issues on the current screen") +
           (large ? " (found at the largest text size)" : "") + ":\n" + Text::joined(lines, "\n") +
           "\n\nThen run pevra_accessibility_audit" + (large ? " with largeText" : "") + " again to check.";
}

// An invalid QVariant means no audit is held, while an audit that found nothing still gives a map
// with an empty issue list, so the two can be told apart.
QVariant ProjectVM::auditValue() const {
    if (!audit_) return {};
    QVariantList issues;
    for (const auto& i : audit_->issues)
        issues << QVariantMap{{"id", i.id},         {"kind", i.kind},     {"role", i.role},
                              {"label", i.label},   {"detail", i.detail}, {"frame", i.frame}};
    return QVariantMap{{"summary", audit_->summary}, {"issues", issues}, {"largeText", audit_->largeText}};
}

// ---- Accessibility settings ----

const std::vector<std::pair<QString, QString>>& ProjectVM::accessibilitySettings() {
    // Each pair holds a setting's name and its label. The list is static, so the returned
    // reference stays valid.
    static const std::vector<std::pair<QString, QString>> all{{"boldText", "Bold Text"},
                                                              {"reduceMotion", "Reduce Motion"},
                                                              {"buttonShapes", "Button Shapes"},
                                                              {"reduceTransparency", "Reduce Transparency"},
                                                              {"differentiateWithoutColor", "Differentiate Without Color"}};
    return all;
}

void ProjectVM::setAccessibilityMap(std::map<QString, bool> settings) {
    // Stays silent when nothing changed, so a reply that confirms the value setAccessibility
    // already showed causes no second signal.
    if (accessibility_ == settings) return;
    accessibility_ = std::move(settings);
    emit accessibilityChanged();
}

// All or nothing: the map is built aside, and one value that is not a boolean leaves the current
// settings untouched. On success the reply replaces the whole map, so names it omits disappear.
// Returns whether the settings were taken.
bool ProjectVM::takeSettings(const JSONValue& reply) {
    if (!reply.is_object() || !reply.contains("settings") || !reply["settings"].is_object()) return false;
    std::map<QString, bool> settings;
    for (const auto& [name, on] : reply["settings"].items()) {
        if (!on.is_boolean()) return false;
        settings[QString::fromStdString(name)] = on.get<bool>();
    }
    setAccessibilityMap(std::move(settings));
    return true;
}

// Shows the new value at once, before the reply arrives; the settings in the reply then overwrite
// it.
void ProjectVM::setAccessibility(const QString& name, bool on) {
    auto optimistic = accessibility_;
    optimistic[name] = on;
    setAccessibilityMap(std::move(optimistic));
    request(JSONValue{{"op", ControlWire::verb::accessibility}, {"setting", name.toStdString()}, {"on", on}}, [this](JSONValue reply) {
        // An ok without usable settings leaves the true state unknown, so it is read again. That
        // second reply goes to takeSettings alone, so this cannot loop.
        if (!takeSettings(reply) && isTrue(reply, "ok")) refreshAccessibility();
        if (onScreen && !liveStreaming) shotLater(forwardShotDelay);
    });
}

void ProjectVM::refreshAccessibility() {
    request(JSONValue{{"op", ControlWire::verb::accessibility}}, [this](JSONValue reply) { takeSettings(reply); });
}

QVariantMap ProjectVM::accessibilityMap() const {
    QVariantMap out;
    for (const auto& [k, v] : accessibility_) out[k] = v;
    return out;
}

// ---- Previews ----

ProjectVM::PreviewItem ProjectVM::previewFrom(const JSONValue& entry) {
    return {stringAt(entry, "fileID"), stringAt(entry, "file"), stringAt(entry, "module"), stringAt(entry, "name"),
            stringAt(entry, "kind"),   intAt(entry, "line"),    intAt(entry, "index")};
}

// The flag guards the signal, not the request: a call made while one is loading sends another
// request without announcing loading again.
void ProjectVM::loadPreviews() {
    if (!previewsLoading_) {
        previewsLoading_ = true;
        emit previewsLoadingChanged();
    }
    request(JSONValue{{"op", ControlWire::verb::preview}, {"action", "list"}}, [this](JSONValue reply) {
        // With overlapping calls, an earlier reply may have cleared the flag already.
        if (previewsLoading_) {
            previewsLoading_ = false;
            emit previewsLoadingChanged();
        }
        std::vector<PreviewItem> items;
        // A reply without a usable list counts as no previews and empties the stored ones.
        for (const auto& entry : objectsAt(reply, "previews")) items.push_back(previewFrom(entry));
        if (previews_ == items) return;
        previews_ = std::move(items);
        emit previewsChanged();
    });
}

void ProjectVM::showPreview(const QString& file, int index) {
    request(JSONValue{{"op", ControlWire::verb::preview}, {"file", file.toStdString()}, {"index", index}}, [this](JSONValue reply) {
        if (!isTrue(reply, "ok"))
            append(LogEntry::Kind::warning, QString::fromStdString("preview: " + errorText(reply, "couldn't show it")));
        // Runs after a failure as well as a success.
        if (onScreen && !liveStreaming) shotLater(previewShotDelay);
    });
}

QVariantList ProjectVM::previewsList() const {
    QVariantList out;
    for (const auto& p : previews_)
        out << QVariantMap{{"id", p.id()},     {"fileID", p.fileID}, {"file", p.file}, {"module", p.module},
                           {"name", p.name},   {"kind", p.kind},     {"line", p.line}, {"index", p.index}};
    return out;
}

void ProjectVM::setPreviewsPickerShown(bool shown) {
    // Emitting only on a real change keeps a two-way binding from echoing back.
    if (previewsPickerShown_ == shown) return;
    previewsPickerShown_ = shown;
    emit previewsPickerShownChanged();
}

void ProjectVM::setPreviewMode(const QString& mode) {
    if (previewMode_ == mode) return;
    previewMode_ = mode;
    emit previewModeChanged();
}

}  // namespace pevra
