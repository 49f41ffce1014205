/*
 * Translates SDL controller events into PadEvents. The watch only copies raw events into seen_
 * under the mutex; opening, closing and converting happen in pump, on its caller's thread. start
 * queues the pads already present in pending_, which the first pump delivers ahead of the watched
 * events. Mappings are added before start, because SDL consults them when asked whether a device
 * is a game controller.
 */
#include "pads/sdl_pads.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace trellis {

namespace {

// Cheap SNES-style USB pads (0079:0011) that report their direction pad as
// two axes. Used only where SDL's database has nothing for the pad.
constexpr std::string_view kBuiltin[] = {
    "03000000790000001100000010010000,Retro USB Gamepad,a:b1,b:b2,back:b8,dpdown:+a1,dpleft:-a0,dpright:+a0,"
    "dpup:-a1,leftshoulder:b4,rightshoulder:b5,start:b9,x:b0,y:b3,platform:Linux,",
};

// A trigger counts as pressed past half its travel.
constexpr Sint16 kTriggerPressed = 16384;

// The results index kPadButtonNames, so X gives 5, "West", and Y gives 4, "North". Codes 9 and 10
// are absent because SDL reports triggers as axes; convert makes presses of them. A result of 0
// makes convert drop the event.
std::uint16_t code_of(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return 1;
    case SDL_CONTROLLER_BUTTON_B: return 2;
    case SDL_CONTROLLER_BUTTON_Y: return 4;
    case SDL_CONTROLLER_BUTTON_X: return 5;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return 7;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return 8;
    case SDL_CONTROLLER_BUTTON_BACK: return 11;
    case SDL_CONTROLLER_BUTTON_START: return 12;
    case SDL_CONTROLLER_BUTTON_GUIDE: return 13;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return 14;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return 15;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return 16;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return 17;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return 18;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return 19;
    default: return 0;  // paddles, touchpad, misc: no pad button code
  }
}

// Sint16 reaches one further below zero than above: -32768 / 32767 is slightly under -1 and is
// raised to -1, while 32767 gives exactly 1.
float unit(Sint16 v) { return std::max(-1.0f, static_cast<float>(v) / 32767.0f); }

// Filters what the watch stores, so that window, mouse and other events do not pile up in seen_
// between pumps.
bool is_pad_event(Uint32 type) {
  return type == SDL_CONTROLLERDEVICEADDED || type == SDL_CONTROLLERDEVICEREMOVED || type == SDL_CONTROLLERBUTTONDOWN ||
         type == SDL_CONTROLLERBUTTONUP || type == SDL_CONTROLLERAXISMOTION;
}

class SdlPadSource final : public PadSource {
 public:
  SdlPadSource() = default;
  // SDL holds this object's address for the watch, and the controllers are closed in the
  // destructor; a copy would have no watch of its own and would close them a second time.
  SdlPadSource(const SdlPadSource&) = delete;
  SdlPadSource& operator=(const SdlPadSource&) = delete;

  ~SdlPadSource() override {
    // The watch goes first so that no event reaches a half-destroyed object; controllers are
    // closed while their subsystem still runs. The quit balances the init in start_gamepads.
    SDL_DelEventWatch(&SdlPadSource::watch, this);
    for (auto& [id, pad] : open_) SDL_GameControllerClose(pad.controller);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  // Watches first, then opens the pads already there, so none is missed;
  // a pad seen both ways is opened once.
  void start() {
    SDL_AddEventWatch(&SdlPadSource::watch, this);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) open(i, pending_);
  }

  void pump(std::deque<PadEvent>& queue) override {
    // These Connected events must come before any button or axis event of the same pads, since the
    // facility drops events for pads it doesn't know.
    queue.insert(queue.end(), pending_.begin(), pending_.end());
    pending_.clear();
    // Posting an event runs the watch, so seen_ already has its copies when the flush below
    // empties SDL's own queue of joystick and controller events.
    SDL_PumpEvents();
    // Nobody else needs them; keeps SDL's queue short when no window drains it.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    std::vector<SDL_Event> events;
    {
      std::lock_guard lock(mutex_);
      // Swapping keeps the lock short. convert must run without it: if SDL posts an event while a
      // pad is opened or closed, watch locks this non-recursive mutex on the same thread.
      events.swap(seen_);
    }
    for (const SDL_Event& e : events) convert(e, queue);
  }

 private:
  // Remembers each trigger's last pressed state, so that a stream of axis values becomes single
  // press and release events.
  struct OpenPad {
    SDL_GameController* controller = nullptr;
    bool left_trigger = false;
    bool right_trigger = false;
  };

  // SDL calls this for every event posted, on the posting thread.
  static int SDLCALL watch(void* self, SDL_Event* e) {
    if (is_pad_event(e->type)) {
      auto* s = static_cast<SdlPadSource*>(self);
      std::lock_guard lock(s->mutex_);
      s->seen_.push_back(*e);
    }
    // SDL ignores the result of an event watch.
    return 0;
  }

  void open(int device_index, std::deque<PadEvent>& queue) {
    if (!SDL_IsGameController(device_index)) return;
    // A device index shifts as pads come and go; the instance id stays with the pad while it is
    // connected, so it is the key in open_ and the facility's pad number.
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device_index);
    // Also catches a pad that start opened and whose ADDED event arrives later.
    if (instance < 0 || open_.contains(instance)) return;
    SDL_GameController* gc = SDL_GameControllerOpen(device_index);
    if (!gc) return;
    open_[instance] = OpenPad{gc};
    PadEvent e{.kind = PadEvent::Kind::Connected, .pad = static_cast<unsigned>(instance)};
    const SDL_JoystickGUID guid = SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(gc));
    static_assert(sizeof guid.data == sizeof e.id);
    std::memcpy(e.id.data(), guid.data, e.id.size());
    queue.push_back(e);
  }

  void convert(const SDL_Event& e, std::deque<PadEvent>& queue) {
    using Kind = PadEvent::Kind;
    switch (e.type) {
      // Here which is a device index, whereas in the other controller events it is an instance id.
      case SDL_CONTROLLERDEVICEADDED: open(e.cdevice.which, queue); return;
      case SDL_CONTROLLERDEVICEREMOVED: {
        const auto it = open_.find(e.cdevice.which);
        if (it == open_.end()) return;
        SDL_GameControllerClose(it->second.controller);
        open_.erase(it);
        queue.push_back({.kind = Kind::Disconnected, .pad = static_cast<unsigned>(e.cdevice.which)});
        return;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        // Without an open pad there was no Connected event, so nothing is passed on.
        if (!open_.contains(e.cbutton.which)) return;
        const std::uint16_t code = code_of(e.cbutton.button);
        if (code == 0) return;
        queue.push_back({.kind = e.type == SDL_CONTROLLERBUTTONDOWN ? Kind::Pressed : Kind::Released,
                         .pad = static_cast<unsigned>(e.cbutton.which),
                         .code = code});
        return;
      }
      case SDL_CONTROLLERAXISMOTION: {
        const auto it = open_.find(e.caxis.which);
        if (it == open_.end()) return;
        const auto pad = static_cast<unsigned>(e.caxis.which);
        switch (e.caxis.axis) {
          case SDL_CONTROLLER_AXIS_LEFTX:
            queue.push_back({.kind = Kind::Axis, .pad = pad, .axis = PadAxis::LeftX, .value = unit(e.caxis.value)});
            return;
          case SDL_CONTROLLER_AXIS_LEFTY:
            // SDL's Y grows downward; ours upward.
            queue.push_back({.kind = Kind::Axis, .pad = pad, .axis = PadAxis::LeftY, .value = -unit(e.caxis.value)});
            return;
          case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
          case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: {
            const bool left = e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT;
            bool& held = left ? it->second.left_trigger : it->second.right_trigger;
            const bool now = e.caxis.value >= kTriggerPressed;
            // Only a crossing of the limit is reported: the values 0, 20000, 25000, 10000 give
            // Pressed at 20000, nothing at 25000 and Released at 10000.
            if (now == held) return;
            held = now;
            queue.push_back({.kind = now ? Kind::Pressed : Kind::Released,
                             .pad = pad,
                             .code = static_cast<std::uint16_t>(left ? 9 : 10)});
            return;
          }
          default: return;
        }
      }
      default: return;
    }
  }

  // Filled by start alone and emptied by the first pump.
  std::deque<PadEvent> pending_;
  std::mutex mutex_;
  // Guarded by mutex_, because watch may run on another thread.
  std::vector<SDL_Event> seen_;
  std::unordered_map<SDL_JoystickID, OpenPad> open_;
};

}  // namespace

std::span<const std::string_view> builtin_pad_mappings() { return kBuiltin; }

base::Result<GamepadFacility> start_gamepads(std::span<const std::string_view> mappings) {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return base::fail(SDL_GetError());
  // Mappings from SDL_GAMECONTROLLERCONFIG, read by SDL at start-up, rank
  // above these and keep their place; SDL's own entries are kept as well.
  for (const std::string_view m : mappings) {
    // SDL wants null-terminated text, which a string_view does not promise.
    const std::string line(m);
    const std::string guid_text = line.substr(0, line.find(','));
    // Only whether a mapping exists matters here; the returned text belongs to the caller and has
    // to be freed.
    char* known = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid_text.c_str()));
    if (known)
      SDL_free(known);
    else
      SDL_GameControllerAddMapping(line.c_str());
  }
  // On the heap before start, so the address given to SDL stays valid when the facility is moved
  // out to the caller.
  auto source = std::make_unique<SdlPadSource>();
  source->start();
  return GamepadFacility(std::move(source));
}

}  // namespace trellis
