// Stand-in plutil: "-lint file..." prints "<file>: OK" for each file that is a property list and
// "<file>: <why>" for each that is not, and exits 1 when any file failed.
#include "support/Files.h"
#include "support/PropertyList.h"
#include "xcode/OldStylePlist.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace pevra;

namespace {

bool looksStructured(std::string_view bytes) {
    if (bytes.substr(0, 6) == "bplist") return true;
    size_t i = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return i < bytes.size() && bytes[i] == '<' && (bytes.substr(i, 5) == "<?xml" || bytes.substr(i, 6) == "<plist" || bytes.substr(i, 9) == "<!DOCTYPE");
}

/// Empty when the file is a property list, else the reason it is not.
std::string check(const std::string& path) {
    auto bytes = Files::read(path);
    if (!bytes) return "file does not exist or is not readable or is not a regular file";
    if (looksStructured(*bytes)) {
        if (PropertyList::parse(*bytes)) return {};
        return "Property List error: Encountered unknown tag or malformed property list";
    }
    try {
        OldStylePlist::parse(*bytes);
        return {};
    } catch (const OldStylePlist::ParseError& e) {
        return std::string("Property List error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("Property List error: ") + e.what();
    }
}

int usage() {
    std::fprintf(stderr, "usage: plutil -lint [-s] file...\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] != "-lint") return usage();
    bool silent = false;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-s")
            silent = true;
        else if (args[i] == "--")
            files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end()), i = args.size();
        else
            files.push_back(args[i]);
    }
    if (files.empty()) return usage();
    int status = 0;
    for (const auto& file : files) {
        std::string why = check(file);
        if (why.empty()) {
            if (!silent) std::printf("%s: OK\n", file.c_str());
        } else {
            std::printf("%s: %s\n", file.c_str(), why.c_str());
            status = 1;
        }
    }
    return status;
}
