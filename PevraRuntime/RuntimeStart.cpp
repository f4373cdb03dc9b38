/*
 * Copies the process environment into a map, lets startWith load the listed early images and read
 * port and token, and passes the outcome on to Preload::results and the hello message. The early
 * images come first and need no port. The link follows only when a valid port and a toolkit are
 * both found. scheduleLink builds the link and its commands here, but leaves connecting to a block
 * handed to the toolkit.
 */
#include "RuntimeStart.h"

#include "Link.h"
#include "LinkCommands.h"
#include "Log.h"
#include "PevraCore/link/RuntimeLinkWire.h"
#include "PevraNative.h"
#include "Services.h"
#include "StateFolders.h"
#include "ToolkitServices.h"

#include <plist/plist.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

extern char** environ;

namespace pevra::runtime {

namespace {

std::string fileName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Strings come out bare, without JSON quotes; other values in their JSON form, so the number 12
// gives 12.
std::string plainText(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

Json injectEarly(const std::string& path, const std::vector<std::string>& contexts,
                 const std::vector<std::string>& hidden) {
    // The lists cross the C interface as JSON text. The temporaries behind c_str() live until the
    // whole statement ends, which covers the call.
    char* text = pevra_injectImageEarly(path.c_str(), Json(contexts).dump().c_str(), Json(hidden).dump().c_str());
    // JSON null here, or the discarded value of unparsable text below, is no object, so startWith
    // records the image as failed.
    if (!text) return nullptr;
    auto value = Json::parse(text, nullptr, false);
    pevra_freeText(text);
    return value;
}

void enableAccessibility() {
    std::string path = "/usr/lib/libAccessibility.dylib";
    // A simulator root is put straight in front: "/r" gives "/r/usr/lib/libAccessibility.dylib".
    if (const char* root = std::getenv("SIMULATOR_ROOT")) path = root + path;
    void* library = ::dlopen(path.c_str(), RTLD_NOW);
    if (!library) return;
    using SetEnabled = void (*)(int);
    if (auto fn = reinterpret_cast<SetEnabled>(::dlsym(library, "_AXSApplicationAccessibilitySetEnabled"))) fn(1);
}

std::string executablePath() {
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the returned length. A failure
    // gives an empty path, for which bundleIdentifier returns an empty identifier.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

void runBlock(void* context) {
    // Takes over the heap copy made by scheduleLink's schedule lambda, so each context must be run
    // exactly once.
    auto* block = static_cast<std::function<void()>*>(context);
    (*block)();
    delete block;
}

void scheduleLink(const Toolkit& toolkit, uint16_t port, Json hello) {
    installToolkitServices(toolkit);
    // The capture refers to the Toolkit object itself, which Toolkit::find keeps for good, so
    // copies of this lambda may outlive the call.
    auto schedule = [&toolkit](std::function<void()> block) {
        toolkit.performOnMain(runBlock, new std::function<void()>(std::move(block)));
    };
    // The commands are built before the link, so replies look it up when sent; with no link set, a
    // reply is dropped.
    auto* commands = new LinkCommands(Services::shared(), StateFolders::shared(), [](const Json& reply) {
        if (Link* link = Link::shared()) link->send(reply);
    });
    // Lives as long as the process: the main run loop may run its blocks until the very end.
    auto* link = new Link(schedule, [commands](const Json& request) {
        pevra_applyDeferredFixups();
        commands->handle(request);
    });
    Link::setShared(link);
    // These callbacks need the link, so they are set once it exists and before connect is
    // scheduled.
    commands->holdWaits([link](double seconds, std::function<void()> step) { link->after(seconds, std::move(step)); },
                        [link](const Json& id) { return link->isCancelled(id); });
    schedule([link, port, hello = std::move(hello)]() mutable {
        link->connect(port, std::move(hello));
        Services::shared().navigation->install();
    });
}

}  // namespace

Json& Preload::results() {
    static Json* results = new Json(Json::array());
    return *results;
}

std::optional<uint16_t> parsePort(const std::string& text) {
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow. "00080" passes as
    // 80, "000080" does not.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "443" builds up as 4, 44, 443.
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return uint16_t(value);
}

StartOutcome startWith(const StartEnvironment& environment, const StartHooks& hooks) {
    StartOutcome outcome;
    auto var = [&](std::string_view name) -> std::optional<std::string> {
        auto it = environment.variables.find(std::string(name));
        return it == environment.variables.end() ? std::nullopt : std::optional(it->second);
    };
    // The temporary optional holding the text lives until parse returns, so its pointer stays
    // valid for the call.
    auto folders = StateFolders::parse(var("PEVRA_STATE_DIRS") ? var("PEVRA_STATE_DIRS")->c_str() : nullptr);
    if (auto text = var(linkwire::envPreload)) {
        auto list = Json::parse(*text, nullptr, false);
        bool readable = list.is_array();
        // One entry that is not an object voids the whole list. An object that fromJSON rejects is
        // skipped alone and leaves no record.
        if (readable)
            for (const auto& e : list) readable = readable && e.is_object();
        for (const auto& item : readable ? list : Json::array()) {
            auto entry = linkwire::PreloadEntry::fromJSON(item);
            if (!entry) continue;
            const std::string& p = entry->path;
            Json result;
            // The check comes before the hook, so a refused path is recorded as failed and never
            // reaches the injector.
            if (auto refused = folders.check(p)) result = {{"ok", false}, {"error", *refused}};
            else result = hooks.injectEarly(p, entry->contexts, entry->hidden);
            if (!result.is_object()) result = Json::object();
            Json record = {{"path", p},
                           {"ok", result.value("ok", Json()).is_boolean() ? result["ok"] : Json(false)},
                           {"rebound", result.contains("rebound") ? result["rebound"] : Json(0)},
                           {"error", result.contains("error") ? result["error"] : Json("")}};
            if (record["ok"] == Json(true))
                hooks.log("loaded early: " + fileName(p) + " rebound " + plainText(record["rebound"]) + " symbols");
            else
                hooks.log("loaded early: " + fileName(p) + " failed: " + plainText(record["error"]));
            outcome.preloaded.push_back(std::move(record));
        }
    }
    if (auto port = var(linkwire::envPort)) outcome.port = parsePort(*port);
    if (auto token = var(linkwire::envToken)) outcome.token = *token;
    return outcome;
}

std::string processName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    // The kernel cuts this name to 15 characters; getline drops the newline after it.
    std::getline(in, name);
    return name;
}

std::string bundleIdentifier(const std::string& executable) {
    auto slash = executable.rfind('/');
    if (slash == std::string::npos) return "";
    // "/a/X.app/X" reads "/a/X.app/Info.plist".
    std::ifstream in(executable.substr(0, slash) + "/Info.plist", std::ios::binary);
    if (!in) return "";
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    plist_t root = nullptr;
    plist_from_memory(data.data(), uint32_t(data.size()), &root);
    std::string id;
    if (root && plist_get_node_type(root) == PLIST_DICT) {
        // The node belongs to the dictionary and goes with root, while the string fetched from it
        // is a copy that must be freed here.
        plist_t node = plist_dict_get_item(root, "CFBundleIdentifier");
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(node, &value);
            if (value) id = value;
            std::free(value);
        }
    }
    if (root) plist_free(root);
    return id;
}

}  // namespace pevra::runtime

using namespace pevra::runtime;

extern "C" void pevra_runtime_start(void) {
    static bool started = false;
    if (started) return;
    // Set before any work, so a call made while the early images load also returns at once.
    started = true;

    enableAccessibility();
    StartEnvironment environment;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // Splits at the first '=' only: "A=b=c" stores "b=c" under "A". The map keeps the token
        // after it is unset below.
        if (eq != std::string::npos) environment.variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The token is for this process only: its children do not get it.
    ::unsetenv(std::string(pevra::linkwire::envToken).c_str());

    const std::string name = processName();
    logLine("runtime loaded into " + name + " pid " + std::to_string(::getpid()));
    auto stateDirs = environment.variables.find("PEVRA_STATE_DIRS");
    // startWith parses its own copy from the environment it is given; this fills the shared one
    // before the link is scheduled.
    StateFolders::shared() =
        StateFolders::parse(stateDirs == environment.variables.end() ? nullptr : stateDirs->second.c_str());

    StartHooks hooks{injectEarly, logLine};
    StartOutcome outcome = startWith(environment, hooks);
    // Stored before the hello is built, which reads the results from here.
    Preload::results() = outcome.preloaded;
    pevra_startReplacementIndex();
    if (!outcome.port) return;

    const Toolkit* toolkit = Toolkit::find();
    if (!toolkit) {
        logLine("no UIKit run loop; link off");
        return;
    }
    pevra::linkwire::Hello hello{outcome.token, ::getpid(), name, bundleIdentifier(executablePath()), Preload::results()};
    scheduleLink(*toolkit, *outcome.port, hello.toJSON());
}

__attribute__((constructor)) static void pevra_boot(void) { pevra_runtime_start(); }
