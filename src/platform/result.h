#pragma once
// Result<T>: a value or a plain English error text. Module boundaries return
// this instead of throwing; exceptions are kept for violated invariants.
#include <string>
#include <utility>
#include <variant>

namespace zavo {

struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error.text)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_); }

private:
    std::variant<T, std::string> v_;
};

// Result<void>: nothing on success, or an error text.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace zavo

namespace zavo::detail {

// The value a TRY yields: the Result's value, or nothing for Result<void>.
template <class T>
T take_value(Result<T>&& result) {
    return std::move(result).value();
}
inline void take_value(Result<void>&&) {}

}  // namespace zavo::detail

// Propagates the error of an expression returning a Result and otherwise
// yields its value: `auto config = ZAVO_TRY(read());` or `ZAVO_TRY(step());`.
// The enclosing function returns a Result of any type.
#define ZAVO_TRY(expr)                                                        \
    ({                                                                        \
        auto zavo_try_result_ = (expr);                                       \
        if (!zavo_try_result_) return ::zavo::fail(zavo_try_result_.error()); \
        ::zavo::detail::take_value(std::move(zavo_try_result_));              \
    })

// The same inside a coroutine returning Task<Result<...>>. The expression
// must not co_await (GCC 12 fails on a co_await inside a statement
// expression): await into a variable first.
#define ZAVO_CO_TRY(expr)                                                        \
    ({                                                                           \
        auto zavo_try_result_ = (expr);                                          \
        if (!zavo_try_result_) co_return ::zavo::fail(zavo_try_result_.error()); \
        ::zavo::detail::take_value(std::move(zavo_try_result_));                 \
    })
