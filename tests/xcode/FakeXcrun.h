#pragma once
#include <string>
#include <sys/stat.h>

#include "TestKit.h"

namespace pevra::testkit {

/// A tool root whose xcrun is a shell script, for tool answers the stand-in has no reason to give
/// (listing fallbacks, odd outputs, long error logs).
struct FakeXcrun {
    TempDir root;
    ScopedEnv env;
    explicit FakeXcrun(const std::string& body) {
        std::string path = root.write("usr/bin/xcrun", "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        env.set("PEVRA_TOOL_ROOT", root.path());
    }
};

}  // namespace pevra::testkit
