/*
 * Turns preview commands into calls on a separately loaded library whose functions are looked up
 * by name. Listing and showing load it on first use, while refreshing, closing and asking for the
 * cover window work only with what is already loaded. Answers to list, show and close arrive as
 * malloc'd JSON text that is copied, freed and parsed into a reply; a refresh hands its text on
 * unparsed. A failed load becomes a failed reply, and the next list or show tries again.
 */
#include "Previews.h"


#include <cstdlib>
#include <dlfcn.h>

namespace pevra::runtime {

namespace {

using ListFn = char* (*)(const char*);
using ShowFn = char* (*)(const char*, int, int64_t, const char*, void*);
using CloseFn = char* (*)();
using RefreshFn = char* (*)(void*);
using CoverFn = void* (*)();
using OwnerFn = void* (*)(const void*);

/// Takes a malloc'd answer from the Swift part.
std::optional<std::string> take(char* text) {
    if (!text) return std::nullopt;
    // Copied before the free, so the result outlives the buffer and callers must not touch `text`
    // afterwards.
    std::string out(text);
    std::free(text);
    return out;
}

class SwiftPreviews : public Previews {
public:
    SwiftPreviews(std::string library, std::function<WindowRef()> keyWindow)
        : library_(std::move(library)), keyWindow_(std::move(keyWindow)) {}

    std::optional<std::string> refresh() override {
        // Nothing can be shown before the part was loaded.
        if (!handle_) return std::nullopt;
        return take(refresh_(owner()));
    }
    std::optional<Interaction::Result> list(const std::optional<std::string>& file) override {
        if (auto failed = load()) return failed;
        return answer(list_(file ? file->c_str() : nullptr));
    }
    std::optional<Interaction::Result> show(const std::optional<std::string>& file, std::optional<int64_t> index,
                                            const std::optional<std::string>& name) override {
        if (auto failed = load()) return failed;
        // The C interface has no optional, so a flag goes ahead of the index: index 0 is sent as
        // (1, 0), no index as (0, 0).
        return answer(show_(file ? file->c_str() : nullptr, index ? 1 : 0, index.value_or(0),
                            name ? name->c_str() : nullptr, owner()));
    }
    std::optional<Interaction::Result> close() override {
        // Closing succeeds when nothing was loaded, rather than loading the library just to close
        // nothing.
        if (!handle_) return Interaction::Result{true, "no preview was showing", Json::object()};
        return answer(close_());
    }
    void* coverWindow() override { return handle_ ? cover_() : nullptr; }

private:
    /// Loads the Swift part once; the failure as a reply.
    std::optional<Interaction::Result> load() {
        if (handle_) return std::nullopt;
        void* h = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            // Reading dlerror also clears it, so it is called once; it may be null, and then the
            // path stands in.
            const char* why = ::dlerror();
            return Interaction::Result{false, std::string("previews are unavailable: ") + (why ? why : library_),
                                       Json::object()};
        }
        list_ = reinterpret_cast<ListFn>(::dlsym(h, "pevra_previews_list"));
        show_ = reinterpret_cast<ShowFn>(::dlsym(h, "pevra_previews_show"));
        close_ = reinterpret_cast<CloseFn>(::dlsym(h, "pevra_previews_close"));
        refresh_ = reinterpret_cast<RefreshFn>(::dlsym(h, "pevra_previews_refresh"));
        cover_ = reinterpret_cast<CoverFn>(::dlsym(h, "pevra_previews_cover"));
        // One missing entry point rejects the whole library. `handle_` stays null, so pointers
        // already filled in are not called after the unload.
        if (!list_ || !show_ || !close_ || !refresh_ || !cover_) {
            ::dlclose(h);
            return Interaction::Result{false, "previews are unavailable: " + library_ + " lacks its entry points",
                                       Json::object()};
        }
        handle_ = h;  // kept for the life of the process: its windows and classes stay in use
        return std::nullopt;
    }
    static Interaction::Result answer(char* text) {
        auto owned = take(text);
        return previewAnswer(owned ? owned->c_str() : nullptr);
    }
    /// The key window's UIWindow object, or null.
    void* owner() {
        WindowRef node = keyWindow_ ? keyWindow_() : nullptr;
        // Looked up once per process, so a null result sticks too, and `owner` then gives null
        // from then on.
        static auto nodeOwner = reinterpret_cast<OwnerFn>(::dlsym(RTLD_DEFAULT, "uik_node_owner"));
        return node && nodeOwner ? nodeOwner(node) : nullptr;
    }

    std::string library_;
    std::function<WindowRef()> keyWindow_;
    // Non-null only after all five pointers below were found, so checking this one field is enough
    // before calling through them.
    void* handle_ = nullptr;
    ListFn list_ = nullptr;
    ShowFn show_ = nullptr;
    CloseFn close_ = nullptr;
    RefreshFn refresh_ = nullptr;
    CoverFn cover_ = nullptr;
};

}  // namespace

Interaction::Result previewAnswer(const char* text) {
    // Parsing without exceptions turns malformed text into a discarded value, which is no object
    // and so takes the failure path below.
    auto reply = Json::parse(text ? text : "", nullptr, false);
    if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean() || !reply.contains("text") ||
        !reply["text"].is_string())
        return {false, "previews gave no answer", Json::object()};
    // A missing or mistyped "extra" does not spoil the answer; it becomes an empty object.
    Json extra = reply.contains("extra") && reply["extra"].is_object() ? reply["extra"] : Json::object();
    return {reply["ok"].get<bool>(), reply["text"].get<std::string>(), std::move(extra)};
}

std::unique_ptr<Previews> makeSwiftPreviews(std::string library, std::function<WindowRef()> keyWindow) {
    return std::make_unique<SwiftPreviews>(std::move(library), std::move(keyWindow));
}

std::string previewsLibraryPath() {
    Dl_info info{};
    // The address of this very function tells the loader which library file it was loaded from.
    if (!::dladdr(reinterpret_cast<void*>(&previewsLibraryPath), &info) || !info.dli_fname) return "libPevraPreviews.so";
    std::string self = info.dli_fname;
    auto slash = self.rfind('/');
    // "/app/lib/libX.so" gives "/app/lib/" plus the name; a path without a slash gives the bare
    // name, which dlopen then seeks on its search path.
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "libPevraPreviews.so";
}

}  // namespace pevra::runtime
