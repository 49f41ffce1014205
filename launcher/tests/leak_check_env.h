// The program's leak check in the end-to-end tests. Built with
// AddressSanitizer (as this test program then is too), the program checks
// for leaks when it ends, and a leak fails its run; what the system's
// libraries leave behind is left out (system-leaks.supp), and only that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace larkspire::xtest {

// Adds what the program's environment `env` needs for that.
inline void add_leak_check_env(std::vector<std::string>& env) {
#if defined(__SANITIZE_ADDRESS__)
  // Quietly: a run that printed what it left out would add to its own lines.
  env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" LARKSPIRE_LEAK_SUPPRESSIONS);
  // SDL unloads Mesa's GL driver when it closes the display, and what only
  // the driver's globals held then reads as leaked: loaded from the start,
  // the driver stays, and its memory is seen as it is. Its libraries then
  // come before the ASan runtime, which is still the one that allocates.
  if (const std::string_view gl = LARKSPIRE_GL_DRIVER_PRELOAD; !gl.empty()) {
    env.push_back("LD_PRELOAD=" + std::string(gl));
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
#else
  (void)env;
#endif
}

}  // namespace larkspire::xtest
