/*
 * Reads simctl's device list and turns a request for a device into a Pevra-owned clone to work on.
 * The JSON listing becomes sorted SimDevice values; a base device is chosen from those that are
 * not clones, and a free clone of it is reused or a new one created. One listing serves both the
 * choice of the base and the search for its clone. Whether a clone is free depends on the hold
 * files and on this process's own set of held devices, so choosing and holding must happen under
 * one file lock when sessions compete.
 */
#include "simulator/Simulator.h"

#include "support/Files.h"
#include "support/Json.h"
#include "support/JsonDepth.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace pevra {

// The suffix is looked for anywhere, not just at the end, because further clones carry a number
// after it, as in "iPhone 15 · Pevra 2".
bool SimDevice::isPevraOwned() const { return name.find(Simulator::ownedSuffix) != std::string::npos; }

// Cutting at the suffix also drops the clone's number: "iPhone 15 · Pevra 2" gives "iPhone 15",
// the name by which clones are matched to their base.
std::string SimDevice::displayName() const {
    auto at = name.find(Simulator::ownedSuffix);
    return at == std::string::npos ? name : name.substr(0, at);
}

namespace Simulator {

namespace {

std::string textMember(const JSONValue& obj, const char* key) { return Json::string(obj, key); }

/// Names compared by Unicode scalar values after canonical normalisation.
std::u32string scalars(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
    // When the normaliser is unavailable or fails, the text is compared as it came.
    if (U_SUCCESS(status)) {
        icu::UnicodeString n = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = n;
    }
    std::u32string out;
    // Steps by one or two UTF-16 units, so a surrogate pair yields one scalar value instead of two
    // halves.
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

/// The last use of a base device: the latest use among its clones on the same runtime.
std::optional<SimDevice::Date> lastUse(const SimDevice& base, const std::vector<SimDevice>& listing) {
    std::optional<SimDevice::Date> latest;
    for (const auto& d : listing) {
        if (!d.isPevraOwned() || d.displayName() != base.displayName() || d.runtime != base.runtime) continue;
        // A clone with no recorded use counts as used now when booted, else at the earliest
        // possible date. Even that ranks its base above one that has no clone at all, for which
        // the result is empty.
        SimDevice::Date use = d.lastUsed ? *d.lastUsed : (d.isBooted() ? std::chrono::system_clock::now() : SimDevice::Date::min());
        if (!latest || use > *latest) latest = use;
    }
    return latest;
}

// Gives the process that stands in the way of taking the device; an empty result means it is free.
// A hold file naming this process without an entry in its held set does not block, as no session
// here holds the device.
std::optional<pid_t> holderIfFree(const SimDevice& d, pid_t self) {
    // Another session of this process has it.
    if (heldHere(d)) return self;
    auto h = holder(d);
    if (!h || *h == self) return std::nullopt;
    return h;
}

}  // namespace

std::optional<SimDevice::Date> parseInternetDate(const std::string& t) {
    // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM
    auto digits = [&](size_t at, size_t n) {
        // Gives -1 for a field that runs past the end or contains a non-digit. No valid field is
        // negative, so the range checks below also catch bad text.
        if (at + n > t.size()) return -1;
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    // Twenty characters is the shortest valid form: 19 for date and time and one for "Z". Checking
    // the length first keeps the fixed positions in bounds.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return std::nullopt;
    long offset = 0;
    // The zone must start right after the seconds, so a fraction such as ".5Z" fits neither form
    // and is refused.
    std::string zone = t.substr(19);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int zh = digits(20, 2), zm = digits(23, 2);
        if (zh < 0 || zm < 0 || zh > 23 || zm > 59) return std::nullopt;
        offset = (zh * 3600L + zm * 60L) * (zone[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the zone's offset is taken off afterwards: 09:30 at
    // +02:00 has an offset of 7200 seconds and becomes 07:30 UTC.
    time_t secs = ::timegm(&tm) - offset;
    // The clock counts finer than seconds in 64 bits, so it holds only a few centuries around 1970.
    using std::chrono::seconds;
    // The casts round towards zero, so both bounds lie inside the clock's range and the conversion
    // at the end cannot overflow.
    const auto lowest = std::chrono::duration_cast<seconds>(SimDevice::Date::min().time_since_epoch()).count();
    const auto highest = std::chrono::duration_cast<seconds>(SimDevice::Date::max().time_since_epoch()).count();
    if (secs < lowest || secs > highest) return std::nullopt;
    return SimDevice::Date(std::chrono::duration_cast<SimDevice::Date::duration>(seconds(secs)));
}

namespace {

// A byte count: a non-negative integer, or a finite non-negative number, that fits 64 bits.
std::optional<int64_t> byteCount(const JSONValue& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        // Refused before the cast, which would turn such a value into a negative count.
        if (n > uint64_t(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n < 0) return std::nullopt;
        return n;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (!std::isfinite(d) || d < 0 || d >= 9223372036854775808.0) return std::nullopt;
        // Drops any fraction: 12.9 becomes 12.
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace


std::vector<SimDevice> parseListing(const std::string& text) {
    // Nesting is checked on the raw text, before the parser has to follow it.
    if (JsonDepth::tooDeep(text)) throw PevraError("simctl list failed");
    JSONValue root = JSONValue::parse(text);  // a parse failure is the JSON reader's error
    if (!root.is_object()) throw PevraError("simctl list failed");
    auto groups = root.find("devices");
    if (groups == root.end() || !groups->is_object()) throw PevraError("simctl list failed");
    // The shape of each group is checked before any device is read, those of other platforms
    // included, so one malformed group fails the whole listing. The loop below can then treat each
    // entry as an object.
    for (const auto& [runtime, list] : groups->items()) {
        if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const JSONValue& d) { return d.is_object(); }))
            throw PevraError("simctl list failed");
    }
    std::vector<SimDevice> out;
    for (const auto& [runtime, list] : groups->items()) {
        if (runtime.find("iOS") == std::string::npos) continue;
        for (const auto& obj : list) {
            SimDevice d;
            d.udid = textMember(obj, "udid");
            d.name = textMember(obj, "name");
            d.state = textMember(obj, "state");
            d.deviceType = textMember(obj, "deviceTypeIdentifier");
            d.runtime = runtime;
            if (auto it = obj.find("lastUsedAt"); it != obj.end() && it->is_string()) d.lastUsed = parseInternetDate(it->get<std::string>());
            // A missing or unusable size counts as 0 and does not cost the device its place in the
            // list.
            if (auto it = obj.find("dataPathSize"); it != obj.end()) d.dataBytes = byteCount(*it).value_or(0);
            out.push_back(std::move(d));
        }
    }
    // Devices that tie on state and name keep the order of the listing. The callers that take the
    // first match rely on booted devices coming first.
    std::stable_sort(out.begin(), out.end(), [](const SimDevice& a, const SimDevice& b) {
        if (a.isBooted() != b.isBooted()) return a.isBooted();
        return scalars(a.name) < scalars(b.name);
    });
    return out;
}

std::vector<SimDevice> allDevices() {
    Shell::Options o;
    o.timeout = 60;
    auto r = Shell::xcrun({"simctl", "list", "devices", "available", "-j"}, o);
    return parseListing(r.out);
}

std::vector<SimDevice> devices() {
    auto all = allDevices();
    std::erase_if(all, [](const SimDevice& d) { return d.isPevraOwned(); });
    return all;
}

// Clones are not candidates themselves but stay in the listing, since they supply the last use and
// may be returned by ownedIn. A name that matches nothing is no error: the choice goes on to the
// iPhones.
SimDevice pick(const std::optional<std::string>& named) {
    auto listing = allDevices();
    std::vector<SimDevice> candidates;
    for (const auto& d : listing)
        if (!d.isPevraOwned()) candidates.push_back(d);

    if (named) {
        std::vector<std::pair<SimDevice, std::optional<SimDevice::Date>>> matches;
        for (const auto& d : candidates)
            if (d.name == *named || d.udid == *named) matches.emplace_back(d, lastUse(d, listing));
        // Several devices can share a name across runtimes. The one whose clones were used last
        // wins, and a base with clones beats one without, even on a newer runtime; the runtime
        // decides only when the uses are equal or both absent.
        std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
            if (a.second && !b.second) return true;
            if (!a.second && b.second) return false;
            if (a.second && b.second && *a.second != *b.second) return *a.second > *b.second;
            return Text::compareNumeric(a.first.runtime, b.first.runtime) > 0;
        });
        if (!matches.empty()) return ownedIn(matches.front().first, listing);
    }
    for (const auto& d : candidates)
        if (d.isBooted() && d.name.find("iPhone") != std::string::npos) return ownedIn(d, listing);

    std::vector<SimDevice> phones;
    for (const auto& d : candidates)
        if (Text::startsWith(d.name, "iPhone")) phones.push_back(d);
    // Newest runtime first, compared by value so that iOS 18 comes before iOS 9.
    std::stable_sort(phones.begin(), phones.end(),
                     [](const SimDevice& a, const SimDevice& b) { return Text::compareNumeric(a.runtime, b.runtime) > 0; });
    if (phones.empty()) throw PevraError("no iOS simulator available");
    return ownedIn(phones.front(), listing);
}

SimDevice owned(const SimDevice& base) { return ownedIn(base, allDevices()); }

// Matches on display name, runtime and type; a base without a type accepts clones of any type.
// Nothing is reserved here, so the caller must hold the result before another session looks.
SimDevice ownedIn(const SimDevice& base, const std::vector<SimDevice>& listing) {
    pid_t self = ::getpid();
    std::vector<SimDevice> same;
    for (const auto& d : listing) {
        if (d.isPevraOwned() && d.displayName() == base.displayName() && d.runtime == base.runtime &&
            (base.deviceType.empty() || d.deviceType == base.deviceType))
            same.push_back(d);
    }
    // A booted free clone is preferred because it saves a boot.
    for (const auto& d : same)
        if (d.isBooted() && !holderIfFree(d, self)) return d;
    for (const auto& d : same)
        if (!holderIfFree(d, self)) return d;
    // Creating a clone needs a device type; without one the base device itself is used.
    if (base.deviceType.empty()) return base;

    // The first free number: two clones never share a name, even after one was deleted.
    std::vector<std::string> taken;
    // Names are gathered across runtimes and types, wider than the match above, so the new name is
    // unique among all clones shown under this display name.
    for (const auto& d : listing)
        if (d.isPevraOwned() && d.displayName() == base.displayName()) taken.push_back(d.name);
    std::string stem = base.displayName() + ownedSuffix;
    std::string name = stem;
    // The first clone has no number and the next is 2. With the plain name and "3" taken, the new
    // clone gets "2".
    for (int k = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++k) name = stem + " " + std::to_string(k);

    Shell::Options o;
    o.timeout = 120;
    auto r = Shell::xcrun({"simctl", "create", name, base.deviceType, base.runtime}, o);
    if (r.status != 0) {
        std::string err = r.err;
        auto graphemes = Text::graphemes(err);
        // Cuts where the 301st grapheme starts, so 300 whole characters remain and no UTF-8
        // sequence is split. The graphemes point into `err`, which must not change before the
        // offset is taken.
        if (graphemes.size() > 300) err = err.substr(0, static_cast<size_t>(graphemes[300].data() - err.data()));
        throw PevraError("couldn't create a simulator for Pevra: " + err);
    }
    SimDevice d;
    // On success simctl prints the new device's UDID followed by a line feed.
    d.udid = std::string(Text::trim(r.out));
    d.name = name;
    d.runtime = base.runtime;
    d.deviceType = base.deviceType;
    // Filled in without a second listing; it makes boot() issue a boot command for the new clone.
    d.state = "Shutdown";
    return d;
}

// Takes the first match in listing order, so a booted clone comes before one that is shut down.
// Holds are not considered.
std::optional<SimDevice> ownedIfExists(const std::string& named) {
    try {
        for (const auto& d : allDevices())
            if (d.isPevraOwned() && d.displayName() == named) return d;
    } catch (...) {
        // No device list: there is no such device to reuse.
    }
    return std::nullopt;
}

// The lock spans both steps: between finding a clone free and recording the hold, another session
// could otherwise pick the same one. Each call opens the file anew, so flock also keeps threads of
// one process apart.
SimDevice pickAndHold(const std::optional<std::string>& named) {
    std::string folder = devicesFolder();
    Files::createDirectories(folder);
    int fd = ::open((folder + "/.pick.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // If the lock file cannot be opened, the pick goes ahead without the lock. An flock
    // interrupted by a signal is tried again.
    if (fd >= 0) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Unlocks on each way out, including when pick() throws. The lock file itself stays in the
    // folder.
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) {
                ::flock(fd, LOCK_UN);
                ::close(fd);
            }
        }
    } unlock{fd};
    SimDevice d = pick(named);
    hold(d);
    return d;
}

}  // namespace Simulator
}  // namespace pevra
