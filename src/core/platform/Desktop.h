#pragma once

namespace corvane {

// Native desktop operations (input injection, screens, permissions). Filled in
// by the desktop backend.
class Desktop {
public:
    virtual ~Desktop() = default;
};

} // namespace corvane
