// A vector map a composing driver reads: one layer named by "layer"
// (default "layer") holding one feature whose geometry is the hex WKB of
// "wkb", with the box "extent" [x0 y0 x1 y1] (default all 0). Answers the
// information request and the layer data request of that layer; any other
// layer is refused.
#include <string.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/error.h"
#include "testpeer.h"

namespace {

// The value 0 to 15 of a hex digit in either case ('b' gives 1 + 10 = 11), or -1 for any other
// character, including the string's terminator.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class VectorMapRole : public TestPeerRole {
 public:
  VectorMapRole(Driver* peer, dravex_devaddr_t addr, std::string layer, std::vector<uint8_t> wkb,
                const double extent[4])
      : TestPeerRole(peer, addr), layer_(std::move(layer)), wkb_(std::move(wkb)) {
    extent_.x0 = extent[0];
    extent_.y0 = extent[1];
    extent_.x1 = extent[2];
    extent_.y1 = extent[3];
  }

  // The answers are assembled on the stack and point into layer_ and wkb_ instead of copying them,
  // so they must be published before this method returns.
  int Handle(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) override {
    if (Is(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_GET_MAP_INFO)) {
      TestPeerPrint("vectormap info");
      dravex_vectormap_layer_info_t li;
      memset(&li, 0, sizeof li);
      // The count includes the terminating NUL: "layer" is sent as 6 characters.
      li.name_count = (uint32_t)layer_.size() + 1;
      li.name = &layer_[0];
      li.extent = extent_;
      dravex_vectormap_info_t info;
      memset(&info, 0, sizeof info);
      info.layers_count = 1;
      info.layers = &li;
      info.extent = extent_;
      Ack(reply, hdr, &info);
      return 0;
    }
    // The size is checked before the cast, so a body shorter than the record is never read as one;
    // such a request falls through to the final -1.
    if (Is(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA) && data &&
        hdr->size >= sizeof(dravex_vectormap_layer_data_t)) {
      const dravex_vectormap_layer_data_t* want =
          static_cast<const dravex_vectormap_layer_data_t*>(data);
      // strnlen stops at the first NUL or at name_count, whichever comes first, so a name sent
      // with or without its terminator compares equal to layer_.
      std::string name =
          want->name ? std::string(want->name, strnlen(want->name, want->name_count)) : "";
      // Printed before the name is compared, so a request for an unknown layer shows in the output
      // as well.
      TestPeerPrint("vectormap layer %s", name.c_str());
      if (name != layer_) return -1;
      dravex_vectormap_feature_data_t f;
      memset(&f, 0, sizeof f);
      f.wkb_count = (uint32_t)wkb_.size();
      f.wkb = wkb_.data();
      dravex_vectormap_layer_data_t answer;
      memset(&answer, 0, sizeof answer);
      answer.name_count = (uint32_t)layer_.size() + 1;
      answer.name = &layer_[0];
      answer.features_count = 1;
      answer.features = &f;
      Ack(reply, hdr, &answer);
      return 0;
    }
    return -1;
  }

 private:
  std::string layer_;
  std::vector<uint8_t> wkb_;
  dravex_extent2d_t extent_;
};

}  // namespace

// Parses the whole configuration before making the role, so a bad "wkb" yields null and no
// half-built object.
TestPeerRole* TestPeerVectorMap(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf,
                                int section) {
  std::string layer = cf->ReadString(section, "layer", "layer");
  const char* hex = cf->ReadString(section, "wkb", "");
  size_t n = strlen(hex);
  std::vector<uint8_t> wkb;
  // Takes two digits per byte: "01ff" gives 1 and 255. With an odd length the last pass has no
  // second digit, lo becomes -1 and the string is refused. An empty string makes no pass and
  // leaves the feature with no geometry bytes.
  for (size_t i = 0; i < n; i += 2) {
    int hi = HexDigit(hex[i]), lo = i + 1 < n ? HexDigit(hex[i + 1]) : -1;
    if (hi < 0 || lo < 0) {
      DRAVEX_ERROR("error   : testpeer: wkb is no hex string: %s\n", hex);
      return nullptr;
    }
    wkb.push_back((uint8_t)(hi * 16 + lo));
  }
  double extent[4] = {0, 0, 0, 0};
  TestPeerTuple(cf, section, "extent", extent, 4);
  return new VectorMapRole(peer, addr, layer, wkb, extent);
}
