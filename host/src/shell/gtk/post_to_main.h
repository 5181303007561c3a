#pragma once

#include <functional>

namespace vantrell::gtk {

// Runs `task` on the thread of the default GLib main context (the window's thread), at its next
// iteration. Safe to call from any thread; this is the shell's `Poster`.
void post_to_main(std::function<void()> task);

}  // namespace vantrell::gtk
