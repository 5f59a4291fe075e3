// The layer's exception and the failures of the client class.
#include <sstream>

#include <gtest/gtest.h>

#include "dravex/dravexc++.h"
#include "dravex_test/fake_server.h"

namespace {

// Checks that an exception gives back and prints what it was built with, and that a failed
// connection surfaces as one.
TEST(DravexError, PrintsFunctionCodeAndText) {
  DravexCc::DravexError e("Foo::Bar", "oops", 7);
  std::ostringstream out;
  out << e;
  EXPECT_EQ(out.str(), "Foo::Bar(7) : oops");
  EXPECT_EQ(e.GetErrorFun(), "Foo::Bar");
  EXPECT_EQ(e.GetErrorStr(), "oops");
  EXPECT_EQ(e.GetErrorCode(), 7);
}

TEST(DravexClient, ThrowsWhenNobodyListens) {
  int port;
  {
    // Taking the port of a server that is destroyed at the end of the block gives a port with no
    // listener.
    dravex_test::FakeServer fs(dravex_test::FakeServer::kTcp);
    port = fs.port();
  }
  try {
    DravexCc::DravexClient c("127.0.0.1", static_cast<unsigned>(port));
    FAIL() << "connected to a closed port";
  } catch (const DravexCc::DravexError& e) {
    EXPECT_EQ(e.GetErrorFun(), "DravexClient::DravexClient()");
    EXPECT_EQ(e.GetErrorCode(), -1);
  }
}

}  // namespace
