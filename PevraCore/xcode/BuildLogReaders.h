#pragma once
// The records of each kind made from a log's steps a stretch at a time: the one walk that reads every
// record hands each reader the steps of the stretch it has just passed, in log order.
#include "xcode/BuildLog.h"

#include <algorithm>
#include <memory>

namespace pevra::BuildLog::detail {

/// What ties a kind's steps together across the log (tables, the order of module copies) is kept until
/// `finish`, so the records are those of one call over all the steps.
template <typename Result>
class Reader {
public:
    virtual ~Reader() = default;
    virtual void add(const Steps& steps) = 0;
    virtual Result finish() = 0;
};

std::unique_ptr<Reader<std::vector<ModuleCompileInfo>>> moduleReader();
std::unique_ptr<Reader<std::vector<LinkStep>>> linkReader();
std::unique_ptr<Reader<std::vector<AssetStep>>> assetReader();
std::unique_ptr<Reader<std::vector<ResourceStep>>> resourceReader();
std::unique_ptr<Reader<ModuleCopies>> moduleCopyReader();

/// Room for `more` elements beyond those held, at least doubling: readers are handed a log a stretch at
/// a time, and room made to the element at each stretch copied everything held each time.
template <typename Container>
void makeRoom(Container& container, size_t more) {
    const size_t wanted = container.size() + more;
    if (wanted > container.capacity()) container.reserve(std::max(wanted, 2 * container.capacity()));
}

/// The records of every step, in one call.
template <typename Result>
Result readAll(std::unique_ptr<Reader<Result>> reader, const Steps& steps) {
    reader->add(steps);
    return reader->finish();
}

}  // namespace pevra::BuildLog::detail
