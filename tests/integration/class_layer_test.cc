// The class-based client layer against the real server and its dummy
// devices, which publish canned data and refuse every request.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dravex/dravexc++.h"
#include "dummy_server.h"

namespace {

// Gives the text an error prints to a stream, so that the tests can compare function, code and
// message in one string.
std::string Printed(const DravexCc::DravexError& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

using ClassLayer = dravex_test::DummyServer;

TEST_F(ClassLayer, AudioProxyForAMissingDeviceThrowsAndLeavesNothing) {
  // A fatal failure inside Serve() returns from Serve() alone; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(Serve("laser:0"));
  DravexCc::DravexClient client("localhost", static_cast<unsigned>(port_));
  int before = client.GetClient()->device_count;
  try {
    DravexCc::AudioProxy audio(&client, 0);
    FAIL() << "subscribed to a device the server does not have";
  } catch (const DravexCc::DravexError& e) {
    EXPECT_EQ(Printed(e), "AudioProxy::AudioProxy()(-1) : could not subscribe");
  }
  // A constructor that throws gets no destructor call, so AudioProxy has to take its device off
  // the client's list itself before throwing.
  EXPECT_EQ(client.GetClient()->device_count, before);
}

TEST_F(ClassLayer, RefusedRequestOfADummyAudioDevice) {
  ASSERT_NO_FATAL_FAILURE(Serve("audio:0"));
  DravexCc::DravexClient client("localhost", static_cast<unsigned>(port_));
  DravexCc::AudioProxy audio(&client, 0);
  try {
    audio.RecordWav();
    FAIL() << "the dummy took a request";
  } catch (const DravexCc::DravexError& e) {
    // A refusal gives -2, which sets it apart from the -1 of a failed subscription.
    EXPECT_EQ(Printed(e), "AudioProxy::RecordWav(-2) : NACK");
  }
  audio.PlaySample(1);  // a command: nothing thrown, nothing answered
  std::ostringstream out;
  out << audio;
  EXPECT_EQ(out.str(), "0 channels:\nIndex\tValue\tState\tType\tName\nState:\tStopped\n");
}

TEST_F(ClassLayer, JoystickReadsTheCannedAxes) {
  ASSERT_NO_FATAL_FAILURE(Serve("joystick:0"));
  DravexCc::DravexClient client("localhost", static_cast<unsigned>(port_));
  DravexCc::LinuxjoystickProxy joy(&client, 0);
  // The axis count is 0 until the first joystick record arrives, and a read may bring something
  // else first. The limit of 100 reads keeps the loop from running forever.
  for (int i = 0; i < 100 && joy.GetAxesCount() == 0; i++) client.Read();
  ASSERT_GT(joy.GetAxesCount(), 0u);
  std::ostringstream out;
  out << joy;
  EXPECT_EQ(out.str(), "#Linuxjoystick (49:0)\n0: 1\n1: 1\n2: 1\n");
}

}  // namespace
