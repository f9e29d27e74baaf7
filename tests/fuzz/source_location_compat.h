#pragma once

// std::source_location for clang 14 with libstdc++, whose <source_location>
// declares nothing without __builtin_source_location. Force-included in fuzz
// builds only.

#ifdef __cplusplus
#include <source_location>

#ifndef __cpp_lib_source_location
namespace std {
struct source_location {
    // Default arguments are evaluated at each call site, so the builtins report the caller's file,
    // function and line, not this header's.
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE()) noexcept
    {
        source_location l;
        l.file_ = file;
        l.function_ = function;
        l.line_ = line;
        return l;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return 0; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
};
} // namespace std
#endif
#endif
