#pragma once
// Rows as described records: column i is the record's i-th described member, read and bound by
// the wrapper's rules for the member's type.

#include "core/store/sqlite.hpp"

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

namespace wyvel::store {

template <class T>
using described_members = boost::describe::describe_members<T, boost::describe::mod_public>;

// Reads the current row of `stmt` into a T; the first column that fails fails the row.
template <class T>
sqlite::SqlResult<T> read_row(const sqlite::Statement& stmt) {
    T out{};
    std::optional<sqlite::SqliteError> failure;
    int column = 0;
    boost::mp11::mp_for_each<described_members<T>>([&](auto d) {
        if (failure) return;
        auto& member = out.*decltype(d)::pointer;
        auto value = stmt.template get<std::remove_cvref_t<decltype(member)>>(column++);
        if (!value) failure = std::move(value.error());
        else member = std::move(*value);
    });
    if (failure) return sqlite::sql_fail(std::move(*failure));
    return out;
}

// Binds the members of `record` to ?1, ?2, ... in declared order.
template <class T>
sqlite::SqlStatus bind_row(sqlite::Statement& stmt, const T& record) {
    constexpr int count = static_cast<int>(boost::mp11::mp_size<described_members<T>>::value);
    if (auto s = stmt.check_parameter_count(count); !s) return s;
    sqlite::SqlStatus status;
    int index = 0;
    boost::mp11::mp_for_each<described_members<T>>([&](auto d) {
        if (status) status = stmt.bind(++index, record.*decltype(d)::pointer);
    });
    return status;
}

} // namespace wyvel::store
