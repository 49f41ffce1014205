// Pads through SDL's real game controller layer, fed by SDL's virtual
// joysticks: button, axis and device events travel the whole way.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "pads/pads.h"
#include "pads/sdl_pads.h"

namespace trellis::pads_sdl_test {
namespace {

// A virtual pad laid out like a game controller.
int attach_controller(Uint16 vendor, const char* name) {
  // The braces zero every field not set below, masks and callbacks included, so SDL uses its own
  // defaults for those. A result below zero means the attach failed, and the callers check for
  // that.
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  // Having as many axes and buttons as SDL's controller enums makes a raw index on this pad equal
  // to the enum value. That is why the tests can pass SDL_CONTROLLER_BUTTON_A or
  // SDL_CONTROLLER_AXIS_LEFTX straight to the virtual joystick calls.
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.vendor_id = vendor;
  d.product_id = 0x0101;
  d.name = name;
  return SDL_JoystickAttachVirtualEx(&d);
}

// A virtual stick with two axes and four buttons that SDL knows no mapping for.
int attach_plain(Uint16 vendor, const char* name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  // SDL makes up a mapping for a virtual device only when its type is game controller, so this one
  // becomes a pad only if a mapping string names its GUID.
  d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  d.naxes = 2;
  d.nbuttons = 4;
  d.vendor_id = vendor;
  d.product_id = 0x0202;
  d.name = name;
  return SDL_JoystickAttachVirtualEx(&d);
}

// A GUID is 16 bytes, so its text takes 32 hex digits and a closing null: 33 characters. The
// device index holds only until a device comes or goes.
std::string guid_text(int device_index) {
  char text[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), text, sizeof text);
  return text;
}

// The same GUID as guid_text gives, but as raw bytes, the form in which port_ids lists pads. PadId
// must have room for all 16.
PadId guid_bytes(int device_index) {
  const SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(device_index);
  PadId id;
  std::copy(std::begin(g.data), std::end(g.data), id.begin());
  return id;
}

// Runs from the highest index down because a detach shifts the later indices. With pads at 0 and
// 1, removing 0 first would turn 1 into 0 and the next step would miss it. Real joysticks on the
// machine are left alone.
void detach_all() {
  for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
    if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
}

// Holds the joystick layer open for the test, so virtual pads can be attached
// before the controller layer starts.
struct SdlPads : ::testing::Test {
  // One set of bindings per port, passed to each poll, so a test can rebind between two polls.
  std::array<PadBindings, 4> bindings;
  // The environment is settled before SetUp starts SDL: the dummy driver needs no display, and a
  // mapping from the developer's own environment would change the results.
  SdlPads() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    bindings.fill(PadBindings::with_defaults(kButtonList));
  }
  // SDL counts the starts of a subsystem, so this hold keeps the joystick layer and its virtual
  // pads alive whatever the pads code starts or stops.
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }
  // The pads go while the joystick layer still runs, and the variable is cleared so that one
  // test's mappings do not reach the next.
  void TearDown() override {
    detach_all();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    unsetenv("SDL_GAMECONTROLLERCONFIG");
  }

  // A failed start is recorded without ending the test, and the returned Pads then has an empty
  // facility. On success the facility moves into the Pads and lives as long as it does.
  Pads start(std::span<const std::string_view> mappings = builtin_pad_mappings()) {
    auto f = start_gamepads(mappings);
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().full());
    Pads pads;
    if (f) pads.facility.emplace(std::move(*f));
    return pads;
  }
};

// SDL_JoystickFromInstanceID finds only joysticks that are already open, so a pad the controller
// layer has opened is reused and any other is opened here.
SDL_Joystick* joystick_of(int device_index) {
  SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(device_index));
  return j ? j : SDL_JoystickOpen(device_index);
}

TEST_F(SdlPads, ButtonsAxesAndTriggersTravelThroughSdl) {
  const int index = attach_controller(0x1234, "Larkspire test pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  Pads pads = start();
  pads.poll(bindings);  // the pad's arrival
  SDL_Joystick* js = joystick_of(index);
  ASSERT_NE(js, nullptr);

  // Virtual buttons and axes only store the new value; SDL turns it into events at its next
  // update. Hence each change below is followed by a poll before anything is checked.
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_START, SDL_PRESSED);
  auto s = pads.poll(bindings);
  EXPECT_EQ(s[0].bits, 0x01 | 0x08);
  EXPECT_EQ(s[0].pressed.size(), 2u);
  // The order of the pressed codes is left open, so both are looked up: 1 for A and 12 for START.
  EXPECT_NE(std::find(s[0].pressed.begin(), s[0].pressed.end(), 1), s[0].pressed.end());
  EXPECT_NE(std::find(s[0].pressed.begin(), s[0].pressed.end(), 12), s[0].pressed.end());
  EXPECT_TRUE(s[1].pressed.empty());

  struct Case {
    SDL_GameControllerButton button;
    // The pads' own number for the button, which is not SDL's: X and Y are 2 and 3 in SDL but 5
    // and 4 here.
    std::uint16_t code;
  };
  const Case buttons[] = {
      {SDL_CONTROLLER_BUTTON_B, 2},
      {SDL_CONTROLLER_BUTTON_X, 5},
      {SDL_CONTROLLER_BUTTON_Y, 4},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 7},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 8},
      {SDL_CONTROLLER_BUTTON_BACK, 11},
      {SDL_CONTROLLER_BUTTON_GUIDE, 13},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 14},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 15},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 16},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 17},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 18},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 19},
  };
  // A and START stay held throughout, so a list with exactly one code also shows that held buttons
  // are not reported again.
  for (const auto& b : buttons) {
    SDL_JoystickSetVirtualButton(js, b.button, SDL_PRESSED);
    EXPECT_EQ(pads.poll(bindings)[0].pressed, std::vector<std::uint16_t>{b.code}) << b.code;
    SDL_JoystickSetVirtualButton(js, b.button, SDL_RELEASED);
    EXPECT_TRUE(pads.poll(bindings)[0].pressed.empty());
  }

  // Held buttons stay in the bits without being pressed again.
  s = pads.poll(bindings);
  EXPECT_TRUE(s[0].pressed.empty());
  // 0x01 for A and 0x08 for START; the buttons pressed and released in between left nothing
  // behind.
  EXPECT_EQ(s[0].bits, 0x09);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, SDL_RELEASED);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_START, SDL_RELEASED);
  EXPECT_EQ(pads.poll(bindings)[0].bits, 0);

  // SDL's Y axis grows downward; the stick's up is the pad's up.
  struct Stick {
    Sint16 x, y;
    std::uint16_t want;
  };
  // Right is 0x80, left 0x40, up 0x10 and down 0x20. 16000 gives nothing and 20000 counts, so the
  // threshold lies between them, and a diagonal sets both bits. The last row centres the stick for
  // the trigger checks that follow.
  const Stick sticks[] = {
      {32767, 0, 0x80}, {-32768, 0, 0x40}, {0, -32768, 0x10},
      {0, 32767, 0x20}, {16000, 0, 0},     {20000, -20000, 0x80 | 0x10},
      {0, 0, 0},
  };
  for (const auto& st : sticks) {
    SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, st.x);
    SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTY, st.y);
    EXPECT_EQ(pads.poll(bindings)[0].bits, st.want) << st.x << "," << st.y;
  }

  // Triggers are buttons past half their travel, pressed once per crossing.
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  EXPECT_EQ(pads.poll(bindings)[0].pressed, std::vector<std::uint16_t>{10});
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
  EXPECT_TRUE(pads.poll(bindings)[0].pressed.empty());
  // The trigger is still held here: the new binding shows in the bits at the next poll, without
  // another crossing.
  bindings[0].rebind(0x01, 10);
  EXPECT_EQ(pads.poll(bindings)[0].bits, 0x01);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  EXPECT_EQ(pads.poll(bindings)[0].bits, 0);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000);
  EXPECT_EQ(pads.poll(bindings)[0].pressed, std::vector<std::uint16_t>{9});
}

TEST_F(SdlPads, PadsAreSeatedByTheirGuidsAndFollowDisconnects) {
  const int first = attach_controller(0x1111, "Larkspire pad one");
  const int second = attach_controller(0x2222, "Larkspire pad two");
  ASSERT_GE(first, 0) << SDL_GetError();
  ASSERT_GE(second, 0) << SDL_GetError();
  const PadId id_first = guid_bytes(first);
  const PadId id_second = guid_bytes(second);
  ASSERT_NE(id_first, id_second);

  Pads pads = start();
  pads.poll(bindings);
  // Different buttons tell the pads apart in the bits: 0x01 is the first pad and 0x02 the second,
  // whichever port they sit on.
  SDL_JoystickSetVirtualButton(joystick_of(first), SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(joystick_of(second), SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
  auto s = pads.poll(bindings);
  EXPECT_EQ(s[0].bits, 0x01);
  EXPECT_EQ(s[1].bits, 0x02);

  // The position in the list is the port, so this order swaps the two pads at the next poll, and
  // their held buttons move with them.
  pads.port_ids = {id_second, id_first};
  s = pads.poll(bindings);
  EXPECT_EQ(s[0].bits, 0x02);
  EXPECT_EQ(s[1].bits, 0x01);

  // The listed player 1 leaves: the other pad keeps its listed port.
  ASSERT_EQ(SDL_JoystickDetachVirtual(second), 0);
  // This poll takes in the removal and its result is dropped; the next one shows the settled
  // state.
  pads.poll(bindings);
  s = pads.poll(bindings);
  EXPECT_EQ(s[0].bits, 0);
  EXPECT_EQ(s[1].bits, 0x01);
  // Unlisted again: it moves up to player 1.
  pads.port_ids.clear();
  EXPECT_EQ(pads.poll(bindings)[0].bits, 0x01);
}

TEST_F(SdlPads, BuiltInAndEnvironmentMappingsMakeAStickAPad) {
  // Attached here only to learn the GUID that the mapping strings must begin with.
  int plain = attach_plain(0x3333, "Larkspire plain stick");
  ASSERT_GE(plain, 0) << SDL_GetError();
  const std::string guid = guid_text(plain);
  // Ours: button 0 is South. The user's: button 1 is South, button 0 East.
  const std::string ours = guid + ",Plain stick,a:b0,b:b1,start:b3,leftx:a0,lefty:a1,";
  const std::string users = guid + ",Plain stick,a:b1,b:b0,start:b3,leftx:a0,lefty:a1,";
  // SDL reads the variable when its joystick layer starts: start it afresh
  // for each case.
  detach_all();
  // Gives up the hold taken in SetUp; the loop takes and drops its own for each case.
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);

  struct Case {
    const char* what;
    bool with_ours;
    const char* env;
    // The code expected when raw button 0 goes down: 1 for South, 2 for East, and 0 if the stick
    // must not count as a pad.
    std::uint16_t button0_code;
  };
  const Case cases[] = {
      {"no mapping: not a pad", false, nullptr, 0},
      {"built-in mapping", true, nullptr, 1},
      {"environment mapping", false, users.c_str(), 2},
      {"environment wins over built-in", true, users.c_str(), 2},
      {"a comment and a broken line leave ours", true, "# user pads\n0300000000000000000000000000000,Broken\n", 1},
  };
  for (const auto& tc : cases) {
    if (tc.env)
      setenv("SDL_GAMECONTROLLERCONFIG", tc.env, 1);
    else
      unsetenv("SDL_GAMECONTROLLERCONFIG");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    plain = attach_plain(0x3333, "Larkspire plain stick");
    // The strings were built from the earlier GUID; if this one differed, no mapping would match
    // and the cases would prove nothing.
    ASSERT_EQ(guid_text(plain), guid);
    {
      const std::string_view mine[] = {ours};
      Pads pads = start(tc.with_ours ? std::span<const std::string_view>(mine) : std::span<const std::string_view>());
      pads.poll(bindings);
      SDL_JoystickSetVirtualButton(joystick_of(plain), 0, SDL_PRESSED);
      const auto s = pads.poll(bindings);
      if (tc.button0_code == 0)
        EXPECT_TRUE(s[0].pressed.empty()) << tc.what;
      else
        EXPECT_EQ(s[0].pressed, std::vector<std::uint16_t>{tc.button0_code}) << tc.what;
    }
    detach_all();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  // Takes the hold again, so that the quit in TearDown has a start to match.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
}

TEST_F(SdlPads, OurMappingsNeverReplaceOnesSdlHas) {
  const char* guid = "030000005e0400008e02000010010000";  // SDL knows this pad on Linux
  // SDL allocates the returned text, so it is copied into a string and released with SDL_free.
  char* before = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
  ASSERT_NE(before, nullptr);
  const std::string sdl_own = before;
  SDL_free(before);
  // Uses SDL's own GUID but puts a and b on buttons 5 and 6, so the text compared below would
  // change if this mapping won.
  const std::string ours = std::string(guid) + ",Larkspire override,a:b5,b:b6,";
  const std::string_view mine[] = {ours};
  {
    Pads pads = start(mine);
    char* after = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::string(after), sdl_own);
    SDL_free(after);
  }
}

TEST_F(SdlPads, BuiltInMappingsAreAccepted) {
  // SDL answers 1 for a new mapping, 0 for an updated one and -1 for a refused one, so zero passes
  // too. The copy into a string supplies the closing null that a string_view need not have.
  for (const std::string_view m : builtin_pad_mappings())
    EXPECT_GE(SDL_GameControllerAddMapping(std::string(m).c_str()), 0) << m << ": " << SDL_GetError();
}

}  // namespace
}  // namespace trellis::pads_sdl_test
