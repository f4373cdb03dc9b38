/*
 * Lists the app's previews and asks for one of them to be shown. Both requests use the same verb:
 * loadPreviews() adds the "list" action, while showPreview() names a file and an index instead.
 * The list's reply replaces previews_, which previewsList() turns into maps for the views. The
 * picker's visibility and the preview mode are plain state kept beside it, with no request behind
 * them.
 */
#include "project/AppPreviews.h"

#include "project/DeviceCommands.h"
#include "project/PhoneScreen.h"
#include "project/ReplyFields.h"
#include "project/RunActivity.h"
#include "shell/SetIfChanged.h"

namespace pevra {

using namespace replyfields;

AppPreviews::AppPreviews(DeviceCommands& commands, PhoneScreen& screen, RunActivity& activity, QObject* parent)
    : QObject(parent), commands_(commands), screen_(screen), activity_(activity) {}

// ---- Previews ----

AppPreviews::PreviewItem AppPreviews::previewFrom(const JSONValue& entry) {
    // The values are matched to the item's fields by position, so this order has to follow the
    // struct's own.
    return {stringAt(entry, "fileID"), stringAt(entry, "file"), stringAt(entry, "module"), stringAt(entry, "name"),
            stringAt(entry, "kind"),   intAt(entry, "line"),    intAt(entry, "index")};
}

void AppPreviews::loadPreviews() {
    if (!previewsLoading_) {
        previewsLoading_ = true;
        emit previewsLoadingChanged();
    }
    commands_.request(JSONValue{{"op", ControlWire::verb::preview}, {"action", "list"}}, [this](JSONValue reply) {
        // Loads can overlap, and an earlier reply may have cleared the flag already; the signal
        // goes out only on a real change.
        if (previewsLoading_) {
            previewsLoading_ = false;
            emit previewsLoadingChanged();
        }
        std::vector<PreviewItem> items;
        for (const auto& entry : objectsAt(reply, "previews")) items.push_back(previewFrom(entry));
        setIfChanged(previews_, std::move(items), this, &AppPreviews::previewsChanged);
    });
}

void AppPreviews::showPreview(const QString& file, int index) {
    commands_.request(JSONValue{{"op", ControlWire::verb::preview}, {"file", file.toStdString()}, {"index", index}}, [this](JSONValue reply) {
        if (!isTrue(reply, "ok"))
            activity_.append(LogEntry::Kind::warning, QString::fromStdString("preview: " + errorText(reply, "couldn't show it")));
        // Runs after a failure as well, and with a delay rather than straight on the reply.
        if (screen_.showsStills()) screen_.shotLater(previewShotDelay);
    });
}

QVariantList AppPreviews::previewsList() const {
    QVariantList out;
    for (const auto& p : previews_)
        out << QVariantMap{{"id", p.id()},     {"fileID", p.fileID}, {"file", p.file}, {"module", p.module},
                           {"name", p.name},   {"kind", p.kind},     {"line", p.line}, {"index", p.index}};
    return out;
}

void AppPreviews::setPreviewsPickerShown(bool shown) {
    // An equal value sends no signal, which keeps a two-way binding from echoing.
    setIfChanged(previewsPickerShown_, shown, this, &AppPreviews::previewsPickerShownChanged);
}

void AppPreviews::setPreviewMode(const QString& mode) {
    setIfChanged(previewMode_, mode, this, &AppPreviews::previewModeChanged);
}

}  // namespace pevra
