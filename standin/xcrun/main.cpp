// Stand-in xcrun: runs or finds a developer tool and answers SDK questions.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../toolchain/Tool.h"

// ElfToolchain.cpp
void adaptForElf(const std::string& tool, const std::string& developer, std::vector<std::string>& arguments);
// Called by main() just before it would start the tool, and after adaptForElf() has changed the
// arguments. A status of 0 or more means the tool has already run and its output is printed; a
// negative one means main() must still run it.
int printJobsForElf(const std::string& tool, const std::string& executable, const std::vector<std::string>& arguments);

namespace {

// The regular-file test is needed because a folder also passes access() with X_OK. stat follows
// symbolic links, so a link to an executable counts.
bool isExecutableFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool isDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string developerDir() {
    const char* env = std::getenv("DEVELOPER_DIR");
    // An empty DEVELOPER_DIR is treated like an unset one and falls back to the folder fixed at
    // build time.
    if (env && *env) return env;
    return PEVRA_STANDIN_DEVELOPER;
}


struct SDK {
    std::string platform;   // iPhoneSimulator
    std::string canonical;  // iphonesimulator
};

// "iphonesimulator", "iphonesimulator18.0" or an SDK path.
bool sdkFor(const std::string& name, SDK& sdk) {
    static const SDK known[] = {{"iPhoneSimulator", "iphonesimulator"}, {"iPhoneOS", "iphoneos"}, {"MacOSX", "macosx"}};
    for (const auto& k : known) {
        // Prefix match on the lower-case name, so "iphonesimulator18.0" finds the simulator and
        // the version digits are ignored. A path is recognised by its ".sdk" folder or by the
        // ".platform" folder above it. No canonical name is a prefix of another, so the table's
        // order doesn't matter.
        if (name.rfind(k.canonical, 0) == 0 || name.find("/" + k.platform + ".sdk") != std::string::npos ||
            name.find("/" + k.platform + ".platform/") != std::string::npos) {
            sdk = k;
            return true;
        }
    }
    return false;
}

std::string platformPath(const SDK& sdk) { return developerDir() + "/Platforms/" + sdk.platform + ".platform"; }
// For MacOSX this gives "<developer>/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk". The
// path is only composed; main() checks that the folder exists.
std::string sdkPath(const SDK& sdk) { return platformPath(sdk) + "/Developer/SDKs/" + sdk.platform + ".sdk"; }

// Finds the version by plain text search, without a JSON parser, and gives an empty string when
// the file or the key can't be found.
std::string sdkVersion(const SDK& sdk) {
    std::string path = sdkPath(sdk) + "/SDKSettings.json";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return {};
    // Only the first 4096 bytes are searched, so the key has to lie within them.
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string text(buf, n);
    // The quotes are part of the search, so a longer key that merely ends in Version doesn't
    // match.
    auto key = text.find("\"Version\"");
    if (key == std::string::npos) return {};
    // From "Version": "18.0" this takes the first quote after the colon and the next one after
    // that, which leaves 18.0.
    auto open = text.find('"', text.find(':', key));
    auto close = text.find('"', open + 1);
    // Both must be tested: when open is npos, open + 1 wraps to 0 and close may still be found at
    // an unrelated quote.
    if (open == std::string::npos || close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

// Gives the full path of the first match in search order, or an empty string. A name with a slash
// is taken as a path and not searched for.
std::string find(const std::string& tool, const SDK* sdk) {
    if (tool.find('/') != std::string::npos) return isExecutableFile(tool) ? tool : std::string();
    std::string dev = developerDir();
    std::string self = standin::selfDir();
    // The stand-in root's usr/bin plays the system's /usr/bin, whose tools (plutil and the like) no
    // Xcode toolchain shadows; the host Swift toolchain here carries a few of the same names.
    std::vector<std::string> dirs = {dev + "/usr/bin", self, dev + "/Toolchains/XcodeDefault.xctoolchain/usr/bin"};
    // The SDK's platform tools come after the developer folder and toolchain but before PATH.
    if (sdk) dirs.push_back(platformPath(*sdk) + "/Developer/usr/bin");
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. For "a:b" (size 3) start takes
    // the values 0, 2 and 4.
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        std::string d = rest.substr(start, end - start);
        // Empty PATH entries are dropped rather than read as the current folder, and this
        // program's own folder is already in the list above.
        if (!d.empty() && d != self) dirs.push_back(d);
        start = end + 1;
    }
    for (const auto& d : dirs) {
        std::string candidate = d + "/" + tool;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

// Returns the status for wrong usage so that callers can return it directly; --help ignores it and
// returns 0.
int usage() {
    std::fprintf(stderr,
                 "Usage: xcrun [options] <tool name> ... arguments ...\n\n"
                 "Find and execute the named command line tool from the active developer directory.\n\n"
                 "  -h, --help                  show this help message and exit\n"
                 "  --version                   show the xcrun version\n"
                 "  -v, --verbose               show verbose logging output\n"
                 "  --sdk <sdk name>            find the tool for the given SDK name\n"
                 "  --toolchain <name>          find the tool for the given toolchain\n"
                 "  -l, --log                   show commands to be executed (with --run)\n"
                 "  -f, --find                  only find and print the tool path\n"
                 "  -r, --run                   find and execute the tool (the default behavior)\n"
                 "  -n, --no-cache              do not use the lookup cache\n"
                 "  -k, --kill-cache            invalidate all existing cache entries\n"
                 "  --show-sdk-path             show selected SDK install path\n"
                 "  --show-sdk-version          show selected SDK version\n"
                 "  --show-sdk-build-version    show selected SDK build version\n"
                 "  --show-sdk-platform-path    show selected SDK platform path\n"
                 "  --show-sdk-platform-version show selected SDK platform version\n");
    return 64;
}

}  // namespace

// Reads its own options, settles the SDK, answers a --show question if there is one, and otherwise
// finds the tool and replaces this process with it.
int main(int argc, char** argv) {
    std::string sdkName;
    bool findOnly = false, logCommand = false, verbose = false;
    enum class Show { none, path, version, buildVersion, platformPath, platformVersion } show = Show::none;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // Exits at once when the value is missing, so callers can use the result without a check.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "xcrun: error: missing argument for option '%s'\n", a.c_str());
                std::exit(64);
            }
            return argv[++i];
        };
        // Later options override earlier ones, so "--find --run" runs the tool. A --toolchain
        // value is read only to step over it.
        if (a == "-sdk" || a == "--sdk") sdkName = value();
        else if (a == "--toolchain" || a == "-toolchain") value();
        else if (a == "-f" || a == "--find" || a == "-find") findOnly = true;
        else if (a == "-r" || a == "--run" || a == "-run") findOnly = false;
        else if (a == "-l" || a == "--log" || a == "-log") logCommand = true;
        else if (a == "-v" || a == "--verbose" || a == "-verbose") verbose = true;
        else if (a == "-n" || a == "--no-cache" || a == "-k" || a == "--kill-cache") {}
        else if (a == "--show-sdk-path" || a == "-show-sdk-path") show = Show::path;
        else if (a == "--show-sdk-version" || a == "-show-sdk-version") show = Show::version;
        else if (a == "--show-sdk-build-version") show = Show::buildVersion;
        else if (a == "--show-sdk-platform-path") show = Show::platformPath;
        else if (a == "--show-sdk-platform-version") show = Show::platformVersion;
        else if (a == "--version" || a == "-version") {
            std::printf("xcrun version 70.\n");
            return 0;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "xcrun: error: unrecognized option: %s\n", a.c_str());
            return usage();
        } else {
            // The first word that isn't an option is the tool. i stays on it, so options after it
            // belong to the tool and aren't read here.
            break;
        }
    }
    // --sdk takes precedence, and SDKROOT is only read when it is absent.
    if (sdkName.empty()) {
        const char* env = std::getenv("SDKROOT");
        if (env && *env) sdkName = env;
    }
    SDK sdk;
    bool haveSDK = false;
    if (!sdkName.empty()) {
        haveSDK = sdkFor(sdkName, sdk);
        // Applies to a name from SDKROOT as well: an unknown name, or a known one whose folder is
        // missing, stops the run even if only a tool was asked for.
        if (!haveSDK || !isDirectory(sdkPath(sdk))) {
            std::fprintf(stderr, "xcrun: error: SDK \"%s\" cannot be located\n", sdkName.c_str());
            return 1;
        }
    } else if (show != Show::none) {
        sdk = {"MacOSX", "macosx"};  // the real tool's default SDK
        haveSDK = true;
    }

    // These answers need no tool name, which is why they come before that check. sdk is always
    // filled in for them, by the lookup or by the default above.
    switch (show) {
    case Show::none: break;
    case Show::path: std::printf("%s\n", sdkPath(sdk).c_str()); return 0;
    case Show::version:
    case Show::platformVersion: std::printf("%s\n", sdkVersion(sdk).c_str()); return 0;
    case Show::buildVersion: std::printf("22A3362\n"); return 0;
    case Show::platformPath: std::printf("%s\n", platformPath(sdk).c_str()); return 0;
    }

    if (i >= argc) {
        std::fprintf(stderr, "xcrun: error: no tool name given\n");
        return usage();
    }
    std::string tool = argv[i];
    // Without an SDK no platform folder is searched.
    std::string path = find(tool, haveSDK ? &sdk : nullptr);
    if (path.empty()) {
        std::fprintf(stderr, "xcrun: error: unable to find utility \"%s\", not a developer tool or in PATH\n",
                     tool.c_str());
        return 72;
    }
    if (verbose) std::fprintf(stderr, "xcrun: note: found utility at '%s'\n", path.c_str());
    // Comes before the environment and arguments are changed, since nothing is going to be run.
    if (findOnly) {
        std::printf("%s\n", path.c_str());
        return 0;
    }
    // The developer folder's own tools get SDKROOT as from the real xcrun. The Swift toolchain here
    // builds for this machine, whose system is its SDK: an SDKROOT naming the simulator SDK would make
    // the driver look for the C library and the Swift runtime inside that folder.
    std::string dev = developerDir();
    // rfind from position 0 is a prefix test. The final slash keeps a sibling such as "usr/bin2"
    // from matching, and tools under Toolchains don't count as developer tools here.
    bool developerTool = path.rfind(dev + "/usr/bin/", 0) == 0 || path.rfind(dev + "/Platforms/", 0) == 0;
    // A developer tool without an SDK falls through both branches and keeps the environment as it
    // is.
    if (haveSDK && developerTool) ::setenv("SDKROOT", sdkPath(sdk).c_str(), 1);
    else if (!developerTool) ::unsetenv("SDKROOT");
    std::vector<std::string> rest(argv + i + 1, argv + argc);
    // The name is passed as typed, so a swiftc given by full path isn't adapted.
    adaptForElf(tool, developerDir(), rest);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(path.c_str()));
    // args holds pointers into rest and path, so neither may change from here on. That is why
    // adaptForElf(), which can insert arguments, has to run first.
    for (auto& a : rest) args.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    // Shows the arguments after adaptation, and goes to stderr so that it doesn't mix with the
    // tool's own output.
    if (logCommand) {
        std::string line = "env SDKROOT=" + (haveSDK ? sdkPath(sdk) : std::string()) + " " + path;
        for (const auto& a : rest) line += " " + a;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (int status = printJobsForElf(tool, path, rest); status >= 0) return status;
    ::execv(path.c_str(), args.data());
    // Reached only when execv fails, because on success the tool has taken over this process. The
    // status is the same as for a tool that wasn't found.
    std::fprintf(stderr, "xcrun: error: unable to exec utility \"%s\": %s\n", path.c_str(), std::strerror(errno));
    return 72;
}
