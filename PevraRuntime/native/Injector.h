#pragma once
// The injector's process-wide state and the steps other parts of the native code share.
#include "ImageView.h"
#include "ReplacementIndex.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

namespace pevra::native {

/// A copy an early injection had to leave: the app's slot was still empty.
struct DeferredFixup {
    uintptr_t slot = 0, original = 0;
    bool lazy = false;
};

/// Every name an injection replaced, with its newest replacement's address. Flat and keyed by the
/// names' hashes, which the scan has worked out already: merging an injection of a few thousand
/// names into a node-based map cost more than the rest of the next injection together.
class NewestReplacements {
public:
    /// Records `address` as the newest code of `r`'s name.
    void set(const Replacement& r, uintptr_t address);
    /// `set` for each of an image's replacements, at `base` + their offsets.
    void setAll(const std::vector<Replacement>& replacements, uintptr_t base);
    /// Calls `visit(name, address)` for each recorded name that is not among `own`.
    template <typename Visit> void forEachNotIn(const std::vector<Replacement>& own, Visit&& visit);
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    struct Slot {
        uint64_t hash = 0;  // 0: empty
        std::string_view name;
        uintptr_t address = 0;
        uint64_t mark = 0;  // the `forEachNotIn` pass that found the name among its own
    };
    /// The slots `names` names need: twice as many, a power of two, so chains stay short.
    static size_t slotsFor(size_t names);
    /// Makes room for `names` names, moving into `spare` (empty slots, their pages already there)
    /// when it is large enough: fresh memory would be faulted in page by page on the injection's clock.
    void reserve(size_t names, std::vector<Slot>&& spare);

private:
    std::vector<Slot> slots_;
    size_t count_ = 0;
    uint64_t pass_ = 0;
    /// The scan's hash of a replacement's name, or worked out here for one made without it.
    static uint64_t hashOf(const Replacement& r);
    /// The slot of `name`, or the empty one where it would go.
    Slot& slotOf(uint64_t hash, std::string_view name);
    void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)], 1); }
    void moveInto(std::vector<Slot>&& slots);
};

template <typename Visit> void NewestReplacements::forEachNotIn(const std::vector<Replacement>& own, Visit&& visit) {
    if (count_ == 0) return;
    ++pass_;
    // The slots lie apart, cold: each is asked for a few names ahead, its name once it is there.
    constexpr size_t ahead = 16;
    for (size_t k = 0; k < own.size(); ++k) {
        if (k + ahead < own.size()) prefetch(hashOf(own[k + ahead]));
        if (k + ahead / 2 < own.size())
            if (const Slot& s = slots_[hashOf(own[k + ahead / 2]) & (slots_.size() - 1)]; s.hash) __builtin_prefetch(s.name.data());
        if (Slot& slot = slotOf(hashOf(own[k]), own[k].name); slot.hash) slot.mark = pass_;
    }
    for (const auto& slot : slots_)
        if (slot.hash && slot.mark != pass_) visit(slot.name, slot.address);
}

struct InjectorState {
    NewestReplacements interposed;  // name -> newest replacement
    // The newest injection's replacements, merged into `interposed` by the next injection, which
    // is the first to need them: the injection itself stays short.
    std::vector<Replacement> latest;
    uintptr_t latestBase = 0;  // of the image `latest` came from
    std::vector<std::unique_ptr<ElfFile>> files;                  // of the injected images; hold the names
    std::map<std::string, uintptr_t> freshClasses;  // runtime class name -> type metadata
    std::map<std::string, std::optional<uintptr_t>> originals;
    std::vector<DeferredFixup> deferred;
    std::vector<std::string> contexts;  // of the latest injection
    bool early = false;
};

InjectorState& state();

/// What a successful injection did, as its reply tells it.
struct InjectionSummary {
    size_t symbols = 0, rebound = 0, retargeted = 0, vtable = 0;
    nlohmann::json classes = nlohmann::json::array(), fresh = nlohmann::json::array();
    /// Associated types and opaque type names the runtime is made to resolve again, when the image
    /// replaced opaque result types.
    std::optional<std::pair<size_t, size_t>> askedAgain;
};
/// The reply's JSON text, written as the JSON library writes the same object, without building it.
std::string replyText(const InjectionSummary& summary);

/// The reply as JSON text.
std::string inject(const std::string& path, const std::vector<std::string>& contexts, bool layoutMode,
                   const std::vector<std::string>& hidden);
/// Reads an image's symbol slots into the injector's cache (any thread).
void readSlots(const LoadedImage& image);
/// Maps pages for the next injection's jump stubs, if none are ready, and opens the memory file (any thread).
void prepareStubPage();
/// Reads the loader's images and their protections ahead of the next injection (any thread).
void prepareImages();
/// Makes memory ready for the replacements of an injection of up to `count` of them (any thread).
void prepareReplacements(size_t count);
/// The loader's error in the words people (and an older engine's relink decision) read.
std::string loaderWords(const std::string& error);
/// The reply of a failed load: the words and, as the link's wire says it, what they mean.
nlohmann::json loadFailure(const char* error);
std::optional<uintptr_t> original(const std::string& name, void* appHandle);
/// Points a class's vtable slots at the image's replacements that have no replacement variable;
/// how many were changed.
size_t patchClass(uintptr_t original, uintptr_t replacement, const LoadedImage& image, const DynamicSymbols& exported,
                  const std::vector<Replacement>& interposed, Protections& protections);
std::optional<std::string> className(uintptr_t metadata);
void applyDeferredFixups();

}  // namespace pevra::native

namespace pevra::native {
struct ShownRun;
struct TextRecord;
/// The toolkit's runs as it reports them (JSON text) and the reader's records as JSON text.
std::vector<ShownRun> shownRuns(const std::string& text);
std::string textRecordsJson(const std::vector<TextRecord>& records);
bool appLinks(const std::string& name);
}  // namespace pevra::native
