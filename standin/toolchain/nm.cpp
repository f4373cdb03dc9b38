// Stand-in nm: the platform's nm on this machine's ELF objects. llvm-nm takes the same -u, -U and -j;
// what differs is the naming: Mach-O symbols carry a leading underscore that ELF symbols lack, so
// every name gets one, as the platform's tool would print it.
#include "Tool.h"

#include <algorithm>
#include <cstdio>
#include <set>

int main(int argc, char** argv) {
    std::vector<std::string> command = {standin::toolchainBin() + "/llvm-nm"};
    std::set<std::string> headings;
    bool namesOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-j") namesOnly = true;
        if (!a.empty() && a[0] != '-') headings.insert(a + ":");
        command.push_back(a);
    }
    std::string out;
    int status = standin::capture(command, out);
    if (status < 0) {
        std::fprintf(stderr, "nm: error: cannot run %s\n", command[0].c_str());
        return 1;
    }
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        // The name is the whole line with -j, else its last field.
        size_t name = std::string::npos;
        if (!line.empty() && !headings.count(line)) {
            auto space = line.rfind(' ');
            name = namesOnly || space == std::string::npos ? 0 : space + 1;
        }
        std::fwrite(line.data(), 1, std::min(name, line.size()), stdout);
        if (name != std::string::npos) {
            std::fputc('_', stdout);
            std::fwrite(line.data() + name, 1, line.size() - name, stdout);
        }
        std::fputc('\n', stdout);
    }
    return status;
}
