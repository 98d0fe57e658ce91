/*
 * Tests the panel's command-line verbs, the quoted runner path, the loop that waits for a service
 * to change state, and the reading of systemd's state text. The loop runs against a fake service
 * that changes after a set number of polls, and the sleep function passed in adds up milliseconds
 * instead of waiting. Both the number of waits and the moment of giving up can therefore be
 * checked exactly and at once.
 */
#include "scpsource/panel/service_control.h"

#include <gtest/gtest.h>

#include "scpsource/panel/panel_verbs.h"

using namespace panel;

// Case does not matter, but the whole word must match: "-START" is Start and "-starting" is None.
// A first argument without a dash or slash ends the search, so "x", "-start" gives None.
TEST(PanelVerbs, OnlyTheFirstArgumentWithADashOrSlash) {
    const struct {
        std::vector<std::string> args;
        PanelVerb verb;
    } cases[] = {
        {{"-START"}, PanelVerb::Start}, {{"/Stop"}, PanelVerb::Stop},     {{"-stop", "-start"}, PanelVerb::Stop},
        {{"start"}, PanelVerb::None},   {{"-starting"}, PanelVerb::None}, {{"x", "-start"}, PanelVerb::None},
        {{}, PanelVerb::None},          {{""}, PanelVerb::None},          {{"-"}, PanelVerb::None},
        {{"-h"}, PanelVerb::Help},      {{"--help"}, PanelVerb::Help},    {{"/HELP"}, PanelVerb::Help},
        {{"-?"}, PanelVerb::Help},      {{"help"}, PanelVerb::None},      {{"-hx"}, PanelVerb::None},
    };
    for (const auto& c : cases) EXPECT_EQ(panel_verb(c.args), c.verb) << (c.args.empty() ? "" : c.args[0]);
}

TEST(PanelVerbs, RunnerPath) {
    EXPECT_EQ(gui_runner_path("/opt/my tools/"), "\"/opt/my tools/tarvoftp\"");
    // A folder that already opens with a quote gets no second one; the closing quote is added
    // after the program name either way.
    EXPECT_EQ(gui_runner_path("\"/odd/"), "\"/odd/tarvoftp\"");
    EXPECT_EQ(gui_runner_path(""), "tarvoftp\"");
    EXPECT_FALSE(panel_program_folder().empty());
    // gui_runner_path joins folder and program name without adding a slash, so the folder has to
    // end in one.
    EXPECT_EQ(panel_program_folder().back(), '/');
}

namespace {

// A service whose state changes after a number of polls; the clock is the count of waits.
struct FakeService : ServiceControl {
    int polls_until_change = 0;  // -1: never
    bool running = false;
    int requests = 0;
    int start_result = 0;
    bool is_running() override { return settle() && running; }
    bool is_stopped() override { return settle() && !running; }
    int start(std::string* error) override {
        ++requests;
        if (start_result != 0) *error = "cannot start";
        target = true;
        return start_result;
    }
    int stop(std::string*) override {
        ++requests;
        target = false;
        return 0;
    }
    bool settle() {
        // Polls count only after a request. With 5, five polls count down and the sixth sets the
        // state; the counter is then -1, so the state stays put.
        if (requests > 0 && polls_until_change >= 0 && polls_until_change-- == 0) running = target;
        return true;
    }
    bool target = false;
};

}  // namespace

TEST(ServiceControl, PollingWithAnInjectedClock) {
    int waited = 0;
    auto sleep = [&waited](int ms) { waited += ms; };
    std::string error;

    FakeService already;
    already.running = true;
    EXPECT_EQ(service_change(already, true, sleep, &error), 0);
    EXPECT_EQ(already.requests, 0);  // running: nothing to request, no wait
    EXPECT_EQ(waited, 0);

    FakeService slow;
    slow.polls_until_change = 5;
    EXPECT_EQ(service_change(slow, true, sleep, &error), 0);
    // Five polls fail and the sixth succeeds, with one wait between each two.
    EXPECT_EQ(waited, 5 * SERVICE_POLL_INTERVAL_MS);

    waited = 0;
    FakeService never;
    never.running = true;
    never.polls_until_change = -1;
    EXPECT_EQ(service_change(never, false, sleep, &error), 1);
    EXPECT_EQ(waited, SERVICE_POLL_WAITS * SERVICE_POLL_INTERVAL_MS);  // exactly 72 waits
    EXPECT_NE(error.find("did not stop"), std::string::npos);

    waited = 0;
    FakeService broken;
    // polls_until_change stays 0, so a single poll after the request would find the service
    // running. The result 1 with no wait shows that a failed start ends the change before polling.
    broken.start_result = 1;
    EXPECT_EQ(service_change(broken, true, sleep, &error), 1);
    EXPECT_EQ(error, "cannot start");
    EXPECT_EQ(waited, 0);
}

// Running and stopped are not opposites: while activating, or with no text to read, both are
// false, so neither a start nor a stop would count as finished.
TEST(ServiceControl, SystemdStates) {
    const struct {
        const char* show;
        bool running;
        bool stopped;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active\n", true, false},
        {"LoadState=loaded\nActiveState=inactive\n", false, true},
        {"LoadState=loaded\nActiveState=failed\n", false, true},
        {"LoadState=loaded\nActiveState=activating\n", false, false},
        {"LoadState=not-found\nActiveState=inactive\n", false, false},  // not installed: neither
        {"", false, false},
    };
    for (const auto& c : cases) {
        const SystemdState s = systemd_state_from_show(c.show);
        EXPECT_EQ(s.running, c.running) << c.show;
        EXPECT_EQ(s.stopped, c.stopped) << c.show;
    }
}
