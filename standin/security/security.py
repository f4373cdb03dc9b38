#!/usr/bin/python3 -S
"""security for the Linux stand-in platform: code-signing identities only.

  security find-identity [-v] [-p policy]

The keychain is a JSON file named by PEVRA_SECURITY_IDENTITIES: an array of {"sha1", "name",
"valid" (default true), "policies" (default ["codesigning"])}. Without the variable the keychain is
empty. The output has the layout of the real tool.
"""

import json
import os
import sys

POLICY_TITLES = {"codesigning": "Code Signing", "ssl-client": "SSL Client"}


def load():
    """The keychain's identities, or None when its file is damaged."""
    path = os.environ.get("PEVRA_SECURITY_IDENTITIES", "")
    if not path:
        return []
    try:
        with open(path, "rb") as f:
            items = json.loads(f.read().decode("utf-8"))
    except OSError:
        return []
    except ValueError:
        items = None
    if not isinstance(items, list):
        sys.stderr.write("security: the keychain file %s is damaged\n" % path)
        return None
    identities = []
    for item in items:
        if not isinstance(item, dict):
            continue
        sha1, name = item.get("sha1"), item.get("name")
        valid, policies = item.get("valid"), item.get("policies")
        identities.append({
            "sha1": sha1 if isinstance(sha1, str) else "",
            "name": name if isinstance(name, str) else "",
            "valid": valid if isinstance(valid, bool) else True,
            "policies": [p for p in policies if isinstance(p, str)] if isinstance(policies, list) else ["codesigning"],
        })
    return identities


def find_identity(args):
    valid_only, policy = False, ""
    i = 0
    while i < len(args):
        if args[i] == "-v":
            valid_only = True
        elif args[i] == "-p" and i + 1 < len(args):
            i += 1
            policy = args[i]
        else:
            sys.stderr.write("security: find-identity: unknown option %s\n" % args[i])
            return 2
        i += 1
    identities = load()
    if identities is None:
        return 1
    shown = [i for i in identities
             if (not valid_only or i["valid"]) and (not policy or policy in i["policies"])]

    def listing(valid):
        n = 0
        for identity in shown:
            if valid and not identity["valid"]:
                continue
            n += 1
            print('  %d) %s "%s"%s' % (n, identity["sha1"], identity["name"],
                                       "" if identity["valid"] else " (CSSMERR_TP_CERT_REVOKED)"))
        print("     %d %sidentities found" % (n, "valid " if valid else ""))

    if valid_only:
        listing(True)
        return 0
    if policy:
        print("\nPolicy: %s" % POLICY_TITLES.get(policy, policy))
    print("  Matching identities")
    listing(False)
    print("\n  Valid identities only")
    listing(True)
    return 0


def main(args):
    if not args:
        sys.stderr.write("usage: security find-identity [-v] [-p policy]\n")
        return 2
    if args[0] == "find-identity":
        return find_identity(args[1:])
    sys.stderr.write("security: unknown command %s\n" % args[0])
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
