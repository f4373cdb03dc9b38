#pragma once
#include <string>

namespace pevra {

/// A system library opened when first needed rather than linked, so a launch does not load it
/// and all it brings. The library stays open for the process; look-ups that fail leave their
/// slot empty and say why in missing().
class SharedLibrary {
public:
    /// Opens `file` (a name the dynamic loader searches for, such as "libcurl.so.4").
    explicit SharedLibrary(const char* file);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    /// Sets `slot` to the function `name`; false, with missing() saying so, when it is not there.
    /// The handle also finds what the library takes from the libraries it needs.
    template <class Function>
    bool find(Function*& slot, const char* name) {
        slot = reinterpret_cast<Function*>(symbol(name));
        return slot != nullptr;
    }

    /// Whether the loader found and opened the file.
    bool opened() const { return handle_ != nullptr; }
    /// Why the library cannot be used (the loader's words, or the first symbol it lacks); empty
    /// when the library opened and every look-up so far found its symbol.
    const std::string& missing() const { return missing_; }

private:
    void* symbol(const char* name);

    std::string file_;
    void* handle_ = nullptr;
    std::string missing_;
};

}  // namespace pevra
