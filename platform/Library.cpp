/*
 * Ties a dlopen handle to one owning object; addresses got from it may dangle once it is
 * destroyed.
 */
#include "Library.h"

#include <dlfcn.h>

namespace plat {

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string* error) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) {
            // Called once and kept, since reading dlerror also clears it.
            const char* e = dlerror();
            *error = e ? e : "";
        }
        return nullptr;
    }
    // std::make_unique cannot reach the private constructor.
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(h));
}

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

} // namespace plat
