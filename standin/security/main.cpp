// Stand-in security: "find-identity [-v] [-p policy]" over a keychain kept as a JSON file named by
// PEVRA_SECURITY_IDENTITIES: an array of {"sha1", "name", "valid" (default true), "policies"
// (default ["codesigning"])}. Without the variable the keychain is empty. The output has the
// layout of the real tool.
#include "support/Files.h"
#include "support/Json.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pevra;

namespace {

// Answers the find-identity command from a JSON keychain that is read anew on each run. The
// arguments after the command word are parsed first, then the keychain is loaded, filtered by
// validity and policy, and printed as one list or two. The exit status is 2 for wrong usage, 1 for
// a damaged keychain and 0 otherwise, even when nothing matches.
struct Identity {
    std::string sha1;
    std::string name;
    bool valid = true;
    std::vector<std::string> policies{"codesigning"};
};

// False means only that the file was read but is not a JSON array. An unset variable or an
// unreadable file leaves the list empty and counts as success.
bool load(std::vector<Identity>& out) {
    const char* path = std::getenv("PEVRA_SECURITY_IDENTITIES");
    if (!path || !*path) return true;
    auto text = Files::read(path);
    if (!text) return true;
    auto json = Json::parse(*text);
    if (!json || !json->is_array()) {
        std::fprintf(stderr, "security: the keychain file %s is damaged\n", path);
        return false;
    }
    for (const auto& item : *json) {
        if (!item.is_object()) continue;
        Identity id;
        id.sha1 = Json::string(item, "sha1");
        id.name = Json::string(item, "name");
        if (item.contains("valid") && item["valid"].is_boolean()) id.valid = item["valid"].get<bool>();
        if (item.contains("policies") && item["policies"].is_array()) {
            // A given array replaces the default instead of adding to it. An identity with an
            // empty array is therefore listed without "-p" but matches no policy.
            id.policies.clear();
            for (const auto& p : item["policies"])
                if (p.is_string()) id.policies.push_back(p.get<std::string>());
        }
        out.push_back(id);
    }
    return true;
}

std::string policyTitle(const std::string& policy) {
    if (policy == "codesigning") return "Code Signing";
    if (policy == "ssl-client") return "SSL Client";
    return policy;
}

int findIdentity(const std::vector<std::string>& args) {
    bool validOnly = false;
    std::string policy;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-v") {
            validOnly = true;
        } else if (args[i] == "-p" && i + 1 < args.size()) {
            policy = args[++i];
        } else {
            std::fprintf(stderr, "security: find-identity: unknown option %s\n", args[i].c_str());
            return 2;
        }
    }
    std::vector<Identity> identities;
    if (!load(identities)) return 1;
    // These point into identities, which must not grow or be reordered from here on.
    std::vector<const Identity*> shown;
    for (const auto& id : identities) {
        if (validOnly && !id.valid) continue;
        if (!policy.empty()) {
            bool has = false;
            for (const auto& p : id.policies) has = has || p == policy;
            if (!has) continue;
        }
        shown.push_back(&id);
    }
    // The count restarts for each list and doubles as its total. With one valid and one invalid
    // identity, the first list ends in "2 identities found" and the second in "1 valid identities
    // found".
    auto list = [&](bool valid) {
        size_t n = 0;
        for (const auto* id : shown) {
            if (valid && !id->valid) continue;
            std::printf("  %zu) %s \"%s\"%s\n", ++n, id->sha1.c_str(), id->name.c_str(),
                        id->valid ? "" : " (CSSMERR_TP_CERT_REVOKED)");
        }
        std::printf("     %zu %sidentities found\n", n, valid ? "valid " : "");
    };
    // With "-v" the headings are left out and only the valid list is printed.
    if (validOnly) {
        list(true);
        return 0;
    }
    if (!policy.empty()) std::printf("\nPolicy: %s\n", policyTitle(policy).c_str());
    std::printf("  Matching identities\n");
    list(false);
    std::printf("\n  Valid identities only\n");
    list(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: security find-identity [-v] [-p policy]\n");
        return 2;
    }
    if (args[0] == "find-identity") return findIdentity({args.begin() + 1, args.end()});
    std::fprintf(stderr, "security: unknown command %s\n", args[0].c_str());
    return 2;
}
