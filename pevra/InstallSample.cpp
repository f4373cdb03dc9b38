// pevra-install-sample: puts the sample app Pevra carries into "~/Developer/SampleTodos" the way
// the engine does (a copy committed as a repository of its own) and prints that folder. An
// existing copy is kept as it is, edits and all. `make run` starts from here.
#include "xcode/SampleProject.h"

#include <cstdio>
#include <exception>
#include <string>

int main() {
    try {
        std::string folder = pevra::SampleProject::install();
        std::printf("%s\n", folder.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        return 1;
    }
}
