// The vector map proxy against a fake vector map device of two layers.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "dravex/dravexc_vectormap.h"
#include "dravex/wkb.h"
#include "proxy_test_util.h"

namespace {

using dravex_test::Ack;
using dravex_test::FakeServer;
using dravex_test::Nack;
using dravexc_test::Client;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;

// A map of two layers, "roads" (one feature) and "walls" (two); each
// feature a line string of two points.
struct VectorMapDevice {
  // Builds the three features first and then registers the handlers, which capture this and read
  // names, layer_count and wkbs on each request.
  explicit VectorMapDevice(FakeServer& fs) {
    for (int f = 0; f < 3; f++) {
      const double pts[2][2] = {{0, (double)f}, {1, (double)f}};
      std::vector<uint8_t> wkb(64);
      // The 64 bytes are scratch room: both arguments for the buffer are taken before resize runs,
      // so the encoder sees all 64 and the vector then shrinks to the length it returned, 41 here.
      wkb.resize(dravex_wkb_create_linestring(nullptr, pts, 2, 0, 0, wkb.data(), wkb.size()));
      wkbs.push_back(wkb);
    }
    fs.Handle(DRAVEX_VECTORMAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_GET_MAP_INFO,
              [this](const Received& r) {
                std::vector<dravex_vectormap_layer_info_t> layers;
                // Lowering layer_count hides layers from the end of names. The name's length
                // counts its terminating null, and the extent's x1 grows with the index, so
                // "walls" at index 1 gets length 6 and x1 = 20.
                for (size_t i = 0; i < names.size() && i < (size_t)layer_count; i++)
                  layers.push_back({(uint32_t)names[i].size() + 1,
                                    const_cast<char*>(names[i].c_str()),
                                    {0, 0, 10.0 * (double)(i + 1), 5}});
                dravex_vectormap_info_t info{};
                info.srid = 4326;
                info.layers_count = (uint32_t)layers.size();
                info.layers = layers.data();
                info.extent = {-1, -2, 30, 40};
                return Answer{{Ack(r.msg, &info)}};
              });
    fs.Handle(DRAVEX_VECTORMAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA,
              [this](const Received& r) {
                dravex_vectormap_layer_data_t q{};
                if (!r.msg.Decode(&q)) return Answer{{Nack(r.msg)}};
                // The name is copied out before the cleanup, because the lookup and the reply
                // below still need it.
                std::string name = q.name ? q.name : "";
                dravex_vectormap_layer_data_t_cleanup(&q);
                std::vector<dravex_vectormap_feature_data_t> features;
                // Picks a run of wkbs: "roads" gets feature 0, and every other name is answered as
                // "walls" with features 1 and 2.
                size_t first = name == "roads" ? 0 : 1, count = name == "roads" ? 1 : 2;
                for (size_t f = first; f < first + count; f++) {
                  dravex_vectormap_feature_data_t fd{};
                  fd.wkb_count = (uint32_t)wkbs[f].size();
                  fd.wkb = wkbs[f].data();
                  features.push_back(fd);
                }
                dravex_vectormap_layer_data_t reply{};
                reply.name_count = (uint32_t)name.size() + 1;
                reply.name = const_cast<char*>(name.c_str());
                reply.features_count = (uint32_t)features.size();
                reply.features = features.data();
                return Answer{{Ack(r.msg, &reply)}};
              });
    // Every write is refused, which gives the tests their failure path.
    fs.Handle(DRAVEX_VECTORMAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_WRITE_LAYER,
              [](const Received& r) { return Answer{{Nack(r.msg)}}; });
  }
  // The position here is the layer index that the proxy's calls use.
  std::vector<std::string> names{"roads", "walls"};
  // Atomic, so that a test may change it while a handler reads it.
  std::atomic<int> layer_count{2};
  std::vector<std::vector<uint8_t>> wkbs;
};

// Member order matters: dev registers its handlers on fs, and c needs the port of fs, so fs must
// be built first. The proxy is destroyed in the destructor's body, while the client it was created
// on still exists.
struct Rig {
  Rig() : fs(FakeServer::kTcp, {{DRAVEX_VECTORMAP_CODE, 0, "vectormapfile"}}),
          dev(fs), c(fs.port()) {
    // Kept as a flag because gtest's fatal assertions cannot be used in a constructor; each test
    // asserts it before using the proxy.
    connected = dravexc_client_connect(c.get()) == 0;
    err = dravexc_test::Stderr([&] { p = dravexc_vectormap_create(c.get(), 0); });
  }
  ~Rig() { dravexc_vectormap_destroy(p); }
  FakeServer fs;
  VectorMapDevice dev;
  Client c;
  bool connected = false;
  dravexc_vectormap_t* p = nullptr;
  std::string err;
};

TEST(VectorMapProxy, LayersAndTheirFeatures) {
  Rig rig;
  ASSERT_TRUE(rig.connected);
  dravexc_vectormap_t* p = rig.p;
  // The warning comes from creating the proxy, the only call whose error output the rig captures.
  EXPECT_NE(rig.err.find("warning : Not using GEOS"), std::string::npos) << rig.err;
  EXPECT_EQ(p->geom_processor, nullptr);
  EXPECT_EQ(p->srid, 0);
  EXPECT_EQ(p->layers_count, 0u);

  ASSERT_EQ(dravexc_vectormap_get_map_info(p), 0) << dravexc_error_str();
  EXPECT_EQ(p->srid, 4326);
  EXPECT_EQ(p->extent.x1, 30);
  ASSERT_EQ(p->layers_count, 2u);
  EXPECT_STREQ(p->layers_info[1]->name, "walls");
  EXPECT_EQ(p->layers_info[1]->extent.x1, 20);
  // The information brings names and extents only; a layer's data slot stays null until that layer
  // is fetched.
  EXPECT_EQ(p->layers_data[0], nullptr);

  ASSERT_EQ(dravexc_vectormap_get_layer_data(p, 1), 0) << dravexc_error_str();
  auto asked = rig.fs.Requests(DRAVEX_VECTORMAP_CODE, DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA);
  ASSERT_EQ(asked.size(), 1u);
  dravex_vectormap_layer_data_t q{};
  ASSERT_TRUE(asked[0].msg.Decode(&q));
  // The caller gives an index, but the request carries the layer's name: 5 letters and the null
  // make 6, with no features attached.
  EXPECT_STREQ(q.name, "walls");
  EXPECT_EQ(q.name_count, 6u);
  EXPECT_EQ(q.features_count, 0u);
  dravex_vectormap_layer_data_t_cleanup(&q);

  // A line string of two points takes 41 bytes in WKB: 1 for byte order, 4 for the type, 4 for the
  // point count and 2 * 16 for the coordinates.
  EXPECT_EQ(dravexc_vectormap_get_feature_data_count(p, 1, 0), 41u);
  const uint8_t* wkb = dravexc_vectormap_get_feature_data(p, 1, 1);
  ASSERT_NE(wkb, nullptr);
  // Feature 1 of "walls" is wkbs[2], since that layer starts at wkbs[1].
  EXPECT_EQ(memcmp(wkb, rig.dev.wkbs[2].data(), 41), 0);
  // Out of range, or not fetched yet: nothing, and no request.
  EXPECT_EQ(dravexc_vectormap_get_feature_data(p, 0, 0), nullptr);
  EXPECT_EQ(dravexc_vectormap_get_feature_data_count(p, 0, 0), 0u);
  EXPECT_EQ(dravexc_vectormap_get_feature_data(p, 1, 2), nullptr);
  EXPECT_EQ(dravexc_vectormap_get_feature_data(p, 7, 0), nullptr);
  EXPECT_EQ(dravexc_vectormap_get_feature_data_count(p, 7, 0), 0u);
  EXPECT_EQ(dravexc_vectormap_get_layer_data(p, 7), -1);
  // Index 2 is the first one past the two layers, so this checks the boundary itself.
  EXPECT_EQ(dravexc_vectormap_get_layer_data(p, 2), -1);
  EXPECT_EQ(rig.fs.Requests(DRAVEX_VECTORMAP_CODE, DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA).size(),
            1u);

  // Fetched again, the layer is replaced.
  ASSERT_EQ(dravexc_vectormap_get_layer_data(p, 1), 0);
  EXPECT_EQ(dravexc_vectormap_get_feature_data_count(p, 1, 1), 41u);
  // The information again: the layers fetched before are gone.
  ASSERT_EQ(dravexc_vectormap_get_map_info(p), 0);
  EXPECT_EQ(dravexc_vectormap_get_feature_data_count(p, 1, 0), 0u);
  ASSERT_EQ(dravexc_vectormap_get_layer_data(p, 0), 0);
  EXPECT_EQ(dravexc_vectormap_get_feature_data_count(p, 0, 0), 41u);

  // A refused write.
  dravex_vectormap_layer_data_t layer{};
  std::string err = dravexc_test::Stderr(
      [&] { EXPECT_EQ(dravexc_vectormap_write_layer(p, &layer), -1); });
  EXPECT_STREQ(dravexc_error_str(), "failed to write layer data");
  // The request did reach the device, so the -1 comes from its refusal and not from a check in the
  // proxy.
  EXPECT_EQ(rig.fs.Requests(DRAVEX_VECTORMAP_CODE, DRAVEX_VECTORMAP_REQ_WRITE_LAYER).size(),
            1u);

  // Cleanup empties the record but keeps the proxy, which the rig still destroys afterwards. The
  // srid becomes -1, unlike the 0 of a new proxy.
  dravexc_vectormap_cleanup(p);
  EXPECT_EQ(p->srid, -1);
  EXPECT_EQ(p->layers_count, 0u);
  EXPECT_EQ(p->layers_data, nullptr);
  EXPECT_EQ(p->layers_info, nullptr);
  EXPECT_EQ(p->extent.x1, 0);
}

// Covers an empty map, where success must leave both layer arrays null, and then a refusal after a
// good answer.
TEST(VectorMapProxy, MapWithoutLayersAndFailedInformation) {
  Rig rig;
  ASSERT_TRUE(rig.connected);
  dravexc_vectormap_t* p = rig.p;
  rig.dev.layer_count = 0;
  ASSERT_EQ(dravexc_vectormap_get_map_info(p), 0);
  EXPECT_EQ(p->srid, 4326);
  EXPECT_EQ(p->layers_count, 0u);
  EXPECT_EQ(p->layers_data, nullptr);
  EXPECT_EQ(p->layers_info, nullptr);
  // With no layers even index 0 is out of range.
  EXPECT_EQ(dravexc_vectormap_get_layer_data(p, 0), -1);

  // A refused information request leaves the record as it was.
  rig.dev.layer_count = 2;
  ASSERT_EQ(dravexc_vectormap_get_map_info(p), 0);
  // Registering the same message again replaces the device's own handler, so the next request is
  // refused.
  rig.fs.Handle(DRAVEX_VECTORMAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_GET_MAP_INFO,
                [](const Received& r) { return Answer{{Nack(r.msg)}}; });
  dravexc_test::Stderr([&] { EXPECT_EQ(dravexc_vectormap_get_map_info(p), -1); });
  EXPECT_STREQ(dravexc_error_str(), "failed to get vectormap info");
  EXPECT_EQ(p->layers_count, 2u);
  EXPECT_STREQ(p->layers_info[0]->name, "roads");
}

}  // namespace
