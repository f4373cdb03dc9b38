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
    // Named by the library without its ABI suffix: "libcurl lacks curl_easy_init".
    if (!found && missing_.empty()) missing_ = file_.substr(0, file_.find(".so")) + " lacks " + name;
    return found;
}

}  // namespace pevra
