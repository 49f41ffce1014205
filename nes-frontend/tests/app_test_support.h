// Shared pieces of the app tests.
#pragma once

#include "app/app.h"

namespace larkspire::test {

// An App at the default settings without sound, whose battery autosave does
// not come round within a test.
inline App quiet_app() {
  App app;
  app.settings = Settings::defaults();
  app.settings.audio = AudioMode::Off;
  app.settings.autosave_frames = 1'000'000;
  bindings_from_settings(app);
  return app;
}

}  // namespace larkspire::test
