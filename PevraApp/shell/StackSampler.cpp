/*
 * Captures the main thread's call stack on request and turns a set of captures into a short text
 * report. `installForMainThread` fills the shared `target` and installs the handler; `sample` then
 * signals that thread, `onSample` writes addresses into the shared buffer, and a semaphore tells
 * the asking thread to copy them out. Naming and counting work on those copies, so slow symbol
 * lookups and allocation stay out of the handler. `heaviest` names the frames and `condense` picks
 * the commonest leaf and ranks the program's own frames.
 */
#include "shell/StackSampler.h"

#include "support/Files.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace pevra {

namespace {

constexpr std::uintptr_t addressMask = 0x7FFFFFFFFFFF;  // also strips pointer-authentication bits

// The handshake over the one buffer: `sample` moves idle to requested, the handler moves requested
// to writing and then written, and `sample` returns it to idle after copying. The handler acts
// only on requested, so a signal that comes after the asker gave up changes nothing.
enum : int { idle = 0, requested = 1, writing = 2, written = 3 };

// Everything the signal handler touches: set up once, before the handler is installed.
struct Target {
    pthread_t thread{};
    std::uintptr_t bottom = 0, top = 0;
    std::uintptr_t buffer[StackSampler::capacity]{};
    std::size_t count = 0;
    std::atomic<int> state{idle};
    sem_t done{};
};
Target target;
std::atomic<StackSampler*> mainSampler{nullptr};

// A function because glibc's SIGRTMIN is a run-time value, not a constant.
int sampleSignal() { return SIGRTMIN + 4; }

void onSample(int, siginfo_t*, void* context) {
    int expected = requested;
    if (!target.state.compare_exchange_strong(expected, writing)) return;  // a late or foreign signal
    const int savedErrno = errno;
    auto* uc = static_cast<ucontext_t*>(context);
    std::uintptr_t pc = 0, fp = 0, sp = 0;
    std::size_t n = 0;
#if defined(__x86_64__)
    pc = std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    fp = std::uintptr_t(uc->uc_mcontext.gregs[REG_RBP]);
    sp = std::uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
    target.buffer[n++] = pc & addressMask;
#elif defined(__aarch64__)
    pc = std::uintptr_t(uc->uc_mcontext.pc);
    fp = std::uintptr_t(uc->uc_mcontext.regs[29]);
    sp = std::uintptr_t(uc->uc_mcontext.sp);
    target.buffer[n++] = pc & addressMask;
    // The link register can hold the caller of a leaf function that has not saved a frame, which
    // the chain below would miss; in other functions it may repeat an address or be stale.
    target.buffer[n++] = std::uintptr_t(uc->uc_mcontext.regs[30]) & addressMask;
#endif
    // Frames lie between the interrupted stack pointer and the top of the stack; below the stack
    // pointer the pages may not even be mapped.
    const std::uintptr_t lowest = std::max(target.bottom, sp);
    while (n < StackSampler::capacity) {
        // A frame is two 8-byte words, the caller's frame pointer and then the return address, so
        // all 16 bytes must lie inside the stack before either is read. Code that uses the
        // register for something else usually fails here, and the walk ends with what it has.
        if (fp < lowest || fp % 8 != 0 || fp + 16 > target.top) break;
        const auto* frame = reinterpret_cast<const std::uintptr_t*>(fp);
        const std::uintptr_t ret = frame[1] & addressMask;
        if (ret == 0) break;
        target.buffer[n++] = ret;
        const std::uintptr_t next = frame[0];
        // Callers' frames lie at higher addresses, so a link that does not climb is corrupt or a
        // loop.
        if (next <= fp) break;
        fp = next;
    }
    target.count = n;
    // The count and state are stored before the post, since the waiter reads the buffer as soon as
    // the semaphore lets it through.
    target.state.store(written);
    sem_post(&target.done);
    // The interrupted code may be just about to read errno from its own call.
    errno = savedErrno;
}

bool waitDone(double seconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Carries whole seconds out of the nanoseconds: 900,000,000 plus 0.25 s gives 1,150,000,000,
    // so one second and 150,000,000 ns. The deadline is absolute, so retries after EINTR do not
    // lengthen the wait.
    const long long ns = deadline.tv_nsec + static_cast<long long>(seconds * 1e9);
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    for (;;) {
        if (sem_clockwait(&target.done, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The image holding this code: the program itself, where the app's own frames live.
const void* ownImage() {
    static const void* base = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<const void*>(&onSample), &info) ? info.dli_fbase : nullptr;
    }();
    return base;
}

bool contains(const std::string& name, const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return name.find(t) != std::string::npos; });
}

}  // namespace

void StackSampler::installForMainThread() {
    if (mainSampler.load()) return;
    target.thread = pthread_self();
    pthread_attr_t attr;
    // If the bounds cannot be read, `top` stays 0 and each walk stops after the addresses taken
    // from registers.
    if (pthread_getattr_np(target.thread, &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            target.bottom = reinterpret_cast<std::uintptr_t>(addr);
            target.top = target.bottom + size;
        }
        pthread_attr_destroy(&attr);
    }
    sem_init(&target.done, 0, 0);
    ownImage();  // looked up now, not from the watchdog's first stall
    struct sigaction action {};
    action.sa_sigaction = onSample;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sampleSignal(), &action, nullptr);
    static StackSampler sampler;
    // Published last, so whoever gets a sampler from `main` finds the bounds, semaphore and
    // handler ready.
    mainSampler.store(&sampler);
}

StackSampler* StackSampler::main() { return mainSampler.load(); }

std::optional<StackSample> StackSampler::sample(double limit) {
    // One buffer for the process: one sample at a time, whichever watchdog asks.
    static std::mutex one;
    std::lock_guard guard(one);
    // Drains a post left by a handler that finished after an earlier call gave up; it would
    // otherwise end this wait before the new sample is written.
    while (sem_trywait(&target.done) == 0) {
    }
    // Must precede the signal, or the handler would find idle and return without sampling.
    target.state.store(requested);
    if (pthread_kill(target.thread, sampleSignal()) != 0) {
        target.state.store(idle);
        return std::nullopt;
    }
    if (!waitDone(limit)) {
        int expected = requested;
        // Winning this exchange withdraws the request, so the signal does nothing when it arrives.
        // Losing it means the handler has already begun, and the buffer cannot be given up until
        // it ends; the call can therefore last about a second beyond `limit`.
        if (target.state.compare_exchange_strong(expected, idle)) return std::nullopt;  // it never started
        // The handler is mid-walk: a bounded loop, so it ends soon.
        if (!waitDone(1.0)) return std::nullopt;
    }
    StackSample out(target.buffer, target.buffer + std::min(target.count, capacity));
    target.state.store(idle);
    return out;
}

std::string StackSampler::demangle(const std::string& symbol) {
    std::string out = symbol;
    if (symbol.rfind("_Z", 0) == 0) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
        if (status == 0 && readable) out = readable.get();
    }
    // Cut at a character boundary, not inside a UTF-8 sequence.
    size_t chars = 0, i = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops on the
    // first byte of character 161, so a name of exactly 160 stays whole.
    for (; i < out.size(); ++i) {
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && chars++ == 160) break;
    }
    if (i < out.size()) out = out.substr(0, i) + "…";
    return out;
}

std::string StackSampler::name(std::uintptr_t address, bool returnAddress) {
    Dl_info info{};
    // A return address points after the call, and when the call is a function's last instruction
    // that is already the next function. One byte back, 0x1004 for 0x1005, lies within the call; 0
    // is left alone so that it does not wrap.
    const auto lookup = reinterpret_cast<const void*>(returnAddress && address > 0 ? address - 1 : address);
    if (!dladdr(lookup, &info) || !info.dli_fname) return "?";
    if (info.dli_fbase == ownImage()) {
        if (info.dli_sname) return "▸ " + demangle(info.dli_sname);
        // The program exports nothing: its offset is what addr2line -e Pevra takes.
        const auto offset = reinterpret_cast<std::uintptr_t>(lookup) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        return fmt::format("▸ +{:#x}", offset);
    }
    const std::string symbol = info.dli_sname ? demangle(info.dli_sname) : "?";
    return Files::lastComponent(info.dli_fname) + " " + symbol;
}

const std::vector<std::string>& StackSampler::idleFrames() {
    static const std::vector<std::string> frames = {
        "main", "QEventLoop::exec", "QCoreApplication::exec", "QGuiApplication::exec", "QThread::exec",
        "QEventDispatcherGlib::processEvents", "QEventDispatcherUNIX::processEvents", "g_main_context_iteration",
        "g_main_context_iterate", "g_main_loop_run", "g_poll", "poll", "_start"};
    return frames;
}

std::vector<std::string> StackSampler::heaviest(const std::vector<StackSample>& samples, size_t limit) {
    std::map<std::pair<std::uintptr_t, bool>, std::string> cache;
    std::vector<std::vector<std::string>> named;
    named.reserve(samples.size());
    for (const auto& sample : samples) {
        std::vector<std::string> names;
        names.reserve(sample.size());
        for (size_t i = 0; i < sample.size(); ++i) {
            // The flag belongs to the key because one address can name different functions as a
            // leaf and as a return address.
            const auto key = std::pair{sample[i], i > 0};
            auto it = cache.find(key);
            if (it == cache.end()) it = cache.emplace(key, name(sample[i], i > 0)).first;
            names.push_back(it->second);
        }
        named.push_back(std::move(names));
    }
    return condense(named, samples.size(), limit);
}

std::vector<std::string> StackSampler::condense(const std::vector<std::vector<std::string>>& named, size_t total,
                                                size_t limit) {
    std::vector<std::vector<std::string>> kept;
    for (const auto& sample : named) {
        std::vector<std::string> names;
        // Matching by substring means `poll` also drops `epoll_wait`. A sample with only idle
        // frames ends up empty but still counts in `total`: 10 samples, 4 of them idle and 5 in
        // one leaf, give "5/10".
        for (const auto& n : sample)
            if (!contains(n, idleFrames())) names.push_back(n);
        kept.push_back(std::move(names));
    }
    // The most common leaf; between equal counts the one seen first.
    std::map<std::string, size_t> leaves;
    std::vector<std::string> order;
    for (const auto& s : kept) {
        if (s.empty()) continue;
        if (leaves[s.front()]++ == 0) order.push_back(s.front());
    }
    if (order.empty()) return {};
    std::string leaf = order.front();
    for (const auto& l : order)
        if (leaves[l] > leaves[leaf]) leaf = l;
    const auto& representative = *std::find_if(kept.begin(), kept.end(), [&](const auto& s) { return !s.empty() && s.front() == leaf; });

    std::map<std::string, size_t> own;
    for (const auto& s : kept) {
        // A recursive function counts once per sample, so its count cannot exceed the number of
        // samples.
        std::vector<std::string> seen;
        for (const auto& n : s)
            if (n.rfind("▸ ", 0) == 0 && std::find(seen.begin(), seen.end(), n) == seen.end()) seen.push_back(n);
        for (const auto& n : seen) ++own[n];
    }
    std::vector<std::pair<std::string, size_t>> ranked(own.begin(), own.end());
    // The map delivers names in order and the sort is stable, so equal counts stay alphabetical.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::vector<std::string> lines;
    lines.push_back(std::to_string(leaves[leaf]) + "/" + std::to_string(total) + " samples in:");
    for (size_t i = 0; i < representative.size() && i < limit; ++i) lines.push_back("  " + representative[i]);
    if (!ranked.empty()) {
        lines.push_back("Pevra's frames:");
        for (size_t i = 0; i < ranked.size() && i < 6; ++i)
            lines.push_back("  " + std::to_string(ranked[i].second) + "/" + std::to_string(total) + " " + ranked[i].first);
    }
    return lines;
}

}  // namespace pevra
