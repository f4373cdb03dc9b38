// The one place where xcrun adapts a tool's command line to this machine's ELF toolchain: the
// Swift driver is pointed at the stand-in Xcode's clang (standin/toolchain), which carries the
// platform's Mach-O linker options over to ELF, so its link jobs print and run through it.
#include "../toolchain/Tool.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void adaptForElf(const std::string& tool, const std::string& developer, std::vector<std::string>& arguments) {
    if (tool != "swiftc") return;
    // The frontend and module-wrap modes must stay the first argument, and take no tools folder.
    if (!arguments.empty() && (arguments[0] == "-frontend" || arguments[0] == "-modulewrap")) return;
    for (const auto& a : arguments)
        if (a == "-tools-directory") return;
    const std::string tools = developer + "/usr/bin";
    if (::access((tools + "/clang").c_str(), X_OK) != 0) return;
    arguments.insert(arguments.begin(), {"-tools-directory", tools});
}

// ELF objects carry no link options of their own, so the driver prints an extra job that extracts
// their autolink entries into a temporary response file; Mach-O objects carry them (LC_LINKER_OPTION)
// and the platform's driver prints no such job. Its listing here leaves that job out, and the
// stand-in clang makes the entries again from the objects when the link runs. Gives the driver's
// exit status, or -1 when this is no job listing of swiftc.
int printJobsForElf(const std::string& tool, const std::string& executable, const std::vector<std::string>& arguments) {
    if (tool != "swiftc") return -1;
    bool listing = false;
    for (const auto& a : arguments) listing = listing || a == "-driver-print-jobs";
    if (!listing) return -1;
    std::vector<std::string> command = {executable};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string out;
    const int status = standin::capture(command, out);
    if (status < 0) return -1;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        const std::string first = line.substr(0, line.find(' '));
        const std::string job = "/swift-autolink-extract";
        if (first.size() < job.size() || first.compare(first.size() - job.size(), job.size(), job) != 0)
            std::printf("%s\n", line.c_str());
        start = end + 1;
    }
    std::fflush(stdout);
    return status;
}
