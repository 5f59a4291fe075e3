// Feeds arbitrary frames to the rFLEX frame check and report readers: the
// input once as it is, and once as the data of a well-framed report (first
// byte the port, second the opcode), so that the readers see every length
// and layout. The readers must stay inside the frame and the status arrays.
#include <stdio.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rflex_commands.h"
#include "rflex_configs.h"

namespace {

int sonars_in_bank[2] = {8, 8};
int ir_in_bank[2] = {8, 8};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers' messages on standard output are not what is looked at
  // (standard error stays: the fuzzer reports there).
  if (!freopen("/dev/null", "w", stdout)) return 0;
  rflex_configs = rflex_config_t{};
  rflex_configs.odo_distance_conversion = 100;
  rflex_configs.odo_angle_conversion = 1000;
  rflex_configs.home_bearing_address = 0x30;
  rflex_configs.sonar_count = 16;
  rflex_configs.sonar_report_max = 255;
  rflex_configs.sonar_echo_depth = 4;
  rflex_configs.sonar_bank_count = 2;
  rflex_configs.sonar_bank_stride = 8;
  rflex_configs.sonars_in_bank = sonars_in_bank;
  rflex_configs.sonar_max_range = 3000;
  rflex_configs.bumper_count = 13;
  rflex_configs.bumper_address = 0x40;
  rflex_configs.ir_count = 16;
  rflex_configs.ir_base_bank = 1;
  rflex_configs.ir_bank_count = 2;
  rflex_configs.ir_in_bank = ir_in_bank;
  // No line: the commands of the set-up and of the joystick go nowhere.
  rflex_initialize(-1, 0, 0, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> raw(data, data + size);
  rflex_parse_frame_for_test(-1, raw.data(), (unsigned)raw.size());

  if (size < 2) return 0;
  size_t n = size - 2 > 255 ? 255 : size - 2;
  std::vector<unsigned char> f;
  f.push_back(0x1B);
  f.push_back(0x02);
  f.push_back(data[0] % 8);
  f.push_back(0);
  f.push_back(data[1]);
  f.push_back((unsigned char)n);
  f.insert(f.end(), data + 2, data + 2 + n);
  unsigned char crc = 0;
  for (size_t i = 2; i < f.size(); ++i) crc ^= f[i];
  f.push_back(crc);
  f.push_back(0x1B);
  f.push_back(0x03);
  rflex_parse_frame_for_test(-1, f.data(), (unsigned)f.size());
  return 0;
}
