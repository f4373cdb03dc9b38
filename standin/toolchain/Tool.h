#pragma once
#include <string>
#include <vector>

// What the stand-in clang and nm share: where the real toolchain is, and running it.
namespace standin {

/// The folder holding the running program.
std::string selfDir();
/// The toolchain's usr/bin beside this program's developer folder (<dev>/usr/bin/<self>).
std::string toolchainBin();
/// Runs a program with this process's environment and standard streams; gives its exit status.
int run(const std::vector<std::string>& argv);
/// Runs a program and gives its standard output; standard error goes through. -1 status when it
/// could not start.
int capture(const std::vector<std::string>& argv, std::string& out);
bool exists(const std::string& path);
std::string readFile(const std::string& path, bool& ok);

}  // namespace standin
