// Injected into a running app through the runtime link, like a reload's code: on loading it draws the
// screen with the audit's own rendering and writes the picture beside this library, under the same
// name with ".picture" added: width and height as 32-bit numbers, then the rows, 4 bytes a pixel
// (red, green, blue, unused). Nothing drawn leaves an empty file.
#include "InspectPixels.h"
#include "InspectToolkit.h"

#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <optional>
#include <string>

namespace {

__attribute__((constructor)) void writeAuditPicture() {
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&writeAuditPicture), &self) || !self.dli_fname) return;
    const std::string path = std::string(self.dli_fname) + ".picture";
    using namespace pevra::runtime::inspect;
    std::optional<Pixels> picture;
    if (auto tree = toolkitTree()) picture = Pixels::make(*tree, tree->screenBounds());
    // Whole or not at all: the test reads the file once the link has answered.
    {
        std::ofstream out(path + ".partial", std::ios::binary);
        if (picture) {
            const std::uint32_t size[] = {std::uint32_t(picture->width()), std::uint32_t(picture->height())};
            const auto rows = picture->rgb();
            out.write(reinterpret_cast<const char*>(size), sizeof size);
            out.write(reinterpret_cast<const char*>(rows.data()), std::streamsize(rows.size()));
        }
    }
    std::rename((path + ".partial").c_str(), path.c_str());
}

}  // namespace
