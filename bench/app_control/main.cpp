// Times N "select" requests, each answered on the app's GUI thread, against N "sessions" requests
// answered on the request thread, one at a time over one connection to the app model's own
// control server, in a private home; prints both means and the ratio. As the control bench does,
// the app's threads run on one processor and the client on the other: left to the scheduler, where
// each wake landed moved the ratio from run to run (1.5 to 2.4 on the same build).
#include "../BenchKit.h"
#include "../LoopbackClient.h"
#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "control/ControlServer.h"
#include "support/Files.h"
#include "support/Json.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pevra;

namespace {

using bench::connectTo;

// Sends one line and reads one reply line; false when the reply is not ok.
bool roundTrip(int fd, const std::string& line, std::string& buffer) {
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    size_t newline;
    while ((newline = buffer.find('\n')) == std::string::npos) {
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, size_t(n));
    }
    auto reply = Json::parse(buffer.substr(0, newline));
    buffer.erase(0, newline + 1);
    return reply && (*reply)["ok"] == true;
}

double meanMs(int fd, const std::string& line, int n, std::string& buffer) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (!roundTrip(fd, line, buffer)) {
            std::fprintf(stderr, "a request failed: %s", line.c_str());
            std::exit(1);
        }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    // Every thread the app starts from here on inherits the server's processor.
    const auto cpus = bench::peerCpus();
    bench::pinThisThread(cpus.server);
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    QGuiApplication app(argc, argv);
    AppDefaults defaults("dev.pevra.AppControlBench");
    AppModel::Options options;
    options.defaults = &defaults;
    options.lookUpEnvironment = false;
    AppModel model(std::move(options));
    const std::string project = home.path().toStdString() + "/Project";
    Files::createDirectories(project);

    int status = 0;
    QObject::connect(&model.control(), &ControlHandlers::changed, &app, [&] {
        if (model.control().error()) {
            std::fprintf(stderr, "no control server: %s\n", model.control().error()->c_str());
            return QCoreApplication::exit(1);
        }
        model.projects().open(project);
        auto control = Json::parse(Files::read(ControlServer::controlFile()).value_or("")).value_or(JSONValue());
        const std::string token = control.value("token", "");
        const uint16_t port = model.control().port();
        std::thread([&, token, port, cpus] {
            bench::pinThisThread(cpus.client);
            int fd = connectTo(port);
            std::string buffer;
            // A page already shown: the hop and the lookup, no write of the defaults.
            const std::string select = "{\"op\":\"select\",\"page\":\"agents\",\"token\":\"" + token + "\"}\n";
            const std::string sessions = "{\"op\":\"sessions\",\"token\":\"" + token + "\"}\n";
            meanMs(fd, select, 50, buffer);  // warm both paths
            meanMs(fd, sessions, 50, buffer);
            // Interleaved batches, so a change of the machine's load falls on both alike.
            double hop = 0, plain = 0;
            const int batches = 20, size = std::max(1, n / batches);
            for (int b = 0; b < batches; ++b) {
                hop += meanMs(fd, select, size, buffer) / batches;
                plain += meanMs(fd, sessions, size, buffer) / batches;
            }
            ::close(fd);
            std::printf("app_control: %d select %.3f ms mean, %d sessions %.3f ms mean, ratio %.2f (goal <= 2; client on "
                        "cpu %d, the app on cpu %d)\n",
                        n, hop, n, plain, hop / plain, cpus.client, cpus.server);
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }).detach();
    });
    status = app.exec();
    model.shutdown();
    return status;
}
