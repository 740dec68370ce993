#pragma once
// Shared libraries loaded while the program runs, for a program that must
// be up (listening, say) before a heavy library is loaded.
#include <memory>
#include <string>

namespace plat {

class SharedLibrary {
public:
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library at path with every symbol resolved now; nullptr when
    // it cannot be loaded (*error then says why, when given).
    static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string* error = nullptr);
    // Address of an exported symbol, nullptr when there is none.
    void* Symbol(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace plat
