// Reads candidate lines on standard input and prints the ranked matches of a query, best first,
// the way `fzy -e QUERY` does.
#include "support/Fuzzy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pevra-fuzzy-bench QUERY < candidates\n");
        return 2;
    }
    // A file on standard input is mapped, not copied: copying 5 MB out of the page cache was a
    // sixth of a run. A pipe is read straight into one growing buffer (no zero-filling).
    struct stat st {};
    const char* data = nullptr;
    size_t used = 0;
    if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::lseek(0, 0, SEEK_CUR) == 0) {
        void* mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, 0, 0);
        if (mapped != MAP_FAILED) data = static_cast<const char*>(mapped), used = static_cast<size_t>(st.st_size);
    }
    if (!data) {
        size_t capacity = size_t(1) << 20;
        char* buffer = static_cast<char*>(std::malloc(capacity));
        for (;;) {
            if (capacity - used < (1 << 16)) buffer = static_cast<char*>(std::realloc(buffer, capacity *= 2));
            ssize_t n = ::read(0, buffer + used, capacity - used);
            if (n <= 0) break;
            used += static_cast<size_t>(n);
        }
        data = buffer;
    }
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < used;) {
        const void* nl = std::memchr(data + pos, '\n', used - pos);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : used;
        lines.emplace_back(data + pos, end - pos);
        pos = end + 1;
    }
    auto id = [](const std::string_view& s) -> const std::string_view& { return s; };
    // Every match is ranked and printed; highlight positions go only to the rows a list view shows.
    constexpr size_t shown = 50;
    auto ranked = pevra::Fuzzy::rank(lines, argv[1], id, id, lines.size(), shown);
    // Buffered output in large writes.
    std::vector<char> out;
    out.reserve(1 << 20);
    for (const auto& [item, _] : ranked) {
        out.insert(out.end(), item.begin(), item.end());
        out.push_back('\n');
        if (out.size() >= (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // A one-shot tool: the process's memory goes back at exit without freeing 100,000 results.
    std::_Exit(0);
}
