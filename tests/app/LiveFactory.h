#pragma once
// The engine's session factory with this build's runtime library, for the tests that run a
// project on the real engine; their test program defines PEVRA_RUNTIME_LIBRARY.
#include "project/SessionFactory.h"
#include "TestKit.h"

#include <optional>
#include <string>

namespace pevra::apptest {

class LiveFactory : public EngineSessionFactory {
public:
    std::optional<std::string> runtimeDylib() override { return pevra::testkit::built(PEVRA_RUNTIME_LIBRARY); }
};

}  // namespace pevra::apptest
