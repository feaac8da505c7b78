#pragma once
// Boxed's members, for the one file that instantiates a box of a complete type.

#include "core/base/boxed.hpp"

#include <utility>

namespace wyvel::base {

template <class T>
Boxed<T>::Boxed() : value_(std::make_unique<T>()) {}

template <class T>
Boxed<T>::Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}

template <class T>
Boxed<T>::Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}

template <class T>
Boxed<T>::Boxed(Boxed&& other) noexcept = default;

template <class T>
Boxed<T>& Boxed<T>::operator=(const Boxed& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
}

template <class T>
Boxed<T>& Boxed<T>::operator=(Boxed&& other) noexcept = default;

template <class T>
Boxed<T>::~Boxed() = default;

template <class T>
bool Boxed<T>::operator==(const Boxed& other) const {
    return *value_ == *other.value_;
}

template <class T>
T& Boxed<T>::emplace() {
    value_ = std::make_unique<T>();
    return *value_;
}

} // namespace wyvel::base
