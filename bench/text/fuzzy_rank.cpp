// Reads candidate lines on standard input and prints the ranked matches of a query, best first,
// the way `fzy -e QUERY` does.
#include "support/Fuzzy.h"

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
    std::string input;
    struct stat st {};
    if (::fstat(0, &st) == 0 && st.st_size > 0) input.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(0, buf, sizeof buf)) > 0;) input.append(buf, static_cast<size_t>(n));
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
    for (const auto& [item, _] : ranked) {
        out += item;
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}
