/*
 * Puts an in-memory map in front of the defaults store, so a choice can be read back while its
 * write is still queued. A read looks in the map under the lock and falls back to the store for a
 * key the map lacks. The typed readers share that lookup and check the value's type before handing
 * it out.
 */
#include "ChoiceDefaults.h"

#include "platform/Defaults.h"
#include "support/SerialQueue.h"

#include <map>
#include <mutex>

namespace pevra::ChoiceDefaults {
namespace {

struct Mirror {
    std::mutex lock;
    std::map<std::string, JSONValue> written;
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("pevra.project.defaults");
};

Mirror& mirror() {
    static Mirror* m = new Mirror();  // never destroyed: its queue may still be writing at exit
    return *m;
}

std::optional<JSONValue> value(const std::string& key) {
    {
        std::lock_guard g(mirror().lock);
        if (auto it = mirror().written.find(key); it != mirror().written.end()) return it->second;
    }
    return Defaults::standard().value(key);
}

}  // namespace

std::optional<std::string> string(const std::string& key) {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> boolean(const std::string& key) {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

void set(const std::string& key, JSONValue value) {
    {
        std::lock_guard g(mirror().lock);
        mirror().written[key] = value;
    }
    mirror().queue->async([key, value] {
        try {
            Defaults::standard().set(key, value);
        } catch (const std::exception&) {
            // The choice stays in the mirror for this run; the next write tries the file again.
        }
    });
}

void flush() {
    mirror().queue->sync([] {});
}

void reset() {
    // The queue is emptied before the map: clearing first would let a read fall through to the
    // store and return the old value while the new one was still waiting.
    flush();
    std::lock_guard g(mirror().lock);
    mirror().written.clear();
}

}  // namespace pevra::ChoiceDefaults
