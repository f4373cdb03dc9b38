/*
 * Asks the running app for an accessibility audit and for its accessibility settings, and keeps
 * the last answer to each. Both go out as requests through commands_, and the replies are turned
 * into audit_ and accessibility_, whose change signals refresh the views. The stored audit is also
 * the source of the prompt text that asks for its issues to be fixed. Where the screen shows
 * stills, a new one is taken after a successful audit or a settings change, as the picture would
 * otherwise stay old.
 */
#include "project/AccessibilityAudit.h"

#include "project/DeviceCommands.h"
#include "project/PhoneScreen.h"
#include "project/PickedElement.h"
#include "project/ReplyFields.h"
#include "project/RunActivity.h"
#include "shell/SetIfChanged.h"
#include "support/Text.h"

#include <fmt/format.h>

#include <cmath>

namespace pevra {

using namespace replyfields;

AccessibilityAudit::AccessibilityAudit(DeviceCommands& commands, PhoneScreen& screen, RunActivity& activity, QObject* parent)
    : QObject(parent), commands_(commands), screen_(screen), activity_(activity) {}

// ---- Audit ----

AccessibilityAudit::Audit AccessibilityAudit::auditFrom(const JSONValue& reply, bool largeText) {
    Audit audit;
    audit.largeText = largeText;
    int position = 0;
    for (const auto& entry : objectsAt(reply, "issues")) {
        // Counted before the frame is tested, so an id is the entry's place in the reply: if the
        // second of three entries has no usable frame, the ids left are 0 and 2.
        const int id = position++;
        auto frame = entry.contains("frame") ? PickedElement::frameOf(entry["frame"]) : std::nullopt;
        // An issue needs a frame with four finite numbers; one with a missing, infinite or NaN
        // value is left out.
        if (!frame || !std::isfinite(frame->x()) || !std::isfinite(frame->y()) || !std::isfinite(frame->width()) ||
            !std::isfinite(frame->height()))
            continue;
        audit.issues.push_back({id, stringAt(entry, "kind"), stringAt(entry, "role"), stringAt(entry, "label"),
                                stringAt(entry, "detail"), *frame});
    }
    const QString detail = reply.is_object() ? stringAt(reply, "detail") : QString();
    // Only the first line of the detail becomes the summary; a reply that is not an object gives
    // an empty one.
    audit.summary = detail.section('\n', 0, 0);
    return audit;
}

// One audit runs at a time. A call during a running audit asks for nothing, whatever its
// largeText, and calls `done` at once, so `done` does not promise a fresh result. Otherwise `done`
// comes last, after the audit is stored or the failure logged. A failed audit leaves the previous
// one in place.
void AccessibilityAudit::runAudit(bool largeText, std::function<void()> done) {
    if (auditRunning_) {
        if (done) done();
        return;
    }
    auditRunning_ = true;
    emit auditRunningChanged();
    commands_.request(JSONValue{{"op", ControlWire::verb::accessibilityAudit}, {"largeText", largeText}}, [this, largeText, done](JSONValue reply) {
        auditRunning_ = false;
        emit auditRunningChanged();
        if (isTrue(reply, "ok")) {
            Audit audit = auditFrom(reply, largeText);
            setIfChanged(audit_, std::move(audit), this, &AccessibilityAudit::auditChanged);
            if (screen_.showsStills()) screen_.takeScreenshot();
        } else {
            activity_.append(LogEntry::Kind::warning, QString::fromStdString("accessibility audit: " + errorText(reply, "failed")));
        }
        if (done) done();
    });
}

void AccessibilityAudit::clearAudit() {
    if (!audit_) return;
    audit_.reset();
    emit auditChanged();
}

std::string AccessibilityAudit::auditPrompt() const {
    if (!audit_) return "";
    std::vector<std::string> lines;
    // At most the first 30 issues go into the prompt, which bounds its length.
    for (size_t i = 0; i < audit_->issues.size() && i < 30; ++i) {
        const auto& issue = audit_->issues[i];
        std::string line = "- " + issue.role.toStdString();
        if (!issue.label.isEmpty()) line += " \"" + issue.label.toStdString() + "\"";
        const QRectF& f = issue.frame;
        // A QRectF may have a negative width or height, so the corner is the lesser of the two
        // edges: x 100 with width -40 gives 60.
        const double minX = std::min(f.x(), f.x() + f.width());
        const double minY = std::min(f.y(), f.y() + f.height());
        line += fmt::format(" at {},{} ({}\u00D7{} pt): {}, {}", PickedElement::whole(minX).toStdString(),
                            PickedElement::whole(minY).toStdString(), PickedElement::whole(f.width()).toStdString(),
                            PickedElement::whole(f.height()).toStdString(), issue.kind.toStdString(),
                            issue.detail.toStdString());
        lines.push_back(std::move(line));
    }
    // Named both in the opening line and in the closing request, so that the repeated audit runs
    // at the same text size as this one.
    const bool large = audit_->largeText;
    return std::string("Fix these accessibility issues on the current screen") +
           (large ? " (found at the largest text size)" : "") + ":\n" + Text::joined(lines, "\n") +
           "\n\nThen run pevra_accessibility_audit" + (large ? " with largeText" : "") + " again to check.";
}

QVariant AccessibilityAudit::auditValue() const {
    // No audit gives an invalid QVariant, which QML reads as undefined; an audit that found
    // nothing still gives a map, with an empty list.
    if (!audit_) return {};
    QVariantList issues;
    for (const auto& i : audit_->issues)
        issues << QVariantMap{{"id", i.id},         {"kind", i.kind},     {"role", i.role},
                              {"label", i.label},   {"detail", i.detail}, {"frame", i.frame}};
    return QVariantMap{{"summary", audit_->summary}, {"issues", issues}, {"largeText", audit_->largeText}};
}

// ---- Accessibility settings ----

const std::vector<std::pair<QString, QString>>& AccessibilityAudit::accessibilitySettings() {
    // Pairs in a vector keep this order; a std::map would sort by key and move "buttonShapes"
    // ahead of "reduceMotion".
    static const std::vector<std::pair<QString, QString>> all{{"boldText", "Bold Text"},
                                                              {"reduceMotion", "Reduce Motion"},
                                                              {"buttonShapes", "Button Shapes"},
                                                              {"reduceTransparency", "Reduce Transparency"},
                                                              {"differentiateWithoutColor", "Differentiate Without Color"}};
    return all;
}

void AccessibilityAudit::setAccessibilityMap(std::map<QString, bool> settings) {
    setIfChanged(accessibility_, std::move(settings), this, &AccessibilityAudit::accessibilityChanged);
}

// Takes all of the reply's settings or none: a single value that is not a boolean returns false
// before the stored map is touched. On success the reply replaces the whole map, so a setting it
// does not name is gone.
bool AccessibilityAudit::takeSettings(const JSONValue& reply) {
    if (!reply.is_object() || !reply.contains("settings") || !reply["settings"].is_object()) return false;
    std::map<QString, bool> settings;
    for (const auto& [name, on] : reply["settings"].items()) {
        if (!on.is_boolean()) return false;
        settings[QString::fromStdString(name)] = on.get<bool>();
    }
    setAccessibilityMap(std::move(settings));
    return true;
}

void AccessibilityAudit::setAccessibility(const QString& name, bool on) {
    // The new value shows at once, before the request is answered; settings in the reply then
    // replace it.
    auto optimistic = accessibility_;
    optimistic[name] = on;
    setAccessibilityMap(std::move(optimistic));
    commands_.request(JSONValue{{"op", ControlWire::verb::accessibility}, {"setting", name.toStdString()}, {"on", on}}, [this](JSONValue reply) {
        // takeSettings() must come first, as it stores what the reply holds. Only an "ok" without
        // usable settings needs the second request.
        if (!takeSettings(reply) && isTrue(reply, "ok")) refreshAccessibility();
        if (screen_.showsStills()) screen_.shotLater(DeviceCommands::forwardShotDelay);
    });
}

void AccessibilityAudit::refreshAccessibility() {
    // The result is ignored on purpose here: an unusable reply just leaves the map as it was.
    commands_.request(JSONValue{{"op", ControlWire::verb::accessibility}}, [this](JSONValue reply) { takeSettings(reply); });
}

QVariantMap AccessibilityAudit::accessibilityMap() const {
    QVariantMap out;
    for (const auto& [k, v] : accessibility_) out[k] = v;
    return out;
}

}  // namespace pevra
