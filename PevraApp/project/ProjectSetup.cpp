/*
 * Finds out what a checkout can be built with and on, and keeps the choices that a session is
 * started with. prepare runs prepareSteps on a worker and posts the outcome back to prepared or
 * prepareFailed, which update the status and, on success, settle the scheme and device.
 * startConfig then turns those choices into a session's settings. Switches changed later also
 * reach the running session through configure, whereas a new scheme or device waits for the next
 * startConfig.
 */
#include "project/ProjectSetup.h"

#include "shell/AppDefaults.h"
#include "shell/GuiPost.h"
#include "project/RunActivity.h"
#include "project/RunStatus.h"
#include "platform/PlatformWords.h"
#include "shell/SetIfChanged.h"
#include "support/PevraError.h"
#include "support/Text.h"

#include <algorithm>
#include <charconv>

namespace pevra {

namespace {

// Goes by the start of the name alone, so a simulator whose name begins otherwise is not offered.
bool isIOSDevice(const SimDevice& d) { return Text::startsWith(d.name, "iPhone") || Text::startsWith(d.name, "iPad"); }

}  // namespace

// The session is held as a reference to the owner's pointer, not as a copy, so configure sees
// whichever session is current, or none. The owner's pointer, the defaults, the status and the
// activity must therefore outlive this object.
ProjectSetup::ProjectSetup(std::string folder, std::shared_ptr<SessionFactory> factory, AppDefaults& defaults,
                           const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, RunStatus& status,
                           RunActivity& activity, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      factory_(std::move(factory)),
      defaults_(defaults),
      session_(session),
      gui_(std::move(gui)),
      status_(status),
      activity_(activity) {
    // This key has no folder in it, so the switch is shared by all checkouts, unlike the scheme
    // and device below.
    returnToScreen_ = storedBool("rebuild.returnToScreen").value_or(false);
    // Read only: the first assignment writes them back.
    scheme_ = storedString("scheme:" + folder_).value_or("");
    deviceName_ = storedString("device:" + folder_).value_or("");
}

std::optional<std::string> ProjectSetup::storedString(const std::string& key) const {
    auto v = defaults_.value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> ProjectSetup::storedBool(const std::string& key) const {
    auto v = defaults_.value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// ---- Preparation ----

void ProjectSetup::prepare() {
    status_.setPreparing(true);
    // ProjectVM's poll abandons a waiting start as soon as it sees a prepare error, so one left
    // from an earlier attempt has to go before the new one begins.
    status_.setPrepareError(std::nullopt);
    // Only the newest preparation may land: an older one finishing late would undo it.
    const uint64_t generation = ++prepareGeneration_;
    // The worker uses only its own copies of the poster, factory and folder. The object itself is
    // touched only inside the posted calls, which ProjectVM's destructor drops by clearing the
    // poster.
    gui_->run([this, gui = gui_, factory = factory_, folder = folder_, generation] {
        try {
            auto result = prepareSteps(*factory, folder);
            gui->post([this, generation, result = std::move(result)]() mutable { prepared(generation, std::move(result)); });
        } catch (const std::exception& e) {
            gui->post([this, generation, error = std::string(e.what())] { prepareFailed(generation, error); });
        }
    });
}

// Runs on the worker, so it is static and reports problems by throwing; prepare turns the
// exception's text into prepareFailed.
ProjectSetup::Prepared ProjectSetup::prepareSteps(SessionFactory& factory, const std::string& folder) {
    auto xcode = factory.activeXcode();
    if (!xcode) throw PevraError("no Xcode installed");
    std::vector<std::string> pieces;
    for (auto& piece : Text::split(xcode->version, '.'))
        if (!piece.empty()) pieces.push_back(piece);
    if (!pieces.empty()) {
        const std::string& first = pieces.front();
        int major = 0;
        auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), major);
        // Only a first piece that is entirely a number can be rejected: "15.4" gives 15 and is
        // refused, "16.2" passes, and a version that is empty or does not parse passes too.
        if (ec == std::errc() && end == first.data() + first.size() && major <= 15)
            throw PevraError("Xcode " + xcode->version + " is older than Pevra supports");
    }
    auto found = factory.prepare(folder);
    // chooseScheme takes the front of this list without checking, so an empty one must not get
    // past here.
    if (found.schemes.empty()) throw PevraError("the project has no schemes");
    if (std::none_of(found.devices.begin(), found.devices.end(), isIOSDevice))
        throw PevraError("no iOS simulator available");
    return {std::move(found.schemes), std::move(found.devices)};
}

void ProjectSetup::prepared(uint64_t generation, Prepared result) {
    // With two preparations under way, the first carries 1 while the counter stands at 2. Its
    // result is dropped, and the preparing flag stays on until the second lands.
    if (generation != prepareGeneration_) return;
    status_.setPreparing(false);
    setIfChanged(schemes_, result.schemes, this, &ProjectSetup::schemesChanged);
    std::vector<SimDevice> offered;
    for (const auto& d : result.devices)
        if (isIOSDevice(d)) offered.push_back(d);
    setIfChanged(devices_, std::move(offered), this, &ProjectSetup::devicesChanged);
    // Both choices come after the lists are stored, since chooseScheme reads schemes_.
    // chooseDevice gets the unfiltered list, so a remembered name counts as present if any
    // simulator bears it.
    chooseScheme();
    chooseDevice(result.devices);
    status_.setPrepareError(std::nullopt);
}

void ProjectSetup::chooseScheme() {
    const bool picked = storedBool("schemeUser:" + folder_).value_or(false);
    const bool known = std::find(schemes_.begin(), schemes_.end(), scheme_) != schemes_.end();
    // The remembered scheme survives only if it is marked as the person's own pick and the project
    // still has it. With App and Demo found, a stored Demo without that mark goes back to App.
    if (!picked || scheme_.empty() || !known) setScheme(schemes_.front());
    const std::string noticed = "schemeNoticed:" + folder_;
    // Shown once per checkout, and only when there was something to choose from. The mark is
    // stored before the signal goes out, and the scheme is already settled, so the notice names
    // the final one.
    if (!picked && schemes_.size() >= 2 && !storedBool(noticed).value_or(false)) {
        defaults_.set(noticed, true);
        emit schemeNotice("Building with the " + scheme_ + " scheme",
                          std::to_string(schemes_.size()) + " schemes in this project. Click to pick another.", 8);
    }
}

// A remembered device that still exists is kept. Otherwise a booted iPhone wins over the first one
// listed: with a booted iPad, a shut down iPhone A and a booted iPhone B, the choice is iPhone B.
void ProjectSetup::chooseDevice(const std::vector<SimDevice>& all) {
    auto named = [&](const SimDevice& d) { return d.name == deviceName_; };
    if (!deviceName_.empty() && std::any_of(all.begin(), all.end(), named)) return;
    auto iPhone = [](const SimDevice& d) { return Text::startsWith(d.name, "iPhone"); };
    std::string chosen;
    auto booted = std::find_if(all.begin(), all.end(), [&](const SimDevice& d) { return iPhone(d) && d.state == "Booted"; });
    if (booted != all.end()) {
        chosen = booted->name;
    } else if (auto first = std::find_if(all.begin(), all.end(), iPhone); first != all.end()) {
        chosen = first->name;
    }
    setDeviceName(chosen);
}

// The lists and choices of an earlier successful preparation stay as they were, so ready may still
// hold after a failure.
void ProjectSetup::prepareFailed(uint64_t generation, const std::string& error) {
    if (generation != prepareGeneration_) return;
    status_.setPreparing(false);
    status_.setPrepareError(error);
    activity_.append(LogEntry::Kind::error, QString::fromStdString("Couldn't read the project: " + error));
}

Session::Config ProjectSetup::startConfig(const std::string& runtimeDylib) const {
    // An empty name means no choice yet and is passed on as nullopt, not as an empty text.
    Session::Config c(folder_, scheme_.empty() ? std::nullopt : std::optional(scheme_),
                      deviceName_.empty() ? std::nullopt : std::optional(deviceName_), runtimeDylib);
    c.autoReload = autoReload_;
    c.autoRebuild = autoRebuild_;
    c.testSnapshotDelay = 0;
    c.returnToScreen = returnToScreen_;
    // Other schemes may be tried only while the scheme is not the person's own pick.
    c.tryOtherSchemes = !storedBool("schemeUser:" + folder_).value_or(false);
    c.lightSimulators = storedBool("lightSimulators").value_or(true);
    // The session's messages name the rebuild as this platform's menu shows it.
    c.rebuildAction = "Rebuild (" + PlatformWords::shortcut("Ctrl+B") + ")";
    return c;
}

// ---- Choices ----

void ProjectSetup::setScheme(const std::string& scheme) {
    setIfChanged(scheme_, scheme, this, &ProjectSetup::schemeChanged);
    // Written even when the value did not change, so a choice confirmed by the preparation is
    // stored as well. The schemeUser mark is left alone, because the automatic choice comes
    // through here too.
    defaults_.set("scheme:" + folder_, scheme);
}

void ProjectSetup::setDeviceName(const std::string& name) {
    setIfChanged(deviceName_, name, this, &ProjectSetup::deviceNameChanged);
    defaults_.set("device:" + folder_, name);
}

// Copies the session's whole settings, changes the one field the member pointer names and hands
// them back, so the other settings keep their values. Without a session nothing is lost: the
// setters have already updated the member that startConfig reads.
void ProjectSetup::configure(bool Session::Config::*field, bool on) {
    if (!session_) return;
    auto c = session_->config();
    c.*field = on;
    session_->setConfig(std::move(c));
}

// Unlike returnToScreen, the two automatic switches are not written to the defaults, so a new
// object begins with reload on and rebuild off.
void ProjectSetup::setAutoReload(bool on) {
    setIfChanged(autoReload_, on, this, &ProjectSetup::autoReloadChanged);
    configure(&Session::Config::autoReload, on);
}

void ProjectSetup::setAutoRebuild(bool on) {
    setIfChanged(autoRebuild_, on, this, &ProjectSetup::autoRebuildChanged);
    configure(&Session::Config::autoRebuild, on);
}

void ProjectSetup::setReturnToScreen(bool on) {
    setIfChanged(returnToScreen_, on, this, &ProjectSetup::returnToScreenChanged);
    defaults_.set("rebuild.returnToScreen", on);
    configure(&Session::Config::returnToScreen, on);
}

// ---- QML face ----

QStringList ProjectSetup::schemesList() const {
    QStringList out;
    for (const auto& s : schemes_) out << QString::fromStdString(s);
    return out;
}

// Holds just the iPhones and iPads that prepared let through. The choice itself is kept by name,
// so two simulators with the same name count as one choice despite their different udid.
QVariantList ProjectSetup::devicesList() const {
    QVariantList out;
    for (const auto& d : devices_)
        out << QVariantMap{{"udid", QString::fromStdString(d.udid)},
                           {"name", QString::fromStdString(d.name)},
                           {"state", QString::fromStdString(d.state)}};
    return out;
}

}  // namespace pevra
