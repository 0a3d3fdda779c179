#pragma once

namespace comn {

/// The one process-wide object of T, made on first use. Concurrent first callers
/// of instance() wait until it is built (a function-local static); it is destroyed
/// at process exit (or library unload), in the reverse order of creation. T may
/// keep its constructor protected so that nothing else makes one.
template <class T>
class Singleton : public T {
public:
    /// The one object; built on the first call from any thread.
    static T& instance() {
        static Singleton<T> object;
        return object;
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    Singleton() = default;
};

}  // namespace comn
