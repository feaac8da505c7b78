#pragma once
// A value kept on the heap, so that a record can hold one while its readers that don't look
// inside need no definition of the type. The members live in boxed_members.hpp, instantiated once
// next to the type (`template class wyvel::base::Boxed<T>;`). A box always holds a value; a
// moved-from one may only be assigned to or destroyed.

#include <memory>

namespace wyvel::base {

template <class T>
class Boxed {
public:
    using value_type = T;

    Boxed();
    Boxed(T value);  // implicit, so a record's initialiser can take the value itself
    Boxed(const Boxed& other);
    Boxed(Boxed&& other) noexcept;
    Boxed& operator=(const Boxed& other);
    Boxed& operator=(Boxed&& other) noexcept;
    ~Boxed();

    bool operator==(const Boxed& other) const;

    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    operator const T&() const { return *value_; }  // passes as the value it holds

    // What the record codec asks of an optional member: a box is never empty, and emptying it
    // gives the default value.
    explicit operator bool() const { return true; }
    bool has_value() const { return true; }
    T& emplace();
    void reset() { emplace(); }

private:
    std::unique_ptr<T> value_;
};

} // namespace wyvel::base
