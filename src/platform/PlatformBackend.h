#pragma once

namespace corvane {

// Installs this operating system's implementations into Platform::instance().
void installPlatform();

} // namespace corvane
