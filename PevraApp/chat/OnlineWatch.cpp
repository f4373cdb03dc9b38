/*
 * Sends chats that wait for the network again once a reading turns from offline to online. start()
 * chooses between two sources: change signals from Qt's reachability back end, or a repeating
 * timer that hands each reading to GuiPost and takes the result back. Both end in report(), which
 * compares the reading with the last one kept in wasOnline_.
 */
#include "chat/OnlineWatch.h"

#include "shell/AppTimer.h"
#include "chat/ChatRecovery.h"
#include "shell/GuiPost.h"
#include "support/Files.h"

#include <QNetworkInformation>
#include <QPointer>

#include <sstream>

namespace pevra {

OnlineWatch& OnlineWatch::shared() {
    static OnlineWatch* instance = new OnlineWatch();
    return *instance;
}

OnlineWatch::OnlineWatch(QObject* parent) : QObject(parent) {}

OnlineWatch::~OnlineWatch() {
    if (poll_) poll_->cancel();
}

void OnlineWatch::start() {
    if (started_) return;
    started_ = true;
    // A probe forces polling even where Qt's back end would load, so it has to be set before
    // start() to have that effect.
    if (!probe_ && QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        auto* info = QNetworkInformation::instance();
        auto online = [](QNetworkInformation::Reachability r) { return r == QNetworkInformation::Reachability::Online; };
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this, online](auto r) { report(online(r)); });
        // The first reading counts as a change, so turns already waiting go out when online.
        GuiPost::queue(this, [this, info, online] { report(online(info->reachability())); });
        return;
    }
    pollRoute();
    poll_ = AppTimer::every(routePollInterval, this, [this] { pollRoute(); });
}

bool OnlineWatch::hasDefaultRoute(const std::string& routeTable) {
    std::istringstream in(routeTable);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        if (!(fields >> iface >> destination >> gateway >> flags)) continue;
        unsigned long f = 0;
        try {
            f = std::stoul(flags, nullptr, 16);
        } catch (const std::exception&) {
            continue;  // a line we cannot read says nothing about the default route
        }
        // Flags are hexadecimal: "0003" gives 3, whose lowest bit is set, so such a row with
        // destination "00000000" counts, while "0002" does not.
        if (destination == "00000000" && (f & 0x1)) return true;  // RTF_UP
    }
    return false;
}

void OnlineWatch::pollRoute() {
    GuiPost::of(this)->run(
        [probe = probe_]() -> std::optional<bool> {
            if (probe) return probe();
            if (auto table = Files::read("/proc/net/route")) return hasDefaultRoute(*table);
            return std::nullopt;
        },
        [this](std::optional<bool> online) {
            // No reading (the probe has no answer or the table can't be read) leaves wasOnline_ as
            // it was, unlike a table without a default route, which reports offline.
            if (online) report(*online);
        });
}

void OnlineWatch::report(bool online) {
    // wasOnline_ starts false, so a first reading of online already counts as a change.
    if (online && !wasOnline_) ChatRecovery::retryWaitingForNetwork();
    wasOnline_ = online;
}

}  // namespace pevra
