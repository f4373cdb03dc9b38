// Stand-in clang of the stand-in Xcode: this machine's clang, with the platform's Mach-O linker
// options carried over to ELF so that link commands written for the platform make loadable ELF
// libraries here. The Swift driver reaches it through "-tools-directory" (the stand-in xcrun adds
// that for swiftc), so the link jobs it prints and runs name this program.
//
//   -undefined dynamic_lookup   ELF shared objects leave undefined symbols to the loader anyway;
//                               an executable gets --unresolved-symbols=ignore-all.
//   -interposable               ELF symbols of a shared object are interposable already; an
//                               executable gets --export-dynamic.
//   -ignore_auto_link           the objects' autolink entries (the driver's "@….autolink" file)
//                               are left out.
//   -weak_library <stub.tbd>    the stub's symbols are made weak references in copies of the input
//                               objects, so the library loads without them and they bind later.
// A "@….autolink" file that no longer exists (the driver's temporary one, in a link job replayed
// later) is made again from the input objects with swift-autolink-extract.
#include "Tool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The exported symbols of a text-based stub, without the Mach-O leading underscore.
bool stubSymbols(const std::string& path, std::vector<std::string>& symbols) {
    bool ok = false;
    std::string text = standin::readFile(path, ok);
    if (!ok || text.rfind("--- !tapi-tbd", 0) != 0) return false;
    size_t at = 0;
    while ((at = text.find("symbols:", at)) != std::string::npos) {
        size_t open = text.find('[', at), close = text.find(']', open);
        if (open == std::string::npos || close == std::string::npos) return false;
        std::string list = text.substr(open + 1, close - open - 1);
        size_t q = 0;
        while ((q = list.find('\'', q)) != std::string::npos) {
            size_t end = list.find('\'', q + 1);
            if (end == std::string::npos) return false;
            std::string name = list.substr(q + 1, end - q - 1);
            if (!name.empty() && name[0] == '_') name.erase(0, 1);
            if (!name.empty()) symbols.push_back(name);
            q = end + 1;
        }
        at = close;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> in(argv + 1, argv + argc);
    // "-Wl,a,b" is the same as "-Xlinker a -Xlinker b".
    std::vector<std::string> args;
    for (size_t k = 0; k < in.size(); ++k) {
        const std::string& a = in[k];
        if (a == "-filelist" && k + 1 < in.size()) {
            // "-filelist list[,dir]": one input per line, relative lines under dir; GNU linkers
            // have no such option, so the inputs go on the command line.
            std::string value = in[++k], dir;
            if (auto comma = value.find(','); comma != std::string::npos) {
                dir = value.substr(comma + 1);
                value = value.substr(0, comma);
            }
            std::ifstream list(value);
            if (!list) {
                std::fprintf(stderr, "ld: error: cannot open file list %s\n", value.c_str());
                return 1;
            }
            for (std::string line; std::getline(list, line);)
                if (!line.empty()) args.push_back(line[0] == '/' || dir.empty() ? line : dir + "/" + line);
        } else if (a.rfind("-Wl,", 0) == 0) {
            size_t start = 4;
            while (start <= a.size()) {
                size_t comma = a.find(',', start);
                if (comma == std::string::npos) comma = a.size();
                args.push_back("-Xlinker");
                args.push_back(a.substr(start, comma - start));
                start = comma + 1;
            }
        } else {
            args.push_back(a);
        }
    }
    bool shared = false;
    for (const auto& a : args) shared = shared || a == "-shared" || a == "-dynamiclib";

    std::vector<std::string> out;
    std::vector<std::string> weak;
    bool ignoreAutolink = false;
    auto linkerValue = [&](size_t i) -> const std::string* {
        return i + 1 < args.size() && args[i] == "-Xlinker" ? &args[i + 1] : nullptr;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string* value = linkerValue(i);
        if (!value) {
            out.push_back(args[i]);
            continue;
        }
        const std::string* next = linkerValue(i + 2);
        if (*value == "-undefined" && next) {
            if (!shared) out.insert(out.end(), {"-Xlinker", "--unresolved-symbols=ignore-all"});
            i += 3;
        } else if (*value == "-interposable") {
            if (!shared) out.insert(out.end(), {"-Xlinker", "--export-dynamic"});
            i += 1;
        } else if (*value == "-ignore_auto_link") {
            ignoreAutolink = true;
            i += 1;
        } else if (*value == "-weak_library" && next) {
            if (!stubSymbols(*next, weak)) {
                std::fprintf(stderr, "ld: error: cannot read text-based stub %s\n", next->c_str());
                return 1;
            }
            i += 3;
        } else {
            out.push_back(args[i]);
            out.push_back(*value);
            i += 1;
        }
    }

    std::vector<size_t> objects;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i][0] != '-' && endsWith(out[i], ".o") && (i == 0 || (out[i - 1] != "-o" && out[i - 1] != "-Xlinker")))
            objects.push_back(i);

    std::string scratch;
    auto scratchDir = [&]() -> const std::string& {
        if (scratch.empty()) {
            char pattern[] = "/tmp/pevra-link.XXXXXX";
            if (char* made = ::mkdtemp(pattern)) scratch = made;
        }
        return scratch;
    };
    const std::string bin = standin::toolchainBin();
    if (!weak.empty()) {
        int n = 0;
        for (size_t index : objects) {
            const std::string copy = scratchDir() + "/" + std::to_string(n++) + "-" + std::filesystem::path(out[index]).filename().string();
            std::vector<std::string> command = {bin + "/llvm-objcopy"};
            for (const auto& s : weak) command.push_back("--weaken-symbol=" + s);
            command.push_back(out[index]);
            command.push_back(copy);
            if (standin::run(command) != 0) {
                std::fprintf(stderr, "ld: error: cannot weaken the stub's symbols in %s\n", out[index].c_str());
                return 1;
            }
            out[index] = copy;
        }
    }

    std::vector<std::string> final;
    for (const auto& a : out) {
        if (a.size() > 1 && a[0] == '@' && endsWith(a, ".autolink")) {
            if (ignoreAutolink) continue;
            if (!standin::exists(a.substr(1))) {
                const std::string made = scratchDir() + "/objects.autolink";
                std::vector<std::string> command = {bin + "/swift-autolink-extract"};
                for (size_t index : objects) command.push_back(out[index]);
                command.insert(command.end(), {"-o", made});
                if (standin::run(command) != 0) {
                    std::fprintf(stderr, "ld: error: cannot read the objects' autolink entries\n");
                    return 1;
                }
                final.push_back("@" + made);
                continue;
            }
        }
        final.push_back(a);
    }

    std::vector<std::string> command = {bin + "/clang"};
    command.insert(command.end(), final.begin(), final.end());
    // The platform's linker finds the SDK's libraries through the SDK root; ours searches the
    // simulator SDK's usr/lib last, so the stand-in UI libraries link like system frameworks.
    bool links = true;
    for (const auto& a : final) links = links && a != "-c" && a != "-S" && a != "-E";
    const std::string sdkLib = standin::selfDir() +
        "/../../Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator.sdk/usr/lib";
    if (links && standin::exists(sdkLib)) command.push_back("-L" + sdkLib);
    int status = standin::run(command);
    if (status < 0) {
        std::fprintf(stderr, "clang: error: cannot run %s\n", command[0].c_str());
        status = 1;
    }
    if (!scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    return status;
}
