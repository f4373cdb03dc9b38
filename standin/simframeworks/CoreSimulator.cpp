// CoreSimulator for the stand-in platform: the service context, simctl's device set and the
// devices' display ports, workspace port, accessibility requests, memory warnings and debug
// colours, all reached through the per-device daemon's sockets in the device folder.
#include "Knobs.h"
#include "PvObjC.h"
#include "UnixSocket.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

const char* kErrorDomain = "com.apple.CoreSimulator.SimError";

// Gives an empty string when HOME is unset, so a path built on it then starts at the file system
// root.
std::string home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// Reads the whole file as raw bytes. nullopt means the file could not be opened, while an empty
// file gives an empty string.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int connectUnix(const std::string& path, int type) { return pvsocket::connectTo(path, type); }

// Ignores the object: whether a selector exists is decided by the knobs alone, for each class that
// uses this check.
bool respondsUnlessAbsent(const PvObject*, const char* selector) { return !pvknobs::selectorAbsent(selector); }
int respondsFn(const PvObject* self, const char* selector) { return respondsUnlessAbsent(self, selector); }

// --- the link to the daemon's host socket -------------------------------------------------------

/// One connection to "host.sock": JSON lines out, a reader thread delivering what comes back.
class HostLink {
public:
    using Handler = std::function<void(const json&)>;

    // Only stores the path. The socket is opened by the first send(), so a link can be made before
    // the daemon listens.
    explicit HostLink(const std::string& deviceDir) : path_(deviceDir + "/host.sock") {}
    ~HostLink() {
        // Taking the descriptor out of fd_ decides who closes it: once this exchange has it,
        // readLoop() finds -1 and leaves the close to the destructor. The shutdown wakes a reader
        // blocked in recv, and the close waits for the join so the number cannot be reused while
        // the reader still holds it. A link must not be destroyed from its own handler, since the
        // reader thread would then join itself.
        int fd = fd_.exchange(-1);
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd >= 0) close(fd);
    }

    // The handler runs on the reader thread. Messages that arrive while none is set are dropped,
    // so set it before the first send().
    void setHandler(Handler h) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
    }

    /// Sends one message, connecting first when needed. False when the daemon cannot be reached.
    bool send(const json& message) {
        // Held for the whole call, so two callers cannot both connect and their lines cannot mix
        // on the stream.
        std::lock_guard lock(sendMutex_);
        // A failed connect leaves started_ false, so the next send tries again. Once a connection
        // has been made, started_ stays true and the link does not reconnect: when the reader has
        // seen the end, later sends return false.
        if (fd_.load() < 0 && !started_) {
            int fd = connectUnix(path_, SOCK_STREAM);
            if (fd < 0) return false;
            // Stored before the reader starts, because readLoop() compares fd_ with its own copy
            // when the connection ends.
            fd_ = fd;
            started_ = true;
            reader_ = std::thread([this, fd] { readLoop(fd); });
        }
        int fd = fd_.load();
        if (fd < 0) return false;
        std::string line = message.dump() + "\n";
        size_t done = 0;
        // A stream socket may accept only part of the line, so the loop continues from the bytes
        // already taken. MSG_NOSIGNAL turns a write to a closed peer into an error return; without
        // it SIGPIPE could end the process.
        while (done < line.size()) {
            ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // True once a connection was made and has since ended. A link that has not connected yet does
    // not count as closed.
    bool closed() const { return started_ && fd_.load() < 0; }

private:
    // Splits the byte stream into lines and hands each JSON object to the handler, then reports
    // the end of the connection with a made-up message of type "closed".
    void readLoop(int fd) {
        std::string buffer;
        char chunk[65536];
        while (true) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, size_t(n));
            size_t nl;
            // One recv may carry several lines or part of one. If the buffer holds {"id":1}, a
            // newline and {"id", the first object is delivered and the rest waits for the next
            // chunk.
            while ((nl = buffer.find('\n')) != std::string::npos) {
                // With exceptions turned off, bad JSON gives a discarded value, which is not an
                // object and is skipped below. An exception leaving this thread would end the
                // process.
                auto message = json::parse(buffer.substr(0, nl), nullptr, false);
                buffer.erase(0, nl + 1);
                if (!message.is_object()) continue;
                Handler h;
                {
                    // The handler is copied under the lock and called outside it, so a slow
                    // handler does not block setHandler() and a handler may itself replace the
                    // handler.
                    std::lock_guard lock(mutex_);
                    h = handler_;
                }
                if (h) h(message);
            }
        }
        // On a match, expected keeps its value and this thread closes the descriptor. If the
        // destructor was first, the failed exchange writes -1 into expected. With fd 7, the final
        // test is 7 == 7 in the first case and -1 == 7 in the second, where the destructor closes.
        int expected = fd;
        fd_.compare_exchange_strong(expected, -1);
        Handler h;
        {
            std::lock_guard lock(mutex_);
            h = handler_;
        }
        if (h) h(json{{"type", "closed"}});
        if (expected == fd) close(fd);
    }

    std::string path_;
    std::atomic<int> fd_{-1};
    bool started_ = false;
    // Guards connecting and writing. It is separate from mutex_, which guards only handler_, so a
    // send that blocks does not hold up the reader's delivery.
    std::mutex sendMutex_;
    std::mutex mutex_;
    Handler handler_;
    std::thread reader_;
};

/// Requests with ids over a HostLink; replies are matched by id.
class HostRequests {
public:
    explicit HostRequests(const std::string& deviceDir) : link_(deviceDir) {
        link_.setHandler([this](const json& m) { deliver(m); });
    }
    ~HostRequests() { link_.setHandler(nullptr); }

    /// Sends `message` with a fresh id; `done` gets the reply, or null when the link went away.
    bool request(json message, std::function<void(const json&)> done) {
        long id = next_++;
        {
            // The callback is entered before the message goes out, because the reader thread may
            // deliver the reply before send() returns.
            std::lock_guard lock(mutex_);
            waiting_[id] = done;
        }
        message["id"] = id;
        if (link_.send(message)) return true;
        std::lock_guard lock(mutex_);
        waiting_.erase(id);
        return false;
    }

    /// The reply, waiting at most `seconds`.
    std::optional<json> ask(json message, double seconds) {
        // Shared ownership, because the reply may arrive after the wait has timed out and this
        // frame is gone. The callback then still writes to live memory. The pair holds the lock,
        // an "answered" flag and the reply.
        auto state = std::make_shared<std::pair<std::mutex, std::pair<bool, json>>>();
        auto cv = std::make_shared<std::condition_variable>();
        if (!request(std::move(message), [state, cv](const json& reply) {
                std::lock_guard lock(state->first);
                state->second = {true, reply};
                cv->notify_all();
            }))
            return std::nullopt;
        std::unique_lock lock(state->first);
        // The flag is tested before sleeping, so a reply that came before the wait began is not
        // lost. A null reply means the link closed and ends in nullopt just as a timeout does.
        cv->wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state->second.first; });
        if (!state->second.first || state->second.second.is_null()) return std::nullopt;
        return state->second.second;
    }

private:
    // Runs on the reader thread. A reply without an integer id, or with an id no longer waiting,
    // is ignored.
    void deliver(const json& m) {
        if (m.value("type", "") == "closed") {
            std::map<long, std::function<void(const json&)>> all;
            {
                std::lock_guard lock(mutex_);
                // Swapping empties the table in one step, so the callbacks run without the lock
                // and may make requests themselves. Each gets a null JSON value.
                all.swap(waiting_);
            }
            for (auto& [_, fn] : all) fn(json());
            return;
        }
        if (!m.contains("id") || !m["id"].is_number_integer()) return;
        std::function<void(const json&)> fn;
        {
            std::lock_guard lock(mutex_);
            auto it = waiting_.find(m["id"].get<long>());
            if (it == waiting_.end()) return;
            // Copied out and erased before the call, so a second reply with the same id finds
            // nothing and the callback can use this object without deadlock.
            fn = it->second;
            waiting_.erase(it);
        }
        fn(m);
    }

    HostLink link_;
    std::atomic<long> next_{1};
    std::mutex mutex_;
    std::map<long, std::function<void(const json&)>> waiting_;
};

// --- classes ------------------------------------------------------------------------------------

struct Context {
    PvObject base;
    std::string* developerDir;
};
void contextDestroy(PvObject* self) { delete reinterpret_cast<Context*>(self)->developerDir; }

struct DeviceSet {
    PvObject base;
    PvObject* devices;
};
void deviceSetDestroy(PvObject* self) { PvRelease(reinterpret_cast<DeviceSet*>(self)->devices); }

// The C++ part of a device, kept apart from Device so that its strings, mutex and link are
// properly constructed with new.
struct DeviceState {
    std::string udid, folder, deviceType, developerDir;
    std::mutex mutex;
    std::unique_ptr<HostRequests> host;  // made on first use

    // The lock makes concurrent first callers share one link. The reference stays valid as long as
    // the device, since host is not replaced once made, so callers must keep the device alive
    // while they use it.
    HostRequests& link() {
        std::lock_guard lock(mutex);
        if (!host) host = std::make_unique<HostRequests>(folder);
        return *host;
    }
};
struct Device {
    PvObject base;
    DeviceState* state;
};
void deviceDestroy(PvObject* self) { delete reinterpret_cast<Device*>(self)->state; }
// Answers two keys with newly created strings, the UDID one carrying the NSUUID class. Other keys
// give null.
PvObject* deviceValueForKey(PvObject* self, const char* key) {
    auto* d = reinterpret_cast<Device*>(self)->state;
    if (std::strcmp(key, "devicePath") == 0) return PvStringCreate(d->folder.c_str());
    if (std::strcmp(key, "UDID") == 0) return PvStringCreateOfClass(&PvClass_NSUUID_, d->udid.c_str());
    return nullptr;
}
char* deviceDescribe(const PvObject* self) {
    // strdup because the text is built in a temporary string that dies at the end of this
    // statement. The result is malloc memory.
    return strdup(("SimDevice " + reinterpret_cast<const Device*>(self)->state->udid).c_str());
}

// Either path is null when the catalogue gives none for the type. Deleting a null pointer does
// nothing, so the destroy function needs no test.
struct DeviceType {
    PvObject base;
    std::string* mask;
    std::string* sensorBar;
};
void deviceTypeDestroy(PvObject* self) {
    delete reinterpret_cast<DeviceType*>(self)->mask;
    delete reinterpret_cast<DeviceType*>(self)->sensorBar;
}

struct DeviceIO {
    PvObject base;
    std::string* folder;
};
void deviceIODestroy(PvObject* self) { delete reinterpret_cast<DeviceIO*>(self)->folder; }

// A port: kind 0 is the HID port (no descriptor), 1 a display.
struct Port {
    PvObject base;
    int kind;
    bool small;
    std::string* folder;
};
void portDestroy(PvObject* self) { delete reinterpret_cast<Port*>(self)->folder; }
// The HID port denies "descriptor" whatever the knobs say, which lets a caller tell it from a
// display port before asking for one.
int portResponds(const PvObject* self, const char* selector) {
    if (std::strcmp(selector, "descriptor") == 0 && reinterpret_cast<const Port*>(self)->kind == 0) return 0;
    return respondsFn(self, selector);
}

/// The display descriptor: its surface and its callback registrations, fed by an observer link.
struct DescriptorState {
    std::string folder;
    bool small = false;
    std::recursive_mutex mutex;  // held while callbacks run, so an unregistered one never runs after
    std::map<std::string, std::pair<PvVoidBlock, void*>> damage, surfaces;
    std::unique_ptr<HostLink> observer;

    // Separate from mutex because registerCallback() holds mutex while observe() waits. The reader
    // must be able to record the "observing" answer without it, or the wait would run to its
    // limit.
    std::mutex ackMutex;
    std::condition_variable acked;
    bool observing = false;

    /// Opens the observer link; returns once the daemon has it (bounded), so no notice made after
    /// a registration is missed.
    bool observe() {
        if (observer && !observer->closed()) return true;
        {
            std::lock_guard lock(ackMutex);
            // Cleared for the new link, so the answer given to an earlier one cannot satisfy the
            // wait below.
            observing = false;
        }
        // Replacing an ended link joins its old reader while the caller may hold mutex. That
        // cannot deadlock: the old reader has left its receive loop, and its last "closed" message
        // returns before the handler locks mutex.
        observer = std::make_unique<HostLink>(folder);
        observer->setHandler([this](const json& m) {
            auto type = m.value("type", "");
            if (type == "observing") {
                std::lock_guard lock(ackMutex);
                observing = true;
                acked.notify_all();
                return;
            }
            if (type != "damage" && type != "surface") return;
            std::lock_guard lock(mutex);
            // A notice carries no details to the callbacks: each one registered for that kind just
            // gets its own context pointer.
            for (auto& [_, cb] : type == "damage" ? damage : surfaces) cb.first(cb.second);
        });
        if (!observer->send(json{{"type", "observe"}})) return false;
        std::unique_lock lock(ackMutex);
        // True if the daemon answered within two seconds. The flag is tested first, so an answer
        // that came before the wait still counts.
        return acked.wait_for(lock, std::chrono::seconds(2), [&] { return observing; });
    }
};
struct Descriptor {
    PvObject base;
    DescriptorState* state;
};
void descriptorDestroy(PvObject* self) {
    auto* s = reinterpret_cast<Descriptor*>(self)->state;
    // The observer goes first, which joins its reader thread. The handler uses the state's mutexes
    // and maps, so deleting the state earlier would leave it working on freed memory. For the same
    // reason the last reference must not be released inside a callback, where the thread would
    // join itself.
    auto observer = std::move(s->observer);
    observer.reset();
    delete s;
}

struct Response {
    PvObject base;
    std::string* payload;
};
void responseDestroy(PvObject* self) { delete reinterpret_cast<Response*>(self)->payload; }
PvObject* responseValueForKey(PvObject* self, const char* key) {
    if (std::strcmp(key, "payload") == 0) return PvStringCreate(reinterpret_cast<Response*>(self)->payload->c_str());
    return nullptr;
}

// The entries are positional: name, selector check, destroy, describe, value for key and a last
// slot unused here. A new function must go in its own slot.
const PvClass kDeviceSet = {"SimDeviceSet", respondsFn, deviceSetDestroy, nullptr, nullptr, nullptr};
const PvClass kDevice = {"SimDevice", respondsFn, deviceDestroy, deviceDescribe, deviceValueForKey, nullptr};
const PvClass kDeviceType = {"SimDeviceType", respondsFn, deviceTypeDestroy, nullptr, nullptr, nullptr};
const PvClass kDeviceIO = {"SimDeviceIOClient", respondsFn, deviceIODestroy, nullptr, nullptr, nullptr};
const PvClass kPort = {"SimDeviceIOPort", portResponds, portDestroy, nullptr, nullptr, nullptr};
const PvClass kDescriptor = {"SimDisplayDescriptor", respondsFn, descriptorDestroy, nullptr, nullptr, nullptr};
const PvClass kResponse = {"AXPTranslatorResponse", respondsFn, responseDestroy, nullptr, responseValueForKey, nullptr};

// Allocates a zeroed object, so fields not set afterwards are null or 0. No constructors run: T
// must start with a `base` field and hold C++ objects only by pointer.
template <class T>
T* make(const PvClass* isa) {
    auto* o = static_cast<T*>(calloc(1, sizeof(T)));
    PvObjectInit(&o->base, isa);
    return o;
}

// A missing, unreadable or malformed catalogue gives an empty object, so callers find no device
// types instead of having to handle an error.
json catalogue(const std::string& developerDir) {
    auto text = readFile(developerDir + "/usr/share/simctl/catalogue.json");
    if (!text) return json::object();
    auto j = json::parse(*text, nullptr, false);
    return j.is_object() ? j : json::object();
}

// A missing key and a value of another type both give an empty string. The dictionary keeps its
// item, but libplist allocates the text returned for it, so that is copied and freed here.
std::string plistString(plist_t dict, const char* key) {
    plist_t item = plist_dict_get_item(dict, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return "";
    char* value = nullptr;
    plist_get_string_val(item, &value);
    std::string out = value ? value : "";
    free(value);
    return out;
}

// Builds a device from a folder's device.plist. Null means the folder is not a usable device: no
// readable file, no dictionary at the top, or no UDID.
PvObject* makeDevice(const std::string& folder, const std::string& developerDir) {
    auto bytes = readFile(folder + "/device.plist");
    if (!bytes) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), uint32_t(bytes->size()), &root);
    if (!root) return nullptr;
    if (plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return nullptr;
    }
    auto* d = make<Device>(&kDevice);
    d->state = new DeviceState;
    d->state->udid = plistString(root, "UDID");
    d->state->deviceType = plistString(root, "deviceType");
    d->state->folder = folder;
    d->state->developerDir = developerDir;
    plist_free(root);
    if (d->state->udid.empty()) {
        // The state is already attached, so releasing the object is enough to clean up both.
        PvRelease(&d->base);
        return nullptr;
    }
    return &d->base;
}

// Seconds the blocking device calls wait for the daemon's reply.
const double kHostWait = 2.0;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int PvExports(const char* symbol) { return !pvknobs::symbolAbsent(symbol); }

// A const object at namespace scope has internal linkage in C++. This earlier extern declaration
// gives it external linkage, so other modules can find the symbol.
__attribute__((visibility("default"))) extern const PvClass PvClass_SimServiceContext;
const PvClass PvClass_SimServiceContext = {"SimServiceContext", respondsFn, contextDestroy,
                                                                                nullptr, nullptr, nullptr};
__attribute__((visibility("default"))) extern const PvClass PvClass_SimDevice;
const PvClass PvClass_SimDevice = kDevice;

// Each call makes a new context with its own copy of the path. A null path, a missing one and one
// that is not a directory all give error 2.
__attribute__((visibility("default"))) PvObject* SimServiceContext_sharedServiceContextForDeveloperDir_error_(
    const char* developerDir, PvError** error) {
    struct stat st {};
    if (!developerDir || stat(developerDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        PvErrorSet(error, PvErrorCreate(kErrorDomain, 2, "The developer directory does not exist."));
        return nullptr;
    }
    auto* c = make<Context>(&PvClass_SimServiceContext);
    c->developerDir = new std::string(developerDir);
    return &c->base;
}

__attribute__((visibility("default"))) PvObject* SimServiceContext_defaultDeviceSetWithError_(PvObject* context, PvError** error) {
    std::string developerDir = *reinterpret_cast<Context*>(context)->developerDir;
    std::string root = home() + "/Library/Developer/CoreSimulator/Devices";
    auto* set = make<DeviceSet>(&kDeviceSet);
    set->devices = PvArrayCreate();
    DIR* dir = opendir(root.c_str());
    if (!dir) {
        // No Devices folder just means no devices yet, so the set comes back empty without an
        // error. Other failures, such as missing permission, are reported as error 1.
        if (errno != ENOENT) {
            PvRelease(&set->base);
            PvErrorSet(error, PvErrorCreate(kErrorDomain, 1, "The default device set could not be read."));
            return nullptr;
        }
        return &set->base;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    // readdir gives entries in no defined order, so sorting keeps the device order the same from
    // call to call. Folders that makeDevice() rejects are left out.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (auto* d = makeDevice(root + "/" + name, developerDir)) PvArrayAppend(set->devices, d);
    return &set->base;
}

// Retained for the caller, who has to release it. The array is the set's own, not a copy, and
// reflects the folders as they were when the set was made.
__attribute__((visibility("default"))) PvObject* SimDeviceSet_devices(PvObject* set) {
    return PvRetain(reinterpret_cast<DeviceSet*>(set)->devices);
}

__attribute__((visibility("default"))) PvObject* SimDevice_UDID(PvObject* device) { return deviceValueForKey(device, "UDID"); }

// Looks the type up in the catalogue again on each call. An identifier that is not listed still
// gives an object, with neither image path set.
__attribute__((visibility("default"))) PvObject* SimDevice_deviceType(PvObject* device) {
    auto* d = reinterpret_cast<Device*>(device)->state;
    auto* t = make<DeviceType>(&kDeviceType);
    auto cat = catalogue(d->developerDir);
    std::string base = d->developerDir + "/usr/share/simctl/";
    for (const auto& type : cat.value("deviceTypes", json::array())) {
        if (type.value("identifier", "") != d->deviceType) continue;
        // Absolute paths are kept and others are taken from the catalogue's folder. With developer
        // directory /Dev, "masks/a.png" becomes /Dev/usr/share/simctl/masks/a.png. An absent or
        // empty entry gives null.
        auto resolve = [&](const char* key) -> std::string* {
            auto v = type.value(key, "");
            if (v.empty()) return nullptr;
            return new std::string(v[0] == '/' ? v : base + v);
        };
        t->mask = resolve("framebufferMask");
        t->sensorBar = resolve("sensorBarImage");
    }
    return &t->base;
}

__attribute__((visibility("default"))) PvObject* SimDeviceType_framebufferMaskURL(PvObject* type) {
    auto* t = reinterpret_cast<DeviceType*>(type);
    return t->mask ? PvStringCreateOfClass(&PvClass_NSURL_, t->mask->c_str()) : nullptr;
}

__attribute__((visibility("default"))) PvObject* SimDeviceType_sensorBarImageURL(PvObject* type) {
    auto* t = reinterpret_cast<DeviceType*>(type);
    return t->sensorBar ? PvStringCreateOfClass(&PvClass_NSURL_, t->sensorBar->c_str()) : nullptr;
}

// The folder is copied into the client, and from there into each port and descriptor, so none of
// them needs the device to stay alive.
__attribute__((visibility("default"))) PvObject* SimDevice_io(PvObject* device) {
    auto* io = make<DeviceIO>(&kDeviceIO);
    io->folder = new std::string(reinterpret_cast<Device*>(device)->state->folder);
    return &io->base;
}

__attribute__((visibility("default"))) PvObject* SimDeviceIOClient_ioPorts(PvObject* ioObject) {
    auto* io = reinterpret_cast<DeviceIO*>(ioObject);
    PvObject* ports = PvArrayCreate();
    auto add = [&](int kind, bool small) {
        auto* p = make<Port>(&kPort);
        p->kind = kind;
        p->small = small;
        p->folder = new std::string(*io->folder);
        PvArrayAppend(ports, &p->base);
    };
    // The HID port comes first. With the knob set to "1" the list is HID, small display, main
    // display, so a caller that simply takes the first display gets the small one; otherwise it is
    // HID, main display.
    add(0, false);
    if (pvknobs::env("PEVRA_SIMFW_SMALL_PORT") == "1") add(1, true);
    add(1, false);
    return ports;
}

// Each call makes a descriptor with its own state, so a callback must be unregistered through the
// same descriptor it was registered on.
__attribute__((visibility("default"))) PvObject* SimDeviceIOPort_descriptor(PvObject* port) {
    auto* p = reinterpret_cast<Port*>(port);
    auto* d = make<Descriptor>(&kDescriptor);
    d->state = new DescriptorState;
    d->state->folder = *p->folder;
    d->state->small = p->small;
    return &d->base;
}

/// The framebuffer as a surface: the daemon's file, or for the small port a 4 x 4 memory file.
__attribute__((visibility("default"))) PvObject* SimDisplayDescriptor_framebufferSurface(PvObject* descriptor) {
    auto* s = reinterpret_cast<Descriptor*>(descriptor)->state;
    if (s->small) {
        int fd = memfd_create("small-port", MFD_CLOEXEC);
        // 4 x 4 pixels of 4 bytes make 64 bytes, in rows of 16. There is no header here, so the
        // pixels start at offset 0.
        if (fd < 0 || ftruncate(fd, 4 * 4 * 4) != 0) return nullptr;
        return PvSurfaceCreate(fd, 4, 4, 16, PV_FOURCC_BGRA, 0);
    }
    int fd = open((s->folder + "/framebuffer").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    unsigned char header[32];
    // A short read or a wrong magic means this is not a framebuffer file, and the descriptor is
    // closed before giving up.
    if (pread(fd, header, sizeof header, 0) != ssize_t(sizeof header) || std::memcmp(header, "PVFB", 4) != 0) {
        close(fd);
        return nullptr;
    }
    // Reads four bytes in the machine's own byte order. memcpy avoids the alignment and aliasing
    // trouble of casting a pointer into a byte array.
    auto u32 = [&](int at) {
        uint32_t v;
        std::memcpy(&v, header + at, 4);
        return v;
    };
    // Format 1 is BGRA premultiplied; the older 0 is RGBA.
    uint32_t format = u32(20) == 0 ? PV_FOURCC_RGBA : PV_FOURCC_BGRA;
    // Width, height and row length come from header bytes 8, 12 and 16. The pixels start at offset
    // 32, right after the header.
    return PvSurfaceCreate(fd, int(u32(8)), int(u32(12)), int(u32(16)), format, 32);
}

namespace {
// Returns 1 for a null uuid or function and 0 once the callback is stored. Registering a uuid
// again replaces its callback and context; the two kinds have separate tables, so one uuid can be
// in both.
int registerCallback(PvObject* descriptor, bool damage, const char* uuid, PvVoidBlock fn, void* context) {
    auto* s = reinterpret_cast<Descriptor*>(descriptor)->state;
    if (!uuid || !fn) return 1;
    std::lock_guard lock(s->mutex);
    (damage ? s->damage : s->surfaces)[uuid] = {fn, context};
    // Called after the entry is stored, so a notice that follows the daemon's answer finds the
    // callback. This may block the caller for up to two seconds.
    s->observe();
    return 0;
}
int unregisterCallback(PvObject* descriptor, bool damage, const char* uuid) {
    auto* s = reinterpret_cast<Descriptor*>(descriptor)->state;
    if (!uuid) return 1;
    // Called from another thread, this waits for a running round of callbacks to finish, so the
    // context can be freed after the return. An unknown uuid still gives 0.
    std::lock_guard lock(s->mutex);
    (damage ? s->damage : s->surfaces).erase(uuid);
    return 0;
}
}  // namespace

/// Callbacks run on the observer link's thread. Registering answers non-zero where the real one throws.
__attribute__((visibility("default"))) int SimDisplayDescriptor_registerCallbackWithUUID_damageRectanglesCallback_(
    PvObject* descriptor, const char* uuid, PvVoidBlock fn, void* context) {
    return registerCallback(descriptor, true, uuid, fn, context);
}
__attribute__((visibility("default"))) int SimDisplayDescriptor_registerCallbackWithUUID_ioSurfacesChangeCallback_(
    PvObject* descriptor, const char* uuid, PvVoidBlock fn, void* context) {
    return registerCallback(descriptor, false, uuid, fn, context);
}
__attribute__((visibility("default"))) int SimDisplayDescriptor_unregisterDamageRectanglesCallbackWithUUID_(PvObject* descriptor,
                                                                                                         const char* uuid) {
    return unregisterCallback(descriptor, true, uuid);
}
__attribute__((visibility("default"))) int SimDisplayDescriptor_unregisterIOSurfacesChangeCallbackWithUUID_(PvObject* descriptor,
                                                                                                          const char* uuid) {
    return unregisterCallback(descriptor, false, uuid);
}

/// A send right to a named port of the device: here a datagram socket connected to the device's
/// endpoint of that name, its descriptor as the port name. 0 when there is none.
__attribute__((visibility("default"))) uint32_t SimDevice_lookup_error_(PvObject* device, const char* name, PvError** error) {
    auto* d = reinterpret_cast<Device*>(device)->state;
    std::string n = name ? name : "";
    // A name with a slash could lead out of the device folder, so it is treated like an empty or
    // null name: no connection is tried and error 3 results.
    int fd = n.empty() || n.find('/') != std::string::npos ? -1 : connectUnix(d->folder + "/" + n, SOCK_DGRAM);
    if (fd < 0) {
        PvErrorSet(error, PvErrorCreate(kErrorDomain, 3, ("No port named " + n + " is registered.").c_str()));
        return 0;
    }
    return uint32_t(fd);
}

__attribute__((visibility("default"))) void SimDevice_simulateMemoryWarning(PvObject* device) {
    // Blocks for up to kHostWait, and the outcome is discarded, so the caller cannot tell whether
    // the daemon took the warning.
    reinterpret_cast<Device*>(device)->state->link().ask(json{{"type", "memoryWarning"}}, kHostWait);
}

// Returns 1 only when the daemon replies in time with "ok" true. A timeout, a lost link and a
// refusal all give 0.
__attribute__((visibility("default"))) int SimDevice_setCADebugOption_enabled_(PvObject* device, const char* option, int enabled) {
    auto reply = reinterpret_cast<Device*>(device)->state->link().ask(
        json{{"type", "caDebug"}, {"option", option ? option : ""}, {"enabled", enabled != 0}}, kHostWait);
    return reply && reply->value("ok", false) ? 1 : 0;
}

/// Sends a translator request to the device; `handler` runs on the link's reader thread with the
/// response, or with NULL when the device cannot be reached.
__attribute__((visibility("default"))) void SimDevice_sendAccessibilityRequestAsync_completionQueue_completionHandler_(
    PvObject* device, PvObject* request, void* completionQueue, PvAXCompletion handler, void* context) {
    (void)completionQueue;
    // The payload is JSON text. It is parsed before the release, because the text pointer belongs
    // to the payload object.
    PvObject* payload = PvValueForKey(request, "payload");
    auto parsed = json::parse(PvStringText(payload) ? PvStringText(payload) : "", nullptr, false);
    PvRelease(payload);
    if (!parsed.is_object()) {
        // Here the handler runs on the caller's own thread, before this function returns. The same
        // holds when the request cannot be sent, so callers must not hold a lock that the handler
        // needs.
        handler(context, nullptr);
        return;
    }
    // Read once per request and copied into the callback, so a later change affects only new
    // requests. "never" swallows the reply and the handler is not called for it; "late:" followed
    // by a number delays it.
    std::string knob = pvknobs::env("PEVRA_SIMFW_AX");
    auto deliver = [handler, context, knob](const json& reply) {
        if (knob == "never") return;
        // Captures by value, because in the delayed case it runs after the reply reference has
        // gone. The handler's context must stay valid until then as well.
        auto respond = [handler, context, reply] {
            // A null reply, sent when the link closes, ends here too and reaches the handler as
            // NULL.
            if (!reply.is_object() || !reply.contains("response")) {
                handler(context, nullptr);
                return;
            }
            auto* r = make<Response>(&kResponse);
            r->payload = new std::string(reply["response"].dump());
            handler(context, &r->base);
            // The handler only borrows the response and must retain it to keep it after returning.
            PvRelease(&r->base);
        };
        if (knob.rfind("late:", 0) == 0) {
            // The number starts after the five characters of the prefix: "late:250" waits 250 ms,
            // and text that is not a number gives 0. Sleeping on a separate thread keeps the
            // reader free to deliver other replies.
            int ms = std::atoi(knob.c_str() + 5);
            std::thread([respond, ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                respond();
            }).detach();
            return;
        }
        respond();
    };
    if (!reinterpret_cast<Device*>(device)->state->link().request(json{{"type", "ax"}, {"request", parsed}}, deliver))
        handler(context, nullptr);
}

}  // extern "C"
