// Fetching a 4000 x 4000 map through the client's map proxy over loopback
// TCP, beside the raw transfer of the same compressed tile bytes over a
// loopback TCP connection in the same run. Run: build/bench/bench_map_proxy
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "dravex/dravexc.h"
#include "dravex/dravexc_map.h"
#include "dravex/map_tile.h"
#include "dravex_test/fake_server.h"

namespace {

using dravex_test::FakeServer;

const uint32_t kSide = 4000;

// The map's tiles, compressed once, as the proxy asks for them.
struct Tiles {
  // Keyed by (col, row) of the tile's first cell, the same order the data handler uses for its
  // lookup. The map owns the compressed tiles and the destructor frees them.
  std::map<std::pair<uint32_t, uint32_t>, dravex_map_data_t*> tiles;
  // Sum of the compressed payloads alone, without message headers; it sets the size of the raw
  // transfer.
  size_t compressed_bytes = 0;
  Tiles() {
    std::vector<int8_t> cells;
    for (uint32_t row = 0; row < kSide; row += DRAVEXC_MAP_TILE)
      for (uint32_t col = 0; col < kSide; col += DRAVEXC_MAP_TILE) {
        dravex_map_data_t t{};
        t.col = col;
        t.row = row;
        // Clips tiles at the far edge. Were a tile 640 cells wide, the last would start at 3840
        // and be 160 wide.
        t.width = std::min<uint32_t>(DRAVEXC_MAP_TILE, kSide - col);
        t.height = std::min<uint32_t>(DRAVEXC_MAP_TILE, kSide - row);
        cells.clear();
        // Free space with walls every 50 cells and unknown borders.
        for (uint32_t j = row; j < row + t.height; j++)
          for (uint32_t i = col; i < col + t.width; i++)
            cells.push_back(i < 20 || j < 20 ? 0 : (i % 50 == 0 || j % 50 == 0) ? 1 : -1);
        t.data_count = (uint32_t)cells.size();
        // Borrows the vector's storage, so it is set only after the last push_back, which may move
        // that storage.
        t.data = cells.data();
        auto* z = (dravex_map_data_t*)dravex_map_compress(&t);
        compressed_bytes += z->data_count;
        tiles[{col, row}] = z;
      }
  }
  ~Tiles() {
    for (auto& t : tiles) dravex_map_data_t_free(t.second);
  }
};

// Built on the first call and kept until exit, so compression stays outside the timed loop.
Tiles& TheTiles() {
  static Tiles t;
  return t;
}

// Seconds to move `bytes` bytes over a loopback TCP connection, one request
// byte in, the bytes back, the best of a few rounds.
double RawTransferSeconds(size_t bytes) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  // The port is still zero here, so the kernel picks a free one; getsockname then writes it into
  // the address that connect uses.
  bind(lfd, (sockaddr*)&a, sizeof a);
  listen(lfd, 1);
  getsockname(lfd, (sockaddr*)&a, &alen);
  const int rounds = 20;
  std::thread peer([&] {
    int s = accept(lfd, nullptr, nullptr);
    std::vector<char> buf(bytes);
    char c;
    for (int r = 0; r < rounds; r++) {
      if (read(s, &c, 1) != 1) break;
      size_t off = 0;
      while (off < bytes) {
        ssize_t n = write(s, buf.data() + off, bytes - off);
        if (n <= 0) break;
        off += (size_t)n;
      }
    }
    close(s);
  });
  int s = socket(AF_INET, SOCK_STREAM, 0);
  connect(s, (sockaddr*)&a, sizeof a);
  int one = 1;
  // Keeps Nagle's algorithm from holding back the one-byte request.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buf(bytes);
  // Larger than any plausible round, so the first completed one replaces it. Taking the minimum
  // also discards the first round's cost of waiting for accept.
  double best = 1e9;
  for (int r = 0; r < rounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    char c = 1;
    if (write(s, &c, 1) != 1) break;
    size_t off = 0;
    while (off < bytes) {
      ssize_t n = read(s, buf.data() + off, bytes - off);
      if (n <= 0) break;
      off += (size_t)n;
    }
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  // Closed before the join, so a peer still waiting for a request sees end of stream and leaves
  // its loop.
  close(s);
  peer.join();
  close(lfd);
  return best;
}

void BM_MapProxyFetch(benchmark::State& st) {
  Tiles& tiles = TheTiles();
  FakeServer fs(FakeServer::kTcp, {{DRAVEX_MAP_CODE, 0, "mapfile"}});
  fs.Handle(DRAVEX_MAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_INFO,
            [](const FakeServer::Received& r) {
              dravex_map_info_t info{0.05f, kSide, kSide, {0, 0, 0}};
              return FakeServer::Answer{{dravex_test::Ack(r.msg, &info)}};
            });
  fs.Handle(DRAVEX_MAP_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_DATA,
            [&tiles](const FakeServer::Received& r) {
              dravex_map_data_t q{};
              r.msg.Decode(&q);
              dravex_map_data_t_cleanup(&q);
              // Only the exact corner of a stored tile matches; other offsets are answered with a
              // Nack. The position is read after the cleanup, which must therefore leave these
              // plain fields intact.
              auto it = tiles.tiles.find({q.col, q.row});
              if (it == tiles.tiles.end())
                return FakeServer::Answer{{dravex_test::Nack(r.msg)}};
              return FakeServer::Answer{{dravex_test::Ack(r.msg, it->second)}};
            });
  dravexc_client_t* c = dravexc_client_create(nullptr, "127.0.0.1", fs.port());
  if (dravexc_client_connect(c) != 0) {
    st.SkipWithError("cannot connect");
    dravexc_client_destroy(c);
    return;
  }
  dravexc_map_t* p = dravexc_map_create(c, 0);
  // Measured once, before the timed loop, so it adds nothing to the reported fetch time.
  double baseline = RawTransferSeconds(tiles.compressed_bytes);
  double total = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    if (dravexc_map_get_map(p) != 0) {
      st.SkipWithError(dravexc_error_str());
      break;
    }
    auto t1 = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(t1 - t0).count();
  }
  // Counts uncompressed cells at one byte each, 16,000,000 per fetch, so this rate is not
  // comparable with the raw transfer's.
  st.SetBytesProcessed(st.iterations() * (int64_t)kSide * kSide);
  st.counters["compressed_bytes"] = (double)tiles.compressed_bytes;
  st.counters["raw_ms"] = baseline * 1e3;
  // Mean fetch time over the raw time: 10 fetches in 0.5 s against a 0.02 s baseline give 2.5. The
  // guard avoids dividing by zero iterations.
  if (st.iterations() > 0) st.counters["x_raw"] = total / (double)st.iterations() / baseline;
  // The proxy goes first because it was created on the client.
  dravexc_map_destroy(p);
  dravexc_client_disconnect(c);
  dravexc_client_destroy(c);
}
BENCHMARK(BM_MapProxyFetch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
