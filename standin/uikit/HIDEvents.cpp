// Digitizer events as the platform's HID functions make them, kept as plain records inside a
// CoreFoundation data object (so CFRetain and CFRelease work on them), and delivered as touches.
#include "UIKitCore.h"

#include <cstring>
#include <map>
#include <vector>

extern "C" {
typedef const void* CFAllocatorRef;
typedef struct __CFData* CFMutableDataRef;
typedef const struct __CFData* CFDataRef;
typedef long CFIndex;
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
void CFDataAppendBytes(CFMutableDataRef data, const uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
uint8_t* CFDataGetMutableBytePtr(CFMutableDataRef data);
}

namespace {

// The first record is the event itself; appended children follow.
CFMutableDataRef make(const uik_hid_record& r) {
    // The caller owns the returned object's one reference, by CoreFoundation's Create rule.
    // Capacity 0 sets no limit, which lets children be appended later.
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    CFDataAppendBytes(data, reinterpret_cast<const uint8_t*>(&r), sizeof r);
    return data;
}

// Copies the records out, so the result stays valid when the event's bytes are later moved or
// released. A null event gives an empty list.
std::vector<uik_hid_record> records(const void* event) {
    std::vector<uik_hid_record> out;
    if (!event) return out;
    auto data = static_cast<CFMutableDataRef>(const_cast<void*>(event));
    CFIndex length = CFDataGetLength(data);
    const uint8_t* bytes = CFDataGetMutableBytePtr(data);
    // The bound leaves out a trailing piece shorter than one record.
    for (CFIndex off = 0; off + CFIndex(sizeof(uik_hid_record)) <= length; off += sizeof(uik_hid_record)) {
        uik_hid_record r;
        std::memcpy(&r, bytes + off, sizeof r);
        out.push_back(r);
    }
    return out;
}

}  // namespace

extern "C" {

void* IOHIDEventCreateDigitizerEvent(CFAllocatorRef, uint64_t timeStamp, uint32_t transducerType, uint32_t index,
                                     uint32_t identity, uint32_t eventMask, uint32_t buttonMask, double x, double y,
                                     double z, double tipPressure, double barrelPressure, unsigned char range,
                                     unsigned char touch, uint32_t options) {
    // Zeroed first, so the fields this call has no argument for, such as the radii and quality,
    // read as 0.
    uik_hid_record r{};
    r.kind = UIK_HID_HAND;
    r.timestamp = timeStamp;
    r.transducer = transducerType;
    r.index = index;
    r.identity = identity;
    r.event_mask = eventMask;
    r.button_mask = buttonMask;
    r.x = x;
    r.y = y;
    r.z = z;
    r.tip_pressure = tipPressure;
    r.twist = barrelPressure;
    r.range = range;
    r.touch = touch;
    r.options = options;
    return make(r);
}

void* IOHIDEventCreateDigitizerFingerEventWithQuality(CFAllocatorRef, uint64_t timeStamp, uint32_t index,
                                                      uint32_t identity, uint32_t eventMask, double x, double y,
                                                      double z, double tipPressure, double twist, double minorRadius,
                                                      double majorRadius, double quality, double density,
                                                      double irregularity, unsigned char range, unsigned char touch,
                                                      uint32_t options) {
    uik_hid_record r{};
    r.kind = UIK_HID_FINGER;
    r.timestamp = timeStamp;
    r.index = index;
    r.identity = identity;
    r.event_mask = eventMask;
    r.x = x;
    r.y = y;
    r.z = z;
    r.tip_pressure = tipPressure;
    r.twist = twist;
    r.minor_radius = minorRadius;
    r.major_radius = majorRadius;
    r.quality = quality;
    r.density = density;
    r.irregularity = irregularity;
    r.range = range;
    r.touch = touch;
    r.options = options;
    return make(r);
}

// The child's records are copied, so the child still belongs to the caller and later changes to it
// do not reach the parent. A child that already has children adds them too, which leaves one flat
// list without nesting. Reading the child out before the first append also keeps the loop
// independent of the parent's buffer, which may move as it grows.
void IOHIDEventAppendEvent(void* parent, void* child, uint32_t) {
    if (!parent || !child) return;
    for (const auto& r : records(child))
        CFDataAppendBytes(static_cast<CFMutableDataRef>(parent), reinterpret_cast<const uint8_t*>(&r), sizeof r);
}

// Changes the event's first record alone; appended children keep their values. Other fields are
// accepted and ignored.
void IOHIDEventSetIntegerValue(void* event, uint32_t field, long value) {
    if (!event) return;
    auto data = static_cast<CFMutableDataRef>(event);
    if (CFDataGetLength(data) < CFIndex(sizeof(uik_hid_record))) return;
    auto* r = reinterpret_cast<uik_hid_record*>(CFDataGetMutableBytePtr(data));
    // 0xB0019: the digitizer is part of the display.
    if (field == 0xB0019) r->display_integrated = value;
}

// Returns the full number of records even when it exceeds max, so a caller can ask with max 0 for
// the size and then call again with enough room.
size_t uik_hid_records(const void* event, uik_hid_record* out, size_t max) {
    auto all = records(event);
    for (size_t i = 0; i < all.size() && i < max; ++i) out[i] = all[i];
    return all.size();
}

// Compares the event with the fingers known from earlier calls to choose began, moved or ended for
// each. Returns the number of finger records acted on, where a finger that moves and lifts in one
// event counts once.
int uik_deliver_hid_event(const void* event, const uik_node* window) {
    // The fingers down, by index, with the point each was last delivered at (window coordinates).
    struct Finger {
        double x = 0, y = 0;
    };
    // Kept between calls, since a record says only whether the finger touches now; whether that is
    // a beginning or a move depends on the previous events.
    static std::map<uint32_t, Finger> fingers;
    // Positions are relative to the window, and its origin is added on injection: with a window at
    // (10, 20), a finger at (5, 5) is injected at (15, 25). Without a window nothing is added.
    uik_rect w = window ? uik_node_frame(window) : uik_rect{0, 0, 0, 0};
    std::vector<uik_hid_record> lifting;
    int delivered = 0;
    // Every finger moves before any lifts, so a gesture reads the whole event's positions.
    for (const auto& r : records(event)) {
        if (r.kind != UIK_HID_FINGER) continue;
        auto known = fingers.find(r.index);
        const bool down = known != fingers.end();
        if (!r.touch) {
            // A lift for a finger that was never down has no touch to end.
            if (!down) continue;
            lifting.push_back(r);
            // A lift at the last delivered point needs no move before it; a lift elsewhere falls
            // through and is first sent as a move.
            if (r.x == known->second.x && r.y == known->second.y) continue;
        }
        fingers[r.index] = {r.x, r.y};
        uik_inject_finger(int(r.index), down ? UIK_PHASE_MOVED : UIK_PHASE_BEGAN, r.x + w.x, r.y + w.y);
        // Lifting fingers are left to the second loop, which counts them when they end.
        if (r.touch) ++delivered;
    }
    for (const auto& r : lifting) {
        // Forgetting the index makes its next touch a new beginning.
        fingers.erase(r.index);
        uik_inject_finger(int(r.index), UIK_PHASE_ENDED, r.x + w.x, r.y + w.y);
        ++delivered;
    }
    return delivered;
}

}  // extern "C"
