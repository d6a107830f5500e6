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

// Propagates the error of an expression returning a Result: `TRY(step());`.
#define ZAVO_TRY(expr)                                         \
    do {                                                       \
        auto&& zavo_try_result_ = (expr);                      \
        if (!zavo_try_result_) return ::zavo::fail(zavo_try_result_.error()); \
    } while (0)
