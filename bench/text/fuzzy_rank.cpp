// Reads candidate lines on standard input and prints the ranked matches of a query, best first,
// the way `fzy -e QUERY` does.
#include "support/Fuzzy.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pevra-fuzzy-bench QUERY < candidates\n");
        return 2;
    }
    // Read standard input in large pieces straight into one buffer.
    std::string input;
    struct stat st {};
    size_t capacity = (::fstat(0, &st) == 0 && st.st_size > 0) ? static_cast<size_t>(st.st_size) + 1 : size_t(1) << 20;
    size_t used = 0;
    for (;;) {
        if (input.size() < used + (1 << 16)) input.resize(std::max(capacity, used + (size_t(1) << 20)));
        ssize_t n = ::read(0, input.data() + used, input.size() - used);
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    input.resize(used);
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < input.size();) {
        size_t nl = input.find('\n', pos);
        if (nl == std::string::npos) nl = input.size();
        lines.emplace_back(input.data() + pos, nl - pos);
        pos = nl + 1;
    }
    auto id = [](const std::string_view& s) -> const std::string_view& { return s; };
    auto ranked = pevra::Fuzzy::rank(lines, argv[1], id, id, lines.size());
    std::string out;
    out.reserve(input.size());
    for (const auto& [item, _] : ranked) {
        out += item;
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}
