#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace pevra {

SharedLibrary::SharedLibrary(const char* file) : file_(file) {
    handle_ = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        missing_ = why ? why : file_ + " is missing";
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* found = ::dlsym(handle_, name);
    if (!found && missing_.empty()) {
        // Named by the library without its folder and ABI suffix: "libcurl lacks curl_easy_init".
        const std::string base = file_.substr(file_.rfind('/') + 1);
        missing_ = base.substr(0, base.find(".so")) + " lacks " + name;
    }
    return found;
}

}  // namespace pevra
