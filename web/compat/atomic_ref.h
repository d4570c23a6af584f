// Included before every source of the browser build: std::atomic_ref for a
// standard library that does not have it yet (the libc++ of Debian's
// emscripten 3.1.6). The library reads and writes a few plain objects whole
// through it; the compiler's atomic built-ins do the same on any object of a
// lock-free size. Toolchains that have atomic_ref are left alone.
#pragma once

#include <atomic>
#include <version>

#if defined(__cplusplus) && !defined(__cpp_lib_atomic_ref)
#include <cstddef>
#include <type_traits>

namespace std {

template <typename T>
class atomic_ref {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    static constexpr std::size_t required_alignment = alignof(T) > sizeof(T) ? alignof(T) : sizeof(T);
    static constexpr bool is_always_lock_free = __atomic_always_lock_free(sizeof(T), 0);

    explicit atomic_ref(T& object) noexcept : object_(&object) {}
    atomic_ref(const atomic_ref&) noexcept = default;
    atomic_ref& operator=(const atomic_ref&) = delete;

    T load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        T value;
        __atomic_load(object_, &value, static_cast<int>(order));
        return value;
    }
    void store(T value, std::memory_order order = std::memory_order_seq_cst) const noexcept {
        __atomic_store(object_, &value, static_cast<int>(order));
    }
    operator T() const noexcept { return load(); }
    T operator=(T value) const noexcept {
        store(value);
        return value;
    }

private:
    T* object_;
};

}  // namespace std
#endif
