// Reads candidate lines on standard input and prints the ranked matches of a query, best first,
// the way `fzy -e QUERY` does.
#include "support/Fuzzy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
    // Where each line starts, and one past the end: a line is the text up to the next start's
    // line break. Half the room of a list of views, and so half the fresh pages.
    std::vector<size_t> starts;
    starts.reserve(used / 32 + 2);  // paths are longer: the list is seldom moved while it grows
    for (size_t pos = 0; pos < used;) {
        starts.push_back(pos);
        const void* nl = std::memchr(data + pos, '\n', used - pos);
        pos = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : used + 1;
    }
    const size_t count = starts.size();
    starts.push_back(used + (used > 0 && data[used - 1] != '\n'));
    auto line = [&](size_t i) { return std::string_view(data + starts[i], starts[i + 1] - starts[i] - 1); };
    // Every match is ranked and printed; highlight positions go only to the rows a list view shows.
    // The order alone: a record per result was most of what the program did after ranking.
    constexpr size_t shown = 50;
    auto order = pevra::Fuzzy::rankOrder(count, argv[1], line, line, count, true, shown);
    // Each line is written from where it was read, with the line break that follows it there: no
    // copy into an output buffer.
    static char newline = '\n';
    std::vector<iovec> batch;
    batch.reserve(IOV_MAX);
    auto flush = [&] {
        iovec* v = batch.data();
        int left = static_cast<int>(batch.size());
        while (left > 0) {
            ssize_t n = ::writev(STDOUT_FILENO, v, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) std::_Exit(1);
            size_t done = static_cast<size_t>(n);
            for (; left > 0 && done >= v->iov_len; ++v, --left) done -= v->iov_len;
            if (left > 0) v->iov_base = static_cast<char*>(v->iov_base) + done, v->iov_len -= done;
        }
        batch.clear();
    };
    for (size_t item : order.items) {
        const std::string_view text = line(item);
        char* start = const_cast<char*>(text.data());
        if (text.data() + text.size() < data + used) {
            batch.push_back({start, text.size() + 1});
        } else {
            batch.push_back({start, text.size()});
            batch.push_back({&newline, 1});
        }
        if (batch.size() + 2 > IOV_MAX) flush();
    }
    flush();
    // A one-shot tool: the process's memory goes back at exit without freeing 100,000 results.
    std::_Exit(0);
}
