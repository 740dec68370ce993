#pragma once
// A process-wide object that is never destroyed. Self-freeing worker threads
// may leave a registry at their very end, which can come while the process
// runs its exit and the ordinary static objects are already gone. A type
// with a constant constructor (std::vector, plat::Mutex) is still built
// before any code runs.

namespace plat {

template <class T>
class Immortel {
public:
    constexpr Immortel() : valeur_() {}
    ~Immortel() {}
    Immortel(const Immortel&) = delete;
    Immortel& operator=(const Immortel&) = delete;

    T& operator*() { return valeur_; }
    T* operator->() { return &valeur_; }
    const T& operator*() const { return valeur_; }
    const T* operator->() const { return &valeur_; }

private:
    union {
        T valeur_;
    };
};

} // namespace plat
