// The project settings file people edit by hand: what reads writes back to a text that reads as
// the same settings, keys of later versions and their values included, and is written again alike.
// The file always says version 1, whatever was read.
#include "FuzzTarget.h"

#include "tasks/ProjectSettings.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(project_settings) {
    auto settings = ProjectSettings::decode(fuzz::text(data, size));
    if (!settings) return 0;
    const std::string written = settings->encode();
    auto again = ProjectSettings::decode(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->version == 1);
    settings->version = 1;
    FUZZ_CHECK(*again == *settings);
    FUZZ_CHECK(again->toJSON() == settings->toJSON());
    FUZZ_CHECK(again->encode() == written);
    return 0;
}
