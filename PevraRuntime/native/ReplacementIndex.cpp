#include "ReplacementIndex.h"

#include "BackgroundWorker.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <mutex>
#include <unistd.h>

namespace pevra::native {

namespace {

/// In a writable segment and outside the part made read-only after relocation.
bool writable(const LoadedImage& image, uintptr_t address) {
    for (const auto& [from, to] : image.relro)
        if (address >= from && address + 8 <= to) return false;
    for (const auto& s : image.segments)
        if ((s.flags & PF_W) && address >= s.start && address + 8 <= s.end) return true;
    return false;
}

/// Maps this library's read-only pages (its code above all) so an injection does not fault them in.
void touchOwnPages() {
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    auto own = imageContaining(uintptr_t(&touchOwnPages));
    if (!own) return;
    for (const auto& s : own->segments) {
        if (s.flags & PF_W) continue;
        for (uintptr_t p = s.start & ~(page - 1); p < s.end; p += page)
            (void)*reinterpret_cast<const volatile char*>(std::max(p, s.start));
    }
}

}  // namespace

VariableTable::VariableTable(const LoadedImage& image) {
    std::vector<std::pair<uint64_t, uintptr_t>> found;
    DynamicSymbols(image).forEachDefined([&](std::string_view name, uintptr_t address) {
        if (name.size() > 2 && name[name.size() - 2] == 'T' && name.back() == 'X')
            found.push_back({nameHash(name.substr(0, name.size() - 2)), address});
    });
    // An injection writes these: take the private copy of their pages now, not on its clock. Adding 0
    // atomically leaves the value as any concurrent store makes it.
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    std::vector<uintptr_t> pages;  // one variable of each page
    for (const auto& [hash, address] : found)
        if ((address & 7) == 0 && writable(image, address)) pages.push_back(address);
    std::sort(pages.begin(), pages.end());
    for (size_t i = 0; i < pages.size(); ++i)
        if (i == 0 || (pages[i] & ~(page - 1)) != (pages[i - 1] & ~(page - 1)))
            __atomic_fetch_add(reinterpret_cast<uintptr_t*>(pages[i]), 0, __ATOMIC_RELAXED);
    size_t capacity = 16;
    while (capacity < found.size() * 2) capacity *= 2;
    entries_.resize(capacity);
    mask_ = capacity - 1;
    for (const auto& [hash, address] : found) add(hash, address);
    // By address as well: an image that replaces many names usually lists them in the order the
    // app's variables lie, so the next variable is mostly the one after the last, found without a
    // random read. Only names the table holds (the first of each hash).
    for (const auto& [hash, address] : found)
        if (Entry e = lookup(hash); e.address == address) byAddress_.push_back(e);
    std::sort(byAddress_.begin(), byAddress_.end(), [](const Entry& a, const Entry& b) { return a.address < b.address; });
    for (size_t k = 0; k < byAddress_.size(); ++k) {
        byAddress_[k].rank = k;
        for (size_t i = byAddress_[k].hash & mask_;; i = (i + 1) & mask_)
            if (entries_[i].hash == byAddress_[k].hash) {
                entries_[i].rank = k;
                break;
            }
    }
}

VariableTable::Entry VariableTable::lookup(uint64_t hash) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
        if (entries_[i].hash == hash) return entries_[i];
        if (entries_[i].hash == 0) return {};
    }
}

void VariableTable::add(uint64_t hash, uintptr_t address) {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
        if (entries_[i].hash == hash) return;  // the first of a name wins, as in the loader's search
        if (entries_[i].hash == 0) {
            entries_[i] = {hash, address};
            ++count_;
            return;
        }
    }
}

void VariableTable::findAll(const std::vector<Replacement>& replacements, std::vector<uintptr_t>& out) const {
    out.assign(replacements.size(), 0);
    if (!count_) return;
    size_t next = byAddress_.size();  // where the last found variable's successor lies
    for (size_t k = 0; k < replacements.size(); ++k) {
        const uint64_t h = replacements[k].hash;
        if (next < byAddress_.size() && byAddress_[next].hash == h) {
            out[k] = byAddress_[next++].address;
            continue;
        }
        const Entry e = lookup(h);
        out[k] = e.address;
        if (e.address) next = e.rank + 1;
    }
}

namespace {

struct Published {
    std::mutex lock;
    std::shared_ptr<const ReplacementIndex::Tables> tables = std::make_shared<ReplacementIndex::Tables>();
};

Published& published() {
    static Published* p = new Published;  // the worker may still read it during static destruction
    return *p;
}

ReplacementIndex::Warmup& warmup() {
    static ReplacementIndex::Warmup w;
    return w;
}

/// Reads the images that appeared since the last read (on the worker).
void readNewImages() {
    auto& r = published();
    std::shared_ptr<const ReplacementIndex::Tables> known;
    {
        std::lock_guard guard(r.lock);
        known = r.tables;
    }
    const unsigned long long unloads = imagesUnloaded();
    auto next = known->unloads == unloads ? std::make_shared<ReplacementIndex::Tables>(*known)
                                          : std::make_shared<ReplacementIndex::Tables>();
    bool added = known->unloads != unloads;  // or read again: published either way
    next->unloads = unloads;
    for (const auto& image : loadedImages()) {
        if (systemImage(image.path)) continue;
        ReplacementIndex::Key key{image.path, image.base};
        if (next->images.count(key)) continue;
        next->images.emplace(std::move(key), std::make_shared<const VariableTable>(image));
        if (warmup().readSlots) warmup().readSlots(image);  // names an injection finds no variable for go through these
        added = true;
    }
    // An injection image rarely replaces more than the largest image has variables.
    size_t largest = 0;
    for (const auto& [key, table] : next->images) largest = std::max(largest, table->size());
    if (warmup().prepare) warmup().prepare(largest + largest / 4 + 64);
    if (!added) return;
    std::lock_guard guard(r.lock);
    r.tables = std::move(next);
}

}  // namespace

void ReplacementIndex::start(Warmup handed) {
    if (BackgroundWorker::started()) return;
    warmup() = handed;  // before the worker starts, which reads it
    BackgroundWorker::start();
    BackgroundWorker::post([] {
        // What the first injection would otherwise work out on the clock.
        mainProgram();
        bundlePath();
        systemImage("/");
        touchOwnPages();
        readNewImages();
    });
}

void ReplacementIndex::refresh() { BackgroundWorker::post(readNewImages); }

std::shared_ptr<const ReplacementIndex::Tables> ReplacementIndex::tables() {
    auto& r = published();
    // Never waits: the worker holds the lock only to swap a pointer (and a forked child may find it held).
    std::shared_ptr<const Tables> known;
    {
        std::unique_lock guard(r.lock, std::try_to_lock);
        if (guard.owns_lock()) known = r.tables;
    }
    if (!known || known->unloads != imagesUnloaded()) return std::make_shared<Tables>();
    return known;
}

bool ReplacementIndex::complete() {
    const auto known = tables();
    for (const auto& image : loadedImages())
        if (!systemImage(image.path) && !known->images.count({image.path, image.base})) {
            refresh();
            return false;
        }
    return true;
}

}  // namespace pevra::native
