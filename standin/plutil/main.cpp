// Stand-in plutil: "-lint file..." prints "<file>: OK" for each file that is a property list and
// "<file>: <why>" for each that is not, and exits 1 when any file failed. "-convert binary1|xml1
// [-o out] file" rewrites a property list (XML, binary or old-style text such as a strings file)
// in the asked form, in place without "-o".
#include "support/Files.h"
#include "support/PropertyList.h"
#include "xcode/OldStylePlist.h"

#include <cstdio>
#include <plist/plist.h>
#include <string>
#include <string_view>
#include <vector>

using namespace pevra;

namespace {

// Serves two commands, lint and convert, which both look at a file's first bytes to choose between
// the XML and binary parser and the old-style text parser. Linting reduces each file to a reason
// string, where empty means it passed. Converting builds a libplist tree by either route,
// serialises it in the asked form and writes the result atomically. Problems with a file are
// printed on standard output and give exit status 1.
bool looksStructured(std::string_view bytes) {
    if (bytes.substr(0, 6) == "bplist") return true;
    size_t i = 0;
    // The byte order mark is three bytes and white space may follow it, so a file with the mark, a
    // line feed and "<?xml" is recognised at i = 4. The binary signature above is accepted at
    // offset 0 only.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    // A "<" alone does not decide it: old-style text can begin with data such as <0fbd77>, which
    // has to reach the other parser.
    return i < bytes.size() && bytes[i] == '<' && (bytes.substr(i, 5) == "<?xml" || bytes.substr(i, 6) == "<plist" || bytes.substr(i, 9) == "<!DOCTYPE");
}

/// Empty when the file is a property list, else the reason it is not.
std::string check(const std::string& path) {
    auto bytes = Files::read(path);
    if (!bytes) return "file does not exist or is not readable or is not a regular file";
    // The choice is final. A broken XML file reports the XML error and is not tried again as
    // old-style text.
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
    std::fprintf(stderr, "usage: plutil -lint [-s] file...\n       plutil -convert binary1|xml1 [-o out] file\n");
    return 1;
}

// Builds the libplist tree depth first. Each container takes over the nodes put into it, so the
// caller owns only the root and one plist_free releases everything.
plist_t fromOldStyle(const OldStylePlist::Value& v) {
    switch (v.kind) {
    case OldStylePlist::Value::Kind::string:
        return plist_new_string(v.text.c_str());
    case OldStylePlist::Value::Kind::data:
        // Data is passed with its size, so zero bytes inside it are kept.
        return plist_new_data(v.text.data(), v.text.size());
    case OldStylePlist::Value::Kind::array: {
        plist_t a = plist_new_array();
        for (const auto& item : v.items) plist_array_append_item(a, fromOldStyle(item));
        return a;
    }
    case OldStylePlist::Value::Kind::dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, value] : v.entries) plist_dict_set_item(d, key.c_str(), fromOldStyle(value));
        return d;
    }
    }
    return plist_new_string("");
}

// Expects the command word still at index 0, so the format is args[1] and the file arguments start
// at 2.
int convert(const std::vector<std::string>& args) {
    if (args.size() < 3) return usage();
    std::string format = args[1], out, in;
    if (format != "binary1" && format != "xml1") {
        std::fprintf(stderr, "plutil: unknown format '%s'\n", format.c_str());
        return 1;
    }
    // For "-o b.plist a.plist" this leaves out = b.plist and in = a.plist. A later bare name
    // replaces an earlier one.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size())
            out = args[++i];
        else
            in = args[i];
    }
    if (in.empty()) return usage();
    // Writing in place works because the input is read completely before the output is touched.
    if (out.empty()) out = in;
    auto bytes = Files::read(in);
    if (!bytes) {
        std::printf("%s: file does not exist or is not readable or is not a regular file\n", in.c_str());
        return 1;
    }
    // Stays null when libplist rejects the bytes, which is what the check after the parsing relies
    // on.
    plist_t root = nullptr;
    if (looksStructured(*bytes)) {
        if (bytes->substr(0, 6) == "bplist")
            plist_from_bin(bytes->data(), uint32_t(bytes->size()), &root);
        else
            plist_from_xml(bytes->data(), uint32_t(bytes->size()), &root);
    } else {
        try {
            // The text is parsed completely before the first node is made, so a parse error leaves
            // no half-built tree behind.
            root = fromOldStyle(OldStylePlist::parse(*bytes));
        } catch (const std::exception& e) {
            std::printf("%s: Property List error: %s\n", in.c_str(), e.what());
            return 1;
        }
    }
    if (!root) {
        std::printf("%s: Property List error: Encountered unknown tag or malformed property list\n", in.c_str());
        return 1;
    }
    char* data = nullptr;
    uint32_t length = 0;
    if (format == "binary1")
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    plist_free(root);
    // Copied by length because the binary form contains zero bytes. The tree and libplist's buffer
    // are both released before the write, so a write that throws leaks neither.
    std::string written(data ? data : "", data ? length : 0);
    if (data) free(data);
    try {
        Files::writeAtomically(out, written);
    } catch (const std::exception& e) {
        std::printf("%s: %s\n", out.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "-convert") return convert(args);
    if (args.empty() || args[0] != "-lint") return usage();
    bool silent = false;
    std::vector<std::string> files;
    // After "--" the rest are file names, and setting i to the end stops the loop: "-lint -- -s"
    // checks a file called "-s".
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
    // A failure does not stop the run, so later files are still checked. "-s" mutes the OK lines
    // but not the reasons.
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
