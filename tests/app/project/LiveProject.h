#pragma once
// What the tests of a project's run on the real engine share: the engine's factory with this
// build's runtime library, the limits of a loaded machine, and reading the model back.
#include "LiveFactory.h"
#include "ProjectFakes.h"
#include "support/Text.h"

#include <optional>
#include <string>
#include <vector>

namespace pevra::projecttest {

using apptest::LiveFactory;

/// How long a start may take on a loaded machine: the sample's first build with the real compiler.
inline const double startLimit = testkit::waitSeconds(420);
inline const double answerLimit = testkit::waitSeconds(60);

/// The model's log as one text, for failure messages.
inline std::string logged(ProjectVM& vm) {
    std::vector<std::string> lines;
    for (const auto& e : vm.activity()->log().rows()) lines.push_back(e.text.toStdString());
    return Text::joined(lines, "\n");
}

/// Runs `request` and waits for its reply on the GUI thread.
inline JSONValue ask(ProjectVM& vm, JSONValue request) {
    std::optional<JSONValue> reply;
    vm.commands()->request(std::move(request), [&](JSONValue r) { reply = std::move(r); });
    pumpUntil([&] { return reply.has_value(); }, answerLimit);
    return reply.value_or(JSONValue{{"ok", false}, {"error", "no reply in time"}});
}

}  // namespace pevra::projecttest
