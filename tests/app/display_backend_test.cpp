#include "app/display_backend.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/row_names.h"

namespace {

struct SessionCase {
  const char* name;
  const char* display;
  const char* waylandDisplay;
  const char* gdkBackend;
  DisplayBackend expected;
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

class DisplayBackendChoice : public ::testing::TestWithParam<SessionCase> {};

TEST_P(DisplayBackendChoice, FollowsTheSessionsVariables) {
  const SessionCase& c = GetParam();
  EXPECT_EQ(ChooseDisplayBackend(c.display, c.waylandDisplay, c.gdkBackend), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DisplayBackendChoice,
    ::testing::Values(
        // A GNOME or KDE Wayland session: both are set; XWayland keeps the title search.
        SessionCase{"WaylandSessionWithXWayland", ":0", "wayland-0", nullptr, DisplayBackend::X11},
        SessionCase{"PlainX11Session", ":0", nullptr, nullptr, DisplayBackend::X11},
        SessionCase{"RemoteXDisplay", "localhost:10.0", nullptr, nullptr, DisplayBackend::X11},
        // A compositor without XWayland (or with it switched off).
        SessionCase{"WaylandOnly", nullptr, "wayland-0", nullptr, DisplayBackend::WAYLAND},
        SessionCase{"WaylandWithEmptyDisplay", "", "wayland-1", nullptr, DisplayBackend::WAYLAND},
        // What the player asked the toolkit for stays the player's choice.
        SessionCase{"PlayersBackendOnWayland", ":0", "wayland-0", "wayland",
                    DisplayBackend::TOOLKIT_DEFAULT},
        SessionCase{"PlayersBackendList", nullptr, "wayland-0", "x11,wayland",
                    DisplayBackend::TOOLKIT_DEFAULT},
        SessionCase{"EmptyGdkBackendIsUnset", nullptr, "wayland-0", "", DisplayBackend::WAYLAND},
        // No display named: the toolkit reports that it has none.
        SessionCase{"NoDisplayAtAll", nullptr, nullptr, nullptr, DisplayBackend::TOOLKIT_DEFAULT},
        SessionCase{"AllEmpty", "", "", "", DisplayBackend::TOOLKIT_DEFAULT}),
    RowName<&SessionCase::name>());

}  // namespace
