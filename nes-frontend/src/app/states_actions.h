// What keys, menu events, the wheel and the mouse do on the save-states
// screen: choosing a card, loading, saving over and deleting a slot through
// the confirmation, and leaving for the screen it was opened from.
#pragma once

#include "app/app.h"
#include "app/update.h"

namespace larkspire {

// One frame of the save-states screen. A game that can't be started for a
// load from the library says why on the screen, which stays.
void update_save_states(App& app, const FrameInput& input);

}  // namespace larkspire
