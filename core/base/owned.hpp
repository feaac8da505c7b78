#pragma once
// An owning pointer whose deleter is chosen where the object is made, so a holder can keep an
// object of a type it only declares: the engine keeps each subsystem's state this way without
// including the subsystem.

#include <utility>

namespace wyvel {

template <class T>
class Owned {
public:
    Owned() = default;
    Owned(Owned&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), destroy_(std::exchange(other.destroy_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            destroy_ = std::exchange(other.destroy_, nullptr);
        }
        return *this;
    }
    ~Owned() { reset(); }

    // Call where T is complete.
    template <class... Args>
    static Owned make(Args&&... args) {
        return Owned(new T(std::forward<Args>(args)...), [](T* object) { delete object; });
    }

    T* get() const { return object_; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void reset() {
        if (object_) destroy_(object_);
        object_ = nullptr;
        destroy_ = nullptr;
    }

private:
    Owned(T* object, void (*destroy)(T*)) : object_(object), destroy_(destroy) {}
    T* object_ = nullptr;
    void (*destroy_)(T*) = nullptr;
};

} // namespace wyvel
