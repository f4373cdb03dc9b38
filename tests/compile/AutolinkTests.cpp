// Autolink on synthetic Mach-O objects: the header and load-command reader, objects folders and
// coverage against a module's baseline.
#include "TestKit.h"
#include "compile/Autolink.h"
#include "support/Files.h"

#include <cstdint>
#include <gtest/gtest.h>

using namespace pevra;
using testkit::TempDir;

namespace {

// Writes the low byte first, as a little-endian object file has it: 45 becomes 2D 00 00 00. The
// shifts give the same bytes on every host.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

/// One LC_LINKER_OPTION command; `claimed` strings are announced (defaults to the given count).
std::string linkerOption(const std::vector<std::string>& strings, std::optional<uint32_t> claimed = {}, bool pad = true) {
    std::string body;
    // Each string gets its own terminating zero byte, which the reader needs to tell the strings
    // apart.
    for (const auto& s : strings) body += s + '\0';
    while (pad && (body.size() + 12) % 8) body.push_back('\0');
    std::string cmd;
    put32(cmd, 45);
    // The size covers the 12 bytes of type, size and count as well as the strings. For "-lz" that
    // is 12 + 4 = 16, already a multiple of 8, so no padding is added.
    put32(cmd, static_cast<uint32_t>(12 + body.size()));
    // The count can be made to disagree with the strings that are really there.
    put32(cmd, claimed.value_or(static_cast<uint32_t>(strings.size())));
    return cmd + body;
}

std::string otherCommand(uint32_t type, uint32_t size) {
    std::string cmd;
    put32(cmd, type);
    put32(cmd, size);
    // Type and size alone take 8 bytes, so a command with a stated size of 4 is still 8 bytes
    // long. That gives a command whose size is too small for its own header.
    cmd.resize(std::max<uint32_t>(size, 8), '\0');
    return cmd;
}

/// A 64-bit Mach-O object header followed by the commands.
std::string macho(const std::vector<std::string>& commands, uint32_t magic = 0xFEEDFACF,
                  std::optional<uint32_t> count = {}, std::optional<uint32_t> size = {}) {
    std::string all;
    for (const auto& c : commands) all += c;
    std::string h;
    put32(h, magic);
    put32(h, 0x01000007);  // x86_64
    put32(h, 3);
    put32(h, 1);  // object file
    // Number and total size of the commands can be overridden, to build headers that do not match
    // what follows. The header is eight fields of 4 bytes, 32 in all.
    put32(h, count.value_or(static_cast<uint32_t>(commands.size())));
    put32(h, size.value_or(static_cast<uint32_t>(all.size())));
    put32(h, 0);
    put32(h, 0);
    return h + all;
}

using Options = std::optional<std::set<std::string>>;

}  // namespace

TEST(Autolink, ReadsLinkerOptionsOfMachOObjects) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        Options expected;
    };
    // This command is 32 bytes: 12 of header, 17 of strings and 3 of padding. The case that runs
    // past the area relies on it: the header announces 40 bytes, but the second command reaches
    // from 32 to 48. The 64 zero bytes behind it make sure that the announced area stops the walk,
    // and not the end of the file.
    const std::string framework = linkerOption({"-framework", "UIKit"});
    // The strings of one command are joined by a space into one option. An empty set means a
    // readable object without options; no value means the file could not be read as a 64-bit
    // Mach-O object. A damaged command ends the walk but keeps the options found before it.
    const std::vector<Case> cases = {
        {"two options", macho({otherCommand(0x19, 72), framework, linkerOption({"-lswiftCore"})}),
         std::set<std::string>{"-framework UIKit", "-lswiftCore"}},
        {"no options", macho({otherCommand(0x19, 72)}), std::set<std::string>{}},
        {"three strings claimed, two there", macho({linkerOption({"-framework", "Combine"}, 3, false)}),
         std::set<std::string>{"-framework Combine"}},
        {"string without terminator", macho({framework, [] {
                                                 // Sixteen bytes are 12 of header and the four
                                                 // letters of "-lzz", with no room for a terminator.
                                                 // The option then comes out as an empty string, and
                                                 // the letters are not used.
                                                 std::string c;
                                                 put32(c, 45);
                                                 put32(c, 16);
                                                 put32(c, 1);
                                                 return c + "-lzz";
                                             }()}),
         std::set<std::string>{"-framework UIKit", ""}},
        {"command smaller than its header ends the walk", macho({framework, otherCommand(0x2, 4), linkerOption({"-lz"})}),
         std::set<std::string>{"-framework UIKit"}},
        {"command running past the area ends the walk",
         macho({framework, linkerOption({"-lz"})}, 0xFEEDFACF, 2, static_cast<uint32_t>(framework.size() + 8)) +
             std::string(64, '\0'),
         std::set<std::string>{"-framework UIKit"}},
        {"more commands announced than there are", macho({framework}, 0xFEEDFACF, 5), std::set<std::string>{"-framework UIKit"}},
        {"fewer commands announced", macho({framework, linkerOption({"-lz"})}, 0xFEEDFACF, 1),
         std::set<std::string>{"-framework UIKit"}},
        {"32-bit Mach-O", macho({framework}, 0xFEEDFACE), std::nullopt},
        {"universal file", macho({framework}, 0xBEBAFECA), std::nullopt},
        {"ELF object", "\x7f" "ELF" + std::string(60, '\0'), std::nullopt},
        {"short header", macho({framework}).substr(0, 20), std::nullopt},
        {"no load commands", macho({}, 0xFEEDFACF, 0, 0), std::nullopt},
        {"load commands cut short", macho({framework}).substr(0, 40), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(std::string(c.name) + ".o", c.bytes);
        EXPECT_EQ(Autolink::options(path), c.expected) << c.name;
    }
    // A missing file gives the same answer as an unreadable one.
    EXPECT_EQ(Autolink::options(dir / "missing.o"), std::nullopt);
}

TEST(Autolink, ObjectsFolderFromFileListOrOutputFileMap) {
    ModuleCompileInfo m;
    // When both are present, the folder of the file list wins over that of the output file map.
    // The leading "@" is not part of the path.
    m.driverArgs = {"-module-name", "App", "@/d/Objects-normal/arm64/App.SwiftFileList", "-output-file-map", "/e/map.json"};
    EXPECT_EQ(Autolink::objectsDir(m), "/d/Objects-normal/arm64");
    m.driverArgs = {"/d/x/App.SwiftFileList"};
    EXPECT_EQ(Autolink::objectsDir(m), "/d/x");
    m.driverArgs = {"-output-file-map", "/e/f/map.json"};
    EXPECT_EQ(Autolink::objectsDir(m), "/e/f");
    // The flag has no value after it, so there is no folder to take.
    m.driverArgs = {"-output-file-map"};
    EXPECT_EQ(Autolink::objectsDir(m), std::nullopt);
    m.driverArgs = {};
    EXPECT_FALSE(Autolink::covered({}, m));  // no folder: never covered
}

TEST(Autolink, CoverageAgainstTheModulesBaseline) {
    TempDir objects, fresh, empty;
    objects.write("View.o", macho({linkerOption({"-framework", "SwiftUI"}), linkerOption({"-lswiftCore"})}));
    objects.write("Model.o", macho({linkerOption({"-framework", "Foundation"})}));
    // A valid object under another file name. Its framework must not get into the baseline, which
    // the object asking for Secret checks below.
    objects.write("notes.txt", macho({linkerOption({"-framework", "Secret"})}));
    ModuleCompileInfo m;
    m.moduleName = "App";
    // The list file itself is never written; only the folder in its path is used.
    m.driverArgs = {"@" + objects.path() + "/App.SwiftFileList"};

    // The baseline has no -lswiftFoundation, yet this object is expected to be covered: Swift's
    // own libraries need no entry once there is a baseline.
    const std::string swiftOnly = fresh.write("a.o", macho({linkerOption({"-lswiftCore"}), linkerOption({"-lswiftFoundation"})}));
    const std::string known = fresh.write("b.o", macho({linkerOption({"-framework", "SwiftUI"})}));
    const std::string newFramework = fresh.write("c.o", macho({linkerOption({"-framework", "MapKit"})}));
    const std::string secret = fresh.write("d.o", macho({linkerOption({"-framework", "Secret"})}));
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // escape.
    const std::string elf = fresh.write("e.o", "\x7f" "ELF" + std::string(60, '\0'));

    EXPECT_TRUE(Autolink::covered({swiftOnly, known}, m));
    // With a folder and a baseline, an empty list is covered, as nothing in it asks for more.
    EXPECT_TRUE(Autolink::covered({}, m));
    // One object with a new framework is enough to refuse the whole list.
    EXPECT_FALSE(Autolink::covered({known, newFramework}, m));
    EXPECT_FALSE(Autolink::covered({secret}, m));  // only ".o" files make the baseline
    // An object that cannot be read counts as not covered, since its needs are unknown.
    EXPECT_FALSE(Autolink::covered({elf}, m));
    EXPECT_FALSE(Autolink::covered({fresh / "missing.o"}, m));

    // The baseline stays until refreshed.
    objects.write("Map.o", macho({linkerOption({"-framework", "MapKit"})}));
    // The earlier calls already built the baseline, so the object added since then has no effect
    // yet.
    EXPECT_FALSE(Autolink::covered({newFramework}, m));
    Autolink::refreshBaseline(m);
    EXPECT_TRUE(Autolink::covered({newFramework}, m));

    // A folder without objects gives an empty baseline, which covers nothing.
    ModuleCompileInfo bare;
    bare.driverArgs = {"-output-file-map", empty.path() + "/map.json"};
    // Even the Swift libraries accepted above are refused here.
    EXPECT_FALSE(Autolink::covered({swiftOnly}, bare));
}
